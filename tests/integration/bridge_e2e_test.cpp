// The account, settings, usage and analytics roads end to end: `lanternix-bridge` as a process,
// driven over JSON lines, against the fake backend on 127.0.0.1, with its home and data directories
// in a temporary directory and its tokens in its own memory.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakes/eventually.hpp"
#include "fakes/fake_account_service.hpp"
#include "fakes/fake_analytics_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_usage_service.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/storage/sqlite.hpp"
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
            auto line = bridge.read_line(2min);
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

    // Signs in as a new account and opens its data.
    void sign_in() {
        const auto account = accounts.add_account("ada@example.com", "pw-1", "Ada");
        ASSERT_EQ(call("login", {{"email", account.email}, {"password", "pw-1"}})["ok"]["profile"]["id"], account.id)
            << last_line;
        const json switched = call("switch_user_context", {{"userId", account.id}});
        ASSERT_TRUE(switched.contains("ok") && switched["ok"].is_null()) << last_line;
    }

    std::string log_text() const {
        std::ifstream in(home.path() / "bridge.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fakes::TempDir home;
    fakes::FakeBackend backend;
    fakes::FakeAccountService accounts{backend};
    fakes::FakeUsageService usage{backend};
    fakes::FakeAnalyticsService analytics{backend};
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
              err({{"type", "Validation"},
                   {"data", {{"message", "Invalid user_id: contains disallowed characters"}, {"field", nullptr}}}}));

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
    // The backend hears of it after the answer.
    EXPECT_TRUE(fakes::eventually([&] { return backend.requests("POST", "/api/v1/auth/logout").size() == 2u; }));
    EXPECT_EQ(without_id(call("is_authenticated")), ok(false));
    EXPECT_EQ(without_id(call("clear_user_caches")), ok(nullptr));
    EXPECT_EQ(without_id(call("clear_user_context")), ok(nullptr));
    EXPECT_EQ(without_id(call("get_current_user")), ok(nullptr));
    EXPECT_TRUE(events.empty());

    // Requests the bridge cannot run are answered, and it ends with its input.
    EXPECT_EQ(without_id(call("no_such_command")), err("Command no_such_command not found"));
    bridge.send_line("not json");
    auto garbled = bridge.read_line(2min);
    ASSERT_TRUE(garbled.has_value());
    EXPECT_EQ(json::parse(*garbled),
              json({{"id", nullptr}, {"error", "Invalid request: expected one JSON object per line"}}));
    bridge.close_input();
    EXPECT_EQ(bridge.exit_status(2min), 0);
}

// Rows written into a sync-metadata file by hand, as another program might have left them.
void put_sync_rows(const fs::path& db, std::string_view values) {
    auto conn = infrastructure::storage::Connection::open(db);
    ASSERT_TRUE(conn) << conn.error().message();
    auto done = conn->execute_batch("INSERT INTO sync_metadata VALUES " + std::string(values));
    ASSERT_TRUE(done) << done.error().message();
}

TEST_F(BridgeE2eTest, SyncIsUnavailableSignedInOrNot) {
    const json zeros = {{"pushed", 0}, {"pulled", 0}, {"conflicts", 0}, {"durationMs", 0}};
    auto expect_unavailable = [&](const std::string& status_line) {
        EXPECT_EQ(without_id(call("is_sync_available")), ok(false));
        EXPECT_EQ(without_id(call("trigger_sync")), ok(zeros));
        EXPECT_EQ(without_id(call("get_sync_stats")), ok(zeros));
        const auto status = call("get_sync_status");
        EXPECT_EQ(last_line, R"({"id":)" + status["id"].dump() + R"(,"ok":)" + status_line + "}");
    };
    const std::string fresh = R"({"available":false,"signedIn":false,"pendingCount":0})";
    expect_unavailable(fresh);

    const fs::path data_root_file = home.path() / ".lanternix" / "sync_metadata.db";
    put_sync_rows(
        data_root_file,
        "('prompt', '2025-03-01T10:00:00+00:00', 0, 'd'), ('assistant', '2025-03-01T11:00:00.250+00:00', 0, 'd')");
    const std::string with_rows =
        R"({"available":false,"signedIn":false,"lastSyncTime":"2025-03-01T11:00:00.250+00:00","pendingCount":0})";
    expect_unavailable(with_rows);

    // Signed in to the account, the core's stores are still the data root's: the same answers.
    call("register", {{"email", "sync@example.com"}, {"password", "secret-1"}});
    const auto account = accounts.account("sync@example.com");
    ASSERT_TRUE(account.has_value()) << last_line;
    EXPECT_EQ(without_id(call("is_authenticated")), ok(true));
    expect_unavailable(with_rows);

    put_sync_rows(data_root_file, "('Prompt', '2025-03-01T12:00:00+00:00', 0, 'd')");
    const json refused = err({{"type", "Storage"},
                              {"data",
                               {{"message",
                                 "Database error: Invalid entity type: Prompt"}}}});
    EXPECT_EQ(without_id(call("get_sync_status")), refused);
    EXPECT_EQ(without_id(call("trigger_sync")), ok(zeros));

    // In the user's own context, the user's own sync-metadata file answers.
    EXPECT_EQ(without_id(call("switch_user_context", {{"userId", account->id}})), ok(nullptr));
    expect_unavailable(fresh);
    EXPECT_TRUE(fs::exists(home.path() / ".lanternix" / "users" / account->id / "sync_metadata.db"));

    // Standard output carried answers only.
    EXPECT_TRUE(events.empty());
    bridge.close_input();
    EXPECT_EQ(bridge.exit_status(2min), 0);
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
        // What follows the leading object does not hide its id.
        {R"({"id":"L20","cmd":"list_prompts"} xyz)", "L20", "Invalid request: trailing characters at line 1 column "},
        {R"({"id":21,"cmd":"is_authenticated"}{"id":22,"cmd":"is_authenticated"})", 21,
         "Invalid request: trailing characters"},
        // The id itself does not read, or the top level does not: no id to answer with.
        {R"({"id":7e400,"cmd":"is_authenticated"})", nullptr, "Invalid request: "},
        {R"({"id":8,"cmd":"is_authenticated","args":{)", nullptr, "Invalid request: expected one JSON object per line"},
        {"[9]", nullptr, "Invalid request: expected one JSON object per line"},
    };
    for (const auto& c : cases) {
        bridge.send_line(c.line);
        auto line = bridge.read_line(2min);
        ASSERT_TRUE(line.has_value()) << "no answer to " << c.line.substr(0, 80) << "; log: " << log_text();
        const auto answer = json::parse(*line);
        EXPECT_EQ(answer["id"], c.id) << *line;
        ASSERT_TRUE(answer["error"].is_string()) << *line;
        EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.error_start)) << *line;
    }
    EXPECT_EQ(without_id(call("is_authenticated")), ok(false));
    bridge.close_input();
    EXPECT_EQ(bridge.exit_status(2min), 0);
}

// Numeric ids come back exactly as written, whatever their length or form.
TEST_F(BridgeE2eTest, NumericIdsAreEchoedAsWritten) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"id":123456789012345678901234567890,"cmd":"is_authenticated"})",
         R"({"id":123456789012345678901234567890,"ok":false})"},
        {R"({"cmd":"is_authenticated", "id" : 1.50 })", R"({"id":1.50,"ok":false})"},
        {R"({"id":-0,"cmd":"is_authenticated"})", R"({"id":-0,"ok":false})"},
        {R"({"id":2E3,"cmd":"is_authenticated","args":{}})", R"({"id":2E3,"ok":false})"},
        {R"({"id":"7","cmd":"is_authenticated"})", R"({"id":"7","ok":false})"},
        {R"({"id":123456789012345678901234567890,"cmd":"is_authenticated"} !)",
         R"({"id":123456789012345678901234567890,"error":"Invalid request: trailing characters at line 1 column 64"})"},
        {R"({"id":98765432109876543210,"cmd":5})",
         R"({"id":98765432109876543210,"error":"Invalid request: \"cmd\" must be a string"})"},
    };
    for (const auto& [request, expected] : cases) {
        bridge.send_line(request);
        auto line = bridge.read_line(2min);
        ASSERT_TRUE(line.has_value()) << "no answer to " << request << "; log: " << log_text();
        EXPECT_EQ(*line, expected);
    }
    bridge.close_input();
    EXPECT_EQ(bridge.exit_status(2min), 0);
}

// A request line holds at most 16 MiB: a longer one is answered with an error (and its id, when its
// first bytes show one) without being kept, and the requests after it are answered as usual.
TEST_F(BridgeE2eTest, OverlongLinesAreRefusedAndTheBridgeGoesOn) {
    constexpr std::size_t kLimit = std::size_t{16} << 20;
    auto padded = [](std::string_view id, std::size_t size) {
        std::string line = R"({"id":)" + std::string(id) + R"(,"cmd":"is_authenticated","args":{"pad":")";
        line.append(size - line.size() - 3, 'x');
        line += R"("}})";
        return line;
    };
    const std::string refusal = "Invalid request: the line is longer than the limit of 16777216 bytes";
    bridge.send_line(padded("\"big\"", kLimit + 1));
    bridge.send_line(padded("2", kLimit));  // at the limit: read
    bridge.send_line(R"({"cmd":"is_authenticated","args":{"pad":")" + std::string(kLimit, 'y') + R"("},"id":3})");
    bridge.send_line(R"({"id":4,"cmd":"is_authenticated"})");
    const std::vector<json> expected = {
        {{"id", "big"}, {"error", refusal}},
        {{"id", 2}, {"ok", false}},
        {{"id", nullptr}, {"error", refusal}},  // its id is too far in
        {{"id", 4}, {"ok", false}},
    };
    std::vector<json> answers;
    while (answers.size() < expected.size()) {
        auto line = bridge.read_line(60s);
        ASSERT_TRUE(line.has_value()) << "answers so far: " << json(answers).dump() << "; log: " << log_text();
        answers.push_back(json::parse(*line));
    }
    // Each line is answered once; the refusals come at once, the calls as they finish.
    std::sort(answers.begin(), answers.end(), [](const json& a, const json& b) { return a.dump() < b.dump(); });
    auto sorted = expected;
    std::sort(sorted.begin(), sorted.end(), [](const json& a, const json& b) { return a.dump() < b.dump(); });
    EXPECT_EQ(answers, sorted);
    bridge.close_input();
    EXPECT_EQ(bridge.exit_status(2min), 0);
}

json validation(std::string_view message, std::string_view field) {
    return err({{"type", "Validation"}, {"data", {{"message", message}, {"field", field}}}});
}
json configuration(std::string_view message, std::string_view field) {
    return err({{"type", "Configuration"}, {"data", {{"message", message}, {"field", field}}}});
}
const json kUnauthorized = err({{"type", "Unauthorized"}, {"data", {{"message", "User not authenticated"}}}});

TEST_F(BridgeE2eTest, SettingsRoad) {
    // Signed out: the readers answer, the changes and the export are refused.
    EXPECT_EQ(without_id(call("get_assistant_id")), ok(nullptr));
    EXPECT_EQ(call("get_settings")["ok"]["isComplete"], false);
    EXPECT_EQ(without_id(call("is_client_ready")), ok(false));
    EXPECT_EQ(without_id(call("save_assistant_id", {{"id", "asst_abcdef"}})), kUnauthorized);
    EXPECT_EQ(without_id(call("save_temperature", {{"temperature", 9}})), kUnauthorized);
    EXPECT_EQ(without_id(call("export_settings")), kUnauthorized);

    sign_in();
    EXPECT_EQ(without_id(call("is_client_ready")), ok(true));
    EXPECT_EQ(without_id(call("save_assistant_id", {{"id", "  asst_abcdef  "}})), ok(nullptr));
    EXPECT_EQ(without_id(call("get_assistant_id")), ok("asst_abcdef"));
    EXPECT_EQ(without_id(call("save_assistant_id", {{"id", "asst_1234"}})),
              validation("Invalid length for assistant_id: expected at least 10, got 9", "assistant_id"));
    EXPECT_EQ(without_id(call("save_assistant_id", {{"id", "assistant_12"}})),
              validation("Invalid format for assistant_id: expected must start with 'asst_'", "assistant_id"));
    EXPECT_EQ(without_id(call("save_temperature", {{"temperature", 2.01}})),
              configuration("Invalid configuration for temperature: must be between 0 and 2", "temperature"));
    EXPECT_EQ(without_id(call("save_max_tokens", {{"maxTokens", 255}})),
              configuration("Invalid configuration for max_tokens: must be between 256 and 16384", "max_tokens"));

    // Export, change, import: restored. An import with a bad id changes nothing.
    ASSERT_EQ(without_id(call("save_model", {{"model", "gpt-x"}})), ok(nullptr));
    ASSERT_EQ(without_id(call("save_temperature", {{"temperature", 0.5}})), ok(nullptr));
    const json exported = call("export_settings")["ok"];
    EXPECT_EQ(exported["assistant_id"], "asst_abcdef");
    EXPECT_EQ(exported["version"], 1);
    const json summary = call("get_settings")["ok"];
    ASSERT_EQ(without_id(call("save_model", {{"model", "other"}})), ok(nullptr));
    ASSERT_EQ(without_id(call("delete_assistant_id")), ok(nullptr));
    EXPECT_EQ(without_id(call("import_settings", {{"payload", exported}})), ok(nullptr));
    EXPECT_EQ(call("get_settings")["ok"], summary);
    json bad = exported;
    bad["model"] = "changed";
    bad["assistant_id"] = "assistant_12";
    EXPECT_EQ(without_id(call("import_settings", {{"payload", bad}})),
              validation("Invalid format for assistant_id: expected must start with 'asst_'", "assistant_id"));
    EXPECT_EQ(call("export_settings")["ok"], exported);
    EXPECT_EQ(without_id(call("get_model")), ok("gpt-x"));
}

TEST_F(BridgeE2eTest, UsageRoad) {
    // Nobody signed in: said as every command that needs a sign-in says it, and nothing is asked.
    usage.answer_limits({fakes::FakeUsageService::limit(42.5)});
    EXPECT_EQ(without_id(call("get_ai_energy_status")),
              err({{"type", "Unauthorized"}, {"data", {{"message", "User not authenticated"}}}}));
    EXPECT_TRUE(usage.requests().empty());
    sign_in();
    const std::pair<std::optional<double>, json> cases[] = {
        {42.5, 57.5}, {130, 0.0}, {-10, 110.0}, {std::nullopt, nullptr}};
    for (const auto& [percent, remaining] : cases) {
        usage.answer_limits({fakes::FakeUsageService::limit(percent)});
        const json status = call("get_ai_energy_status")["ok"];
        EXPECT_EQ(status["percentRemaining"], remaining) << last_line;
        EXPECT_EQ(status["isAvailable"], percent.has_value()) << last_line;
    }
    usage.answer_limits({fakes::FakeUsageService::limit(42.5)});
    const auto expected = call("get_ai_energy_status");
    for (auto shape : fakes::FakeUsageService::kShapes) {
        usage.answer_limits({fakes::FakeUsageService::limit(42.5)}, shape);
        EXPECT_EQ(without_id(call("get_ai_energy_status")), without_id(expected)) << static_cast<int>(shape);
    }
    usage.answer_limits({});
    EXPECT_EQ(without_id(call("get_ai_energy_status")),
              err({{"type", "Validation"}, {"data", {{"message", "No usage limits found"}, {"field", nullptr}}}}));
}

TEST_F(BridgeE2eTest, AnalyticsRoad) {
    const json nothing = ok({{"accepted", 0}, {"rejected", 0}, {"hadEvents", false}});
    EXPECT_EQ(without_id(call("flush_analytics")), nothing);
    EXPECT_TRUE(analytics.requests().empty());

    // One event goes as an object, two as an array; keys sorted; one session for the run.
    call("track_event", {{"request", {{"eventName", "one"}, {"properties", "{\"a\":1}"}}}});
    EXPECT_EQ(without_id(call("flush_analytics")), ok({{"accepted", 1}, {"rejected", 0}, {"hadEvents", true}}));
    call("track_event", {{"request", {{"eventName", "two"}, {"properties", "[1]"}}}});
    call("track_event_batch", {{"requests", {{{"eventName", "three"}}}}});
    EXPECT_EQ(without_id(call("flush_analytics")), ok({{"accepted", 2}, {"rejected", 0}, {"hadEvents", true}}));
    auto requests = analytics.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].body.starts_with(R"({"eventName":"one","properties":{"a":1},"sessionId":")"))
        << requests[0].body;
    const auto batches = analytics.batches();
    ASSERT_TRUE(batches[1].is_array());
    EXPECT_TRUE(requests[1].body.starts_with(R"([{"eventName":"two","sessionId":")")) << requests[1].body;
    EXPECT_EQ(batches[1][0]["sessionId"], batches[0]["sessionId"]);
    EXPECT_EQ(batches[1][1]["sessionId"], batches[0]["sessionId"]);
    EXPECT_NE(log_text().find("[Analytics] Properties string did not parse to object for event 'two': [1]"),
              std::string::npos);

    // The 49th event sends nothing; the 50th sends them all, without waiting for the server.
    for (int i = 1; i <= 49; ++i) call("track_event", {{"request", {{"eventName", fmt::format("e{}", i)}}}});
    EXPECT_EQ(analytics.requests().size(), 2u);
    call("track_event", {{"request", {{"eventName", "e50"}}}});
    ASSERT_TRUE(fakes::eventually([&] { return analytics.requests().size() == 3u; }));
    EXPECT_EQ(analytics.batches()[2].size(), 50u);

    // A failed send is reported once; its events are gone. The refusal is set once the batch of 50
    // has its answer, or that batch could take it.
    ASSERT_TRUE(fakes::eventually([&] { return analytics.answered() == 3u; }));
    analytics.interrupt(fakes::ScriptedAnswer::json(400, "{}"));
    call("track_event", {{"request", {{"eventName", "lost"}}}});
    EXPECT_EQ(call("flush_analytics")["error"]["type"], "Network") << last_line;
    EXPECT_EQ(without_id(call("flush_analytics")), nothing);
}

TEST_F(BridgeE2eTest, ExitDoesNotWaitLongForAStalledBackend) {
    // The backend would answer after ten minutes, the bridge's client give up after half a minute;
    // the exit flush waits five seconds.
    fakes::ScriptedAnswer stalled = fakes::ScriptedAnswer::json(200, fakes::FakeAnalyticsService::reply(1, 0));
    stalled.delay = 10min;
    analytics.answer_always(stalled);
    call("track_event", {{"request", {{"eventName", "last"}}}});

    const auto closed = std::chrono::steady_clock::now();
    bridge.close_input();
    EXPECT_EQ(bridge.exit_status(2min), 0);
    const auto took = std::chrono::steady_clock::now() - closed;
    EXPECT_LT(took, 25s);
    EXPECT_EQ(analytics.requests().size(), 1u);
    EXPECT_NE(log_text().find("[Analytics] Exit flush failed: "), std::string::npos) << log_text();
}

TEST_F(BridgeE2eTest, AGoneReaderEndsTheBridgeWithItsExitSteps) {
    // An event waiting for the exit flush.
    call("track_event", {{"request", {{"eventName", "last"}}}});
    EXPECT_TRUE(analytics.requests().empty());

    // Nobody reads the answer to the next request; the input stays open.
    bridge.close_output();
    bridge.send_line(R"({"id":99,"cmd":"track_event","args":{"request":{"eventName":"unanswered"}}})");
    const auto status = bridge.exit_status(2min);
    ASSERT_TRUE(status) << "the bridge did not end; log: " << log_text();
    EXPECT_EQ(bridge.end_signal(), 0) << log_text();
    EXPECT_EQ(*status, 1);
    // Its exit steps ran: the exit flush sent both events.
    ASSERT_EQ(analytics.batches().size(), 1u) << log_text();
    EXPECT_EQ(analytics.batches()[0].size(), 2u) << analytics.batches()[0].dump();
}

}  // namespace
}  // namespace lanternix::e2e
