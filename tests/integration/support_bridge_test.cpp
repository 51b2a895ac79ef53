// The support assistant end to end: `lanternix-bridge` as a process on a temporary home, signed in
// through the fake account service, its model requests answered by the fake model endpoint and
// its knowledge-base requests by the fake support routes. `support_send_message` answers its ids
// at once and the answer arrives afterwards as "support-*" events.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_account_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_model_endpoint.hpp"
#include "fakes/fake_support_service.hpp"
#include "fakes/test_env.hpp"
#include "integration/bridge_process.hpp"

namespace lanternix::e2e {
namespace {

namespace ev = fakes::model_events;
using fakes::StreamScript;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Keeps the keys in the order they were parsed, as `ordered_json` does, so comparing the result
// with a list checks both which fields an answer has and their order.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// Each test gets its own home, fakes and bridge. `call` and `until_event` read the same output
// lines and share `events`, so a line consumed by one is not seen by the other unless it was kept
// there.
class SupportBridgeTest : public ::testing::Test {
protected:
    // Both API bases point at the one fake backend, so account, support and model requests all
    // arrive there.
    SupportBridgeTest()
        : bridge(LANTERNIX_BRIDGE_PATH, {"--ephemeral-secrets"},
                 {{"HOME", home.path().string()},
                  {"XDG_DATA_HOME", (home.path() / "xdg").string()},
                  {"VEXA_API_BASE", backend.base_url()},
                  {"OPENAI_API_BASE", backend.base_url()},
                  {"LANTERNIX_TRAFFIC_LOG", "0"}},
                 home.path() / "bridge.log") {}

    // Reads lines until the answer to the call; events on the way are kept in `events`.
    ordered_json call(const std::string& cmd, ordered_json args = ordered_json::object()) {
        // Ids start at 1 and are not reused within a test, which lets the loop below tell this
        // call's answer from any other line.
        const int id = ++next_id_;
        bridge.send_line(ordered_json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        for (;;) {
            // The 60 seconds apply to each line, not to the whole call, so a steady flow of events
            // extends the wait.
            auto line = bridge.read_line(60s);
            if (!line) {
                // The null value returned after this has no "ok", so the caller's own check fails
                // too instead of reading a half-built answer.
                ADD_FAILURE() << "no answer to " << cmd << "; log: " << log_text().substr(0, 4000);
                return {};
            }
            auto value = ordered_json::parse(*line);
            if (value.contains("event")) {
                // An event may overtake the answer to the call; keeping it here lets `until_event`
                // still find it.
                events.push_back(std::move(value));
            } else if (value["id"] == id) {
                // An answer with another id is dropped by the loop, so calls have to be made one
                // after another.
                return value;
            }
        }
    }
    // Unwraps the "ok" value. A failed call gives null, the same as a command whose result is
    // null; the expectation recorded here is what tells them apart.
    ordered_json ok(const std::string& cmd, ordered_json args = ordered_json::object()) {
        auto answer = call(cmd, std::move(args));
        EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump().substr(0, 400);
        return answer.contains("ok") ? answer["ok"] : ordered_json();
    }
    // Reads events until one named `name` has arrived.
    void until_event(const std::string& name) {
        // The event may already have been read by `call`, and waiting for a second one would run
        // into the timeout. It also means that an event left from an earlier turn ends the wait at
        // once, so a test clears `events` before it sends another message.
        for (const auto& e : events) {
            if (e["event"] == name) return;
        }
        for (;;) {
            auto line = bridge.read_line(60s);
            if (!line) {
                ADD_FAILURE() << "no event " << name << "; log: " << log_text().substr(0, 4000);
                return;
            }
            auto value = ordered_json::parse(*line);
            // Answers read here are thrown away, so no call may be outstanding while waiting for
            // an event.
            if (!value.contains("event")) continue;
            events.push_back(value);
            if (value["event"] == name) return;
        }
    }
    // Flattens each event to its name and the payload fields that matter, so that one comparison
    // covers order, number and content: a tool event for `kb_search` with status `executing`
    // becomes "support-tool-activity:kb_search:executing".
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            const auto& p = e["payload"];
            std::string text = e["event"].get<std::string>();
            const auto add = [&text](const ordered_json& value) {
                text.push_back(':');
                text.append(value.get<std::string>());
            };
            // `add` changes the very text these conditions compare. Once a suffix is on, no later
            // name matches, so an event takes the suffixes of one branch only.
            if (text == "support-tool-activity") {
                add(p["tool"]);
                add(p["status"]);
            }
            if (text == "support-message-delta" || text == "support-message-complete") add(p["content"]);
            if (text == "support-error") add(p["message"]);
            out.push_back(std::move(text));
        }
        return out;
    }
    // Gives an empty string if the log cannot be opened, so a failure message can still be built.
    std::string log_text() const {
        std::ifstream in(home.path() / "bridge.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The order of these members matters: the bridge's arguments use the home path and the
    // backend's URL, so both must be built before it. Destruction runs in reverse, and the bridge
    // goes before the fakes it talks to and the directory it logs to.
    fakes::TempDir home;
    fakes::FakeBackend backend;
    fakes::FakeAccountService accounts{backend};
    fakes::FakeModelEndpoint endpoint{backend};
    fakes::FakeSupportService support{backend};
    BridgeProcess bridge;
    std::vector<ordered_json> events;
    int next_id_ = 0;
};

TEST_F(SupportBridgeTest, SendMessageAnswersAtOnceAndItsEventsFollow) {
    // Before anyone has signed in, a support command is refused.
    EXPECT_EQ(call("support_new_conversation")["error"]["type"], "Unauthorized");
    ASSERT_TRUE(call("register", {{"email", "ann@example.com"}, {"password", "secret-1"}}).contains("ok"));
    ASSERT_EQ(ok("switch_user_context", {{"userId", accounts.account("ann@example.com")->id}}), nullptr);

    const auto session = ok("support_new_conversation");
    EXPECT_EQ(keys_of(session), (std::vector<std::string>{"id", "title", "createdAt", "updatedAt", "messageCount"}));
    // The key is present with a null value until the first message gives the session its title,
    // which the end of this test checks.
    EXPECT_EQ(session["title"], nullptr);
    const std::string session_id = session["id"];

    // The first scripted answer asks for a tool instead of giving text, so the bridge has to run
    // the search and ask the model a second time; the second script then holds the final answer.
    const auto search_call = ev::function_call_item("fc_1", "call_1", "kb_search", R"({"query":"dark mode"})");
    endpoint.stream(
        StreamScript{.events = {ev::created(0, "resp_1"), ev::item_added(1, 0, search_call),
                                ev::arguments_done(2, 0, R"({"query":"dark mode"})"), ev::item_done(3, 0, search_call),
                                ev::completed(4, ev::response("resp_1", "completed", ev::Json::array({search_call}))),
                                std::string(ev::kDoneMarker)}});
    endpoint.stream(StreamScript{
        .events = {ev::created(0, "resp_2"), ev::text_delta(1, "Open "), ev::text_delta(2, "Settings."),
                   ev::completed(3, ev::response("resp_2", "completed",
                                                 ev::Json::array({ev::message_item("msg_1", "Open Settings.")}))),
                   std::string(ev::kDoneMarker)}});

    const auto ids = ok("support_send_message", {{"sessionId", session_id}, {"message", "How do I get dark mode?"}});
    EXPECT_EQ(keys_of(ids), (std::vector<std::string>{"userMessageId", "assistantMessageId", "sessionId"}));
    EXPECT_EQ(ids["sessionId"], session_id);
    until_event("support-message-complete");
    // Compares the complete list, so an extra, missing or reordered event fails as well.
    EXPECT_EQ(names(),
              (std::vector<std::string>{"support-tool-activity:kb_search:executing",
                                        "support-tool-activity:kb_search:complete", "support-message-delta:Open ",
                                        "support-message-delta:Settings.", "support-message-complete:Open Settings."}));
    // The tool events carry the assistant message's id too, not just the deltas and the
    // completion.
    for (const auto& e : events) EXPECT_EQ(e["payload"]["id"], ids["assistantMessageId"]);
    EXPECT_EQ(events[0]["payload"]["label"], "Searching knowledge base...");

    const auto searches = backend.requests("GET", fakes::FakeSupportService::kSearchPath);
    ASSERT_EQ(searches.size(), 1u);
    // The model's arguments held only the query: the space is encoded as %20, and the limit of 5
    // is added by the bridge.
    EXPECT_EQ(searches[0].target, "/api/v1/knowledge-base/search?q=dark%20mode&limit=5");
    const auto bodies = endpoint.response_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    // The second request hands the tool's output back to the model. Only its beginning is
    // compared, as the article data follows.
    EXPECT_TRUE(std::string(bodies[1]["input"][0]["output"])
                    .starts_with(R"({"message":"Found 1 article(s) matching the query.")"));

    const auto history = ok("support_get_history", {{"sessionId", session_id}});
    // Just the question and the final answer are stored; the tool call does not show up as a
    // message.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["id"], ids["userMessageId"]);
    EXPECT_EQ(history[1]["id"], ids["assistantMessageId"]);
    EXPECT_EQ(history[1]["content"], "Open Settings.");
    const auto listed = ok("support_list_conversations");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["title"], "How do I get dark mode?");
}

// A question is asked whole or not at all: up to the chat message's bound it reaches the model as
// the last input, whole, in a fresh session and after an exchange alike, and is answered; past it
// it is refused with the Validation error of "message" and nothing is stored or asked. (A question
// of 200,000 bytes was stored and "answered" without the model seeing it.)
TEST_F(SupportBridgeTest, AQuestionIsAskedWholeOrRefusedWithNothingStored) {
    ASSERT_TRUE(call("register", {{"email", "ann@example.com"}, {"password", "secret-1"}}).contains("ok"));
    ASSERT_EQ(ok("switch_user_context", {{"userId", accounts.account("ann@example.com")->id}}), nullptr);
    // Scripts one complete model answer with the given response id and text.
    auto answered = [&](const std::string& id, const std::string& text) {
        endpoint.stream(StreamScript{
            .events = {
                ev::created(0, id), ev::text_delta(1, text),
                ev::completed(2, ev::response(id, "completed", ev::Json::array({ev::message_item("m_" + id, text)}))),
                std::string(ev::kDoneMarker)}});
    };
    struct Case {
        std::size_t bytes;
        bool earlier;
        bool taken;
    };
    // Both sides of the limit, which is inclusive: 100,000 bytes pass and 100,001 do not, each in
    // a fresh session and after an exchange.
    const Case cases[] = {{100'000, false, true}, {100'000, true, true},   {100'001, false, false},
                          {100'001, true, false}, {200'000, false, false}, {200'000, true, false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.earlier ? " bytes after an exchange" : " bytes in a fresh session"));
        const std::string session_id = ok("support_new_conversation")["id"];
        if (c.earlier) {
            answered("resp_e" + std::to_string(n), "Hello.");
            // Without this, the completion kept from the previous case would end the wait below
            // before this answer had arrived.
            events.clear();
            ok("support_send_message", {{"sessionId", session_id}, {"message", "Hi"}});
            until_event("support-message-complete");
        }
        const auto before = ok("support_get_history", {{"sessionId", session_id}});
        // The endpoint's record spans all cases, so requests are counted from here.
        const std::size_t asked = endpoint.response_bodies().size();
        // "q" and a one-digit number take two bytes and the filler the rest: 2 + 99,998 = 100,000.
        // The length is exact only while `n` stays below 10; the six cases keep it there.
        const std::string question = "q" + std::to_string(++n) + std::string(c.bytes - 2, 'q');
        events.clear();
        // A refused question gets no script, since it must not cause a model request.
        if (c.taken) answered("resp_" + std::to_string(n), "Answered.");
        const auto sent = call("support_send_message", {{"sessionId", session_id}, {"message", question}});
        if (!c.taken) {
            // Parsed again as plain `json`, whose objects are sorted by key, so the order of the
            // error's fields does not affect the comparison.
            EXPECT_EQ(nlohmann::json::parse(sent["error"].dump()),
                      (nlohmann::json{{"type", "Validation"},
                                      {"data",
                                       {{"message", "Invalid length for message: expected at most 100000, got " +
                                                        std::to_string(c.bytes)},
                                        {"field", "message"}}}}));
            EXPECT_EQ(ok("support_get_history", {{"sessionId", session_id}}), before);
            EXPECT_EQ(endpoint.response_bodies().size(), asked);
            continue;
        }
        ASSERT_TRUE(sent.contains("ok")) << sent.dump().substr(0, 400);
        until_event("support-message-complete");
        EXPECT_EQ(names().back(), "support-message-complete:Answered.");
        const auto bodies = endpoint.response_bodies();
        ASSERT_EQ(bodies.size(), asked + 1);
        const auto& input = bodies.back()["input"];
        ASSERT_TRUE(input.is_array() && !input.empty());
        EXPECT_EQ(input.back()["role"], "user");
        // Compared inside EXPECT_TRUE so that a failure does not print two strings of 100,000
        // bytes.
        EXPECT_TRUE(input.back()["content"] == question) << "the question was not sent whole";
        // After an exchange the input is "Hi", "Hello." and the question, hence 3; in a fresh
        // session it is the question alone.
        EXPECT_EQ(input.size(), c.earlier ? 3u : 1u);
        const auto history = ok("support_get_history", {{"sessionId", session_id}});
        ASSERT_EQ(history.size(), before.size() + 2);
        // The new question follows what was stored before: index 0 in a fresh session, 2 after an
        // exchange.
        EXPECT_TRUE(history[before.size()]["content"] == question);
    }
}

}  // namespace
}  // namespace lanternix::e2e
