// Identifiers at the command boundary, through the dispatcher of a signed-in core: every id
// argument of every registered command refuses a text longer than any identifier can be, before
// anything is looked up or stored, and the ids a write would store may not be empty.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "app/commands.hpp"
#include "app/core_state.hpp"
#include "commands/text_bounds.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/sign_in_as.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "infrastructure/storage/temp_home.hpp"
#include "lib/dispatcher.hpp"
#include "platform/os/in_memory_secret_store.hpp"

namespace lanternix::app {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

// An argument key that names an identifier: "id", or one ending in "Id".
bool is_id_key(std::string_view key) { return key == "id" || key.ends_with("Id"); }

// How a refusal names the key the caller sent: as sent ("id" as "id", "promptVersionId" as
// "promptVersionId"); a record's "info.tone" as "tone".
std::string field_named_by(std::string_view path) {
    const auto dot = path.rfind('.');
    return std::string(dot == std::string_view::npos ? path : path.substr(dot + 1));
}

// The snake_case spelling of a key ("promptVersionId" as "prompt_version_id").
std::string snake_spelling(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c >= 'A' && c <= 'Z') {
            out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

// A value of the argument's own kind that the binder accepts.
ordered_json id_plausible(const lib::ArgSpec& arg) {
    switch (arg.kind) {
        case lib::ArgKind::Boolean:
        case lib::ArgKind::OptionalBoolean: return true;
        case lib::ArgKind::OptionalNumber:
        case lib::ArgKind::OptionalU32: return 1;
        case lib::ArgKind::Record:
            if (arg.record == "AssistantContext") return {{"name", "n"}, {"hasPrompt", false}, {"hasFlow", false}};
            return ordered_json::object();
        case lib::ArgKind::RecordList:
        case lib::ArgKind::OptionalRecordList: return ordered_json::array();
        default: return "plausible";
    }
}

class CommandIdLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto app_data = home.path() / ".local" / "share" / "app.lanternix";
        auto built = build_core(app_data, app_data / "conversations", ContainerOptions{secrets});
        ASSERT_TRUE(built) << built.error().display();
        core = std::move(*built);
        fakes::sign_in_as(*core.container, *secrets, "user-1");
        ASSERT_TRUE(core.container->switch_user_context("user-1"));
    }

    lib::CommandAnswer call(const std::string& command, const ordered_json& args) {
        auto answer = core.dispatcher->dispatch(command, nlohmann::json(args), lib::AppHandle());
        EXPECT_TRUE(answer.has_value()) << command;
        return answer ? std::move(*answer) : lib::CommandAnswer(std::unexpected(ordered_json("no command")));
    }
    ordered_json ok(const std::string& command, const ordered_json& args = ordered_json::object()) {
        auto answer = call(command, args);
        EXPECT_TRUE(answer) << command << ": " << answer.error().str().substr(0, 300);
        return answer ? answer->parse() : ordered_json();
    }
    // The error as a plain JSON value (sorted keys, for comparisons).
    nlohmann::json failure(const std::string& command, const ordered_json& args) {
        auto answer = call(command, args);
        EXPECT_FALSE(answer) << command << " was accepted";
        return answer ? nlohmann::json() : nlohmann::json::parse(answer.error().str());
    }

    testing::TempHome home;
    fakes::FakeBackend backend;  // every route answers 404: nothing here may reach it
    fakes::ScopedEnv backend_env{"VEXA_API_BASE", backend.base_url()};
    fakes::ScopedEnv model_env{"OPENAI_API_BASE", backend.base_url()};
    fakes::ScopedEnv no_traffic_log{"LANTERNIX_TRAFFIC_LOG", "0"};
    std::shared_ptr<platform::os::InMemorySecretStore> secrets = std::make_shared<platform::os::InMemorySecretStore>();
    CoreState core;
};

TEST_F(CommandIdLimitsTest, EveryIdArgumentRefusesATextLongerThanAnyIdentifier) {
    const std::string too_long(commands::kMaxIdBytes + 1, 'a');
    const std::regex message("Invalid length for ([A-Za-z_]+): expected at most 128, got 129");
    std::size_t checked = 0;
    for (const auto& spec : core.dispatcher->registry().specs()) {
        for (std::size_t i = 0; i < spec.args.size(); ++i) {
            const auto& arg = spec.args[i];
            if (!is_id_key(arg.key)) continue;
            ASSERT_TRUE(arg.kind == lib::ArgKind::Text || arg.kind == lib::ArgKind::OptionalText) << spec.name;
            ordered_json args = ordered_json::object();
            for (const auto& other : spec.args) args[other.key] = id_plausible(other);
            args[arg.key] = too_long;
            const auto error = failure(spec.name, args);
            SCOPED_TRACE(spec.name + " " + arg.key + ": " + error.dump().substr(0, 300));
            ASSERT_TRUE(error.is_object());
            EXPECT_EQ(error["type"], "Validation");
            std::smatch match;
            const std::string text =
                error["data"]["message"].is_string() ? error["data"]["message"].get<std::string>() : std::string();
            ASSERT_TRUE(std::regex_match(text, match, message));
            EXPECT_EQ(match[1].str(), field_named_by(arg.key));
            EXPECT_EQ(error["data"]["field"], field_named_by(arg.key));
            ++checked;
        }
    }
    EXPECT_GE(checked, 85u);  // every id argument of every feature's commands
    EXPECT_TRUE(backend.requests().empty());
}

// Every refusal of an argument names the key the caller sent: each argument of every command given
// a value of another type (the binder's refusal quotes the key), and each text argument past its
// bound (the Validation error's field is the key as sent), whatever field the command's body or
// store calls the value. Each bounded key is also sent in its other spelling (snake_case for a
// camelCase key): a command that takes that spelling names it, and one that does not never names
// the spelling the caller did not send.
TEST_F(CommandIdLimitsTest, EveryRefusalOfAnArgumentNamesTheKeyTheCallerSent) {
    std::size_t typed = 0;
    std::size_t bounded = 0;
    std::size_t respelled = 0;
    for (const auto& spec : core.dispatcher->registry().specs()) {
        ordered_json plausible = ordered_json::object();
        for (const auto& arg : spec.args) plausible[arg.key] = id_plausible(arg);
        for (const auto& arg : spec.args) {
            SCOPED_TRACE(spec.name + " " + arg.key);
            ordered_json args = plausible;
            const bool text = arg.kind == lib::ArgKind::Text || arg.kind == lib::ArgKind::OptionalText;
            args[arg.key] = text ? ordered_json(5) : ordered_json("text");
            auto answer = call(spec.name, args);
            ASSERT_FALSE(answer) << "taken";
            const std::string refusal = answer.error().str();
            EXPECT_TRUE(refusal.starts_with("\"invalid args `" + arg.key + "` for command `" + spec.name + "`: "))
                << refusal.substr(0, 300);
            ++typed;
        }
        for (const auto& bound : spec.bounds) {
            if (bound.path.find('.') != std::string::npos) continue;  // a record's member: the sweep's
            if (bound.bound.unit == lib::TextBound::Unit::JsonBytes) continue;
            const std::string too_long(bound.bound.max + 1, 'b');
            {
                SCOPED_TRACE(spec.name + " " + bound.path);
                ordered_json args = plausible;
                args[bound.path] = too_long;
                const auto error = failure(spec.name, args);
                ASSERT_TRUE(error.is_object()) << error.dump().substr(0, 300);
                EXPECT_EQ(error["type"], "Validation");
                EXPECT_EQ(error["data"]["field"], bound.path);
                EXPECT_TRUE(
                    error["data"]["message"].get<std::string>().starts_with("Invalid length for " + bound.path + ": "))
                    << error.dump().substr(0, 300);
                ++bounded;
            }
            // The other spelling carries the long text and the declared key a number, so that no
            // body runs: a command that reads the other spelling refuses its length naming it;
            // one that does not refuses the declared key's type. Neither names the long text
            // under the declared key.
            const std::string other = snake_spelling(bound.path);
            if (other == bound.path) continue;
            SCOPED_TRACE(spec.name + " " + other + " beside " + bound.path);
            ordered_json args = plausible;
            args[bound.path] = 5;
            args[other] = too_long;
            auto answer = call(spec.name, args);
            ASSERT_FALSE(answer) << "taken";
            const std::string refusal = answer.error().str();
            const auto error = nlohmann::json::parse(refusal);
            if (error.is_object()) {
                EXPECT_EQ(error["data"]["field"], other) << refusal.substr(0, 300);
                EXPECT_TRUE(error["data"]["message"].get<std::string>().starts_with("Invalid length for " + other + ": "))
                    << refusal.substr(0, 300);
            } else {
                EXPECT_TRUE(refusal.starts_with("\"invalid args `" + bound.path + "` for command `" + spec.name + "`: "))
                    << refusal.substr(0, 300);
            }
            ++respelled;
        }
    }
    EXPECT_GE(typed, 190u);    // every argument of every command
    EXPECT_GE(bounded, 150u);  // every text argument
    EXPECT_GE(respelled, 85u);   // every camelCase text argument
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(CommandIdLimitsTest, AHugeAssistantIdIsRefusedAtOnceAndNothingIsStored) {
    const auto started = std::chrono::steady_clock::now();
    const auto error = failure("create_new_conversation", {{"assistantId", std::string(1 << 20, 'x')}});
    EXPECT_EQ(error["data"]["message"], "Invalid length for assistantId: expected at most 128, got 1048576");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(ok("list_conversations"), ordered_json::array());

    // Ids up to the limit are taken as before: unknown ones find nothing.
    const std::string longest(commands::kMaxIdBytes, 'b');
    EXPECT_EQ(ok("get_assistant", {{"id", longest}}), nullptr);
    EXPECT_EQ(ok("get_conversation", {{"conversationId", longest}}), nullptr);
    EXPECT_EQ(ok("find_flows_using_prompt", {{"promptId", longest}}), ordered_json::array());
}

TEST_F(CommandIdLimitsTest, NameLookupsRefuseNamesLongerThanAnyStoredName) {
    for (const char* command : {"assistant_name_exists", "prompt_name_exists", "flow_name_exists"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(failure(command, {{"name", std::string(101, 'n')}}),
                  (nlohmann::json{{"type", "Validation"},
                                  {"data",
                                   {{"message", "Invalid length for name: expected between 1 and 100, got 101"},
                                    {"field", "name"}}}}));
        EXPECT_EQ(ok(command, {{"name", "  " + std::string(100, 'n') + "  "}}), false);
        EXPECT_EQ(ok(command, {{"name", ""}}), false);
    }
}

TEST_F(CommandIdLimitsTest, WritesRefuseEmptyIdsSoEveryListStaysReadable) {
    const auto prompt = ok("create_prompt", {{"name", "P"}, {"initialContent", "c"}});
    const std::string prompt_id = prompt["id"];
    const auto flow = ok("create_flow", {{"name", "F"}, {"steps", {{{"order", 0}, {"promptId", prompt_id}}}}});
    auto refused = [](std::string field, std::string reason) {
        return nlohmann::json{{"type", "Validation"},
                              {"data", {{"message", "Invalid input for " + field + ": " + reason}, {"field", field}}}};
    };
    struct Case {
        const char* command;
        ordered_json args;
        nlohmann::json error;
    };
    const Case cases[] = {
        {"create_flow",
         {{"name", "x"}, {"steps", {{{"order", 0}, {"promptId", ""}}}}},
         refused("prompt_id", "Prompt ID cannot be empty")},
        {"update_flow",
         {{"id", flow["id"]}, {"steps", {{{"order", 0}, {"promptId", prompt_id}, {"versionId", ""}}}}},
         refused("version_id", "Version ID cannot be empty")},
        {"create_test_case_for_prompt",
         {{"name", "t"}, {"promptId", ""}, {"inputContext", "i"}, {"expectedBehavior", "e"}, {"mockResponse", "m"}},
         refused("prompt_id", "Prompt ID cannot be empty")},
        {"create_test_case_for_flow",
         {{"name", "t"}, {"flowId", ""}, {"inputContext", "i"}, {"expectedBehavior", "e"}, {"mockResponse", "m"}},
         refused("flow_id", "Flow ID cannot be empty")},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.command, c.args), c.error) << c.command;

    const auto flows = ok("list_flows");
    ASSERT_EQ(flows.size(), 1u);
    EXPECT_EQ(flows[0]["steps"], flow["steps"]);
    EXPECT_EQ(ok("flow_count"), 1);
    EXPECT_EQ(ok("get_flow", {{"id", flow["id"]}})["id"], flow["id"]);
    EXPECT_EQ(ok("list_test_cases"), ordered_json::array());
    EXPECT_EQ(ok("run_all_tests_for_prompt", {{"promptId", prompt_id}}), ordered_json::array());
}

}  // namespace
}  // namespace lanternix::app
