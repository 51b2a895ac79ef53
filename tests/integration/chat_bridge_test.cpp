// The chat end to end: `lanternix-bridge` as a process on a temporary home, signed in through the
// fake account service, its model requests answered by the fake model endpoint. The event sequence
// of each kind of turn as the interface receives it, what is stored, two turns at once, and a
// process killed in the middle of a turn.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "domain/entities/conversation.hpp"
#include "fakes/fake_account_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_model_endpoint.hpp"
#include "fakes/test_env.hpp"
#include "integration/bridge_process.hpp"

namespace lanternix::e2e {
namespace {

namespace fs = std::filesystem;
namespace ev = fakes::model_events;
using fakes::StreamScript;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// The message item has the id "msg_1" whatever the response id is, so a test that cares which
// answer it got compares `id` or the text. The same object serves as the body of a completion
// event and, in the title test, as a whole answer that is not streamed.
ev::Json answer(std::string_view id, std::string_view text) {
    return ev::response(id, "completed", ev::Json::array({ev::message_item("msg_1", text)}));
}

// Sequence numbers run on without a gap: {"Hel", "lo!"} gives created 0, deltas 1 and 2, completed
// 3 with the text "Hello!", and then the end marker, which has no number. That makes five events,
// with the first delta at index 1.
StreamScript text_answer(std::string_view id, const std::vector<std::string>& chunks) {
    std::vector<std::string> events{ev::created(0, id)};
    std::string all;
    std::uint32_t seq = 1;
    for (const auto& c : chunks) {
        events.push_back(ev::text_delta(seq++, c));
        all += c;
    }
    // The completed text is joined from the chunks, so the deltas and the final answer cannot
    // disagree. With no chunks it is an empty text under sequence number 1.
    events.push_back(ev::completed(seq, answer(id, all)));
    events.emplace_back(ev::kDoneMarker);
    return StreamScript{.events = events, .chunk_size = 16};
}

// The same answer with a pause before each event after the first.
fakes::ScriptedAnswer paced_answer(std::string_view id, const std::vector<std::string>& chunks,
                                   std::chrono::milliseconds pause) {
    const StreamScript script = text_answer(id, chunks);
    fakes::ScriptedAnswer out;
    out.content_type = "text/event-stream";
    // Each event becomes one piece of the body, so an index into `pieces` is also an index into
    // the script's events. The tests that hold an answer back rely on this: piece 0 is the created
    // event, piece 1 the first delta and piece 2 the second.
    for (std::size_t i = 0; i < script.events.size(); ++i) {
        // The blank line is what ends an event in an event stream. A piece without it would leave
        // the reader waiting for the next piece before it could act on this one.
        out.pieces.push_back(fakes::BodyPiece{"data: " + script.events[i] + "\n\n", i == 0 ? 0ms : pause});
    }
    return out;
}

// The keys come in the order the bridge wrote them, because `ordered_json` keeps it where plain
// `json` would sort them. Comparisons with this list therefore check the order of the fields as
// well as their presence.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// One answered call and the events that came before its answer.
struct Exchange {
    // The whole output line, with its `id` and either `ok` or `error`. It stays null when the
    // output stopped before the answer came.
    ordered_json answer;
    // Whole lines too, each with `event` and `payload`, in the order they arrived.
    std::vector<ordered_json> events;

    // The events as "name" or "name:detail" texts, for comparing sequences.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            // The events are const here, and a const lookup requires the key to exist instead of
            // adding a null. So each detail below is read only under the name of an event that
            // carries it.
            const auto& p = e["payload"];
            std::vector<std::string> parts{e["event"].get<std::string>()};
            const std::string name = parts[0];
            if (name == "chat-message")
                parts.push_back(p["streaming"] == true ? "placeholder" : p["role"].get<std::string>());
            if (name == "chat-message-delta" || name == "chat-message-complete") parts.push_back(p["content"]);
            if (name == "chat-tool-activity") {
                parts.push_back(p["tool"]);
                parts.push_back(p["status"]);
            }
            if (name == "chat-error") parts.push_back(p["message"]);
            // An event with no detail of its own gives just its name, without a colon. A tool
            // event gives three parts, such as "chat-tool-activity:calculator:executing".
            out.push_back(fmt::format("{}", fmt::join(parts, ":")));
        }
        return out;
    }
};

// Each test gets a fresh bridge process and a fresh home, so nothing stored by one test reaches
// another. One backend plays both the account service and the model endpoint, which is why both
// base addresses in the environment are the same. Helpers read the output one line at a time and
// in order: `call` is for one request at a time, while a test with requests in flight together
// uses `send` and reads the lines itself.
class ChatBridgeTest : public ::testing::Test {
protected:
    ChatBridgeTest()
        : bridge(LANTERNIX_BRIDGE_PATH, {"--ephemeral-secrets"},
                 {{"HOME", home.path().string()},
                  {"XDG_DATA_HOME", (home.path() / "xdg").string()},
                  {"VEXA_API_BASE", backend.base_url()},
                  {"OPENAI_API_BASE", backend.base_url()},
                  {"TZ", "Europe/Warsaw"},
                  {"LANTERNIX_TRAFFIC_LOG", "0"}},
                 home.path() / "bridge.log") {}

    // Returns as soon as the line is written, without reading any output. The returned id is the
    // only link to the answer, which may come after answers to later requests.
    int send(const std::string& cmd, ordered_json args) {
        const int id = ++next_id_;
        bridge.send_line(ordered_json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        return id;
    }
    // Reads lines until the answer to `id`; events on the way are kept.
    Exchange until_answer(int id) {
        Exchange out;
        for (;;) {
            // The 60 seconds count for one line, not for the whole turn, so a long turn is fine as
            // long as it keeps writing.
            auto line = bridge.read_line(60s);
            if (!line) {
                ADD_FAILURE() << "no answer to request " << id << "; log: " << log_text().substr(0, 4000);
                return out;
            }
            auto value = ordered_json::parse(*line);
            // Events are collected whichever turn they belong to, with no check against `id`. The
            // collected sequence is therefore that of a single turn only when no other turn is
            // running.
            if (value.contains("event")) {
                out.events.push_back(std::move(value));
                continue;
            }
            if (value["id"] == id) {
                out.answer = std::move(value);
                return out;
            }
            parked_.push_back(std::move(value));
        }
    }
    Exchange call(const std::string& cmd, ordered_json args = ordered_json::object()) {
        return until_answer(send(cmd, std::move(args)));
    }
    // For commands that must succeed; it gives the value under `ok`. A null result may be a true
    // answer, as from `switch_user_context`, or may stand for a failure, which the expectation has
    // then already recorded. The test goes on in both cases.
    ordered_json ok(const std::string& cmd, ordered_json args = ordered_json::object()) {
        auto answer = call(cmd, std::move(args)).answer;
        EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump().substr(0, 400);
        return answer.contains("ok") ? answer["ok"] : ordered_json();
    }

    // Reads the file anew at each call, so it shows what the bridge has logged up to now. A log
    // that does not exist gives an empty text.
    std::string log_text() const {
        std::ifstream in(home.path() / "bridge.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Registers first and then switches to that user, since the switch needs the id the fake
    // account service gave the account. A failed assertion here leaves only this helper, not the
    // test that called it.
    void sign_in() {
        auto registered = call("register", {{"email", "ann@example.com"}, {"password", "secret-1"}}).answer;
        ASSERT_TRUE(registered.contains("ok")) << registered.dump();
        user_id = accounts.account("ann@example.com")->id;
        ASSERT_EQ(ok("switch_user_context", {{"userId", user_id}}), nullptr);
    }

    // Follows the bridge's own storage layout below XDG_DATA_HOME, with one directory for each
    // user. It needs `user_id`, so call it only after `sign_in`.
    fs::path conversation_file(const std::string& id) const {
        return home.path() / "xdg" / "app.lanternix" / "conversations" / user_id / (id + ".json");
    }

    // The order of these members matters. The bridge's constructor reads the home's path and the
    // backend's address, so both must exist before it, and both fakes are attached to the backend
    // before the process starts. Destruction runs the other way: the bridge goes first and the
    // directory last.
    fakes::TempDir home;
    fakes::FakeBackend backend;
    fakes::FakeAccountService accounts{backend};
    fakes::FakeModelEndpoint endpoint{backend};
    BridgeProcess bridge;
    std::string user_id;
    std::vector<ordered_json> parked_;
    int next_id_ = 0;
};

// The parts of this test run on one process and build on each other: the response id stored by the
// first turn is what the later turns of that conversation are checked against. Every scripted
// stream answers one model request, in the order they were added, so a turn that uses a tool needs
// two.
TEST_F(ChatBridgeTest, TurnsAnnounceTheirEventsAndStoreWhatTheyShould) {
    // Signed out, a turn is refused before anything happens.
    auto refused = call("send_message", {{"message", "Hi"}});
    EXPECT_EQ(refused.answer["error"]["type"], "Unauthorized");
    EXPECT_TRUE(refused.events.empty());
    sign_in();

    // ---- a plain turn on a new conversation
    endpoint.stream(text_answer("resp_1", {"Hel", "lo!"}));
    // The spaces around the message are there to be trimmed; the stored and announced text is
    // "Hi". Without a conversation id the bridge creates a conversation and names it in the
    // result.
    auto plain = call("send_message", {{"message", " Hi "}});
    ASSERT_TRUE(plain.answer.contains("ok")) << plain.answer.dump();
    const auto result = plain.answer["ok"];
    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"messageId", "assistantMessageId", "conversationId"}));
    const std::string conversation_id = result["conversationId"];
    EXPECT_EQ(plain.names(),
              (std::vector<std::string>{"chat-message:user", "chat-message:placeholder", "chat-message-delta:Hel",
                                        "chat-message-delta:lo!", "chat-message-complete:Hello!"}));
    const auto& user = plain.events[0]["payload"];
    EXPECT_EQ(user["id"], result["messageId"]);
    EXPECT_EQ(user["content"], "Hi");
    EXPECT_TRUE(user["timestamp"].is_number_integer());
    const auto& placeholder = plain.events[1]["payload"];
    EXPECT_EQ(keys_of(placeholder), (std::vector<std::string>{"content", "id", "role", "streaming", "timestamp"}));
    EXPECT_EQ(placeholder["id"], result["assistantMessageId"]);
    // Events 0 and 1 announce the two messages and are checked above. From index 2 on come the two
    // deltas and the completion, which carry only the text and the id of the assistant's message.
    for (std::size_t i = 2; i < plain.events.size(); ++i) {
        EXPECT_EQ(plain.events[i]["payload"]["id"], result["assistantMessageId"]);
        EXPECT_EQ(keys_of(plain.events[i]["payload"]), (std::vector<std::string>{"content", "id"}));
    }

    auto history = ok("get_conversation_history", {{"conversationId", conversation_id}});
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(keys_of(history[0]), (std::vector<std::string>{"id", "content", "role", "timestamp", "streaming"}));
    EXPECT_EQ(history[1]["content"], "Hello!");
    EXPECT_EQ(history[1]["id"], result["assistantMessageId"]);
    {
        std::ifstream in(conversation_file(conversation_id));
        auto stored = domain::conversation_from_file_text(std::string(std::istreambuf_iterator<char>(in), {}));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->last_response_id, "resp_1");
    }

    // ---- the next turn chains; the stream fails halfway
    endpoint.stream(StreamScript{
        .events = {ev::created(0, "resp_2"), ev::text_delta(1, "Par"), ev::failed(2, "server_error", "overloaded")}});
    // This script has no completion event, so "Par" is shown to the user but never stored, and
    // "resp_2" never becomes the id that the next turn chains on.
    auto failed = call("send_message", {{"message", "Again"}, {"conversationId", conversation_id}});
    EXPECT_EQ(endpoint.response_bodies().back()["previous_response_id"], "resp_1");
    EXPECT_EQ(failed.names(),
              (std::vector<std::string>{"chat-message:user", "chat-message:placeholder", "chat-message-delta:Par",
                                        "chat-error:Stream error: server_error: overloaded"}));
    // The command's error and the `chat-error` event carry the same text, so the interface can
    // rely on either one.
    EXPECT_EQ(failed.answer["error"],
              json({{"type", "Internal"}, {"data", {{"message", "Stream error: server_error: overloaded"}}}}));
    EXPECT_EQ(keys_of(failed.events.back()["payload"]), std::vector<std::string>{"message"});

    // ---- an answer that ends before its completion event (interrupted), and an empty answer: the
    // command fails
    endpoint.stream(StreamScript{.events = {ev::text_delta(0, "Hi"), std::string(ev::kDoneMarker)}});
    // The end marker alone does not make an answer complete: without a completion event the turn
    // counts as cut off, although a delta has already been shown.
    auto no_id = call("send_message", {{"message", "Three"}, {"conversationId", conversation_id}});
    const std::string cut =
        "Stream error: the server closed the connection: the stream ended before the answer was complete";
    EXPECT_EQ(no_id.answer["error"]["data"]["message"], cut);
    EXPECT_EQ(no_id.names().back(), "chat-error:" + cut);
    endpoint.stream(text_answer("resp_e", {" "}));
    auto empty = call("send_message", {{"message", "Four"}, {"conversationId", conversation_id}});
    EXPECT_EQ(empty.answer["error"]["data"]["message"],
              "Invalid input for content: Message content cannot be empty or only whitespace");
    // The last event is the delta. This failure comes after the stream ended properly, when the
    // text is refused as blank, and it shows up only in the command's answer: neither a completion
    // nor a `chat-error` event follows.
    EXPECT_EQ(empty.names().back(), "chat-message-delta: ");

    // Every failed turn kept its user message; the chain stays on the last stored answer.
    history = ok("get_conversation_history", {{"conversationId", conversation_id}});
    std::vector<std::string> contents;
    for (const auto& m : history) contents.push_back(m["content"]);
    // The answered turn gives two messages and the three failed ones give one each, so five in
    // all.
    EXPECT_EQ(contents, (std::vector<std::string>{"Hi", "Hello!", "Again", "Three", "Four"}));
    endpoint.stream(text_answer("resp_5", {"Five"}));
    ASSERT_TRUE(
        call("send_message", {{"message", "Five?"}, {"conversationId", conversation_id}}).answer.contains("ok"));
    // Still "resp_1", although the model has since named "resp_2" and "resp_e": only an answer
    // that was stored moves the chain on.
    EXPECT_EQ(endpoint.response_bodies().back()["previous_response_id"], "resp_1");

    // ---- an assistant with web search; the model calls a tool that does not exist
    auto assistant = ok("create_assistant", {{"name", "Scout"}, {"enableWebSearch", true}});
    const std::string scout = ok("create_new_conversation", {{"assistantId", assistant["id"]}});
    const auto call_item = ev::function_call_item("fc_1", "call_1", "calculator", R"({"x":1})");
    endpoint.stream(StreamScript{
        .events = {ev::created(0, "resp_T"), ev::item_added(1, 0, call_item), ev::item_done(2, 0, call_item),
                   ev::completed(3, ev::response("resp_T", "completed", ev::Json::array({call_item}))),
                   std::string(ev::kDoneMarker)}});
    endpoint.stream(text_answer("resp_U", {"No calculator."}));
    // One turn, two model requests: the first is answered with the tool call, and the second
    // carries the tool's output and gets the text.
    auto tool_turn = call("send_message", {{"message", "Add"}, {"conversationId", scout}});
    ASSERT_TRUE(tool_turn.answer.contains("ok")) << tool_turn.answer.dump();
    // A tool that does not exist ends as "complete", not "error". The problem is reported to the
    // model as the tool's output, and the model then answers in words.
    EXPECT_EQ(
        tool_turn.names(),
        (std::vector<std::string>{"chat-message:user", "chat-message:placeholder",
                                  "chat-tool-activity:calculator:executing", "chat-tool-activity:calculator:complete",
                                  "chat-message-delta:No calculator.", "chat-message-complete:No calculator."}));
    EXPECT_EQ(keys_of(tool_turn.events[2]["payload"]), (std::vector<std::string>{"id", "label", "status", "tool"}));
    EXPECT_EQ(tool_turn.events[2]["payload"]["label"], "Processing...");
    const auto bodies = endpoint.response_bodies();
    // The turn's first request is the last but one, and it offers the web search because the
    // assistant has it enabled. The last request is the one that returns the tool's output.
    EXPECT_EQ(bodies[bodies.size() - 2]["tools"][0]["name"], "web_search");
    EXPECT_EQ(bodies.back()["input"][0]["output"], R"({"error":"Tool 'calculator' not found"})");
    EXPECT_EQ(ok("get_conversation", {{"conversationId", scout}})["assistantLocked"], true);

    // ---- a web search that fails: the answer written without it is stored with the failed tool,
    // which the history gives again; the other messages name none
    const auto search_item = ev::function_call_item("fc_2", "call_2", "web_search", R"({})");
    endpoint.stream(StreamScript{
        .events = {ev::created(0, "resp_S"), ev::item_added(1, 0, search_item), ev::item_done(2, 0, search_item),
                   ev::completed(3, ev::response("resp_S", "completed", ev::Json::array({search_item}))),
                   std::string(ev::kDoneMarker)}});
    endpoint.stream(text_answer("resp_V", {"From memory."}));
    auto search_turn = call("send_message", {{"message", "News?"}, {"conversationId", scout}});
    ASSERT_TRUE(search_turn.answer.contains("ok")) << search_turn.answer.dump();
    // Index 3 follows the user message, the placeholder and the tool's "executing" event.
    EXPECT_EQ(search_turn.names().at(3), "chat-tool-activity:web_search:error");
    history = ok("get_conversation_history", {{"conversationId", scout}});
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[3]["failedTools"], json::array({"web_search"}));
    EXPECT_EQ(keys_of(history[3]),
              (std::vector<std::string>{"id", "content", "role", "timestamp", "streaming", "failedTools"}));
    // Index 1 is the answer of the calculator turn. It names no failed tool either, since the
    // unknown tool ended as "complete".
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(history[i].contains("failedTools")) << i;
    std::ifstream in(conversation_file(scout));
    auto stored = domain::conversation_from_file_text(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->messages.back().failed_tools, std::vector<std::string>{"web_search"});
}

TEST_F(ChatBridgeTest, TwoTurnsStreamAtOnce) {
    sign_in();
    // Each answer stops after its first delta until both placeholders have been shown.
    const std::vector<std::string> chunks(6, "chunk ");
    auto gated = paced_answer("resp_a", chunks, 0ms);
    // Piece 2 is the second delta, so each gated answer has sent its created event and "chunk "
    // before it waits.
    gated.pieces[2].gate = "both shown";
    endpoint.stream_answer(gated);
    // Both turns are started with `send`, because `call` would read until the first answer, which
    // cannot come before the gate opens, and the gate waits for the second turn's placeholder. If
    // the bridge ran turns one after the other, the second placeholder would never come and the
    // read below would time out.
    const int first = send("send_message", {{"message", "One"}, {"conversationId", "conv-a"}});
    const int second = send("send_message", {{"message", "Two"}, {"conversationId", "conv-b"}});
    // Both placeholders come before either turn completes.
    std::vector<std::string> order;
    int answered = 0;
    while (answered < 2) {
        auto line = bridge.read_line(60s);
        ASSERT_TRUE(line) << log_text().substr(0, 4000);
        auto value = ordered_json::parse(*line);
        if (value.contains("event")) {
            const std::string name = value["event"];
            if (name == "chat-message" && value["payload"]["streaming"] == true) order.push_back("placeholder");
            if (name == "chat-message-complete") order.push_back("complete");
            // Once both placeholders are in, the count stays at 2, so the gate is opened again at
            // every later event. That changes nothing for a gate already open.
            if (std::count(order.begin(), order.end(), "placeholder") == 2) endpoint.server().open_gate("both shown");
        } else {
            // The two answers may come in either order; only the order of placeholders and
            // completions is fixed.
            EXPECT_TRUE(value["id"] == first || value["id"] == second);
            EXPECT_TRUE(value.contains("ok")) << value.dump();
            ++answered;
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"placeholder", "placeholder", "complete", "complete"}));
}

TEST_F(ChatBridgeTest, AProcessKilledMidTurnLeavesTheConversationReadable) {
    sign_in();
    // The answer stops after its first delta for ten minutes.
    auto stalled = paced_answer("resp_k", {"Never ", "finished ", "answer"}, 0ms);
    // The pause sits before the second delta and is far longer than the test runs, so the process
    // is certain to be killed while the answer is unfinished.
    stalled.pieces[2].pause = 10min;
    endpoint.stream_answer(stalled);
    send("send_message", {{"message", "Keep me"}, {"conversationId", "conv-k"}});
    // Waiting for the first delta proves the turn is under way, with no guess about timing. By
    // then the user's message must already be on disk, which is what the test checks.
    for (;;) {
        auto line = bridge.read_line(60s);
        ASSERT_TRUE(line) << log_text().substr(0, 4000);
        if (ordered_json::parse(*line).value("event", "") == "chat-message-delta") break;
    }
    bridge.kill_now();

    // The file is read directly, since no bridge is left to ask. It must parse as a whole and hold
    // the user's message alone, without the "Never " already streamed.
    std::ifstream in(conversation_file("conv-k"));
    auto stored = domain::conversation_from_file_text(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(stored) << stored.error().message;
    ASSERT_EQ(stored->messages.size(), 1u);
    EXPECT_EQ(stored->messages[0].content, "Keep me");
    EXPECT_FALSE(stored->last_response_id.has_value());
}

TEST_F(ChatBridgeTest, AnAnswerPastTheBoundFailsTheTurnAndKeepsTheUserMessage) {
    sign_in();
    // A delta of 17 MiB in one event-stream line, then a proper end.
    const std::string delta = ev::text_delta(1, "@");
    // The "@" marks where the long text goes: the event is cut there, and the text before and
    // after it frames the filler, so the result is still one valid JSON line.
    const auto at = delta.find('@');
    fakes::ScriptedAnswer oversized;
    oversized.content_type = "text/event-stream";
    // The filler is 64 KiB sent 17 * 16 = 272 times, which makes 17 MiB, just over the limit of 16
    // MiB. The last piece holds a proper completion with a short text, so the turn would succeed
    // if the bridge merely skipped the long line.
    oversized.pieces = {{"data: " + ev::created(0, "resp_big") + "\n\ndata: " + delta.substr(0, at)},
                        {std::string(64 * 1024, 'a'), 0ms, 17 * 16},
                        {delta.substr(at + 1) + "\n\n"},
                        {"data: " + ev::completed(2, answer("resp_big", "short")) + "\n\ndata: [DONE]\n\n"}};
    endpoint.stream_answer(oversized);
    const std::string error =
        "Stream error: the server sent too much: an event-stream line exceeds the limit of 16 MiB";
    auto failed = call("send_message", {{"message", "Tell me everything"}, {"conversationId", "conv-big"}});
    // There is no delta event: a line over the limit is refused before any of its text reaches the
    // interface.
    EXPECT_EQ(failed.names(),
              (std::vector<std::string>{"chat-message:user", "chat-message:placeholder", "chat-error:" + error}));
    EXPECT_EQ(failed.answer["error"], json({{"type", "Internal"}, {"data", {{"message", error}}}}));

    // The user's message stays, nothing of the answer is stored, and the conversation goes on.
    auto history = ok("get_conversation_history", {{"conversationId", "conv-big"}});
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["content"], "Tell me everything");
    endpoint.stream(text_answer("resp_ok", {"In short: no."}));
    ASSERT_TRUE(call("send_message", {{"message", "Briefly?"}, {"conversationId", "conv-big"}}).answer.contains("ok"));
    // "resp_big" was announced by the server but its answer was never stored, so the next turn
    // starts without a chain.
    EXPECT_FALSE(endpoint.response_bodies().back().contains("previous_response_id"));
    history = ok("get_conversation_history", {{"conversationId", "conv-big"}});
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[2]["content"], "In short: no.");
}

TEST_F(ChatBridgeTest, ConversationCommands) {
    // Signed out: listings are empty, writes refused, reads answer.
    EXPECT_EQ(ok("list_conversations"), ordered_json::array());
    EXPECT_EQ(call("create_new_conversation").answer["error"]["type"], "Unauthorized");
    EXPECT_EQ(call("rename_conversation", {{"conversationId", "nope"}, {"title", "T"}}).answer["error"]["type"],
              "Unauthorized");
    EXPECT_EQ(ok("get_conversation", {{"conversationId", "nope"}}), nullptr);
    EXPECT_EQ(ok("get_conversation_history", {{"conversationId", "nope"}}), ordered_json::array());
    sign_in();

    const std::string id = ok("create_new_conversation");
    auto summary = ok("get_conversation", {{"conversationId", id}});
    // An empty conversation has neither `title` nor `lastMessagePreview`: those keys are left out,
    // while `threadId` is present and null.
    EXPECT_EQ(keys_of(summary), (std::vector<std::string>{"id", "threadId", "messageCount", "hasThread", "createdAt",
                                                          "updatedAt", "hasStoredTitle", "assistantLocked", "locked"}));
    EXPECT_EQ(summary["threadId"], nullptr);
    EXPECT_EQ(ok("list_conversations").size(), 1u);
    EXPECT_EQ(ok("list_conversations_by_assistant", {{"assistantId", "other"}}), ordered_json::array());

    endpoint.stream(text_answer("resp_1", {"Sure."}));
    ASSERT_TRUE(call("send_message", {{"message", "Plan my weekend"}, {"conversationId", id}}).answer.contains("ok"));
    // The title comes from a plain answer, not a stream. The model put quotation marks around it,
    // and the bridge removes them.
    endpoint.answer_response(answer("resp_t", "\"Weekend plans\""));
    EXPECT_EQ(ok("generate_conversation_title", {{"conversationId", id}}), "Weekend plans");
    summary = ok("get_conversation", {{"conversationId", id}});
    EXPECT_EQ(summary["title"], "Weekend plans");
    EXPECT_EQ(summary["hasStoredTitle"], true);
    EXPECT_EQ(summary["lastMessagePreview"], "Sure.");

    // The user's own title replaces it, in the file as in every summary.
    auto renamed = ok("rename_conversation", {{"conversationId", id}, {"title", "  Weekend in the hills "}});
    EXPECT_EQ(renamed["title"], "Weekend in the hills");
    // Still the one question and its answer: neither making the title nor renaming adds a message.
    EXPECT_EQ(renamed["messageCount"], 2);
    EXPECT_EQ(ok("list_conversations")[0]["title"], "Weekend in the hills");
    {
        std::ifstream in(conversation_file(id));
        auto file = domain::conversation_from_file_text(std::string(std::istreambuf_iterator<char>(in), {}));
        ASSERT_TRUE(file) << file.error().message;
        EXPECT_EQ(file->title, "Weekend in the hills");
        // This flag records that the title is the user's own. The request below for a generated
        // title then gives the user's title back.
        EXPECT_TRUE(file->title_by_user);
        // The title request got "resp_t", but it stays out of the chat's chain, which still ends
        // at the last chat answer.
        EXPECT_EQ(file->last_response_id, "resp_1");
    }
    // Asked for a title now, the core answers the user's title and leaves the model alone.
    const auto model_requests = endpoint.response_requests().size();
    EXPECT_EQ(ok("generate_conversation_title", {{"conversationId", id}}), "Weekend in the hills");
    // No answer was scripted for a title this time, and the unchanged count shows that no request
    // was sent.
    EXPECT_EQ(endpoint.response_requests().size(), model_requests);
    EXPECT_EQ(ok("get_conversation", {{"conversationId", id}})["title"], "Weekend in the hills");
    EXPECT_EQ(call("rename_conversation", {{"conversationId", id}, {"title", " "}}).answer["error"]["type"],
              "Validation");

    // Clearing removes the messages and the chain but keeps the conversation and its title.
    EXPECT_EQ(ok("clear_conversation", {{"conversationId", id}}), nullptr);
    summary = ok("get_conversation", {{"conversationId", id}});
    EXPECT_EQ(summary["messageCount"], 0);
    EXPECT_FALSE(summary.contains("lastMessagePreview"));
    EXPECT_EQ(summary["title"], "Weekend in the hills");
    // The cleared conversation starts a new chain.
    endpoint.stream(text_answer("resp_2", {"Fresh."}));
    ASSERT_TRUE(call("send_message", {{"message", "Hello"}, {"conversationId", id}}).answer.contains("ok"));
    EXPECT_FALSE(endpoint.response_bodies().back().contains("previous_response_id"));

    // Clearing an unknown conversation is an error, whereas deleting one, as below, succeeds, so a
    // delete can be repeated.
    EXPECT_EQ(call("clear_conversation", {{"conversationId", "nope"}}).answer["error"],
              json({{"type", "Internal"}, {"data", {{"message", "Invalid state: Conversation nope not found"}}}}));
    EXPECT_EQ(ok("delete_conversation", {{"conversationId", id}}), nullptr);
    EXPECT_EQ(ok("delete_conversation", {{"conversationId", "never"}}), nullptr);
    EXPECT_EQ(ok("list_conversations"), ordered_json::array());
}

}  // namespace
}  // namespace lanternix::e2e
