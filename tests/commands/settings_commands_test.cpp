/*
 * Drives the settings commands by name with JSON payloads and compares the answers, mostly as
 * exact text, so key order and number format count as well as values. The fixture builds a core on
 * a temporary directory with an in-memory secret store. Each test signs in through that store and
 * then reads and writes the current user's settings row. The tests cover refusals while signed
 * out, trimming and bounds, clearing, export and import, a stored value that no longer reads, and
 * switching between users. After a refusal they usually read the row again, because a refused
 * change must leave it as it was.
 */
#include "commands/settings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "app/core_state.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/sign_in_as.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "infrastructure/storage/sqlite.hpp"
#include "infrastructure/storage/temp_home.hpp"
#include "platform/os/in_memory_secret_store.hpp"

namespace lanternix::commands {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace repos = infrastructure::repositories;

// The settings commands through the dispatcher, on a core built on a temporary home.
class SettingsCommandsTest : public ::testing::Test {
protected:
    // Builds the core after the fixture's members exist, so the environment override is already in
    // place. The core gets the same secret store that sign_in later writes to; with a store of its
    // own it would not see those sign-ins.
    void SetUp() override {
        const auto app_data = home.path() / "data";
        auto built = app::build_core(app_data, app_data / "conversations", app::ContainerOptions{secrets});
        // The assertion must come before the dereference below, since reading the value of a
        // failed result is undefined. A fatal failure in SetUp also keeps the test body from
        // running on an empty core.
        ASSERT_TRUE(built.has_value()) << built.error().display();
        core = std::move(*built);
    }

    // The answer as one line: {"ok": ...} or {"error": ...}.
    std::string call(std::string_view name, const std::string& payload = "{}") {
        // The answer has two layers: the outer one is empty when no command has this name, the
        // inner one holds either the result or the command's error. The payload is parsed here, so
        // a malformed literal in a test throws instead of reaching a command.
        auto answer = core.dispatcher->dispatch(name, json::parse(payload), lib::AppHandle());
        if (!answer) return "not a command";
        return *answer ? R"({"ok":)" + (*answer)->str() + "}" : R"({"error":)" + answer->error().str() + "}";
    }
    // Parsing sorts the keys and makes 1 equal to 1.0, so checks of key order or number format use
    // call instead. An unknown command fails here with a parse exception, because "not a command"
    // is not JSON.
    json call_json(std::string_view name, const std::string& payload = "{}") {
        return json::parse(call(name, payload));
    }

    // The secrets are filled first and the user context switched second. The assertion ends only
    // this helper, so after a failed switch the calling test goes on with the stores it had
    // before.
    void sign_in(const std::string& user = "user-1") {
        fakes::sign_in_as(*core.container, *secrets, user);
        ASSERT_TRUE(core.container->switch_user_context(user));
    }

    // Writes through a second connection straight into the current user's database, past the
    // checks the commands make. The path is looked up at each call, so sign in first. The value is
    // pasted between single quotes and must not contain one.
    void set_column(std::string_view column, std::string_view value) {
        auto conn = infrastructure::storage::Connection::open(core.container->current_stores().settings->db_path());
        ASSERT_TRUE(conn.has_value());
        ASSERT_TRUE(conn->execute_batch("UPDATE settings SET " + std::string(column) + " = '" + std::string(value) +
                                        "' WHERE id = 1;"));
    }

    // Members are destroyed in reverse order, so the core, declared last, is gone before the home
    // that its files live in.
    testing::TempHome home;
    fakes::ScopedEnv no_traffic_log{"LANTERNIX_TRAFFIC_LOG", "0"};
    std::shared_ptr<platform::os::InMemorySecretStore> secrets = std::make_shared<platform::os::InMemorySecretStore>();
    app::CoreState core;
};

// The complete answer as call returns it, wrapper included, with "data" before "type" as the
// commands write them.
constexpr char kUnauthorized[] = R"({"error":{"data":{"message":"User not authenticated"},"type":"Unauthorized"}})";

// An ordered_json keeps the keys as listed here, which is the order the commands answer in. For
// example, validation("m", "f") gives
// {"error":{"data":{"field":"f","message":"m"},"type":"Validation"}}.
std::string validation(std::string_view message, std::string_view field) {
    return ordered_json{{"error", {{"data", {{"field", field}, {"message", message}}}, {"type", "Validation"}}}}.dump();
}
// The same shape under another type: the ranges of temperature and max_tokens are refused as
// Configuration, while ids and texts are refused as Validation.
std::string configuration(std::string_view message, std::string_view field) {
    return ordered_json{{"error", {{"data", {{"field", field}, {"message", message}}}, {"type", "Configuration"}}}}
        .dump();
}

// Without a user the readers answer with defaults instead of an error, so an interface can call
// them before sign-in. The changes are all answered alike, whatever their payload.
TEST_F(SettingsCommandsTest, SignedOutTheReadersAnswerAndEveryChangeIsRefusedFirst) {
    for (const char* reader : {"get_assistant_id", "get_prompt_id", "get_model", "get_display_name", "get_locale"}) {
        EXPECT_EQ(call(reader), R"({"ok":null})") << reader;
    }
    EXPECT_EQ(call("get_show_test_panels"), R"({"ok":false})");
    EXPECT_EQ(call("is_client_ready"), R"({"ok":false})");
    // A fresh row: exactly the five keys that are always written.
    const auto summary = call_json("get_settings")["ok"];
    // The count is checked before the keys are looked up. Optional values such as the model are
    // left out of the summary when unset, not written as null, so an extra key would mean that
    // something is stored.
    EXPECT_EQ(summary.size(), 5u) << summary.dump();
    EXPECT_EQ(summary["hasAssistantId"], false);
    EXPECT_EQ(summary["isComplete"], false);
    EXPECT_EQ(summary["hasPromptId"], false);
    EXPECT_EQ(summary["showTestPanels"], false);
    // The summary writes UTC as "+00:00", while the export of the same row ends its time in "Z".
    // The two formats are not interchangeable.
    EXPECT_TRUE(summary["updatedAt"].get<std::string>().ends_with("+00:00")) << summary.dump();

    // Values their types would refuse are refused for the missing sign-in, before any check.
    const std::pair<const char*, const char*> changes[] = {
        {"save_assistant_id", R"({"id":"x"})"},
        {"delete_assistant_id", "{}"},
        {"save_prompt_id", R"({"id":"prompt_abcdef"})"},
        {"delete_prompt_id", "{}"},
        {"save_model", R"({"model":"m"})"},
        {"delete_model", "{}"},
        {"save_temperature", R"({"temperature":5})"},
        {"save_max_tokens", R"({"maxTokens":1})"},
        {"save_display_name", R"({"name":"Ada"})"},
        {"save_locale", R"({"locale":"de"})"},
        {"save_show_test_panels", R"({"value":true})"},
        {"save_system_prompt", R"({"prompt":"Be brief."})"},
        {"export_settings", "{}"},
        {"import_settings", R"({"payload":{"updated_at":"2025-01-02T03:04:05Z","version":1}})"},
    };
    // Captures the command log from here on, to show that a refused change does not get as far as
    // logging its call.
    fakes::LogCapture command_log("lanternix_lib::commands::settings");
    // A temperature of 5 is outside 0 to 2 and would be a Configuration error for a signed-in
    // user; here it must give the same Unauthorized answer as the valid payloads.
    for (const auto& [name, payload] : changes) EXPECT_EQ(call(name, payload), kUnauthorized) << name;
    EXPECT_TRUE(command_log.lines().empty());
    // Comparing the whole summary also covers updatedAt, so a refused change may not even touch
    // the time of the row.
    EXPECT_EQ(call_json("get_settings")["ok"], summary);

    // The argument is read before the sign-in check; a member that does not read is named.
    EXPECT_TRUE(call("import_settings", R"({"payload":{"updated_at":"2025-01-02T03:04:05Z"}})")
                    .starts_with(R"({"error":"invalid args `version` for command `import_settings`)"))
        << call("import_settings", R"({"payload":{"updated_at":"2025-01-02T03:04:05Z"}})");
    // An argument error is a plain text under "error", not an object with type and data. Only its
    // start is compared, which leaves the wording after the command name open.
    EXPECT_TRUE(call("import_settings", R"({"payload":{"updated_at":"yesterday","version":1}})")
                    .starts_with(R"({"error":"invalid args `updated_at` for command `import_settings`)"))
        << call("import_settings", R"({"payload":{"updated_at":"yesterday","version":1}})");
}

// Each refused id breaks one rule, so its message shows which check caught it. The accepted ids
// lie at the minimum length or just above it.
TEST_F(SettingsCommandsTest, IdsAreTrimmedAndCheckedInBytes) {
    sign_in();
    {
        // The capture lives in this block only, so the saves further down are not part of the list
        // it compares.
        fakes::LogCapture service_log("lanternix_lib::application::services::settings_service");
        EXPECT_EQ(call("save_assistant_id", R"({"id":"  asst_abcdef  "})"), R"({"ok":null})");
        // The second line shows the id without its spaces, so trimming comes before the format
        // check and the checked text is the one stored.
        EXPECT_EQ(service_log.texts(spdlog::level::info),
                  (std::vector<std::string>{"Saving assistant ID", "Assistant ID format is valid: asst_abcdef",
                                            "Assistant ID saved successfully"}));
    }
    EXPECT_EQ(call("get_assistant_id"), R"({"ok":"asst_abcdef"})");

    // "asst_1234" has the right prefix but 9 bytes, and "assistant_12" has 12 bytes but the wrong
    // prefix. Three spaces are trimmed to nothing and reported as empty, not as a length of 0.
    const std::tuple<const char*, const char*, std::string> cases[] = {
        {"save_assistant_id", "asst_1234",
         validation("Invalid length for assistant_id: expected at least 10, got 9", "assistant_id")},
        {"save_assistant_id", "assistant_12",
         validation("Invalid format for assistant_id: expected must start with 'asst_'", "assistant_id")},
        {"save_assistant_id", "   ",
         validation("Invalid input for assistant_id: Assistant ID cannot be empty", "assistant_id")},
        {"save_prompt_id", "prompt_12",
         validation("Invalid length for prompt_id: expected at least 10, got 9", "prompt_id")},
        {"save_prompt_id", "asst_abcdefgh",
         validation("Invalid format for prompt_id: expected must start with 'prompt_'", "prompt_id")},
        {"save_prompt_id", "", validation("Invalid input for prompt_id: Prompt ID cannot be empty", "prompt_id")},
    };
    for (const auto& [command, id, expected] : cases) {
        // The payload is built as JSON and dumped, so an id needs no escaping by hand.
        EXPECT_EQ(call(command, json{{"id", id}}.dump()), expected) << command << " " << id;
    }
    // Nothing was written by the refusals.
    EXPECT_EQ(call("get_assistant_id"), R"({"ok":"asst_abcdef"})");
    // No valid prompt id has been saved yet, so the three refused ones must leave null here, not
    // an empty text.
    EXPECT_EQ(call("get_prompt_id"), R"({"ok":null})");

    // Ten bytes are enough; "asst_" and three two-byte letters make eleven.
    EXPECT_EQ(call("save_assistant_id", R"({"id":"asst_12345"})"), R"({"ok":null})");
    // This id has 8 characters but 5 + 3 * 2 = 11 bytes. A check that counted characters would
    // refuse it for being under 10.
    EXPECT_EQ(call("save_assistant_id", R"({"id":"asst_äöü"})"), R"({"ok":null})");
    EXPECT_EQ(call("get_assistant_id"), R"({"ok":"asst_äöü"})");

    fakes::LogCapture command_log("lanternix_lib::commands::settings");
    // The trimmed id has 10 bytes, exactly the minimum, and the four spaces bring the received
    // text to 14. The logged length is therefore taken before trimming, and the log holds the
    // length but not the id.
    EXPECT_EQ(call("save_prompt_id", R"({"id":"  prompt_abc  "})"), R"({"ok":null})");
    EXPECT_EQ(command_log.texts(spdlog::level::info),
              std::vector<std::string>{"Command: save_prompt_id called with id length: 14"});
    EXPECT_EQ(call("get_prompt_id"), R"({"ok":"prompt_abc"})");
    EXPECT_EQ(call("delete_prompt_id"), R"({"ok":null})");
    EXPECT_EQ(call("get_prompt_id"), R"({"ok":null})");
}

// Both ranges include their ends. A value outside is refused by the command, a value of the wrong
// kind already while the arguments are read, and a missing value clears the setting.
TEST_F(SettingsCommandsTest, TemperatureAndOutputLimitAreCheckedOrCleared) {
    sign_in();
    const std::string temperature_refused =
        configuration("Invalid configuration for temperature: must be between 0 and 2", "temperature");
    const std::string max_tokens_refused =
        configuration("Invalid configuration for max_tokens: must be between 256 and 16384", "max_tokens");
    // The order matters: 2 and 16384 are the last accepted values and the refused ones follow
    // them, so the summary read afterwards shows whether a refusal wrote anything.
    const std::tuple<const char*, const char*, std::string> cases[] = {
        {"save_temperature", R"({"temperature":0})", R"({"ok":null})"},
        {"save_temperature", R"({"temperature":2})", R"({"ok":null})"},
        {"save_temperature", R"({"temperature":2.01})", temperature_refused},
        {"save_temperature", R"({"temperature":-0.5})", temperature_refused},
        {"save_max_tokens", R"({"maxTokens":256})", R"({"ok":null})"},
        {"save_max_tokens", R"({"maxTokens":16384})", R"({"ok":null})"},
        {"save_max_tokens", R"({"maxTokens":255})", max_tokens_refused},
        {"save_max_tokens", R"({"maxTokens":16385})", max_tokens_refused},
    };
    for (const auto& [command, payload, expected] : cases) EXPECT_EQ(call(command, payload), expected) << payload;
    auto summary = call_json("get_settings")["ok"];
    EXPECT_EQ(summary["temperature"], 2.0);
    EXPECT_EQ(summary["maxTokens"], 16384);

    // Fractions, negative numbers and texts never reach the body.
    for (const auto& [command, payload] :
         std::vector<std::pair<const char*, const char*>>{{"save_max_tokens", R"({"maxTokens":1024.5})"},
                                                          {"save_max_tokens", R"({"maxTokens":-1})"},
                                                          {"save_temperature", R"({"temperature":"1"})"}}) {
        // The member's name is left out of the expected start, because the loop checks maxTokens
        // and temperature with the same text.
        EXPECT_TRUE(call(command, payload).starts_with(R"({"error":"invalid args `)")) << payload;
    }
    EXPECT_EQ(call_json("get_settings")["ok"], summary);

    // An integer is taken as the equal float; no value, or null, clears.
    EXPECT_EQ(call("save_temperature", R"({"temperature":1})"), R"({"ok":null})");
    // Searched in the raw answer, since parsed numbers would compare 1 and 1.0 as equal. The text
    // "1.0" shows that the integer was stored as a float.
    EXPECT_EQ(call("get_settings").find(R"("temperature":1.0)") != std::string::npos, true);
    // An absent member clears in the same way as an explicit null, which the next line uses for
    // the other setting. A caller that forgets the member therefore deletes the stored value.
    EXPECT_EQ(call("save_temperature", "{}"), R"({"ok":null})");
    EXPECT_EQ(call("save_max_tokens", R"({"maxTokens":null})"), R"({"ok":null})");
    summary = call_json("get_settings")["ok"];
    // A cleared value disappears from the summary. Testing for null would not do, as the key
    // itself must be gone.
    EXPECT_FALSE(summary.contains("temperature"));
    EXPECT_FALSE(summary.contains("maxTokens"));
}

// Covers the settings with few or no rules of their own, and what makes a summary complete. The
// steps build on one another, so a save moved or removed changes what the later summaries hold.
TEST_F(SettingsCommandsTest, ModelPreferencesAndSummary) {
    sign_in();
    // The model name is stored as given, spaces included, unlike the display name and the locale
    // below, which are trimmed.
    EXPECT_EQ(call("save_model", R"({"model":" gpt-x "})"), R"({"ok":null})");
    EXPECT_EQ(call("get_model"), R"({"ok":" gpt-x "})");
    // An empty model is a stored value and reads back as "", while a deleted one reads back as
    // null. Only delete_model clears it, because leaving the member out is an argument error.
    EXPECT_EQ(call("save_model", R"({"model":""})"), R"({"ok":null})");
    EXPECT_EQ(call("get_model"), R"({"ok":""})");
    EXPECT_EQ(call("delete_model"), R"({"ok":null})");
    EXPECT_EQ(call("get_model"), R"({"ok":null})");
    EXPECT_TRUE(call("save_model", "{}").starts_with(R"({"error":"invalid args `model` for command `save_model`)"));

    EXPECT_EQ(call("save_display_name", R"({"name":"  Ada  "})"), R"({"ok":null})");
    EXPECT_EQ(call("get_display_name"), R"({"ok":"Ada"})");
    {
        fakes::LogCapture service_log("lanternix_lib::application::services::settings_service");
        EXPECT_EQ(call("save_locale", R"({"locale":" de "})"), R"({"ok":null})");
        // The two spaces after the colon are one from the message and one from the value. The
        // locale is logged as received and trimmed afterwards, as the next read shows.
        EXPECT_EQ(service_log.texts(spdlog::level::info), std::vector<std::string>{"Saving locale:  de "});
    }
    EXPECT_EQ(call("get_locale"), R"({"ok":"de"})");
    // A stored false reads the same as no value. Saving true next is what proves that the switch
    // is stored at all.
    EXPECT_EQ(call("save_show_test_panels", R"({"value":false})"), R"({"ok":null})");
    EXPECT_EQ(call("get_show_test_panels"), R"({"ok":false})");
    EXPECT_EQ(call("save_show_test_panels", R"({"value":true})"), R"({"ok":null})");
    EXPECT_EQ(call("get_show_test_panels"), R"({"ok":true})");

    auto summary = call_json("get_settings")["ok"];
    EXPECT_EQ(summary["displayName"], "Ada");
    EXPECT_EQ(summary["locale"], "de");
    EXPECT_EQ(summary["showTestPanels"], true);
    // Only preferences stored: not complete.
    EXPECT_EQ(summary["isComplete"], false);
    // The change hash is absent from the five keys of a fresh summary and appears once something
    // has been saved.
    EXPECT_TRUE(summary["changeHash"].is_string());

    // Blank or missing texts clear; a missing switch clears and reads as false.
    for (const char* payload : {R"({"name":""})", R"({"name":"   "})", R"({"name":null})", "{}"}) {
        // The name is saved again in each round, so that each payload has something to clear.
        // Without this only the first payload would be tested.
        ASSERT_EQ(call("save_display_name", R"({"name":"Ada"})"), R"({"ok":null})");
        EXPECT_EQ(call("save_display_name", payload), R"({"ok":null})");
        EXPECT_EQ(call("get_display_name"), R"({"ok":null})") << payload;
    }
    EXPECT_EQ(call("save_locale", "{}"), R"({"ok":null})");
    EXPECT_EQ(call("save_show_test_panels", "{}"), R"({"ok":null})");
    EXPECT_EQ(call("get_show_test_panels"), R"({"ok":false})");
    summary = call_json("get_settings")["ok"];
    EXPECT_FALSE(summary.contains("displayName"));
    EXPECT_FALSE(summary.contains("locale"));
    // Unlike the other preferences the switch keeps its key when cleared, so a client can read it
    // without checking for its presence.
    EXPECT_EQ(summary["showTestPanels"], false);

    // A system prompt that is not blank makes the settings complete; one of spaces clears it.
    EXPECT_EQ(call("save_system_prompt", R"({"prompt":"  Be brief.  "})"), R"({"ok":null})");
    summary = call_json("get_settings")["ok"];
    EXPECT_EQ(summary["systemPrompt"], "Be brief.");
    EXPECT_EQ(summary["isComplete"], true);
    // The settings are complete with neither assistant id nor prompt id: the system prompt is
    // enough by itself.
    EXPECT_EQ(summary["hasAssistantId"], false);
    EXPECT_EQ(call("save_system_prompt", R"({"prompt":"   "})"), R"({"ok":null})");
    summary = call_json("get_settings")["ok"];
    EXPECT_FALSE(summary.contains("systemPrompt"));
    EXPECT_EQ(summary["isComplete"], false);
    // The system prompt was just cleared and no assistant id is stored, so the prompt id alone
    // makes the settings complete here.
    EXPECT_EQ(call("save_prompt_id", R"({"id":"prompt_abcdef"})"), R"({"ok":null})");
    summary = call_json("get_settings")["ok"];
    EXPECT_EQ(summary["isComplete"], true);
    EXPECT_EQ(summary["hasPromptId"], true);
}

// Each text is bounded by what it holds: at its bound it is stored, past it refused as a library
// name is, and nothing changes. The system prompt counts characters, as a prompt's content does.
TEST_F(SettingsCommandsTest, TextsPastTheirBoundsAreRefusedAndLeaveTheRowAsItWas) {
    // All four texts are set first, so a refusal that cleared or replaced one of them would show
    // in the comparison at the end.
    sign_in();
    ASSERT_EQ(call("save_model", R"({"model":"gpt-x"})"), R"({"ok":null})");
    ASSERT_EQ(call("save_system_prompt", R"({"prompt":"Be brief."})"), R"({"ok":null})");
    ASSERT_EQ(call("save_display_name", R"({"name":"Ada"})"), R"({"ok":null})");
    ASSERT_EQ(call("save_locale", R"({"locale":"de"})"), R"({"ok":null})");
    // Both views are kept because neither covers the whole row: the export has no display name and
    // no locale, and the summary only says whether a prompt id is stored.
    const auto before = call_json("export_settings")["ok"];
    const auto summary = call_json("get_settings")["ok"];

    std::string letters_e;  // 100,001 characters of two bytes each
    for (int i = 0; i < 100'001; ++i) letters_e += "é";
    // This is 1,048,576 one-byte characters, so its length is the same counted in bytes or in
    // characters.
    const std::string mib(std::size_t{1} << 20, 'x');
    // A row gives the command, the name of its argument, the value, and the message and field
    // expected in the refusal.
    const struct {
        const char* command;
        const char* key;
        std::string value;
        std::string message;
        const char* field;
    } cases[] = {
        {"save_locale", "locale", std::string(36, 'a'), "Invalid length for locale: expected at most 35, got 36", "locale"},
        {"save_locale", "locale", mib, "Invalid length for locale: expected at most 35, got 1048576", "locale"},
        {"save_model", "model", std::string(201, 'm'), "Invalid length for model: expected at most 200, got 201",
         "model"},
        {"save_display_name", "name", std::string(101, 'n'), "Invalid length for name: expected at most 100, got 101",
         "name"},
        {"save_system_prompt", "prompt", letters_e, "Invalid length for prompt: expected at most 100000, got 100001",
         "prompt"},
        {"save_system_prompt", "prompt", mib, "Invalid length for prompt: expected at most 100000, got 1048576",
         "prompt"},
    };
    for (const auto& c : cases) {
        // The trace gives the size of the value instead of the value, which may be a mebibyte. The
        // size is in bytes, so the long accented text shows as 200002.
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.value.size()));
        EXPECT_EQ(call(c.command, json{{c.key, c.value}}.dump()), validation(c.message, c.field));
    }
    // An imported file's texts have the same bounds.
    for (const char* key : {"model", "system_prompt"}) {
        // Each round starts from a new copy of the export, so only one text at a time is over its
        // bound and the refusal can name only that one.
        auto payload = before;
        payload[key] = mib;
        // An import names the member of the file, so the same text is refused as "system_prompt"
        // here and as "prompt" by save_system_prompt.
        EXPECT_EQ(call("import_settings", json{{"payload", payload}}.dump()),
                  validation(fmt::format("Invalid length for {}: expected at most {}, got 1048576", key,
                                         std::string_view(key) == "model" ? 200 : 100'000),
                             key));
    }
    // The export also carries updated_at and change_hash, so equality means that no refusal
    // touched the row, not merely that the texts survived.
    EXPECT_EQ(call_json("export_settings")["ok"], before);
    EXPECT_EQ(call_json("get_settings")["ok"], summary);

    // At their bounds the texts are stored.
    letters_e.resize(letters_e.size() - 2);
    // The locale is 13 characters of tags plus 22 letters, which makes 35. The system prompt is
    // 200,000 bytes but 100,000 characters, so it fits only if characters are counted.
    const std::pair<std::string, std::string> at_bounds[] = {
        {"locale", "zh-Hant-TW-x-" + std::string(22, 'p')},
        {"model", std::string(200, 'm')},
        {"display_name", std::string(100, 'n')},
        {"system_prompt", letters_e},
    };
    // Maps a stored field to its command and argument, because the names differ: display_name is
    // sent as "name" and system_prompt as "prompt".
    const std::map<std::string, std::pair<const char*, const char*>> command_of = {
        {"locale", {"save_locale", "locale"}},
        {"model", {"save_model", "model"}},
        {"display_name", {"save_display_name", "name"}},
        {"system_prompt", {"save_system_prompt", "prompt"}},
    };
    for (const auto& [field, value] : at_bounds) {
        const auto& [command, key] = command_of.at(field);
        EXPECT_EQ(call(command, json{{key, value}}.dump()), R"({"ok":null})") << field;
    }
    const auto stored = call_json("get_settings")["ok"];
    // The indexes follow the order of at_bounds, so a row added there in the middle must be
    // matched here.
    EXPECT_EQ(stored["locale"], at_bounds[0].second);
    EXPECT_EQ(stored["model"], at_bounds[1].second);
    EXPECT_EQ(stored["displayName"], at_bounds[2].second);
    EXPECT_EQ(stored["systemPrompt"], at_bounds[3].second);
}

// An export taken from the row must bring it back when imported, apart from the preferences it
// does not carry.
TEST_F(SettingsCommandsTest, ExportAndImportRestoreTheRow) {
    sign_in();
    auto fresh = call_json("export_settings")["ok"];
    // The nine keys are the seven null ones, version and updated_at. The count has to be taken
    // first, because looking up a missing key below would insert it as null and pass.
    EXPECT_EQ(fresh.size(), 9u);
    for (const char* key :
         {"prompt_id", "assistant_id", "model", "system_prompt", "temperature", "max_tokens", "change_hash"}) {
        EXPECT_TRUE(fresh[key].is_null()) << key;
    }
    EXPECT_EQ(fresh["version"], 1);
    EXPECT_TRUE(fresh["updated_at"].get<std::string>().ends_with("Z"));
    // The keys in the record's order.
    EXPECT_TRUE(call("export_settings").starts_with(R"({"ok":{"prompt_id":null,"assistant_id":null,"model":null,)"));

    ASSERT_EQ(call("save_assistant_id", R"({"id":"asst_abcdef"})"), R"({"ok":null})");
    ASSERT_EQ(call("save_prompt_id", R"({"id":"prompt_abcdef"})"), R"({"ok":null})");
    ASSERT_EQ(call("save_model", R"({"model":"gpt-x"})"), R"({"ok":null})");
    ASSERT_EQ(call("save_system_prompt", R"({"prompt":"Be brief."})"), R"({"ok":null})");
    ASSERT_EQ(call("save_temperature", R"({"temperature":0.7})"), R"({"ok":null})");
    ASSERT_EQ(call("save_max_tokens", R"({"maxTokens":1024})"), R"({"ok":null})");
    // The display name is set although the export does not hold it, so that the import can be
    // shown to leave it alone.
    ASSERT_EQ(call("save_display_name", R"({"name":"Ada"})"), R"({"ok":null})");
    const auto exported = call_json("export_settings")["ok"];
    const auto before = call_json("get_settings")["ok"];

    // Change everything, then import the export: the six values, the time and the change hash come
    // back; the display name stays as it is now.
    ASSERT_EQ(call("delete_assistant_id"), R"({"ok":null})");
    ASSERT_EQ(call("save_model", R"({"model":"other"})"), R"({"ok":null})");
    ASSERT_EQ(call("save_temperature", "{}"), R"({"ok":null})");
    ASSERT_EQ(call("save_display_name", R"({"name":"Bea"})"), R"({"ok":null})");
    EXPECT_EQ(call("import_settings", json{{"payload", exported}}.dump()), R"({"ok":null})");
    auto after = call_json("get_settings")["ok"];
    EXPECT_EQ(after["displayName"], "Bea");
    // The name is put back in this copy only, so that everything else, updatedAt and changeHash
    // included, can be compared in one step.
    after["displayName"] = "Ada";
    EXPECT_EQ(after, before);
    EXPECT_EQ(call_json("export_settings")["ok"], exported);

    // A refused value leaves the row exactly as it was.
    auto bad = exported;
    // This prompt id is valid and differs from the stored one. If the import wrote values one by
    // one, it would remain in the row after the assistant id is refused.
    bad["prompt_id"] = "prompt_other";
    bad["assistant_id"] = "assistant_12";
    bad["version"] = 2;
    EXPECT_EQ(call("import_settings", json{{"payload", bad}}.dump()),
              validation("Invalid format for assistant_id: expected must start with 'asst_'", "assistant_id"));
    EXPECT_EQ(call_json("export_settings")["ok"], exported);

    // Another version is accepted; no change hash gives a new one; the time may carry any offset.
    auto other = exported;
    other["version"] = 2;
    other["change_hash"] = nullptr;
    // Two hours ahead of UTC, so 05:04:05 is stored and exported as 03:04:05Z.
    other["updated_at"] = "2025-01-02T05:04:05+02:00";
    EXPECT_EQ(call("import_settings", json{{"payload", other}}.dump()), R"({"ok":null})");
    const auto imported = call_json("export_settings")["ok"];
    EXPECT_EQ(imported["updated_at"], "2025-01-02T03:04:05Z");
    ASSERT_TRUE(imported["change_hash"].is_string());
    // The new hash is generated, so the test can check only its length and that it differs from
    // the exported one.
    EXPECT_EQ(imported["change_hash"].get<std::string>().size(), 36u);
    EXPECT_NE(imported["change_hash"], exported["change_hash"]);
}

// A row is read as a whole, so one bad column fails the readers of the other columns too. Writing
// still works, and that is the way out.
TEST_F(SettingsCommandsTest, StoredValueItsTypeRefusesFailsEveryReaderUntilDeleted) {
    sign_in();
    // The text is longer than 10 bytes, so it is the prefix that gets refused when the row is
    // read.
    set_column("assistant_id", "not_an_assistant_id");
    const std::string refused =
        validation("Invalid format for assistant_id: expected must start with 'asst_'", "assistant_id");
    for (const char* reader : {"get_assistant_id", "get_prompt_id", "get_model", "get_settings"}) {
        EXPECT_EQ(call(reader), refused) << reader;
    }
    // Saved while the row cannot be read. After the bad id is deleted this model must be there, so
    // the save was a real write and not a silent no-op.
    EXPECT_EQ(call("save_model", R"({"model":"m"})"), R"({"ok":null})");
    EXPECT_EQ(call("delete_assistant_id"), R"({"ok":null})");
    EXPECT_EQ(call("get_model"), R"({"ok":"m"})");
}

// Each user has settings of their own, and the commands look up the current ones at each call.
// Readiness depends on the stored token instead of on the user.
TEST_F(SettingsCommandsTest, CommandsFollowTheCurrentStoreAndReadinessTheStoredToken) {
    // The token is saved before any user context exists, so the answer below cannot come from a
    // signed-in user.
    ASSERT_TRUE(core.container->token_repository()->save_tokens({"access", "refresh", 3600}));
    // A token is enough, whoever's stores are open.
    EXPECT_EQ(call("is_client_ready"), R"({"ok":true})");
    sign_in("ann");
    ASSERT_EQ(call("save_model", R"({"model":"ann-model"})"), R"({"ok":null})");
    sign_in("bob");
    // Bob starts with null, not with Ann's model. Ann's own value must then still be there when
    // she returns, so a switch neither copies nor wipes settings.
    EXPECT_EQ(call("get_model"), R"({"ok":null})");
    ASSERT_EQ(call("save_model", R"({"model":"bob-model"})"), R"({"ok":null})");
    sign_in("ann");
    EXPECT_EQ(call("get_model"), R"({"ok":"ann-model"})");

    // After signing out the readers answer as at the start, nothing of the last user.
    ASSERT_TRUE(core.container->clear_user_context());
    EXPECT_EQ(call("get_model"), R"({"ok":null})");
    EXPECT_EQ(call("save_model", R"({"model":"x"})"), kUnauthorized);
    // Leaving the user context and dropping the tokens are separate steps, and readiness is
    // checked only after both.
    ASSERT_TRUE(core.container->token_repository()->clear_tokens());
    EXPECT_EQ(call("is_client_ready"), R"({"ok":false})");
}

}  // namespace
}  // namespace lanternix::commands
