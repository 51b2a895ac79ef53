// The quality wizard end to end: `lanternix-bridge` as a process on a temporary home, signed in
// through the fake account service, its model requests answered by the fake model endpoint. A turn's
// events and answer as the interface receives them, the stored history, the quality pipeline's
// answer, and the history after signing out.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_account_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_model_endpoint.hpp"
#include "fakes/test_env.hpp"
#include "integration/bridge_process.hpp"

namespace lanternix::e2e {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;
namespace ev = fakes::model_events;
using fakes::StreamScript;

struct Event {
    std::string name;
    ordered_json payload;
};

StreamScript text_answer(std::string_view id, const std::vector<std::string>& chunks) {
    std::vector<std::string> events{ev::created(0, id)};
    std::string all;
    std::uint32_t seq = 1;
    for (const auto& c : chunks) {
        events.push_back(ev::text_delta(seq++, c));
        all += c;
    }
    events.push_back(ev::completed(seq, ev::response(id, "completed", ev::Json::array({ev::message_item("m", all)}))));
    events.emplace_back(ev::kDoneMarker);
    return StreamScript{.events = events, .chunk_size = 16};
}

class WizardBridgeTest : public ::testing::Test {
protected:
    WizardBridgeTest()
        : bridge(LANTERNIX_BRIDGE_PATH, {"--ephemeral-secrets"},
                 {{"HOME", home.path().string()},
                  {"XDG_DATA_HOME", (home.path() / "xdg").string()},
                  {"VEXA_API_BASE", backend.base_url()},
                  {"OPENAI_API_BASE", model.base_url()},
                  {"LANTERNIX_TRAFFIC_LOG", "0"}},
                 home.path() / "bridge.log") {}

    ordered_json call(const std::string& cmd, ordered_json args = ordered_json::object()) {
        const int id = ++next_id_;
        events.clear();
        bridge.send_line(ordered_json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        for (;;) {
            auto line = bridge.read_line(60s);
            if (!line) {
                ADD_FAILURE() << "no answer to " << cmd << "; log: " << log_text();
                return ordered_json();
            }
            auto value = ordered_json::parse(*line);
            if (value.contains("event")) {
                events.push_back({value["event"], value["payload"]});
                continue;
            }
            EXPECT_EQ(value["id"], id) << *line;
            return value;
        }
    }
    ordered_json ok(const std::string& cmd, ordered_json args = ordered_json::object()) {
        auto answer = call(cmd, std::move(args));
        EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump().substr(0, 600);
        return answer.contains("ok") ? answer["ok"] : ordered_json();
    }
    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& e : events) names.push_back(e.name);
        return names;
    }
    std::string log_text() const {
        std::ifstream in(home.path() / "bridge.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void sign_in() {
        auto registered = call("register", {{"email", "ann@example.com"}, {"password", "secret-1"}});
        ASSERT_TRUE(registered.contains("ok")) << registered.dump();
        ASSERT_EQ(ok("switch_user_context", {{"userId", accounts.account("ann@example.com")->id}}), nullptr);
    }

    fakes::TempDir home;
    fakes::FakeBackend backend;
    fakes::FakeAccountService accounts{backend};
    fakes::FakeModelEndpoint model;
    BridgeProcess bridge;
    std::vector<Event> events;
    int next_id_ = 0;
};

TEST_F(WizardBridgeTest, TurnAnswersThroughTheBridgeAndTheHistoryFollowsTheSignIn) {
    sign_in();
    EXPECT_EQ(ok("is_wizard_ready"), true);

    model.stream(text_answer("resp_w1", {"Try ", "a warmer tone."}));
    const ordered_json context = {{"name", "Atlas"}, {"hasPrompt", false}, {"hasFlow", false}};
    auto answer =
        ok("analyze_assistant", {{"assistantId", "asst-1"}, {"assistantContext", context}, {"message", "Help"}});
    EXPECT_EQ(answer["sessionId"], "asst-1");
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"wizard-message", "wizard-message", "wizard-message-delta",
                                        "wizard-message-delta", "wizard-message-delta", "wizard-message-complete"}));
    EXPECT_EQ(events[0].payload["id"], answer["userMessageId"]);
    EXPECT_EQ(events[0].payload["assistantId"], "asst-1");
    const std::string answer_id = events[1].payload["id"];
    EXPECT_EQ(events.back().payload.dump(),
              ordered_json({{"assistantId", "asst-1"}, {"content", "Try a warmer tone."}, {"id", answer_id}}).dump());
    // The wizard offers the web search tool it registered.
    const auto bodies = model.response_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["tools"][0]["name"], "web_search");

    auto history = ok("get_wizard_history", {{"assistantId", "asst-1"}});
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1]["id"], answer_id);
    EXPECT_EQ(history[1]["content"], "Try a warmer tone.");

    auto refused =
        call("mark_wizard_suggestion_applied", {{"messageId", answer_id}, {"suggestionType", "system_prompt"}});
    EXPECT_EQ(refused["error"]["type"], "Validation") << refused.dump();
    EXPECT_EQ(ok("mark_wizard_suggestion_applied", {{"messageId", answer_id}, {"suggestionType", "system-prompt"}}),
              nullptr);
    auto states = ok("get_wizard_suggestion_states", {{"messageId", answer_id}});
    EXPECT_EQ(
        states.dump(),
        ordered_json::array({{{"messageId", answer_id}, {"suggestionType", "system-prompt"}, {"state", "applied"}}})
            .dump());

    // Signed out: the last user's history is neither shown nor deleted.
    ASSERT_EQ(ok("clear_user_context"), nullptr);
    EXPECT_EQ(ok("get_wizard_history", {{"assistantId", "asst-1"}}), ordered_json::array());
    auto cleared = call("clear_wizard_history", {{"assistantId", "asst-1"}});
    EXPECT_EQ(cleared["error"]["type"], "Unauthorized") << cleared.dump();
    // Nor written to: a turn is refused before it touches the session or the model.
    auto turn =
        call("analyze_assistant", {{"assistantId", "asst-1"}, {"assistantContext", context}, {"message", "Hi"}});
    EXPECT_EQ(turn["error"]["type"], "Unauthorized") << turn.dump();
    EXPECT_EQ(model.response_bodies().size(), 1u);
    ASSERT_EQ(ok("switch_user_context", {{"userId", accounts.account("ann@example.com")->id}}), nullptr);
    EXPECT_EQ(ok("get_wizard_history", {{"assistantId", "asst-1"}}).size(), 2u);
}

}  // namespace
}  // namespace lanternix::e2e
