// The quality wizard and the prompt refinement end to end: `lanternix-bridge` as a process on a
// temporary home, signed in through the fake account service, its model requests answered by the
// fake model endpoint. A turn's events and answer as the interface receives them, the stored
// history, the history after signing out, turns sent together on one session, and long answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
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

    // Sends a request without waiting for its answer; gives its id.
    int send(const std::string& cmd, ordered_json args) {
        const int id = ++next_id_;
        bridge.send_line(ordered_json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        return id;
    }
    ordered_json call(const std::string& cmd, ordered_json args = ordered_json::object()) {
        events.clear();
        const int id = send(cmd, std::move(args));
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
    // As a page load after the clearing: the stored tokens are Ann's again, and her library opens.
    EXPECT_EQ(ok("get_current_user")["id"], accounts.account("ann@example.com")->id);
    ASSERT_EQ(ok("switch_user_context", {{"userId", accounts.account("ann@example.com")->id}}), nullptr);
    EXPECT_EQ(ok("get_wizard_history", {{"assistantId", "asst-1"}}).size(), 2u);
}

// The wizard's and the refinement's turn commands, on one session each.
struct GuidedChat {
    std::string turn;
    ordered_json session_args;
    std::string history;
};

std::vector<GuidedChat> guided_chats() {
    const ordered_json context = {{"name", "Atlas"}, {"hasPrompt", false}, {"hasFlow", false}};
    return {{"analyze_prompt", {{"promptId", "p1"}, {"promptContent", "x"}}, "get_refinement_history"},
            {"analyze_assistant", {{"assistantId", "asst-1"}, {"assistantContext", context}}, "get_wizard_history"}};
}

ordered_json with_message(ordered_json args, const std::string& message) {
    args["message"] = message;
    return args;
}

// The user's message of a turn: what follows the last "## User Request:" of the text sent.
std::string request_message(const nlohmann::json& body) {
    const std::string text = body["input"][0]["content"];
    constexpr std::string_view kMarker = "## User Request:\n\n";
    return text.substr(text.rfind(kMarker) + kMarker.size());
}

TEST_F(WizardBridgeTest, TurnsSentTogetherOnOneSessionAreStoredOneAfterAnother) {
    sign_in();
    // Each answer names the message it answers and comes 0.3 s after its request, so that turns
    // sent together overlap unless each waits for the one before.
    model.server().handle("POST", "/v1/responses", [](const fakes::RecordedRequest& request) {
        const std::string message = request_message(nlohmann::json::parse(request.body));
        auto answer = text_answer("resp_" + message, {"Answer to ", message}).to_answer();
        answer.delay = 300ms;
        return answer;
    });

    constexpr int kTogether = 3;
    for (const auto& chat : guided_chats()) {
        SCOPED_TRACE(chat.turn);
        const std::size_t before = model.response_bodies().size();
        // Three turns on a new session, then three more on the session they stored.
        for (int round = 0; round < 2; ++round) {
            std::vector<int> sent;
            for (int i = 0; i < kTogether; ++i) {
                sent.push_back(
                    send(chat.turn, with_message(chat.session_args, "m" + std::to_string(round) + std::to_string(i))));
            }
            for (int answered = 0; answered < kTogether;) {
                auto line = bridge.read_line(60s);
                ASSERT_TRUE(line) << log_text().substr(0, 4000);
                auto value = ordered_json::parse(*line);
                if (value.contains("event")) continue;
                EXPECT_NE(std::find(sent.begin(), sent.end(), value["id"].get<int>()), sent.end()) << *line;
                EXPECT_TRUE(value.contains("ok")) << value.dump();
                ++answered;
            }
        }

        // Every exchange is kept, each answer right after its message, in the order the turns
        // reached the model; each turn saw the exchanges before it and chained to the last answer.
        const auto bodies = model.response_bodies();
        ASSERT_EQ(bodies.size(), before + 2 * kTogether);
        auto history = ok(chat.history, chat.session_args);
        ASSERT_EQ(history.size(), 4u * kTogether) << history.dump().substr(0, 2000);
        for (std::size_t k = 0; k < 2 * kTogether; ++k) {
            SCOPED_TRACE(k);
            const auto& body = bodies[before + k];
            const std::string message = request_message(body);
            EXPECT_EQ(history[2 * k]["role"], "user");
            EXPECT_EQ(history[2 * k]["content"], message);
            EXPECT_EQ(history[2 * k + 1]["role"], "assistant");
            EXPECT_EQ(history[2 * k + 1]["content"], "Answer to " + message);
            if (k == 0) {
                EXPECT_FALSE(body.contains("previous_response_id"));
            } else {
                const std::string previous = history[2 * k - 2]["content"];
                EXPECT_EQ(body["previous_response_id"], "resp_" + previous);
                EXPECT_NE(body["input"][0]["content"].get<std::string>().find("Answer to " + previous),
                          std::string::npos);
            }
        }
    }
}

TEST_F(WizardBridgeTest, ALongAnswerIsStoredWhole) {
    sign_in();
    // 250,000 bytes, streamed in pieces of 10,000.
    const std::vector<std::string> pieces(25, std::string(10'000, 'a'));
    for (const auto& chat : guided_chats()) {
        SCOPED_TRACE(chat.turn);
        auto script = text_answer("resp_long_" + chat.turn, pieces);
        script.chunk_size = 64 * 1024;
        model.stream(std::move(script));
        ok(chat.turn, with_message(chat.session_args, "Write it all out"));
        ASSERT_FALSE(events.empty());
        EXPECT_TRUE(events.back().name.ends_with("-message-complete")) << events.back().name;
        EXPECT_EQ(events.back().payload["content"].get<std::string>().size(), 250'000u);

        auto history = ok(chat.history, chat.session_args);
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[1]["content"], std::string(250'000, 'a'));
    }
}

}  // namespace
}  // namespace lanternix::e2e
