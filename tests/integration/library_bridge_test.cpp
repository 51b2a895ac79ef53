// The prompt library end to end: `lanternix-bridge` as a process on a temporary home, signed in
// through the fake account service, driven over JSON lines: every library command's record, the
// validation texts, the orders the Parts fix, and what the commands do while nobody is signed in.

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_account_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"
#include "infrastructure/storage/sqlite.hpp"
#include "integration/bridge_process.hpp"

namespace lanternix::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// `n` copies of a text.
std::string times(std::string_view text, std::size_t n) {
    // Reserving the full length up front lets the loop append without reallocating, which matters
    // for texts such as times(e, 100001), 200002 bytes long. With n = 0 the result is an empty
    // string.
    std::string out;
    out.reserve(text.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += text;
    return out;
}

// ordered_json keeps members in the order they were parsed, so comparing this list checks three
// things at once: which members a record has, which it leaves out, and the order the bridge wrote
// them in. A plain json would return the keys sorted and lose the last of these.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// These builders return plain json, whose keys are sorted, so that they compare equal to what
// failure() returns whatever order the bridge wrote the members in. A braced list whose elements
// are all pairs starting with a string becomes a JSON object, which is why the nesting of the
// braces matters here.
json unauthorized() { return {{"type", "Unauthorized"}, {"data", {{"message", "User not authenticated"}}}}; }
// The field member is present even when no single argument is to blame: the default nullptr
// becomes a JSON null, not a missing key. The name and ownership checks on assistants rely on that
// default.
json validation(std::string message, json field = nullptr) {
    return {{"type", "Validation"}, {"data", {{"message", std::move(message)}, {"field", std::move(field)}}}};
}
// The item is a whole phrase, not a bare id, so it shows up twice in the record. For "Prompt not
// found: nope" the message reads "Not found: Prompt not found: nope", while item stays "Prompt not
// found: nope".
json not_found(const std::string& item) {
    return {{"type", "NotFound"}, {"data", {{"message", "Not found: " + item}, {"item", item}}}};
}
// Used for numeric settings out of range. The field is the spelling the bridge reports, which can
// differ from the argument: maxTokens is sent, max_tokens comes back.
json configuration(std::string message, std::string field) {
    return {{"type", "Configuration"}, {"data", {{"message", std::move(message)}, {"field", std::move(field)}}}};
}

// Each test gets a fresh home, fake backend and bridge process, so nothing stored by one test is
// seen by another. Tests call sign_in() first, then send commands through ok() or failure(), both
// of which go through call(). user_dir() and stored_statuses() go around the bridge to the files
// it keeps, for checks the commands cannot make.
class LibraryBridgeTest : public ::testing::Test {
protected:
    // HOME and XDG_DATA_HOME both point inside the temporary directory, which keeps the process
    // away from the real user's data. The base address of the fake backend is passed in the
    // environment, so it has to be known before the process starts. The log path given last is the
    // file log_text() reads.
    LibraryBridgeTest()
        : bridge(LANTERNIX_BRIDGE_PATH, {"--ephemeral-secrets"},
                 {{"HOME", home.path().string()},
                  {"XDG_DATA_HOME", (home.path() / "xdg").string()},
                  {"VEXA_API_BASE", backend.base_url()},
                  {"LANTERNIX_TRAFFIC_LOG", "0"}},
                 home.path() / "bridge.log") {}

    // The whole answer of one request, members in the order the bridge wrote them.
    ordered_json call(const std::string& cmd, ordered_json args = ordered_json::object()) {
        // Ids start at 1 and grow by one per request, so an answer can be matched to the request
        // that caused it.
        const int id = ++next_id_;
        // dump() without an indent gives a single line, and line breaks inside strings are
        // escaped, so a request cannot be split across two lines of the protocol.
        bridge.send_line(ordered_json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        for (;;) {
            // The 60 seconds apply to each line read, not to the whole wait: an event that arrives
            // in between starts the time again.
            auto line = bridge.read_line(60s);
            if (!line) {
                // A function that returns a value cannot use the ASSERT macros, so the failure is
                // recorded and a null value returned. contains() is false on null, so ok() and
                // failure() then report the command as well instead of throwing.
                ADD_FAILURE() << "no answer to " << cmd << "; log: " << log_text();
                return ordered_json();
            }
            auto value = ordered_json::parse(*line);
            // Events can arrive between a request and its answer; they are dropped here. The first
            // line without an event member is taken as the answer, which works because one request
            // is outstanding at a time.
            if (value.contains("event")) continue;
            EXPECT_EQ(value["id"], id) << *line;
            return value;
        }
    }
    // Unwraps the ok member and records a failure if there is none. A null result can therefore
    // mean two things: the command answered null, as a lookup of an unknown id does, or it failed,
    // in which case the test is already marked as failed.
    ordered_json ok(const std::string& cmd, ordered_json args = ordered_json::object()) {
        auto answer = call(cmd, std::move(args));
        // The answer is cut to 400 characters in the message because prompt contents in these
        // tests can be 100000 characters long.
        EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump().substr(0, 400);
        return answer.contains("ok") ? answer["ok"] : ordered_json();
    }
    // The failure as a plain JSON value (sorted keys, for comparisons).
    json failure(const std::string& cmd, ordered_json args) {
        // The counterpart of ok(): an answer without an error member fails the test. ordered_json
        // and json are different types, so the error is converted by writing it out and parsing it
        // again, which also sorts its keys.
        auto answer = call(cmd, std::move(args));
        EXPECT_TRUE(answer.contains("error")) << cmd << ": " << answer.dump().substr(0, 400);
        return answer.contains("error") ? json::parse(answer["error"].dump()) : json();
    }

    // Reads the whole log for the message of a missing answer. If the file does not exist, the
    // stream yields no characters and the text is empty.
    std::string log_text() const {
        std::ifstream in(home.path() / "bridge.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Registers the account, takes its id from the fake service, then switches the bridge to that
    // user. The order is fixed: the id exists only once the registration succeeded, and both the
    // switch and user_dir() need it.
    void sign_in() {
        auto registered = call("register", {{"email", "ann@example.com"}, {"password", "secret-1"}});
        ASSERT_TRUE(registered.contains("ok")) << registered.dump();
        user_id = accounts.account("ann@example.com")->id;
        ASSERT_EQ(ok("switch_user_context", {{"userId", user_id}}), nullptr);
    }
    // Ends the account session first, then drops the user's library context. user_id keeps its
    // value, so a test can log in and switch back to the same library later.
    void sign_out() {
        ASSERT_EQ(ok("logout"), nullptr);
        ASSERT_EQ(ok("clear_user_context"), nullptr);
    }
    // The directory of the signed-in user's library. It depends on user_id, so it names a user's
    // directory only after sign_in().
    fs::path user_dir() const { return home.path() / ".lanternix" / "users" / user_id; }

    // The stored status texts of the test case's runs, newest first.
    std::vector<std::string> stored_statuses(const std::string& test_case_id) {
        // Reads the database file itself because the commands send the status in lower case. Only
        // the raw column shows that "Passed" and "Failed" are what is stored.
        auto c = infrastructure::storage::Connection::open(user_dir() / "prompts.db");
        EXPECT_TRUE(c);
        auto rows = c->query_all(
            "SELECT status FROM test_runs WHERE test_case_id = ? ORDER BY executed_at DESC",
            [](const infrastructure::storage::Row& row) { return row.text(0); }, test_case_id);
        EXPECT_TRUE(rows);
        // A failed query has already been recorded by the line above; the empty list lets the
        // caller's comparison run on.
        return rows ? *rows : std::vector<std::string>{};
    }

    // The declaration order matters. Members are built from top to bottom, and the constructor of
    // bridge uses home and backend, while accounts takes backend. They are destroyed in reverse,
    // so the bridge goes before the services and the directory it uses.
    fakes::TempDir home;
    fakes::FakeBackend backend;
    fakes::FakeAccountService accounts{backend};
    BridgeProcess bridge;
    std::string user_id;
    int next_id_ = 0;
};

// Walks one library through its whole life: prompts and versions, flows, assistants, test cases,
// and deletions at the end. Later sections use the ids created by earlier ones, so the order of
// the steps cannot be changed freely. Records are mostly compared whole with what the creating
// command returned, which also covers their timestamps.
TEST_F(LibraryBridgeTest, EveryCommandAnswersItsRecord) {
    sign_in();

    // ---- prompts and versions
    auto prompt = ok("create_prompt", {{"name", "  Writer  "}, {"description", "  "}, {"initialContent", "Hello"}});
    // There is no description key: the blank text sent is treated as absent, and absent members
    // are left out instead of being sent as null.
    EXPECT_EQ(keys_of(prompt), (std::vector<std::string>{"id", "name", "createdAt", "updatedAt"}));
    EXPECT_EQ(prompt["name"], "Writer");
    EXPECT_EQ(prompt["createdAt"], prompt["updatedAt"]);
    const std::string prompt_id = prompt["id"];

    // This is the second version because create_prompt already stored initialContent as version 1.
    auto v2 = ok("create_version", {{"promptId", prompt_id}, {"content", "  Hello again  "}});
    EXPECT_EQ(keys_of(v2),
              (std::vector<std::string>{"id", "promptId", "versionNumber", "content", "createdAt", "changeHash"}));
    EXPECT_EQ(v2["versionNumber"], 2);
    // Contents keep their outer spaces, unlike names and descriptions, which are trimmed.
    EXPECT_EQ(v2["content"], "  Hello again  ");
    // Stored versions 1, 2 and 5: the next is 6, the gaps stay.
    {
        // The commands choose version numbers themselves, so a gap can only be made by writing to
        // the store directly, from the test process and beside the running bridge. The block lets
        // the test's store go out of scope before the bridge writes the next version.
        auto store = infrastructure::repositories::SqlitePromptRepository::with_user_dir(user_dir()).value();
        auto five = domain::PromptVersion::create(domain::LocalPromptId(prompt_id), 5, "Fifth").value();
        ASSERT_TRUE(store->save_version(five));
    }
    // The next number is the highest one plus one, 5 + 1 = 6. Counting the stored versions would
    // give 3 + 1 = 4 and put a new version behind an existing one.
    EXPECT_EQ(ok("create_version", {{"promptId", prompt_id}, {"content", "Sixth"}})["versionNumber"], 6);
    std::vector<int> numbers;
    // Versions are listed from the highest number down, so the one just created comes first.
    for (const auto& v : ok("get_prompt_versions", {{"promptId", prompt_id}})) numbers.push_back(v["versionNumber"]);
    EXPECT_EQ(numbers, (std::vector<int>{6, 5, 2, 1}));
    EXPECT_EQ(ok("get_latest_version", {{"promptId", prompt_id}})["content"], "Sixth");
    EXPECT_EQ(ok("get_version", {{"versionId", v2["id"]}}), v2);
    // Looking up an unknown id is not an error; the answer is a plain null, here and for the
    // latest version of an unknown prompt.
    EXPECT_EQ(ok("get_version", {{"versionId", "nope"}}), nullptr);
    EXPECT_EQ(ok("get_latest_version", {{"promptId", "nope"}}), nullptr);

    // An update changes the members it is sent and keeps the rest: the name stays although it is
    // not passed. The description is trimmed and now has its place between name and createdAt.
    auto described = ok("update_prompt", {{"id", prompt_id}, {"description", " About writing "}});
    EXPECT_EQ(keys_of(described), (std::vector<std::string>{"id", "name", "description", "createdAt", "updatedAt"}));
    EXPECT_EQ(described["description"], "About writing");
    EXPECT_EQ(ok("get_prompt", {{"id", prompt_id}}), described);
    EXPECT_EQ(ok("list_prompts"), ordered_json::array({described}));
    EXPECT_EQ(ok("get_prompt", {{"id", "nope"}}), nullptr);
    // The comparison ignores letter case. excludeId leaves one prompt out of the search, so a
    // prompt being edited does not clash with its own name.
    EXPECT_EQ(ok("prompt_name_exists", {{"name", "WRITER"}}), true);
    EXPECT_EQ(ok("prompt_name_exists", {{"name", "WRITER"}, {"excludeId", prompt_id}}), false);
    // The name is looked up as sent, without trimming, so " Writer" does not match the stored
    // "Writer". create_prompt, in contrast, trims before it stores.
    EXPECT_EQ(ok("prompt_name_exists", {{"name", " Writer"}}), false);

    // ---- flows: orders 5, 1, 1 come back 0, 1, 2, ties in the order sent
    auto flow = ok("create_flow", {{"name", "Chain"},
                                   {"steps",
                                    {{{"order", 5}, {"promptId", "later"}},
                                     {{"order", 1}, {"promptId", prompt_id}, {"versionId", nullptr}},
                                     {{"order", 1}, {"promptId", "q"}, {"versionId", "v-q"}}}}});
    EXPECT_EQ(keys_of(flow), (std::vector<std::string>{"id", "name", "steps", "createdAt", "updatedAt"}));
    // Sorting orders 5, 1, 1 must be stable: the two steps with 1 keep the order they were sent in
    // and become 0 and 1, and the step with 5 becomes 2. The null versionId is left out. The ids
    // "later" and "q" belong to no prompt, so creating a flow does not require its prompts to
    // exist.
    EXPECT_EQ(flow["steps"], ordered_json::parse(R"([{"order":0,"promptId":")" + prompt_id +
                                                 R"("},{"order":1,"promptId":"q","versionId":"v-q"},)"
                                                 R"({"order":2,"promptId":"later"}])"));
    EXPECT_EQ(flow["createdAt"], flow["updatedAt"]);
    const std::string flow_id = flow["id"];
    EXPECT_EQ(ok("get_flow", {{"id", flow_id}}), flow);
    EXPECT_EQ(ok("list_flows"), ordered_json::array({flow}));
    EXPECT_EQ(ok("flow_count"), 1);
    EXPECT_EQ(ok("find_flows_using_prompt", {{"promptId", prompt_id}}), ordered_json::array({flow}));
    EXPECT_EQ(ok("flow_name_exists", {{"name", "CHAIN"}}), true);
    EXPECT_EQ(ok("flow_name_exists", {{"name", "CHAIN"}, {"excludeId", flow_id}}), false);
    // For flows an empty excludeId excludes nothing, so the name still counts as taken.
    // assistant_name_exists differs: it refuses an empty excludeId with a validation error.
    EXPECT_EQ(ok("flow_name_exists", {{"name", "CHAIN"}, {"excludeId", ""}}), true);
    auto renamed = ok("update_flow", {{"id", flow_id}, {"description", "Two steps"}});
    EXPECT_EQ(renamed["description"], "Two steps");
    // No steps were sent with the update, so the flow keeps the ones it had, with their renumbered
    // orders.
    EXPECT_EQ(renamed["steps"], flow["steps"]);

    // ---- assistants
    auto writer = ok("create_assistant", {{"name", "Writer"}, {"promptId", prompt_id}, {"promptVersionId", v2["id"]}});
    // The settings not sent are filled with defaults and written out, while flowId, temperature,
    // maxTokens and systemPrompt are missing because they have no value.
    EXPECT_EQ(keys_of(writer), (std::vector<std::string>{"id", "name", "promptId", "promptVersionId", "isDefault",
                                                         "isFavorite", "enableContextInjection", "enableWebSearch",
                                                         "contextStrategy", "createdAt", "updatedAt"}));
    EXPECT_EQ(writer["isDefault"], false);
    EXPECT_EQ(writer["enableContextInjection"], true);
    EXPECT_EQ(writer["enableWebSearch"], false);
    const std::string writer_id = writer["id"];
    auto chained = ok("create_assistant", {{"name", "chained"}, {"flowId", flow_id}, {"enableWebSearch", true}});
    const std::string chained_id = chained["id"];
    // An assistant needs neither a prompt nor a flow. This one is left alone until the end, where
    // it must come back unchanged.
    auto alpha = ok("create_assistant", {{"name", "alpha"}});
    EXPECT_EQ(ok("find_assistants_by_flow", {{"flowId", flow_id}}), ordered_json::array({chained}));
    EXPECT_EQ(ok("find_assistants_by_prompt", {{"promptId", prompt_id}}), ordered_json::array({writer}));
    EXPECT_EQ(ok("get_assistant", {{"id", writer_id}}), writer);
    EXPECT_EQ(ok("get_assistant", {{"id", "nope"}}), nullptr);
    EXPECT_EQ(ok("assistant_name_exists", {{"name", "WRITER"}}), true);
    EXPECT_EQ(ok("assistant_name_exists", {{"name", "WRITER"}, {"excludeId", writer_id}}), false);

    // Selecting one, then another, leaves exactly one default.
    EXPECT_EQ(ok("select_assistant", {{"id", writer_id}}), nullptr);
    // The second selection has to clear the first; the loop below collects every assistant still
    // marked as default to prove it.
    EXPECT_EQ(ok("select_assistant", {{"id", chained_id}}), nullptr);
    std::vector<std::string> names, defaults;
    for (const auto& a : ok("list_assistants")) {
        names.push_back(a["name"]);
        if (a["isDefault"] == true) defaults.push_back(a["name"]);
    }
    // The list is sorted by name without regard to letter case. In byte order "Writer" would come
    // first, since capital letters sort before small ones.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "chained", "Writer"}));
    EXPECT_EQ(defaults, std::vector<std::string>{"chained"});
    EXPECT_EQ(ok("get_selected_assistant")["id"], chained_id);
    EXPECT_EQ(failure("select_assistant", {{"id", "nope"}}), not_found("Assistant not found: nope"));
    // The refused selection must not have cleared the earlier one: chained is still selected.
    EXPECT_EQ(ok("get_selected_assistant")["id"], chained_id);

    auto favourite = ok("toggle_assistant_favorite", {{"id", writer_id}});
    EXPECT_EQ(favourite["isFavorite"], true);
    // 2 and 16384 are the highest values allowed, so this also checks that the upper limits are
    // inclusive. The temperature is sent as an integer and accepted.
    auto updated = ok("update_assistant", {{"id", writer_id},
                                           {"temperature", 2},
                                           {"maxTokens", 16384},
                                           {"systemPrompt", " Be kind. "},
                                           {"contextStrategyType", "none"}});
    EXPECT_EQ(updated["temperature"], 2.0);
    EXPECT_EQ(updated["maxTokens"], 16384);
    EXPECT_EQ(updated["systemPrompt"], "Be kind.");
    // The update sends just the type of the strategy, as contextStrategyType; the record shows it
    // as an object whose other members carry their default numbers.
    EXPECT_EQ(
        updated["contextStrategy"],
        ordered_json::parse(
            R"({"strategy":"none","minRecentMessages":4,"summarizationThresholdPercent":70.0,"recentMessagesToKeep":6})"));
    EXPECT_EQ(updated["promptVersionId"], v2["id"]);
    EXPECT_EQ(ok("clear_assistant_selection"), nullptr);
    // Clearing the selection leaves no default at all, and the answer is null, not some other
    // assistant.
    EXPECT_EQ(ok("get_selected_assistant"), nullptr);

    // ---- test cases and runs: "Passed" stored, "passed" sent
    auto tc = ok("create_test_case_for_prompt", {{"name", " Greets "},
                                                 {"description", nullptr},
                                                 {"promptId", prompt_id},
                                                 {"inputContext", "Say hello"},
                                                 {"expectedBehavior", "A greeting"},
                                                 {"mockResponse", "Hello!"}});
    // The description sent as null is left out of the record, and so is flowId: a test case
    // belongs either to a prompt or to a flow.
    EXPECT_EQ(keys_of(tc), (std::vector<std::string>{"id", "name", "promptId", "inputContext", "expectedBehavior",
                                                     "mockResponse", "createdAt"}));
    EXPECT_EQ(tc["name"], "Greets");
    const std::string tc_id = tc["id"];
    auto flow_tc = ok("create_test_case_for_flow", {{"name", "Chains"},
                                                    {"flowId", flow_id},
                                                    {"inputContext", "In"},
                                                    {"expectedBehavior", "Out"},
                                                    {"mockResponse", "Done"}});
    EXPECT_EQ(flow_tc["flowId"], flow_id);
    EXPECT_FALSE(flow_tc.contains("promptId"));

    // The status follows shouldPass, and the output is the response passed in the call, not the
    // "Hello!" stored with the test case. An empty response is allowed here, although a test case
    // cannot be created with one.
    auto failed = ok("run_test_with_mock", {{"testCaseId", tc_id}, {"mockResponse", ""}, {"shouldPass", false}});
    EXPECT_EQ(keys_of(failed),
              (std::vector<std::string>{"id", "testCaseId", "status", "actualOutput", "executedAt", "durationMs"}));
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["actualOutput"], "");
    EXPECT_EQ(failed["durationMs"], 0);
    auto passed = ok("run_test_with_mock", {{"testCaseId", tc_id}, {"mockResponse", "Hi"}, {"shouldPass", true}});
    EXPECT_EQ(passed["status"], "passed");
    // Two runs were made, the failed one first, so newest first gives Passed, then Failed. The
    // capital letters are those of the stored text.
    EXPECT_EQ(stored_statuses(tc_id), (std::vector<std::string>{"Passed", "Failed"}));
    EXPECT_EQ(ok("get_latest_test_run", {{"testCaseId", tc_id}}), passed);
    EXPECT_EQ(ok("get_test_runs", {{"testCaseId", tc_id}}), ordered_json::array({passed, failed}));
    EXPECT_EQ(ok("test_run_count", {{"testCaseId", tc_id}}), 2);

    // A batch takes no response as argument: each test case runs with its own stored mockResponse,
    // so the output is "Hello!" and not the "Hi" of the single run.
    auto batch = ok("run_all_tests_for_prompt", {{"promptId", prompt_id}});
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(keys_of(batch[0]), (std::vector<std::string>{"testCaseId", "testCaseName", "run"}));
    EXPECT_EQ(batch[0]["testCaseName"], "Greets");
    EXPECT_EQ(batch[0]["run"]["status"], "passed");
    EXPECT_EQ(batch[0]["run"]["actualOutput"], "Hello!");
    EXPECT_EQ(ok("run_all_tests_for_flow", {{"flowId", flow_id}})[0]["run"]["actualOutput"], "Done");
    // A prompt without test cases, even one that does not exist, gives an empty batch and no
    // error.
    EXPECT_EQ(ok("run_all_tests_for_prompt", {{"promptId", "nothing"}}), ordered_json::array());
    EXPECT_EQ(ok("get_test_case", {{"id", tc_id}}), tc);
    EXPECT_EQ(ok("find_test_cases_by_prompt", {{"promptId", prompt_id}}), ordered_json::array({tc}));
    EXPECT_EQ(ok("find_test_cases_by_flow", {{"flowId", flow_id}}), ordered_json::array({flow_tc}));
    EXPECT_EQ(ok("list_test_cases").size(), 2u);

    // ---- deletions
    EXPECT_EQ(ok("delete_test_case", {{"id", tc_id}}), nullptr);
    // Deleting the test case removes its runs too. Counting the runs of an id that is gone answers
    // 0.
    EXPECT_EQ(ok("test_run_count", {{"testCaseId", tc_id}}), 0);
    EXPECT_EQ(ok("delete_flow", {{"id", flow_id}}), nullptr);
    // Deleting a flow takes the reference out of the assistant that used it, while the flow's test
    // case, checked next, keeps its flowId and stays in the library.
    EXPECT_FALSE(ok("get_assistant", {{"id", chained_id}}).contains("flowId"));
    EXPECT_EQ(ok("find_test_cases_by_flow", {{"flowId", flow_id}}), ordered_json::array({flow_tc}));
    EXPECT_EQ(ok("delete_assistant", {{"id", writer_id}}), nullptr);
    EXPECT_EQ(ok("get_assistant", {{"id", writer_id}}), nullptr);
    EXPECT_EQ(ok("delete_prompt", {{"id", prompt_id}}), nullptr);
    // The prompt's versions go with it; before the deletion this command answered version 6.
    EXPECT_EQ(ok("get_latest_version", {{"promptId", prompt_id}}), nullptr);
    // Deleting an unknown id succeeds with null, whereas updating one answers NotFound.
    EXPECT_EQ(ok("delete_prompt", {{"id", "nope"}}), nullptr);
    // The whole record is compared, so none of the selections, updates and deletions above may
    // have touched this assistant, not even its updatedAt.
    EXPECT_EQ(ok("get_assistant", {{"id", alpha["id"]}}), alpha);
}

// Sends a table of bad calls to one signed-in library and compares each error exactly, then tries
// values on the limits. At the end the items are counted, which shows that the refused calls left
// nothing behind.
TEST_F(LibraryBridgeTest, ValidationCasesAnswerTheirErrors) {
    sign_in();
    const std::string taken = ok("create_prompt", {{"name", "Taken"}, {"initialContent", "x"}})["id"];
    const std::string other = ok("create_prompt", {{"name", "Other"}, {"initialContent", "x"}})["id"];
    // create_prompt does not return a version id, so it is fetched here. The version exists but
    // belongs to the other prompt, which the ownership check of create_assistant needs to be
    // reached.
    const std::string other_version = ok("get_latest_version", {{"promptId", other}})["id"];
    // This assistant takes the name that the "writer" case below runs into, in another letter
    // case.
    ok("create_assistant", {{"name", "Writer"}});

    // Tells byte limits from character limits. 51 copies are 102 bytes, so a name of 51 characters
    // is refused with "got 102". 100001 copies are 200002 bytes, yet the content error says
    // 100001.
    const std::string e = "\xc3\xa9";  // two bytes, one character
    struct Case {
        std::string cmd;
        ordered_json args;
        json expected;
    };
    // Some rows are wrong in two ways on purpose, to fix which check comes first. An assistant
    // named "writer" with an unknown prompt gets the name error, and a flow with a blank name and
    // no steps gets the error for the name. Reordering the checks in the bridge breaks such rows
    // even if each check still works.
    const std::vector<Case> cases = {
        // prompts: names and descriptions count bytes, contents count characters
        {"create_prompt",
         {{"name", "   "}, {"initialContent", "x"}},
         validation("Invalid input for name: Prompt name cannot be empty", "name")},
        {"create_prompt",
         {{"name", times("a", 101)}, {"initialContent", "x"}},
         validation("Invalid length for name: expected between 1 and 100, got 101", "name")},
        {"create_prompt",
         {{"name", times(e, 51)}, {"initialContent", "x"}},
         validation("Invalid length for name: expected between 1 and 100, got 102", "name")},
        {"create_prompt",
         {{"name", "N"}, {"description", times("d", 501)}, {"initialContent", "x"}},
         validation("Invalid length for description: expected at most 500, got 501", "description")},
        {"create_prompt",
         {{"name", "N"}, {"initialContent", ""}},
         validation("Invalid input for initialContent: Prompt content cannot be empty", "initialContent")},
        {"create_prompt",
         {{"name", "N"}, {"initialContent", times(e, 100001)}},
         validation("Invalid length for initialContent: expected between 1 and 100000, got 100001",
                    "initialContent")},
        {"create_version",
         {{"promptId", taken}, {"content", ""}},
         validation("Invalid input for content: Prompt content cannot be empty", "content")},
        {"update_prompt", {{"id", "nope"}, {"name", "x"}}, not_found("Prompt not found: nope")},
        {"update_prompt",
         {{"id", taken}, {"name", ""}},
         validation("Invalid input for name: Prompt name cannot be empty", "name")},
        // flows
        {"create_flow",
         {{"name", "F"}, {"steps", ordered_json::array()}},
         validation("Invalid input for steps: Flow must have at least one step", "steps")},
        {"create_flow",
         {{"name", "F"}, {"steps", ordered_json(std::vector<ordered_json>(51, {{"order", 0}, {"promptId", "p"}}))}},
         validation("Invalid length for steps: expected between 1 and 50, got 51", "steps")},
        {"create_flow",
         {{"name", " "}, {"steps", ordered_json::array()}},
         validation("Invalid input for name: Flow name cannot be empty", "name")},
        {"update_flow", {{"id", "nope"}}, not_found("Flow not found: nope")},
        // assistants, in the order of their checks
        {"create_assistant",
         {{"name", "writer"}, {"promptId", "nope"}},
         validation("Assistant name 'writer' already exists")},
        {"create_assistant",
         {{"name", "A"}, {"promptId", taken}, {"flowId", "f"}},
         validation("Assistant cannot reference both a prompt and a flow")},
        {"create_assistant",
         {{"name", "A"}, {"promptId", ""}},
         validation("Invalid input for prompt_id: Prompt ID cannot be empty", "prompt_id")},
        {"create_assistant", {{"name", "A"}, {"promptId", "nope"}}, not_found("Prompt not found: nope")},
        {"create_assistant",
         {{"name", "A"}, {"promptId", taken}, {"promptVersionId", ""}},
         validation("Invalid input for version_id: Version ID cannot be empty", "version_id")},
        {"create_assistant",
         {{"name", "A"}, {"promptId", taken}, {"promptVersionId", "nope"}},
         not_found("Version not found: nope")},
        {"create_assistant",
         {{"name", "A"}, {"promptId", taken}, {"promptVersionId", other_version}},
         validation("Version " + other_version + " does not belong to prompt " + taken)},
        {"create_assistant",
         {{"name", "A"}, {"flowId", ""}},
         validation("Invalid input for flow_id: Flow ID cannot be empty", "flow_id")},
        {"create_assistant", {{"name", "A"}, {"flowId", "nope"}}, not_found("Flow not found: nope")},
        {"create_assistant",
         {{"name", times("a", 101)}},
         validation("Invalid length for name: expected between 1 and 100, got 101", "name")},
        {"create_assistant",
         {{"name", "A"}, {"systemPrompt", times("s", 4001)}},
         validation("Invalid length for systemPrompt: expected at most 4000, got 4001", "systemPrompt")},
        {"create_assistant",
         {{"name", "A"}, {"temperature", 2.01}},
         configuration("Invalid configuration for temperature: must be between 0 and 2", "temperature")},
        {"create_assistant",
         {{"name", "A"}, {"temperature", -0.1}},
         configuration("Invalid configuration for temperature: must be between 0 and 2", "temperature")},
        {"create_assistant",
         {{"name", "A"}, {"maxTokens", 255}},
         configuration("Invalid configuration for max_tokens: must be between 256 and 16384", "max_tokens")},
        {"create_assistant",
         {{"name", "A"}, {"maxTokens", 16385}},
         configuration("Invalid configuration for max_tokens: must be between 256 and 16384", "max_tokens")},
        {"update_assistant",
         {{"id", ""}},
         validation("Invalid input for assistant_id: Assistant ID cannot be empty", "assistant_id")},
        {"update_assistant", {{"id", "nope"}}, not_found("Assistant not found: nope")},
        {"select_assistant",
         {{"id", ""}},
         validation("Invalid input for assistant_id: Assistant ID cannot be empty", "assistant_id")},
        {"get_assistant",
         {{"id", ""}},
         validation("Invalid input for assistant_id: Assistant ID cannot be empty", "assistant_id")},
        {"toggle_assistant_favorite", {{"id", "nope"}}, not_found("Assistant not found: nope")},
        {"assistant_name_exists",
         {{"name", "x"}, {"excludeId", ""}},
         validation("Invalid input for assistant_id: Assistant ID cannot be empty", "assistant_id")},
        {"find_assistants_by_flow",
         {{"flowId", ""}},
         validation("Invalid input for flow_id: Flow ID cannot be empty", "flow_id")},
        {"find_assistants_by_prompt",
         {{"promptId", ""}},
         validation("Invalid input for prompt_id: Prompt ID cannot be empty", "prompt_id")},
        // test cases: texts count characters
        {"create_test_case_for_prompt",
         {{"name", times("n", 101)},
          {"promptId", "p"},
          {"inputContext", "i"},
          {"expectedBehavior", "e"},
          {"mockResponse", "m"}},
         validation("Invalid length for name: expected between 1 and 100, got 101", "name")},
        {"create_test_case_for_prompt",
         {{"name", "N"},
          {"promptId", "p"},
          {"inputContext", times(e, 50001)},
          {"expectedBehavior", "e"},
          {"mockResponse", "m"}},
         validation("Invalid length for inputContext: expected between 1 and 50000, got 50001", "inputContext")},
        {"create_test_case_for_flow",
         {{"name", "N"}, {"flowId", "f"}, {"inputContext", "i"}, {"expectedBehavior", ""}, {"mockResponse", "m"}},
         validation("Invalid length for expected_behavior: expected between 1 and 10000, got 0", "expected_behavior")},
        {"create_test_case_for_flow",
         {{"name", "N"}, {"flowId", "f"}, {"inputContext", "i"}, {"expectedBehavior", "e"}, {"mockResponse", ""}},
         validation("Invalid length for mock_response: expected between 1 and 100000, got 0", "mock_response")},
        {"run_test_with_mock",
         {{"testCaseId", "nope"}, {"mockResponse", "m"}, {"shouldPass", true}},
         not_found("Test case not found: nope")},
        // A prompt id this library does not hold (another user's) is not found, not a storage error.
        {"create_version", {{"promptId", "nope"}, {"content", "x"}}, not_found("Prompt not found: nope")},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message. The arguments are cut to 160 characters because some
        // rows carry very long texts.
        SCOPED_TRACE(c.cmd + " " + c.args.dump().substr(0, 160));
        EXPECT_EQ(failure(c.cmd, c.args), c.expected);
    }

    // Arguments of the wrong type never reach the body.
    for (auto [cmd, args, key] : std::vector<std::tuple<std::string, ordered_json, std::string>>{
             {"create_flow", {{"name", "F"}, {"steps", {{{"promptId", "p"}}}}}, "order"},
             {"create_flow", {{"name", "F"}, {"steps", {{{"order", -1}, {"promptId", "p"}}}}}, "order"},
             {"create_assistant", {{"name", "A"}, {"maxTokens", 4096.5}}, "maxTokens"},
             {"create_assistant", {{"description", "no name"}}, "name"}}) {
        SCOPED_TRACE(cmd);
        auto error = failure(cmd, args);
        // These errors are bare strings, not objects with type and data. The check has to be an
        // ASSERT, as get<std::string>() below throws on any other kind of value.
        ASSERT_TRUE(error.is_string()) << error.dump();
        // Compares the start of the message up to the colon; the reason after it is left open. For
        // a bad flow step the key named is the inner "order", not "steps".
        EXPECT_TRUE(error.get<std::string>().starts_with("invalid args `" + key + "` for command `" + cmd + "`: "))
            << error.dump();
    }

    // The limits themselves are accepted; nothing of the refused calls was stored.
    EXPECT_EQ(ok("create_prompt", {{"name", times("a", 100)}, {"initialContent", times(e, 100000)}})["name"],
              times("a", 100));
    // The lower ends of both ranges, 0 and 256, are valid, just below which the table has -0.1 and
    // 255 refused.
    EXPECT_EQ(ok("create_assistant", {{"name", "Edges"}, {"temperature", 0}, {"maxTokens", 256}})["maxTokens"], 256);
    // Three prompts: Taken, Other and the one with the 100-letter name. The assistants counted
    // next are Writer and Edges.
    EXPECT_EQ(ok("list_prompts").size(), 3u);
    EXPECT_EQ(ok("list_assistants").size(), 2u);
    EXPECT_EQ(ok("list_flows"), ordered_json::array());
    EXPECT_EQ(ok("list_test_cases"), ordered_json::array());
}

// Runs the four commands that can give a prompt or flow a name against names already in use, then
// checks that the lists are unchanged and that an item may change the letter case of its own name.
TEST_F(LibraryBridgeTest, ATakenNameSaysSo) {
    sign_in();
    const std::string prompt = ok("create_prompt", {{"name", "Taken"}, {"initialContent", "x"}})["id"];
    const std::string other = ok("create_prompt", {{"name", "Other"}, {"initialContent", "x"}})["id"];
    const ordered_json steps = {{{"order", 0}, {"promptId", prompt}}};
    ok("create_flow", {{"name", "Chain"}, {"steps", steps}});
    // A second flow is needed for the update row: renaming it to "CHAIN" collides with the first
    // flow, not with itself.
    const std::string other_flow = ok("create_flow", {{"name", "Loop"}, {"steps", steps}})["id"];

    // Names are unique without regard to letter case: the store refuses the save, and the user is
    // told the name is taken (the name as it would have been stored), never the store's own text.
    struct Case {
        std::string cmd;
        ordered_json args;
        std::string message;
    };
    // The message quotes the new name after trimming but in the letter case sent: "  TAKEN " is
    // reported as 'TAKEN', although the prompt that holds the name is called "Taken".
    const std::vector<Case> cases = {
        {"create_prompt", {{"name", "  TAKEN "}, {"initialContent", "x"}}, "Prompt name 'TAKEN' already exists"},
        {"update_prompt", {{"id", other}, {"name", "taken"}}, "Prompt name 'taken' already exists"},
        {"create_flow", {{"name", "chain"}, {"steps", steps}}, "Flow name 'chain' already exists"},
        {"update_flow", {{"id", other_flow}, {"name", "CHAIN"}}, "Flow name 'CHAIN' already exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(failure(c.cmd, c.args),
                  (json{{"type", "Validation"}, {"data", {{"message", c.message}, {"field", nullptr}}}}));
    }

    // Nothing was stored of the refused saves; an item keeps its own name in another case.
    auto names = [&](const std::string& cmd) {
        // Collects the names a list command returns and sorts them, so the check depends on what
        // is stored and not on the order of the listing.
        std::vector<std::string> out;
        for (const auto& item : ok(cmd)) out.push_back(item["name"]);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(names("list_prompts"), (std::vector<std::string>{"Other", "Taken"}));
    EXPECT_EQ(names("list_flows"), (std::vector<std::string>{"Chain", "Loop"}));
    // The uniqueness check must not count the item being renamed, or changing Taken to TAKEN would
    // be refused as a duplicate of itself.
    EXPECT_EQ(ok("update_prompt", {{"id", prompt}, {"name", "TAKEN"}})["name"], "TAKEN");
    EXPECT_EQ(ok("update_flow", {{"id", other_flow}, {"name", "loop"}})["name"], "loop");
}

// Fills a library, signs out, and sends the library commands once each: changes must answer
// Unauthorized, reads an empty value of their kind. Then the same user signs in again, and the
// library must show no trace of the refused changes.
TEST_F(LibraryBridgeTest, WhileSignedOutWritesAreRefusedAndReadsAreEmpty) {
    sign_in();
    // The items are created first so that the reads below use ids that exist. An empty answer then
    // comes from being signed out, not from an unknown id.
    const std::string prompt_id = ok("create_prompt", {{"name", "P"}, {"initialContent", "x"}})["id"];
    const std::string version_id = ok("get_latest_version", {{"promptId", prompt_id}})["id"];
    const std::string flow_id =
        ok("create_flow", {{"name", "F"}, {"steps", {{{"order", 0}, {"promptId", prompt_id}}}}})["id"];
    const std::string assistant_id = ok("create_assistant", {{"name", "A"}, {"promptId", prompt_id}})["id"];
    // One assistant points at the prompt and one at the flow, so both find commands would have
    // something to return if the user were signed in.
    ok("create_assistant", {{"name", "B"}, {"flowId", flow_id}});
    ok("select_assistant", {{"id", assistant_id}});
    const std::string tc_id = ok("create_test_case_for_prompt", {{"name", "T"},
                                                                 {"promptId", prompt_id},
                                                                 {"inputContext", "i"},
                                                                 {"expectedBehavior", "e"},
                                                                 {"mockResponse", "m"}})["id"];
    ok("create_test_case_for_flow",
       {{"name", "U"}, {"flowId", flow_id}, {"inputContext", "i"}, {"expectedBehavior", "e"}, {"mockResponse", "m"}});
    // One stored run gives the run list, the run count and the latest run something to hide while
    // signed out, and something to find again afterwards.
    ok("run_test_with_mock", {{"testCaseId", tc_id}, {"mockResponse", "m"}, {"shouldPass", true}});
    sign_out();

    // call() returns ordered_json, so the plain value is converted through its text to have the
    // type the table and the comparison need.
    const ordered_json refused = ordered_json::parse(unauthorized().dump());
    const ordered_json empty = ordered_json::array();
    // Each row holds a command, its arguments and the expected value. For reads that value is what
    // an empty library would give: null for a single item, an empty array for a list, false for a
    // name check, 0 for a count. Running tests counts as a change, since it stores runs.
    const std::vector<std::tuple<std::string, ordered_json, ordered_json>> table = {
        // changes
        {"create_prompt", {{"name", "Q"}, {"initialContent", "x"}}, refused},
        {"create_version", {{"promptId", prompt_id}, {"content", "x"}}, refused},
        {"update_prompt", {{"id", prompt_id}, {"name", "R"}}, refused},
        {"delete_prompt", {{"id", prompt_id}}, refused},
        {"create_flow", {{"name", "G"}, {"steps", {{{"order", 0}, {"promptId", "p"}}}}}, refused},
        {"update_flow", {{"id", flow_id}, {"name", "H"}}, refused},
        {"delete_flow", {{"id", flow_id}}, refused},
        {"create_assistant", {{"name", "C"}}, refused},
        {"update_assistant", {{"id", assistant_id}, {"name", "D"}}, refused},
        {"select_assistant", {{"id", assistant_id}}, refused},
        {"clear_assistant_selection", ordered_json::object(), refused},
        {"toggle_assistant_favorite", {{"id", assistant_id}}, refused},
        {"delete_assistant", {{"id", assistant_id}}, refused},
        {"create_test_case_for_prompt",
         {{"name", "V"},
          {"promptId", prompt_id},
          {"inputContext", "i"},
          {"expectedBehavior", "e"},
          {"mockResponse", "m"}},
         refused},
        {"create_test_case_for_flow",
         {{"name", "W"}, {"flowId", flow_id}, {"inputContext", "i"}, {"expectedBehavior", "e"}, {"mockResponse", "m"}},
         refused},
        {"run_test_with_mock", {{"testCaseId", tc_id}, {"mockResponse", "m"}, {"shouldPass", true}}, refused},
        {"run_all_tests_for_prompt", {{"promptId", prompt_id}}, refused},
        {"run_all_tests_for_flow", {{"flowId", flow_id}}, refused},
        {"delete_test_case", {{"id", tc_id}}, refused},
        // reads
        {"get_prompt", {{"id", prompt_id}}, nullptr},
        {"list_prompts", ordered_json::object(), empty},
        {"get_prompt_versions", {{"promptId", prompt_id}}, empty},
        {"get_latest_version", {{"promptId", prompt_id}}, nullptr},
        {"get_version", {{"versionId", version_id}}, nullptr},
        {"prompt_name_exists", {{"name", "P"}}, false},
        {"find_flows_using_prompt", {{"promptId", prompt_id}}, empty},
        {"get_flow", {{"id", flow_id}}, nullptr},
        {"list_flows", ordered_json::object(), empty},
        {"flow_count", ordered_json::object(), 0},
        {"flow_name_exists", {{"name", "F"}}, false},
        {"get_assistant", {{"id", assistant_id}}, nullptr},
        {"list_assistants", ordered_json::object(), empty},
        {"get_selected_assistant", ordered_json::object(), nullptr},
        {"assistant_name_exists", {{"name", "A"}}, false},
        {"find_assistants_by_flow", {{"flowId", flow_id}}, empty},
        {"find_assistants_by_prompt", {{"promptId", prompt_id}}, empty},
        {"list_test_cases", ordered_json::object(), empty},
        {"get_test_case", {{"id", tc_id}}, nullptr},
        {"find_test_cases_by_prompt", {{"promptId", prompt_id}}, empty},
        {"find_test_cases_by_flow", {{"flowId", flow_id}}, empty},
        {"get_test_runs", {{"testCaseId", tc_id}}, empty},
        {"test_run_count", {{"testCaseId", tc_id}}, 0},
        {"get_latest_test_run", {{"testCaseId", tc_id}}, nullptr},
    };
    // 19 changes and 24 reads. The count makes a dropped row show up; a new row has to raise it.
    EXPECT_EQ(table.size(), 43u);
    for (const auto& [cmd, args, expected] : table) {
        SCOPED_TRACE(cmd);
        auto answer = call(cmd, args);
        // The id differs from call to call. With it removed, the answer must consist of exactly
        // one member, so an extra member next to ok or error fails the comparison.
        answer.erase("id");
        // The table does not say which member to expect: a row whose value equals the Unauthorized
        // record is wrapped as error, any other as ok.
        EXPECT_EQ(answer, (expected == refused ? ordered_json{{"error", expected}} : ordered_json{{"ok", expected}}));
    }

    // Signed in again, the library is as it was.
    ASSERT_EQ(call("login", {{"email", "ann@example.com"}, {"password", "secret-1"}}).contains("ok"), true);
    ASSERT_EQ(ok("switch_user_context", {{"userId", user_id}}), nullptr);
    // Each check from here on answers refused rows of the table. The name is P and not R, so
    // update_prompt and delete_prompt had no effect; the single version shows the same for
    // create_version.
    EXPECT_EQ(ok("get_prompt", {{"id", prompt_id}})["name"], "P");
    EXPECT_EQ(ok("get_prompt_versions", {{"promptId", prompt_id}}).size(), 1u);
    EXPECT_EQ(ok("flow_count"), 1);
    EXPECT_EQ(ok("list_assistants").size(), 2u);
    // The selection outlives the sign-out, and the refused clear_assistant_selection did not
    // remove it.
    EXPECT_EQ(ok("get_selected_assistant")["id"], assistant_id);
    EXPECT_EQ(ok("get_assistant", {{"id", assistant_id}})["isFavorite"], false);
    EXPECT_EQ(ok("list_test_cases").size(), 2u);
    // One run, the one made before signing out: neither the single run nor the batch attempted
    // while signed out was stored.
    EXPECT_EQ(ok("test_run_count", {{"testCaseId", tc_id}}), 1);
}

}  // namespace
}  // namespace lanternix::e2e
