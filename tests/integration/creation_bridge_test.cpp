// The guided creation end to end: `lanternix-bridge` as a process on a temporary home, signed in
// through the fake account service, with the fake model endpoint answering the creation model.
// Checks the events of each turn in order, the answers, the saved session and the library.

#include <gtest/gtest.h>

#include <algorithm>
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

// ordered_json hands its members over in the order in which they stood in the parsed text, so the
// result shows the order on the wire. A plain json would sort them and hide a change of order.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// One line of the bridge's output that carried "event" instead of the answer to a request.
struct Event {
    std::string name;
    ordered_json payload;
};

// Each test gets its own bridge process, home and fakes, so sessions, libraries and the count of
// model requests start from nothing. A test talks to the bridge through `call` or `ok`, scripts
// the model's answers beforehand, and reads `events` afterwards.
class CreationBridgeTest : public ::testing::Test {
protected:
    // The bridge is pointed at the temporary home and at the fakes' addresses through its
    // environment, so these must exist before it starts. Its log goes into the same home, where
    // `log_text` finds it.
    CreationBridgeTest()
        : bridge(LANTERNIX_BRIDGE_PATH, {"--ephemeral-secrets"},
                 {{"HOME", home.path().string()},
                  {"XDG_DATA_HOME", (home.path() / "xdg").string()},
                  {"VEXA_API_BASE", backend.base_url()},
                  {"OPENAI_API_BASE", model.base_url()},
                  {"LANTERNIX_TRAFFIC_LOG", "0"}},
                 home.path() / "bridge.log") {}

    // The answer of one request; the events written before it are kept in `events`.
    ordered_json call(const std::string& cmd, ordered_json args = ordered_json::object()) {
        // Ids count up from 1 within a test, and the answer has to repeat the one sent.
        const int id = ++next_id_;
        // Only what is read during this call stays in the list. An event written after the answer
        // would be read by the next call and counted there.
        events.clear();
        bridge.send_line(ordered_json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        for (;;) {
            // The minute applies to one line, not to the whole command: each event that arrives
            // starts a new wait.
            auto line = bridge.read_line(60s);
            // This function returns a value, so a fatal assertion cannot be used here. The failure
            // is recorded, and the caller goes on with a null answer.
            if (!line) {
                ADD_FAILURE() << "no answer to " << cmd << "; log: " << log_text();
                return ordered_json();
            }
            auto value = ordered_json::parse(*line);
            // Lines with "event" are collected and the loop reads on; the first line without it
            // ends the call.
            if (value.contains("event")) {
                events.push_back({value["event"], value["payload"]});
                continue;
            }
            // Only one request is under way at a time here, so a different id means that the
            // bridge answered out of step.
            EXPECT_EQ(value["id"], id) << *line;
            return value;
        }
    }
    // Unwraps a successful answer. A failed command also yields null, the same value that commands
    // without a result give, but by then the expectation has already failed the test.
    ordered_json ok(const std::string& cmd, ordered_json args = ordered_json::object()) {
        auto answer = call(cmd, std::move(args));
        EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump().substr(0, 600);
        return answer.contains("ok") ? answer["ok"] : ordered_json();
    }
    // The names alone, in order of arrival, so that a whole turn can be compared with one list.
    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& e : events) names.push_back(e.name);
        return names;
    }
    // Reads the whole log for a failure message; a log that cannot be opened gives an empty
    // string.
    std::string log_text() const {
        std::ifstream in(home.path() / "bridge.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Registers through the bridge, takes the new account's id from the fake service and then
    // makes that user the current one. A failed assertion here leaves only this helper; the
    // calling test still runs on.
    void sign_in() {
        auto registered = call("register", {{"email", "ann@example.com"}, {"password", "secret-1"}});
        ASSERT_TRUE(registered.contains("ok")) << registered.dump();
        ASSERT_EQ(ok("switch_user_context", {{"userId", accounts.account("ann@example.com")->id}}), nullptr);
    }

    // A finished response with a single message. The message id is derived from the response id:
    // "r0" gives "m_r0".
    static ev::Json text_answer(std::string_view id, std::string_view text) {
        return ev::response(id, "completed", ev::Json::array({ev::message_item("m_" + std::string(id), text)}));
    }
    // A finished response made of function calls, several of which may share one round.
    static ev::Json calls_answer(std::string_view id, std::vector<ev::Json> calls) {
        return ev::response(id, "completed", ev::Json(std::move(calls)));
    }
    // "c1" becomes the item id "fc_c1" and the call id "c1". The call id is the one that comes
    // back as `callId` in the tool result event.
    static ev::Json call_item(std::string_view call_id, std::string name, std::string arguments) {
        return ev::function_call_item("fc_" + std::string(call_id), std::string(call_id), std::move(name),
                                      std::move(arguments));
    }

    // Members are built in this order and destroyed in reverse. The bridge must stay below the
    // home and the fakes: its constructor arguments read their paths and addresses, and it has to
    // end before they go away.
    fakes::TempDir home;
    fakes::FakeBackend backend;
    fakes::FakeAccountService accounts{backend};
    fakes::FakeModelEndpoint model;
    BridgeProcess bridge;
    std::vector<Event> events;
    int next_id_ = 0;
};

// One session is taken from the greeting to the finished assistant, and then asked for a second
// one. The parts build on each other, so message counts and state carry over from one to the next.
TEST_F(CreationBridgeTest, AgentTurnsCreateOneAssistant) {
    sign_in();
    EXPECT_EQ(ok("is_creation_ready"), true);

    // The locale decides the language: the greeting checked below is Polish.
    auto session = ok("start_creation_session", {{"locale", "pl"}});
    const std::string id = session["id"];
    EXPECT_EQ(session["state"], "collecting-name");
    // Fatal, because the first message is read by index below.
    ASSERT_EQ(session["messages"].size(), 1u);
    ASSERT_EQ(event_names(), std::vector<std::string>{"creation-message"});
    // The greeting is announced under the same id under which it is stored.
    EXPECT_EQ(events[0].payload["id"], session["messages"][0]["id"]);
    EXPECT_TRUE(events[0].payload["content"].get<std::string>().starts_with("Cześć!"));
    EXPECT_EQ(events[0].payload["streaming"], false);
    // The bound tells seconds from milliseconds: the present is about 1.7 billion in seconds, far
    // below it, and about 1.7 trillion in milliseconds, far above.
    EXPECT_LT(events[0].payload["timestamp"].get<std::int64_t>(), 100'000'000'000);

    // One round: the reply only.
    model.answer_response(text_answer("r0", "Czym ma się zajmować?"));
    auto one = ok("send_creation_message_agent", {{"sessionId", id}, {"message", "Cześć"}});
    // The user's own message comes back as an event first, then the agent's, then the progress.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"creation-message", "creation-message", "creation-progress"}));
    EXPECT_EQ(events[0].payload["role"], "user");
    EXPECT_EQ(events[1].payload["role"], "agent");
    EXPECT_EQ(events[1].payload["content"], "Czym ma się zajmować?");
    // Index 2 is the reply, after the greeting and the user's message. With this command the event
    // and the stored message have different ids; the streamed command uses one id for both.
    EXPECT_NE(events[1].payload["id"], one["messages"][2]["id"]);
    EXPECT_EQ(one["messages"].size(), 3u);

    // Three rounds: facts and a name, then the creation, then the reply.
    model.answer_response(calls_answer("r1", {call_item("c1", "update_info", R"({"role":"writing coach"})"),
                                              call_item("c2", "generate_name", R"({"role":"writing coach"})")}));
    // Scripted answers are used in the order of the requests. The name is asked for while
    // `generate_name` runs, so its answer must stand between the first and the second round. The
    // spaces around it must be gone from the stored name.
    model.answer_response(text_answer("n1", "  Pióro  "));  // the name
    model.answer_response(calls_answer("r2", {call_item("c3", "create_assistant", R"({"confirmed":true})")}));
    // Asked for while `create_assistant` runs, hence before the answer of the last round.
    model.answer_response(text_answer("d1", "Pomaga pisać."));  // the Polish description
    model.answer_response(text_answer("r3", "Gotowe!"));
    auto three = ok("send_creation_message_agent", {{"sessionId", id}, {"message", "Trener pisania, tak"}});
    // `update_info` and `generate_name` leave no tool events; only the creation does. Both message
    // events come ahead of the tool events, although the closing reply was the last thing the
    // model sent.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"creation-message", "creation-message", "creation-tool-activity",
                                                       "creation-tool-result", "creation-progress",
                                                       "creation-assistant-created", "creation-progress"}));
    // Comparing the dumped text checks the order of the members as well as their values.
    EXPECT_EQ(events[2].payload.dump(), R"({"label":"Search complete","status":"complete","tool":"create_assistant"})");
    // Records keep their declared member order on the way out.
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keys_of(events[0].payload), (Keys{"id", "role", "content", "timestamp", "streaming", "sessionId"}));
    EXPECT_EQ(keys_of(events[3].payload),
              (Keys{"callId", "toolType", "success", "message", "progress", "createdAssistant"}));
    EXPECT_EQ(keys_of(events[3].payload["progress"]),
              (Keys{"collected", "pending", "percentComplete", "currentState"}));
    EXPECT_EQ(keys_of(events[4].payload), (Keys{"collected", "pending", "percentComplete", "currentState"}));
    EXPECT_EQ(keys_of(events[5].payload), (Keys{"assistantId", "name", "description"}));
    // The id from the scripted call, which ties the result to the request of the second round.
    EXPECT_EQ(events[3].payload["callId"], "c3");
    EXPECT_EQ(events[3].payload["message"], "Assistant 'Pióro' created successfully!");
    EXPECT_EQ(events[5].payload["name"], "Pióro");
    EXPECT_EQ(events[5].payload["description"], "Pomaga pisać.");
    EXPECT_EQ(events[6].payload["currentState"], "complete");
    // The answer of the command agrees with the last progress event.
    EXPECT_EQ(three["state"], "complete");
    EXPECT_EQ(three["collectedInfo"]["name"], "Pióro");

    // A second create on the completed session is refused; the library holds one assistant.
    model.answer_response(calls_answer("r4", {call_item("c4", "create_assistant", R"({"confirmed":true})")}));
    model.answer_response(text_answer("r5", "Już jest."));
    // The command itself succeeds: the refusal reaches the model and the interface as a failed
    // tool result, not as an error of the turn.
    ok("send_creation_message_agent", {{"sessionId", id}, {"message", "Jeszcze raz"}});
    // Guards the two indexes below: two messages, the activity and its result make four.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[3].payload["success"], false);
    EXPECT_EQ(events[2].payload["label"], "Search failed");
    // The direct command is refused too, but here as an error of the command.
    auto refused = call("finalize_creation", {{"sessionId", id}});
    EXPECT_EQ(refused["error"]["type"], "Validation");
    auto library = ok("list_assistants");
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(library[0]["name"], "Pióro");
    // No scripted call mentioned web search, so this is the value a created assistant gets by
    // itself.
    EXPECT_EQ(library[0]["enableWebSearch"], true);
}

// What remains of a session when a turn does not end normally: the facts gathered and the user's
// message are kept, and the session can still be used.
TEST_F(CreationBridgeTest, RoundLimitApologyAndFailuresHalfway) {
    sign_in();
    const std::string id = ok("start_creation_session")["id"];

    // Every response asks for a function: five requests, then the apology.
    model.answer_response(calls_answer("loop", {call_item("c", "update_info", R"({"name":"Max"})")}));
    auto exhausted = ok("send_creation_message_agent", {{"sessionId", id}, {"message", "hi"}});
    // The single scripted answer served five requests. The count covers the whole test, so no
    // request may have been made before this turn.
    EXPECT_EQ(model.response_bodies().size(), 5u);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1].payload["content"], "I apologize, but I encountered an issue. Please try again.");
    EXPECT_EQ(exhausted["messages"].back()["content"], "I apologize, but I encountered an issue. Please try again.");
    EXPECT_EQ(exhausted["state"], "collecting-name");  // no state step after the apology
    // The apology does not undo the calls that ran before it.
    EXPECT_EQ(exhausted["collectedInfo"]["name"], "Max");

    // The model fails: the user message stays stored, the interface gets "creation-error".
    model.answer(fakes::ScriptedAnswer::json(500, R"({"error":"down"})"));
    auto failed = call("send_creation_message_agent", {{"sessionId", id}, {"message", "still there?"}});
    ASSERT_TRUE(failed.contains("error"));
    // No agent message and no progress: the error event takes their place.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"creation-message", "creation-error"}));
    EXPECT_TRUE(events[1].payload["message"].get<std::string>().starts_with("Failed to process message: "));
    EXPECT_EQ(events[1].payload["sessionId"], id);
    auto stored = ok("get_creation_session", {{"sessionId", id}});
    // The last message is the user's, so nothing was stored for the agent.
    EXPECT_EQ(stored["messages"].back()["content"], "still there?");
    EXPECT_EQ(stored["collectedInfo"]["name"], "Max");

    // Unknown sessions and blank messages.
    EXPECT_EQ(ok("get_creation_session", {{"sessionId", "nope"}}), nullptr);
    // Both sides go through plain json, which ignores the order of members; ordered_json would
    // compare it.
    EXPECT_EQ(nlohmann::json::parse(call("get_creation_progress", {{"sessionId", "nope"}})["error"].dump()),
              nlohmann::json::parse(R"({"type":"NotFound","data":{"message":"Not found: Creation session not found",
                                      "item":"Creation session not found"}})"));
    auto blank = call("send_creation_message_agent", {{"sessionId", id}, {"message", "  "}});
    EXPECT_EQ(blank["error"]["type"], "Validation");
    // The refused message was not added to the session.
    EXPECT_EQ(ok("get_creation_session", {{"sessionId", id}})["messages"].size(), stored["messages"].size());

    // Manual update and export; then cancelling twice.
    auto updated = ok("update_creation_info", {{"sessionId", id}, {"info", {{"role", ""}, {"tone", "Casual"}}}});
    // A manual change reports progress only and adds no message event.
    EXPECT_EQ(event_names(), std::vector<std::string>{"creation-progress"});
    EXPECT_EQ(updated["progress"]["percentComplete"], 86);
    EXPECT_EQ(ok("export_to_advanced_mode", {{"sessionId", id}})["tone"], "Casual");
    EXPECT_EQ(ok("cancel_creation_session", {{"sessionId", id}}), nullptr);
    // Cancelling again is no error, and afterwards the session reads like one that never existed.
    EXPECT_EQ(ok("cancel_creation_session", {{"sessionId", id}}), nullptr);
    EXPECT_EQ(ok("get_creation_session", {{"sessionId", id}}), nullptr);
}

// The streamed command finds its tools as fenced blocks inside the text, so the tests follow how
// the text is shown in pieces and then cleaned of the blocks.
TEST_F(CreationBridgeTest, StreamedTurnWithToolBlocks) {
    sign_in();
    const std::string id = ok("start_creation_session", {{"locale", "en"}})["id"];
    const std::string answer =
        "Great!\n```tool:update_info\n{\"role\": \"tutor\", \"name\": \"Tutti\"}\n```\nLet me know.";
    // "Great!\n" is seven characters long, so the two deltas together give exactly the full
    // answer, with the whole tool block in the second one.
    model.stream(
        {{ev::created(0, "resp_s"), ev::text_delta(1, "Great!\n"), ev::text_delta(2, answer.substr(7)),
          ev::text_done(3, answer), ev::completed(4, text_answer("resp_s", answer)), std::string(ev::kDoneMarker)}});
    auto session = ok("send_creation_message", {{"sessionId", id}, {"message", "A tutor please"}});
    // The agent message is announced before its text, the deltas follow, and the completed text is
    // sent before the tool's result.
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"creation-message", "creation-message", "creation-message-delta",
                                        "creation-message-delta", "creation-tool-activity", "creation-message-complete",
                                        "creation-tool-activity", "creation-tool-result", "creation-progress",
                                        "creation-progress"}));
    const std::string agent_id = events[1].payload["id"];
    // The announced message is empty and marked as streaming. The id, the session and the
    // timestamp differ from run to run, so they are put into the expected text.
    EXPECT_EQ(events[1].payload.dump(), R"({"content":"","id":")" + agent_id + R"(","role":"agent","sessionId":")" +
                                            id + R"(","streaming":true,"timestamp":)" +
                                            std::to_string(events[1].payload["timestamp"].get<std::int64_t>()) + "}");
    // Deltas name the announced message, which lets the interface add them to the right one.
    EXPECT_EQ(events[2].payload["id"], agent_id);
    EXPECT_EQ(events[4].payload["status"], "executing");
    // The block is cut out together with one of the line breaks around it, so the remaining lines
    // follow each other directly.
    EXPECT_EQ(events[5].payload["content"], "Great!\nLet me know.");
    EXPECT_EQ(session["messages"].back()["id"], agent_id);
    EXPECT_EQ(session["messages"].back()["content"], "Great!\nLet me know.");
    // The block supplied role and name, which takes the session on to confirmation.
    EXPECT_EQ(session["state"], "confirming");
    EXPECT_EQ(session["collectedInfo"]["name"], "Tutti");

    // A stream that ends without its complete message was interrupted: the pieces that came are no
    // answer, and the user message is stored.
    model.stream({{ev::created(0, "resp_p"), ev::text_delta(1, "Part "), ev::text_delta(2, "two"),
                   std::string(ev::kDoneMarker)}});
    // The done marker alone does not count as an end; the completed response has to come first.
    auto pieces = call("send_creation_message", {{"sessionId", id}, {"message", "more"}});
    EXPECT_EQ(pieces["error"]["data"]["message"],
              "Stream error: the server closed the connection: the stream ended before the answer was complete");
    EXPECT_EQ(event_names().back(), "creation-error");
    // "Part two" was not stored, so the user's message is still the last one.
    EXPECT_EQ(ok("get_creation_session", {{"sessionId", id}})["messages"].back()["content"], "more");

    // A stream that fails after a delta: the user message is stored, no agent message.
    model.stream({{ev::created(0, "resp_f"), ev::text_delta(1, "Hm"), ev::failed(2, "server_error", "boom")}});
    auto failed = call("send_creation_message", {{"sessionId", id}, {"message", "and then?"}});
    // A failure reported inside the stream becomes an error of the command, as a broken stream
    // does.
    EXPECT_EQ(failed["error"]["type"], "Internal");
    EXPECT_EQ(event_names().back(), "creation-error");
    auto stored = ok("get_creation_session", {{"sessionId", id}});
    EXPECT_EQ(stored["messages"].back()["content"], "and then?");
}

TEST_F(CreationBridgeTest, AnAnswerOfTheModelIsBoundedAsAnAnswerNotAsInput) {
    sign_in();
    const std::string id = ok("start_creation_session", {{"locale", "en"}})["id"];
    // Past the 100,000 bytes a user's message may hold, far within what a server may stream.
    const std::string answer = std::string(60'000, 'w') + " " + std::string(90'000, 'v');
    // The answer is 60,000 + 1 + 90,000 = 150,001 bytes, cut into pieces of 70,000 and 80,001.
    model.stream({{ev::created(0, "resp_long"), ev::text_delta(1, answer.substr(0, 70'000)),
                   ev::text_delta(2, answer.substr(70'000)), ev::completed(3, text_answer("resp_long", answer)),
                   std::string(ev::kDoneMarker)}});
    auto session = ok("send_creation_message", {{"sessionId", id}, {"message", "Tell me everything"}});
    // back() needs at least one message; after a failed turn the list would be empty.
    ASSERT_FALSE(session["messages"].empty());
    EXPECT_EQ(session["messages"].back()["role"], "agent");
    EXPECT_EQ(session["messages"].back()["content"], answer);
    // Searched by name, so the check does not depend on how many delta events came before.
    const auto complete = std::find_if(events.begin(), events.end(),
                                       [](const Event& e) { return e.name == "creation-message-complete"; });
    ASSERT_NE(complete, events.end());
    EXPECT_EQ(complete->payload["content"], answer);
    EXPECT_EQ(ok("get_creation_session", {{"sessionId", id}})["messages"].back()["content"], answer);

    // The user's own message keeps its bound, named as given.
    auto long_question = call("send_creation_message", {{"sessionId", id}, {"message", std::string(100'001, 'q')}});
    // One byte more than the limit is the shortest message that is refused.
    EXPECT_EQ(long_question["error"]["data"]["message"],
              "Invalid length for message: expected at most 100000, got 100001");
    EXPECT_EQ(long_question["error"]["data"]["field"], "message");
}

}  // namespace
}  // namespace lanternix::e2e
