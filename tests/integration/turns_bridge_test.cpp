// Turns of every kind end to end through `lanternix-bridge`, a process on a temporary home, against
// the fake account service and the fake model endpoint: the turns of one conversation run one
// after another and chain; a question sent again after its answer failed is stored once; a cancel
// or a clearing of a session, and an info update, never waits for the session's streaming turn and
// ends it with the turn waiting behind it; after a sign-out, a clearing of the user context or a
// user switch has answered, no event of the previous user's turns goes out; and the bridge ends
// promptly at the end of its input while turns stream.
//
// The model's answers trickle for minutes where a test needs a turn to be still running: the
// tests wait for events and answers, never for time, and a turn that outlived its cancel would
// fail them by its events or by the time the bridge takes to end.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_account_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_model_endpoint.hpp"
#include "fakes/test_env.hpp"
#include "integration/bridge_session.hpp"

namespace lanternix::e2e {
namespace {

namespace ev = fakes::model_events;
using fakes::ScriptedAnswer;
using fakes::StreamScript;
using nlohmann::ordered_json;
using namespace std::chrono_literals;


// A streamed answer that starts at once and then trickles for about eight minutes.
ScriptedAnswer trickling_stream() {
    ScriptedAnswer answer;
    answer.content_type = "text/event-stream";
    answer.pieces = {{"data: " + ev::created(0, "resp_slow") + "\n\n"},
                     {"data: " + ev::text_delta(1, "Tick ") + "\n\n"},
                     {"data: " + ev::text_delta(2, "tick ") + "\n\n", 250ms, 2000}};
    return answer;
}

// A plain answer whose body trickles, a byte every quarter of a second.
ScriptedAnswer trickling_plain_answer() {
    return ScriptedAnswer::in_pieces(200, response_with("resp_slow_plain", "Never read").dump(), 1, 250ms);
}

class TurnsBridgeTest : public BridgeSessionTest {
protected:
    // `model_threads`: how many requests the model endpoint serves at once (0: a few).
    explicit TurnsBridgeTest(std::size_t model_threads = 0)
        : BridgeSessionTest(BridgeSessionOptions{.model_threads = model_threads}) {}
};

TEST_F(TurnsBridgeTest, TurnsSentAtOnceOnOneConversationArePairedAndChainedInOrder) {
    sign_in();
    constexpr int kTurns = 10;
    for (int k = 1; k <= kTurns; ++k)
        model.stream(streamed_answer("resp_" + std::to_string(k), "A" + std::to_string(k)));
    std::vector<int> sent;
    for (int k = 1; k <= kTurns; ++k) {
        sent.push_back(send("send_message", {{"message", "Q" + std::to_string(k)}, {"conversationId", "conv-q"}}));
    }
    for (const int id : sent) EXPECT_TRUE(answer(id).contains("ok")) << answer(id).dump();

    // Answer k went to the k-th request: each request carries the answer before it, and the history
    // holds each question with its own answer right after it, in the order the turns ran.
    const auto bodies = model.response_bodies();
    ASSERT_EQ(bodies.size(), static_cast<std::size_t>(kTurns));
    const auto history = ok("get_conversation_history", {{"conversationId", "conv-q"}});
    ASSERT_EQ(history.size(), 2u * kTurns);
    std::set<std::string> questions;
    for (int k = 0; k < kTurns; ++k) {
        SCOPED_TRACE("turn " + std::to_string(k + 1));
        const auto& body = bodies[static_cast<std::size_t>(k)];
        if (k == 0) {
            EXPECT_FALSE(body.contains("previous_response_id"));
        } else {
            EXPECT_EQ(body.value("previous_response_id", ""), "resp_" + std::to_string(k));
        }
        const auto& question = history[static_cast<std::size_t>(2 * k)];
        const auto& reply = history[static_cast<std::size_t>(2 * k + 1)];
        EXPECT_EQ(question["role"], "user");
        EXPECT_EQ(question["content"], body["input"][0]["content"]);
        EXPECT_EQ(reply["role"], "assistant");
        EXPECT_EQ(reply["content"], "A" + std::to_string(k + 1));
        questions.insert(question["content"].get<std::string>());
    }
    EXPECT_EQ(questions.size(), static_cast<std::size_t>(kTurns));

    // The interface sees one turn after the other: each user message, its placeholder, its answer.
    std::vector<std::string> shown;
    for (const auto& l : lines) {
        const std::string name = l.value("event", "");
        if (name == "chat-message") shown.push_back(l["payload"]["streaming"] == true ? "placeholder" : "user");
        if (name == "chat-message-complete") shown.push_back("complete");
    }
    std::vector<std::string> expected;
    for (int k = 0; k < kTurns; ++k) expected.insert(expected.end(), {"user", "placeholder", "complete"});
    EXPECT_EQ(shown, expected);
}

TEST_F(TurnsBridgeTest, AQuestionSentAgainAfterItsAnswerFailedIsStoredOnce) {
    sign_in();
    model.stream(streamed_answer("resp_1", "Hello!"));
    ASSERT_TRUE(ok("send_message", {{"message", "Hi"}, {"conversationId", "conv-r"}}).is_object());

    // The answer fails twice (the model refuses, then the stream breaks off); the page's Retry
    // sends the same text each time; the third attempt is answered.
    model.stream_answer(ScriptedAnswer::json(500, R"({"error":{"message":"down"}})"));
    model.stream(StreamScript{
        .events = {ev::created(0, "resp_x"), ev::text_delta(1, "Par"), ev::failed(2, "server_error", "cut off")}});
    model.stream(streamed_answer("resp_2", "Because."));
    std::vector<std::string> user_ids;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::size_t from = lines.size();
        const auto result = answer(send("send_message", {{"message", " Why? "}, {"conversationId", "conv-r"}}));
        EXPECT_EQ(result.contains("ok"), attempt == 2) << result.dump();
        for (std::size_t i = from; i < lines.size(); ++i) {
            const auto& l = lines[i];
            if (l.value("event", "") == "chat-message" && l["payload"]["role"] == "user") {
                EXPECT_EQ(l["payload"]["content"], "Why?");
                user_ids.push_back(l["payload"]["id"]);
            }
        }
        if (attempt == 2) {
            EXPECT_EQ(result["ok"]["messageId"], user_ids.front());
        }
    }
    ASSERT_EQ(user_ids.size(), 3u);
    EXPECT_EQ(std::set<std::string>(user_ids.begin(), user_ids.end()).size(), 1u) << "the question was stored again";

    std::vector<std::string> contents;
    for (const auto& m : ok("get_conversation_history", {{"conversationId", "conv-r"}}))
        contents.push_back(m["content"]);
    EXPECT_EQ(contents, (std::vector<std::string>{"Hi", "Hello!", "Why?", "Because."}));
    // Every attempt asked about the question as it is stored (trimmed), after the last stored answer.
    const auto bodies = model.response_bodies();
    ASSERT_EQ(bodies.size(), 4u);
    for (std::size_t i = 1; i < bodies.size(); ++i) {
        EXPECT_EQ(bodies[i]["input"][0]["content"], "Why?");
        EXPECT_EQ(bodies[i].value("previous_response_id", ""), "resp_1");
    }
    // A question asked again after it was answered is a new question.
    model.stream(streamed_answer("resp_3", "Still because."));
    ASSERT_TRUE(ok("send_message", {{"message", "Why?"}, {"conversationId", "conv-r"}}).is_object());
    EXPECT_EQ(ok("get_conversation_history", {{"conversationId", "conv-r"}}).size(), 6u);
}

// While a turn of a conversation runs or waits for the one before it, the conversation reads as being
// answered (a page loaded anew learns so that the answer is on its way), also after the open library
// is opened again, as every page load does; once the answers are stored, or once the turn is
// cancelled, it no longer does. No other record says it.
TEST_F(TurnsBridgeTest, AConversationReadsAsAnsweredWhileItsTurnRunsOrWaits) {
    sign_in();
    const std::string ann = accounts.account("ann@example.com")->id;
    const std::string held = ok("create_new_conversation");
    const std::string other = ok("create_new_conversation");
    const auto answering = [&](const std::string& id) {
        const auto summary = ok("get_conversation", {{"conversationId", id}});
        EXPECT_TRUE(!summary.contains("answering") || summary["answering"] == true) << summary.dump();
        return summary.contains("answering");
    };
    EXPECT_FALSE(answering(held));

    // The first answer stops after its first delta until the test lets it go; the second waits.
    fakes::ScriptedAnswer gated;
    gated.content_type = "text/event-stream";
    gated.pieces = {{"data: " + ev::created(0, "resp_h") + "\n\n"},
                    {"data: " + ev::text_delta(1, "Held.") + "\n\n"},
                    {"data: " + ev::completed(2, response_with("resp_h", "Held.")) + "\n\ndata: " +
                         std::string(ev::kDoneMarker) + "\n\n",
                     0ms, 1, "let go"}};
    model.stream_answer(gated);
    model.stream(streamed_answer("resp_n", "Next."));
    const int first = send("send_message", {{"message", "Hold it"}, {"conversationId", held}});
    wait_for_event("chat-message-delta");
    const int second = send("send_message", {{"message", "Then this"}, {"conversationId", held}});
    EXPECT_TRUE(answering(held));
    EXPECT_FALSE(answering(other));
    for (const auto& summary : ok("list_conversations")) EXPECT_FALSE(summary.contains("answering")) << summary.dump();
    ASSERT_EQ(ok("switch_user_context", {{"userId", ann}}), nullptr);
    EXPECT_TRUE(answering(held)) << "after the open library was opened again";

    model.server().open_gate("let go");
    EXPECT_TRUE(answer(first).contains("ok"));
    EXPECT_TRUE(answer(second).contains("ok"));
    EXPECT_FALSE(answering(held));
    EXPECT_EQ(ok("get_conversation_history", {{"conversationId", held}}).size(), 4u);

    // A cancelled turn no longer counts, while it winds up.
    model.stream_answer(trickling_stream());
    const int cleared = send("send_message", {{"message", "Long one"}, {"conversationId", other}});
    wait_for_event("chat-message-delta");
    EXPECT_TRUE(answering(other));
    EXPECT_EQ(ok("clear_conversation", {{"conversationId", other}}), nullptr);
    EXPECT_FALSE(answering(other));
    EXPECT_TRUE(answer(cleared).contains("error"));
}

// A command that ends the turns of one session, the turn it ends, and what the session reads as
// afterwards.
struct SessionCancel {
    std::string what;
    std::string turn;
    ordered_json turn_args;
    std::string delta_event;
    std::string cancel;
    ordered_json session_args;
    std::string closing_event;
    std::string read;  // the command that reads the session afterwards
};

TEST_F(TurnsBridgeTest, ACancelOrAClearingAnswersAtOnceAndEndsTheTurnsOfItsSession) {
    sign_in();
    model.stream_answer(trickling_stream());
    const ordered_json context = {{"name", "Atlas"}, {"hasPrompt", false}, {"hasFlow", false}};
    const std::string creation = ok("start_creation_session", {{"locale", "en"}})["id"];
    const std::vector<SessionCancel> cases{
        {"creation",
         "send_creation_message",
         {{"message", "A tutor, please"}},
         "creation-message-delta",
         "cancel_creation_session",
         {{"sessionId", creation}},
         "creation-error",
         "get_creation_session"},
        {"conversation cleared",
         "send_message",
         {{"message", "Hi"}},
         "chat-message-delta",
         "clear_conversation",
         {{"conversationId", "conv-c"}},
         "chat-error",
         "get_conversation_history"},
        {"conversation deleted",
         "send_message",
         {{"message", "Hi"}},
         "chat-message-delta",
         "delete_conversation",
         {{"conversationId", "conv-d"}},
         "chat-error",
         "get_conversation"},
        {"wizard history cleared",
         "analyze_assistant",
         {{"assistantContext", context}, {"message", "Help"}},
         "wizard-message-delta",
         "clear_wizard_history",
         {{"assistantId", "asst-1"}},
         "wizard-error",
         "get_wizard_history"},
        {"refinement history cleared",
         "analyze_prompt",
         {{"promptContent", "x"}, {"message", "Better?"}},
         "refinement-message-delta",
         "clear_refinement_history",
         {{"promptId", "p1"}},
         "refinement-error",
         "get_refinement_history"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ordered_json args = c.turn_args;
        args.update(c.session_args);
        const int turn = send(c.turn, args);
        // A second turn on the session waits for the first; the cancel ends it too.
        const int queued = send(c.turn, args);
        wait_for_event(c.delta_event);

        const auto asked = std::chrono::steady_clock::now();
        if (c.what == "creation") {
            // An update of the collected facts does not wait for the turn either.
            ordered_json update = c.session_args;
            update["info"] = {{"role", "coach"}};
            EXPECT_EQ(ok("update_creation_info", update)["collectedInfo"]["role"], "coach");
        }
        const std::size_t from = lines.size();
        const long cancelled_at = answer_index(send(c.cancel, c.session_args));
        ASSERT_GE(cancelled_at, 0);
        EXPECT_EQ(lines[static_cast<std::size_t>(cancelled_at)]["ok"], nullptr);
        // Answered long before the trickle would end (minutes).
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 60s);

        // Both turns end; the running one's answer is closed before the cancel answered, and
        // nothing of either follows.
        for (const int id : {turn, queued}) {
            EXPECT_EQ(nlohmann::json::parse(answer(id)["error"].dump()),
                      nlohmann::json::parse(R"({"type":"Internal","data":{"message":"Stream cancelled"}})"));
        }
        std::vector<std::string> closing;
        for (std::size_t i = from; i < lines.size(); ++i) {
            const std::string name = lines[i].value("event", "");
            if (name.empty()) continue;
            EXPECT_LT(static_cast<long>(i), cancelled_at) << "event after the cancel: " << lines[i].dump();
            if (name == c.closing_event) closing.push_back(lines[i]["payload"]["message"]);
        }
        EXPECT_EQ(closing, std::vector<std::string>{"Stream cancelled"});
        // The session reads as cancelled or cleared: the turns stored nothing more.
        const auto after = ok(c.read, c.session_args);
        EXPECT_TRUE(after.is_null() || (after.is_array() && after.empty())) << after.dump();
    }
}

class TurnsAtSignOutTest : public TurnsBridgeTest, public ::testing::WithParamInterface<SignOut> {};

TEST_P(TurnsAtSignOutTest, NoEventOfThePreviousUsersTurnsFollowsTheAnswer) {
    sign_in();
    // Every streamed answer trickles, and so does the plain answer of the creation agent.
    model.stream_answer(trickling_stream());
    model.answer(trickling_plain_answer());
    const ordered_json context = {{"name", "Atlas"}, {"hasPrompt", false}, {"hasFlow", false}};
    const std::string support = ok("support_new_conversation")["id"];
    const std::string streamed_session = ok("start_creation_session")["id"];
    const std::string agent_session = ok("start_creation_session")["id"];

    std::map<std::string, int> turns;
    turns["chat"] = send("send_message", {{"message", "Hi"}, {"conversationId", "conv-1"}});
    wait_for_event("chat-message-delta");
    turns["wizard"] =
        send("analyze_assistant", {{"assistantId", "asst-1"}, {"assistantContext", context}, {"message", "Help"}});
    wait_for_event("wizard-message-delta");
    // The second wizard turn on the same assistant waits for the first.
    turns["wizard queued"] =
        send("analyze_assistant",
             {{"assistantId", "asst-1"}, {"assistantContext", context}, {"message", "Queued question 7"}});
    turns["refinement"] = send("analyze_prompt", {{"promptId", "p1"}, {"promptContent", "x"}, {"message", "Better?"}});
    wait_for_event("refinement-message-delta");
    EXPECT_TRUE(ok("support_send_message", {{"sessionId", support}, {"message", "Dark mode?"}}).is_object());
    wait_for_event("support-message-delta");
    turns["creation"] = send("send_creation_message", {{"sessionId", streamed_session}, {"message", "A tutor"}});
    wait_for_event("creation-message-delta");
    turns["creation agent"] =
        send("send_creation_message_agent", {{"sessionId", agent_session}, {"message", "A coach"}});
    wait_for_event("creation-message");
    const auto plain_requests = [&] {
        std::size_t n = 0;
        for (const auto& body : model.response_bodies()) n += body.value("stream", false) ? 0 : 1;
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (plain_requests() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(plain_requests(), 1u);

    int signing_out = 0;
    switch (GetParam()) {
        case SignOut::Logout: signing_out = send("logout"); break;
        case SignOut::ClearUserContext: signing_out = send("clear_user_context"); break;
        case SignOut::AnotherAccount:
            signing_out = send("register", {{"email", "bob@example.com"}, {"password", "secret-1"}});
            break;
    }
    const long answered_at = answer_index(signing_out);
    ASSERT_GE(answered_at, 0);
    EXPECT_TRUE(lines[static_cast<std::size_t>(answered_at)].contains("ok"))
        << lines[static_cast<std::size_t>(answered_at)].dump();

    // Every turn ends at once, the queued one without having run.
    std::set<int> waiting;
    for (const auto& [what, id] : turns) waiting.insert(id);
    read_until([&](const ordered_json& l) {
        if (l.contains("id")) waiting.erase(l["id"].get<int>());
        return waiting.empty();
    });
    for (const auto& [what, id] : turns) {
        EXPECT_EQ(answer(id)["error"]["data"]["message"], "Stream cancelled") << what;
    }
    // Whatever the turns would still send comes before the bridge has ended.
    bridge.close_input();
    read_to_end();
    EXPECT_EQ(bridge.exit_status(60s), 0);
    for (std::size_t i = static_cast<std::size_t>(answered_at) + 1; i < lines.size(); ++i) {
        EXPECT_FALSE(lines[i].contains("event")) << "after the sign-out: " << lines[i].dump();
    }
    const auto more_prompts = [&] {
        for (const auto& body : model.response_bodies()) {
            if (body.dump().find("Queued question 7") != std::string::npos) return true;
        }
        return false;
    }();
    EXPECT_FALSE(more_prompts) << "the queued wizard turn asked the model";
}

INSTANTIATE_TEST_SUITE_P(Turns, TurnsAtSignOutTest,
                         ::testing::Values(SignOut::Logout, SignOut::ClearUserContext, SignOut::AnotherAccount),
                         sign_out_name);

// More turns than the bridge has stream threads (32), of several kinds, some running and some
// still waiting for a thread or for the turn before them on their session; then the user signs out
// one of the three ways. Every request of the previous user ends, none after the sign-out's answer
// sends an event, none of those still waiting reaches the model, and nothing of theirs lands in the
// next user's library.
class TurnsBeyondTheThreadsTest : public TurnsBridgeTest, public ::testing::WithParamInterface<SignOut> {
protected:
    // Every streamed turn's request is served at once, so that all 32 threads stream.
    TurnsBeyondTheThreadsTest() : TurnsBridgeTest(96) {}
};

TEST_P(TurnsBeyondTheThreadsTest, EveryRequestOfThePreviousUserEndsAndNothingOfItReachesTheNext) {
    sign_in();
    const std::string ann = accounts.account("ann@example.com")->id;
    model.stream_answer(trickling_stream());
    model.answer(trickling_plain_answer());
    const ordered_json context = {{"name", "Atlas"}, {"hasPrompt", false}, {"hasFlow", false}};
    const std::string creation = ok("start_creation_session", {{"locale", "en"}})["id"];

    std::vector<int> requests;
    requests.push_back(send("analyze_assistant", {{"assistantId", "asst-1"}, {"assistantContext", context},
                                                  {"message", "Help"}}));
    requests.push_back(send("analyze_prompt", {{"promptId", "p1"}, {"promptContent", "x"}, {"message", "Better?"}}));
    requests.push_back(send("send_creation_message", {{"sessionId", creation}, {"message", "A tutor"}}));
    constexpr int kConversations = 40;
    for (int k = 0; k < kConversations; ++k) {
        requests.push_back(
            send("send_message", {{"message", "Q" + std::to_string(k)}, {"conversationId", "conv-" + std::to_string(k)}}));
    }
    // Waiting behind the first turn of their session, and, the threads all taken, for a thread.
    for (int k = 0; k < 5; ++k) {
        requests.push_back(send("send_message", {{"message", "Queued 7" + std::to_string(k)}, {"conversationId", "conv-0"}}));
    }
    requests.push_back(send("analyze_assistant", {{"assistantId", "asst-2"}, {"assistantContext", context},
                                                  {"message", "Queued wizard 7"}}));
    requests.push_back(send("send_message", {{"message", "Secret 4711"}, {"conversationId", "conv-secret"}}));
    requests.push_back(send("send_message", {{"message", "Secret 4712"}}));

    // Every stream thread holds a turn that the model is answering.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (model.response_requests().size() < 32 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(model.response_requests().size(), 32u) << log_tail();

    std::string next_user = ann;
    int signing_out = 0;
    switch (GetParam()) {
        case SignOut::Logout: signing_out = send("logout"); break;
        case SignOut::ClearUserContext: signing_out = send("clear_user_context"); break;
        case SignOut::AnotherAccount:
            signing_out = send("register", {{"email", "bob@example.com"}, {"password", "secret-1"}});
            break;
    }
    const long answered_at = answer_index(signing_out);
    ASSERT_GE(answered_at, 0);
    EXPECT_TRUE(lines[static_cast<std::size_t>(answered_at)].contains("ok"))
        << lines[static_cast<std::size_t>(answered_at)].dump();

    // Each turn ends cancelled, those still waiting without having run.
    std::set<int> waiting(requests.begin(), requests.end());
    ASSERT_GE(read_until([&](const ordered_json& l) {
                  if (l.contains("id")) waiting.erase(l["id"].get<int>());
                  return waiting.empty();
              }),
              0);
    for (const int id : requests) {
        EXPECT_EQ(answer(id)["error"]["data"]["message"], "Stream cancelled")
            << "request " << id << ": " << answer(id).dump().substr(0, 400);
    }
    for (std::size_t i = static_cast<std::size_t>(answered_at) + 1; i < lines.size(); ++i) {
        EXPECT_FALSE(lines[i].contains("event")) << "after the sign-out: " << lines[i].dump().substr(0, 400);
    }

    // Nothing that waited reached the model, nor the next user's library; the previous user's keeps
    // only what their running turns stored.
    for (const auto& body : model.response_bodies()) {
        for (const char* never : {"Secret 47", "Queued"}) {
            EXPECT_EQ(body.dump().find(never), std::string::npos) << never;
        }
    }
    if (GetParam() != SignOut::AnotherAccount) register_user("bob@example.com");
    next_user = accounts.account("bob@example.com")->id;
    ASSERT_EQ(ok("switch_user_context", {{"userId", next_user}}), nullptr);
    EXPECT_EQ(ok("list_conversations"), ordered_json::array()) << "the next user's conversations";
    ASSERT_TRUE(ok("login", {{"email", "ann@example.com"}, {"password", "secret-1"}}).is_object());
    ASSERT_EQ(ok("switch_user_context", {{"userId", ann}}), nullptr);
    for (const auto& conversation : ok("list_conversations")) {
        EXPECT_NE(conversation["id"], "conv-secret");
        const auto history = ok("get_conversation_history", {{"conversationId", conversation["id"]}});
        EXPECT_EQ(history.dump().find("Secret 47"), std::string::npos) << history.dump().substr(0, 400);
    }

    // What the turns would still send comes before the bridge has ended.
    bridge.close_input();
    read_to_end();
    EXPECT_EQ(bridge.exit_status(60s), 0);
}

INSTANTIATE_TEST_SUITE_P(Turns, TurnsBeyondTheThreadsTest,
                         ::testing::Values(SignOut::Logout, SignOut::ClearUserContext, SignOut::AnotherAccount),
                         sign_out_name);

// More turns waiting on one conversation than the bridge has stream threads: they wait without
// holding one, and the other sessions' turns stream and finish meanwhile.
TEST_F(TurnsBridgeTest, TurnsWaitingOnOneConversationKeepNoOtherSessionWaiting) {
    sign_in();
    // The first streamed answer trickles for minutes; every later one is answered at once.
    model.stream_answer(trickling_stream());
    model.stream(streamed_answer("resp_quick", "Quick answer"));
    std::vector<int> waiting_turns;
    for (int k = 0; k < 40; ++k) {
        waiting_turns.push_back(send("send_message", {{"message", "Q" + std::to_string(k)}, {"conversationId", "conv-busy"}}));
    }
    wait_for_event("chat-message-delta");

    const ordered_json context = {{"name", "Atlas"}, {"hasPrompt", false}, {"hasFlow", false}};
    EXPECT_TRUE(ok("send_message", {{"message", "Elsewhere"}, {"conversationId", "conv-free"}}).is_object());
    EXPECT_TRUE(
        ok("analyze_assistant", {{"assistantId", "asst-1"}, {"assistantContext", context}, {"message", "Help"}})
            .is_object());
    const std::string creation = ok("start_creation_session", {{"locale", "en"}})["id"];
    EXPECT_TRUE(ok("send_creation_message", {{"sessionId", creation}, {"message", "A tutor"}}).is_object());
    const auto other = ok("get_conversation_history", {{"conversationId", "conv-free"}});
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[1]["content"], "Quick answer");

    // The busy conversation's turns end with its clearing, the waiting ones without having run.
    EXPECT_EQ(ok("clear_conversation", {{"conversationId", "conv-busy"}}), nullptr);
    for (const int id : waiting_turns) EXPECT_EQ(answer(id)["error"]["data"]["message"], "Stream cancelled");
    EXPECT_EQ(model.response_bodies().size(), 4u);
}

// Ten questions written to the bridge in one write, on each of twenty conversations at once: each
// conversation stores them in the order they were written, each followed by its answer.
TEST_F(TurnsBridgeTest, TurnsWrittenInOneBurstAreStoredInOrderOfArrival) {
    sign_in();
    model.stream(streamed_answer("resp_burst", "Answer"));
    constexpr int kConversations = 20;
    constexpr int kTurns = 10;
    std::vector<int> sent;
    for (int c = 0; c < kConversations; ++c) {
        std::string burst;
        for (int k = 0; k < kTurns; ++k) {
            sent.push_back(add_request(
                burst, "send_message",
                {{"message", "q" + std::to_string(k)}, {"conversationId", "burst-" + std::to_string(c)}}));
        }
        bridge.send_line(burst);
    }
    for (const int id : sent) EXPECT_TRUE(answer(id).contains("ok")) << answer(id).dump().substr(0, 400);
    for (int c = 0; c < kConversations; ++c) {
        SCOPED_TRACE("conversation " + std::to_string(c));
        const auto history = ok("get_conversation_history", {{"conversationId", "burst-" + std::to_string(c)}});
        std::vector<std::string> questions;
        for (const auto& m : history) {
            if (m["role"] == "user") questions.push_back(m["content"]);
        }
        std::vector<std::string> expected;
        for (int k = 0; k < kTurns; ++k) expected.push_back("q" + std::to_string(k));
        EXPECT_EQ(questions, expected);
        ASSERT_EQ(history.size(), 2u * kTurns);
        for (std::size_t i = 1; i < history.size(); i += 2) EXPECT_EQ(history[i]["role"], "assistant");
    }
}

// A session named by a user who does not have it is theirs alone: nothing of the user who had a
// session of that id (messages, title, the model's previous answer) comes with it.
TEST_F(TurnsBridgeTest, ASessionOfAnotherUserCarriesNothingOfTheirs) {
    sign_in();
    model.stream(streamed_answer("resp_ann", "Ann's answer"));
    model.answer_response(response_with("resp_title", "Ann's secret title"));
    const ordered_json context = {{"name", "Atlas"}, {"hasPrompt", false}, {"hasFlow", false}};
    EXPECT_TRUE(ok("send_message", {{"message", "Ann's secret question"}, {"conversationId", "conv-x"}}).is_object());
    (void)answer(send("generate_conversation_title", {{"conversationId", "conv-x"}}));
    EXPECT_TRUE(ok("analyze_assistant", {{"assistantId", "asst-x"}, {"assistantContext", context},
                                         {"message", "Ann's secret wizard question"}})
                    .is_object());
    EXPECT_TRUE(
        ok("analyze_prompt", {{"promptId", "p-x"}, {"promptContent", "x"}, {"message", "Ann's secret refinement"}})
            .is_object());
    const std::string creation = ok("start_creation_session", {{"locale", "en"}})["id"];
    const std::string support = ok("support_new_conversation")["id"];

    ASSERT_EQ(ok("switch_user_context", {{"userId", register_user("bob@example.com")}}), nullptr);
    model.stream(streamed_answer("resp_bob", "Bob's answer"));
    const std::size_t asked_before = model.response_bodies().size();
    EXPECT_EQ(ok("get_conversation", {{"conversationId", "conv-x"}}), nullptr);
    EXPECT_TRUE(ok("send_message", {{"message", "Bob's question"}, {"conversationId", "conv-x"}}).is_object());
    EXPECT_TRUE(ok("analyze_assistant", {{"assistantId", "asst-x"}, {"assistantContext", context},
                                         {"message", "Bob's wizard question"}})
                    .is_object());
    EXPECT_TRUE(ok("analyze_prompt", {{"promptId", "p-x"}, {"promptContent", "x"}, {"message", "Bob's refinement"}})
                    .is_object());
    const auto creation_turn = answer(send("send_creation_message", {{"sessionId", creation}, {"message", "Hi"}}));
    EXPECT_TRUE(creation_turn.contains("error")) << creation_turn.dump().substr(0, 400);
    const auto support_turn = answer(send("support_send_message", {{"sessionId", support}, {"message", "Hi"}}));
    EXPECT_TRUE(support_turn.contains("error")) << support_turn.dump().substr(0, 400);

    const auto bodies = model.response_bodies();
    for (std::size_t i = asked_before; i < bodies.size(); ++i) {
        EXPECT_FALSE(bodies[i].contains("previous_response_id")) << bodies[i].dump().substr(0, 400);
        EXPECT_EQ(bodies[i].dump().find("Ann's"), std::string::npos) << bodies[i].dump().substr(0, 400);
    }
    const auto conversation = ok("get_conversation", {{"conversationId", "conv-x"}});
    EXPECT_EQ(conversation.dump().find("Ann's"), std::string::npos) << conversation.dump();
    for (const auto& [read, args] : std::vector<std::pair<std::string, ordered_json>>{
             {"get_conversation_history", {{"conversationId", "conv-x"}}},
             {"get_wizard_history", {{"assistantId", "asst-x"}}},
             {"get_refinement_history", {{"promptId", "p-x"}}},
             {"support_list_conversations", ordered_json::object()}}) {
        EXPECT_EQ(ok(read, args).dump().find("Ann's"), std::string::npos) << read;
    }
}

TEST_F(TurnsBridgeTest, TheBridgeEndsPromptlyAtTheEndOfItsInputWhileTurnsStream) {
    sign_in();
    model.stream_answer(trickling_stream());
    const std::string session = ok("start_creation_session")["id"];
    const ordered_json context = {{"name", "Atlas"}, {"hasPrompt", false}, {"hasFlow", false}};
    const int creation = send("send_creation_message", {{"sessionId", session}, {"message", "A tutor"}});
    wait_for_event("creation-message-delta");
    const int wizard =
        send("analyze_assistant", {{"assistantId", "asst-1"}, {"assistantContext", context}, {"message", "Help"}});
    wait_for_event("wizard-message-delta");

    // The output ends with the bridge, minutes before the answers would.
    const auto closed = std::chrono::steady_clock::now();
    bridge.close_input();
    read_to_end();
    EXPECT_EQ(bridge.exit_status(60s), 0) << log_tail();
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 60s);
    // Both turns answered before the bridge ended.
    for (const int id : {creation, wizard}) {
        bool answered = false;
        for (const auto& l : lines) answered = answered || (l.contains("id") && l["id"] == id);
        EXPECT_TRUE(answered) << "request " << id;
    }
}

}  // namespace
}  // namespace lanternix::e2e
