// The account road end to end: `lanternix-bridge` as a process, driven over JSON lines, against
// the fake backend on 127.0.0.1, with its home and data directories in a temporary directory and
// its tokens in its own memory.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "fakes/fake_account_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/test_env.hpp"
#include "integration/bridge_process.hpp"

namespace lanternix::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class BridgeE2eTest : public ::testing::Test {
protected:
    BridgeE2eTest()
        : bridge(LANTERNIX_BRIDGE_PATH, {"--ephemeral-secrets"},
                 {{"HOME", home.path().string()},
                  {"XDG_DATA_HOME", (home.path() / "xdg").string()},
                  {"VEXA_API_BASE", backend.base_url()},
                  {"LANTERNIX_TRAFFIC_LOG", "0"}},
                 home.path() / "bridge.log") {}

    // Sends one request and waits for its answer; events on the way are kept.
    json call(const std::string& cmd, json args = json::object()) {
        const int id = ++next_id_;
        bridge.send_line(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        for (;;) {
            auto line = bridge.read_line(30s);
            if (!line) {
                ADD_FAILURE() << "no answer to " << cmd << "; log: " << log_text();
                return json();
            }
            auto value = json::parse(*line);
            if (value.contains("event")) {
                events.push_back(value);
                continue;
            }
            EXPECT_EQ(value["id"], id) << *line;
            last_line = *line;
            return value;
        }
    }

    std::string log_text() const {
        std::ifstream in(home.path() / "bridge.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fakes::TempDir home;
    fakes::FakeBackend backend;
    fakes::FakeAccountService accounts{backend};
    BridgeProcess bridge;
    std::vector<json> events;
    std::string last_line;
    int next_id_ = 0;
};

json ok(json value) { return json{{"ok", std::move(value)}}; }
json err(json value) { return json{{"error", std::move(value)}}; }
json without_id(json answer) {
    answer.erase("id");
    return answer;
}

TEST_F(BridgeE2eTest, AccountRoadFromRegistrationToSignOut) {
    EXPECT_EQ(without_id(call("is_authenticated")), ok(false));
    EXPECT_EQ(without_id(call("get_current_user")), ok(nullptr));
    // Nobody's data is opened without a signed-in account.
    EXPECT_EQ(without_id(call("switch_user_context", {{"userId", "usr_1"}})),
              err({{"type", "Unauthorized"}, {"data", {{"message", "User not authenticated"}}}}));

    call("register", {{"email", "  Ann@Example.COM "}, {"password", "secret-1"}, {"name", "Ann"}});
    const auto ann = accounts.account("ann@example.com");
    ASSERT_TRUE(ann.has_value()) << last_line;
    // The profile of a registration reply, in the record's own member order.
    EXPECT_EQ(last_line, R"({"id":4,"ok":{"profile":{"id":")" + ann->id +
                             R"(","email":"ann@example.com","name":"Ann","emailVerified":false,"createdAt":""}}})");
    EXPECT_EQ(without_id(call("logout")), ok(nullptr));

    EXPECT_EQ(
        without_id(call("login", {{"email", "ann@example.com"}, {"password", "wrong"}})),
        err({{"type", "ApiError"},
             {"data", {{"code", "INVALID_CREDENTIALS"}, {"message", "Invalid email or password"}, {"status", 403}}}}));
    EXPECT_EQ(without_id(call("login", {{"email", "ann@example.com"}})),
              err("invalid args `password` for command `login`: missing required key password"));

    auto signed_in = call("login", {{"email", "ann@example.com"}, {"password", "secret-1"}});
    EXPECT_EQ(signed_in["ok"]["profile"]["id"], ann->id) << signed_in.dump();
    EXPECT_EQ(without_id(call("is_authenticated")), ok(true));

    EXPECT_EQ(without_id(call("switch_user_context", {{"userId", ann->id}})), ok(nullptr));
    EXPECT_TRUE(fs::exists(home.path() / ".lanternix" / "users" / ann->id / "settings.db"));
    EXPECT_TRUE(fs::is_directory(home.path() / "xdg" / "app.lanternix" / "conversations" / ann->id));
    EXPECT_EQ(without_id(call("switch_user_context", {{"userId", "../other"}})),
              err({{"type", "Internal"},
                   {"data",
                    {{"message",
                      "Failed to switch user context: Validation error: Invalid user_id: contains disallowed "
                      "characters"}}}}));

    const auto current = accounts.account("ann@example.com");
    json profile = {
        {"id", ann->id},          {"email", "ann@example.com"},       {"name", "Ann"},
        {"emailVerified", false}, {"createdAt", current->created_at}, {"lastLoginAt", current->last_login_at.value()}};
    EXPECT_EQ(without_id(call("get_current_user")), ok(profile));
    profile["name"] = "Annie";
    EXPECT_EQ(without_id(call("update_profile", {{"name", "Annie"}, {"email", nullptr}})), ok(profile));
    auto puts = backend.requests("PUT", "/api/v1/users/me");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].body, R"({"name":"Annie"})");
    EXPECT_EQ(accounts.account("ann@example.com")->name, "Annie");

    EXPECT_EQ(without_id(call("logout")), ok(nullptr));
    EXPECT_EQ(backend.requests("POST", "/api/v1/auth/logout").size(), 2u);
    EXPECT_EQ(without_id(call("is_authenticated")), ok(false));
    EXPECT_EQ(without_id(call("clear_user_caches")), ok(nullptr));
    EXPECT_EQ(without_id(call("clear_user_context")), ok(nullptr));
    EXPECT_EQ(without_id(call("get_current_user")), ok(nullptr));
    EXPECT_TRUE(events.empty());

    // Requests the bridge cannot run are answered, and it ends with its input.
    EXPECT_EQ(without_id(call("no_such_command")), err("Command no_such_command not found"));
    bridge.send_line("not json");
    auto garbled = bridge.read_line(10s);
    ASSERT_TRUE(garbled.has_value());
    EXPECT_EQ(json::parse(*garbled),
              json({{"id", nullptr}, {"error", "Invalid request: expected one JSON object per line"}}));
    bridge.close_input();
    EXPECT_EQ(bridge.exit_status(10s), 0);
}

// A line that does not read as a request is answered, with its id where the line's top level
// reads, and the bridge goes on answering; nesting however deep never brings it down.
TEST_F(BridgeE2eTest, UnreadableLinesAreAnsweredWithTheirIdsAndTheBridgeGoesOn) {
    const std::string deep =
        R"({"id":1,"cmd":"logout","args":{"x":)" + std::string(40000, '[') + std::string(40000, ']') + "}}";
    struct Case {
        std::string line;
        json id;
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {deep, 1, "Invalid request: recursion limit exceeded at line 1 column "},
        {R"({"id":2,"cmd":"is_authenticated","args":{"n":1e400}})", 2,
         "Invalid request: number overflow parsing '1e400' at line 1 column "},
        {R"({"cmd":"is_authenticated","args":{"s":"\ud800"},"id":"three"})", "three", "Invalid request: "},
        {"{\"id\":[4,{\"k\":null}],\"cmd\":\"is_authenticated\",\"args\":{\"s\":\"\xff\"}}",
         json::parse(R"([4,{"k":null}])"), "Invalid request: "},
        // Of two ids the last one counts, as for a line that reads.
        {R"({"id":5,"id":6,"cmd":"is_authenticated","args":[1,}})", 6, "Invalid request: "},
        // The id itself does not read, or the top level does not: no id to answer with.
        {R"({"id":7e400,"cmd":"is_authenticated"})", nullptr, "Invalid request: "},
        {R"({"id":8,"cmd":"is_authenticated","args":{)", nullptr, "Invalid request: expected one JSON object per line"},
        {"[9]", nullptr, "Invalid request: expected one JSON object per line"},
    };
    for (const auto& c : cases) {
        bridge.send_line(c.line);
        auto line = bridge.read_line(30s);
        ASSERT_TRUE(line.has_value()) << "no answer to " << c.line.substr(0, 80) << "; log: " << log_text();
        const auto answer = json::parse(*line);
        EXPECT_EQ(answer["id"], c.id) << *line;
        ASSERT_TRUE(answer["error"].is_string()) << *line;
        EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.error_start)) << *line;
    }
    EXPECT_EQ(without_id(call("is_authenticated")), ok(false));
    bridge.close_input();
    EXPECT_EQ(bridge.exit_status(10s), 0);
}

}  // namespace
}  // namespace lanternix::e2e
