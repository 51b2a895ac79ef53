// The support assistant's commands and its background turn against the fake model endpoint and
// the fake knowledge-base and feedback routes: the three ids answered before any model traffic,
// the events of a turn, the tool activity and the call cap, failures, and the compacted history.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <regex>

#include "application/services/token_counter_service.hpp"
#include "commands/support.hpp"
#include "common/utf8.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_model_endpoint.hpp"
#include "fakes/fake_support_service.hpp"
#include "fakes/test_env.hpp"
#include "fakes/token_texts.hpp"
#include "infrastructure/agents/support_tools.hpp"
#include "infrastructure/repositories/sqlite_support_repository.hpp"

namespace lanternix::commands {
namespace {

namespace ev = fakes::model_events;
using fakes::StreamScript;
using nlohmann::json;
using namespace std::chrono_literals;

// A client for scripted endpoints: it makes no retries, so one scripted failure answers one
// request, and its wait returns at once without sleeping. The minute-long limits keep a slow
// machine from ending a stream. Creation failures throw through value().
infrastructure::http::ResilientHttpClient support_commands_test_client() {
    infrastructure::http::ClientOptions options;
    options.retry_limit = 0;
    options.timeout = 60s;
    options.stream_idle_timeout = 60s;
    options.backoff_wait = [](std::chrono::milliseconds, std::stop_token) { return true; };
    return infrastructure::http::ResilientHttpClient::create(std::move(options), {}).value();
}

// Scripts a complete plain answer. For {"Hel", "lo"} the sequence is created 0, deltas 1 and 2,
// completed 3 with the joined text "Hello", then the end marker, which has no number.
StreamScript support_commands_text_answer(std::string_view id, const std::vector<std::string>& chunks) {
    std::vector<std::string> events{ev::created(0, id)};
    std::string all;
    std::uint32_t seq = 1;
    for (const auto& c : chunks) {
        events.push_back(ev::text_delta(seq++, c));
        all += c;
    }
    // The completion event repeats the whole text, so it must equal the joined deltas. It takes
    // the last sequence number, which is why seq is not advanced here.
    events.push_back(
        ev::completed(seq, ev::response(id, "completed", ev::Json::array({ev::message_item("msg_1", all)}))));
    events.emplace_back(ev::kDoneMarker);
    return StreamScript{.events = events, .chunk_size = 16};
}

// One tool call the model asks for. The arguments are raw text and need not be valid JSON, which a
// test uses to provoke a refusal.
struct Call {
    std::string call_id;
    std::string name;
    std::string arguments;
};

// A response that streams `text` and then asks for the calls.
StreamScript calls_answer(std::string_view id, std::string_view text, const std::vector<Call>& calls) {
    std::vector<std::string> events{ev::created(0, id)};
    std::uint32_t seq = 1;
    // Without text there is no delta at all, not an empty one, and the first call's events start
    // at sequence number 1.
    if (!text.empty()) events.push_back(ev::text_delta(seq++, text));
    ev::Json output = ev::Json::array();
    for (std::uint32_t i = 0; i < calls.size(); ++i) {
        // The item id is made from the call id, so "c1" belongs to item "fc_c1". The two stay
        // different on purpose of the check: an answer has to refer to a call by its call id.
        const auto item =
            ev::function_call_item("fc_" + calls[i].call_id, calls[i].call_id, calls[i].name, calls[i].arguments);
        // Each call takes three events and three sequence numbers. With a text and two calls the
        // numbers are 0 created, 1 text, 2 to 4 and 5 to 7 for the calls, and 8 completed.
        events.push_back(ev::item_added(seq++, i + 1, item));
        events.push_back(ev::arguments_done(seq++, i + 1, calls[i].arguments));
        events.push_back(ev::item_done(seq++, i + 1, item));
        // The completed response lists the same calls again, but not the streamed text, which is
        // known only from its delta.
        output.push_back(item);
    }
    events.push_back(ev::completed(seq, ev::response(id, "completed", output)));
    events.emplace_back(ev::kDoneMarker);
    return StreamScript{.events = events, .chunk_size = 64};
}

// Keeps the events in the order in which they are emitted. The lock covers emit and names; tests
// that touch events directly rely on the turn running on their own thread.
class RecordingSink final : public application::EventSink {
public:
    std::expected<void, std::string> emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex);
        // The payload is parsed on arrival, so an event that is not valid JSON throws at the place
        // that emitted it.
        events.emplace_back(std::string(event), nlohmann::json::parse(payload));
        return {};
    }
    // "name:detail" texts, each checked to carry the turn's id (all but the error).
    std::vector<std::string> names(const std::string& id) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [name, p] : events) {
            // The error event is the one kind not checked for the turn's id. For the others a
            // wrong id is reported, but the event is still listed.
            if (name != "support-error") {
                EXPECT_EQ(p["id"], id) << name;
            }
            if (name == "support-tool-activity") {
                out.push_back(name + ":" + p["tool"].get<std::string>() + ":" + p["status"].get<std::string>() + ":" +
                              p["label"].get<std::string>());
            } else {
                // An error keeps its text under "message", the delta and completion events under
                // "content". A text of another type throws in get.
                out.push_back(name + ":" + p[name == "support-error" ? "message" : "content"].get<std::string>());
            }
        }
        return out;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, json>> events;
};

// The commands' context on a store of its own; spawned turns wait in a queue until a test runs them.
class TestContext final : public SupportContext {
public:
    explicit TestContext(std::shared_ptr<domain::SupportRepository> store) : store_(std::move(store)) {}

    // Follows the signed_in switch, so a test can sign the user out between two calls without
    // rebuilding the context.
    CommandResult<std::string> require_auth() const override {
        if (!signed_in) return std::unexpected(CommandError::unauthorized("User not authenticated"));
        return std::string("user-1");
    }
    bool is_user_authenticated() const override { return signed_in; }
    std::shared_ptr<domain::SupportRepository> support_repository() const override { return store_; }
    infrastructure::http::ResilientHttpClient auth_http_client() const override { return client_; }
    std::shared_ptr<const application::ContextManagerService> context_manager() const override {
        return context_manager_;
    }
    std::shared_ptr<const infrastructure::agent::DefaultToolRegistry> support_tool_registry() const override {
        return registry_;
    }
    // Each call makes a new service on the same store, so whatever has to last between a command
    // and its turn must be in the store.
    application::SupportAssistantService create_support_assistant_service() const override {
        return application::SupportAssistantService(store_);
    }
    // Only queues the task. This gives a test a moment between the command's answer and the turn,
    // in which to check what is stored or to change it.
    void spawn(application::BackgroundTasks::Task task) const override { queued.push_back(std::move(task)); }
    std::shared_ptr<application::TurnRegistry> turns() const override { return turns_; }

    // Runs the oldest queued turn on this thread.
    void run_next() {
        // Taking the front of an empty queue is undefined, so this stops first. The assertion ends
        // only run_next, and the test goes on with a recorded failure.
        ASSERT_FALSE(queued.empty());
        // The task leaves the queue before it runs, so one that spawns another only adds to the
        // queue and is not found at the front again.
        auto task = std::move(queued.front());
        queued.pop_front();
        task({});
    }

    bool signed_in = true;
    // Mutable because spawn is const in the interface and still has to add to the queue.
    mutable std::deque<application::BackgroundTasks::Task> queued;

private:
    std::shared_ptr<domain::SupportRepository> store_;
    std::shared_ptr<application::TurnRegistry> turns_ = application::TurnRegistry::create();
    infrastructure::http::ResilientHttpClient client_ = support_commands_test_client();
    // Counts with the app's own token counter, so the window checks in the tests use the same
    // numbers as the turn itself. A counter that cannot be created throws here.
    std::shared_ptr<const application::ContextManagerService> context_manager_ =
        std::make_shared<application::ContextManagerService>(application::TokenCounterService::create().value());
    std::shared_ptr<const infrastructure::agent::DefaultToolRegistry> registry_ =
        infrastructure::agents::create_support_tool_registry(
            std::make_shared<infrastructure::http::SupportHttpClient>(support_commands_test_client()));
};

// Connects the commands, the fake server and a store in a temporary directory. A test usually
// scripts the endpoint, sends a message, looks at the stored state, runs the queued turn and then
// compares the events.
class SupportCommandsTest : public ::testing::Test {
protected:
    std::string new_session() {
        auto session = support_new_conversation(context);
        EXPECT_TRUE(session);
        // Returns an empty id after a failure, because EXPECT does not stop the test and reading a
        // failed result would be undefined.
        return session ? session->id : std::string();
    }
    // For messages that must be accepted. Tests of refusals call support_send_message themselves,
    // since a refusal is recorded as a failure here.
    SupportSendMessageResponse send(const std::string& session, const std::string& message) {
        auto answer = support_send_message(context, app, session, message);
        EXPECT_TRUE(answer) << (answer ? "" : answer.error().display());
        return answer ? *answer : SupportSendMessageResponse{};
    }
    // Throws when the command is refused, so a test that signs out has to sign in again before it
    // reads the history.
    std::vector<application::dto::SupportMessageDto> history(const std::string& session) {
        return support_get_history(context, session).value();
    }

    // The order of these members matters: the server comes before the fakes and variables that use
    // it, the directory before the store opened in it, and both variables before the context that
    // builds the clients. Destruction runs the other way round.
    fakes::TempDir dir;
    fakes::FakeBackend server;
    fakes::FakeModelEndpoint endpoint{server};
    fakes::FakeSupportService support{server};
    fakes::ScopedEnv vexa{"VEXA_API_BASE", server.base_url()};
    fakes::ScopedEnv openai{"OPENAI_API_BASE", server.base_url()};
    std::shared_ptr<domain::SupportRepository> store =
        infrastructure::repositories::SqliteSupportRepository::with_user_dir(dir.path()).value();
    TestContext context{store};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    // The handle shares the sink, so events that a turn emits through it end up in the list the
    // tests read.
    lib::AppHandle app{sink};
};

// Follows one message from the answered ids to the stored answer, then a second one to see how the
// history is sent. The interface can match events to a message only if the announced id is also
// the one streamed and stored.
TEST_F(SupportCommandsTest, SendAnswersItsIdsBeforeAnyModelTrafficThenStreamsAndStoresUnderTheAnnouncedId) {
    const std::string session = new_session();
    endpoint.stream(support_commands_text_answer("resp_1", {"Hel", "lo"}));
    // Trimmed, this is one two-byte letter and 60 others: 61 characters in 62 bytes. The two-byte
    // letter at the start makes counting bytes and counting characters give different results.
    const std::string message = "  \xC3\xA4" + std::string(60, 'x') + "  ";
    const auto ids = send(session, message);

    // Matches a random UUID in lower case: the third group starts with the version digit 4, the
    // fourth with 8, 9, a or b.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(ids.user_message_id, uuid));
    EXPECT_TRUE(std::regex_match(ids.assistant_message_id, uuid));
    EXPECT_NE(ids.user_message_id, ids.assistant_message_id);
    EXPECT_EQ(ids.session_id, session);
    // Comparing the whole text shows that the answer has these three keys and no others.
    EXPECT_EQ(json(ids).dump(), json({{"assistantMessageId", ids.assistant_message_id},
                                      {"sessionId", session},
                                      {"userMessageId", ids.user_message_id}})
                                    .dump());
    // Nothing reached the model yet; the user message and the title are stored, as the model will
    // be asked the question: trimmed.
    EXPECT_TRUE(endpoint.response_requests().empty());
    EXPECT_TRUE(sink->events.empty());
    // Exactly one turn waits and has not run, so everything checked before run_next is the work of
    // the command itself.
    ASSERT_EQ(context.queued.size(), 1u);
    auto stored = history(session);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].content, "\xC3\xA4" + std::string(60, 'x'));
    EXPECT_EQ(stored[0].id, ids.user_message_id);
    // The title is cut after 50 characters, the letter and 49 others, which is 51 bytes. A cut
    // after 50 bytes would leave only 48 of them.
    EXPECT_EQ(support_list_conversations(context).value()[0].title, "\xC3\xA4" + std::string(49, 'x'));

    context.run_next();
    // The completion event carries the joined text and not only the last piece. names also checks
    // that each of these events has the announced assistant id.
    EXPECT_EQ(sink->names(ids.assistant_message_id),
              (std::vector<std::string>{"support-message-delta:Hel", "support-message-delta:lo",
                                        "support-message-complete:Hello"}));
    stored = history(session);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].id, ids.assistant_message_id);
    EXPECT_EQ(stored[1].content, "Hello");
    EXPECT_EQ(stored[1].role, application::dto::SupportMessageRoleDto::Assistant);

    const auto bodies = endpoint.response_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["model"], "gpt-4o");
    EXPECT_EQ(bodies[0]["instructions"], std::string(application::kSupportPrompt));
    // The question was stored before the turn ran, yet it must appear once: the turn may not send
    // it both from the history and as the new message.
    EXPECT_EQ(bodies[0]["input"], json::array({{{"role", "user"}, {"content", "\xC3\xA4" + std::string(60, 'x')}}}));
    EXPECT_EQ(bodies[0]["tools"].size(), 4u);
    EXPECT_FALSE(bodies[0].contains("previous_response_id"));

    // The second message re-sends the whole history and leaves the title alone.
    endpoint.stream(support_commands_text_answer("resp_2", {"Again"}));
    send(session, "Second");
    context.run_next();
    // The three items are the first question, its answer "Hello" and the new question.
    EXPECT_EQ(endpoint.response_bodies()[1]["input"].size(), 3u);
    // A new turn does not refer to the previous response, so the history has to go along in full.
    // Only the continuations inside one turn are linked by response id.
    EXPECT_FALSE(endpoint.response_bodies()[1].contains("previous_response_id"));
    EXPECT_EQ(support_list_conversations(context).value()[0].title, "\xC3\xA4" + std::string(49, 'x'));
}

// Seven calls are scripted over three responses. The first five are carried out, the sixth is
// refused by the cap, and the seventh is ignored because the third response ends the turn.
TEST_F(SupportCommandsTest, ToolActivityTheCallCapAndTheLastContinuation) {
    const std::string session = new_session();
    // Makes the feedback tool fail. The test client does not retry, so this one scripted answer is
    // enough.
    server.script("GET", std::string(fakes::FakeSupportService::kFeedbackPath),
                  fakes::ScriptedAnswer::json(500, "down"));
    // The second call names a tool that does not exist. It still counts, as do the failing calls
    // in the next response: c1 to c5 use up the five and c6 is refused.
    endpoint.stream(calls_answer("resp_1", "Let me look. ",
                                 {{"c1", "kb_search", R"({"query":"dark mode"})"}, {"c2", "nope", "{}"}}));
    endpoint.stream(calls_answer("resp_2", "",
                                 {{"c3", "article_retrieval", R"({"article_id":"missing"})"},
                                  {"c4", "feedback_history", "{}"},
                                  {"c5", "kb_search", "not json"},
                                  {"c6", "kb_search", R"({"query":"x"})"}}));
    // Told that no more tools run, the model asks again: the turn ends with this answer's text.
    endpoint.stream(calls_answer("resp_3", "Partial.", {{"c7", "kb_search", R"({"query":"y"})"}}));
    // Must stay unused. It is scripted so that a turn going one step too far would show a fourth
    // request and the text "never".
    endpoint.stream(support_commands_text_answer("resp_4", {"never"}));

    const auto ids = send(session, "How do I turn on dark mode?");
    context.run_next();
    // A tool that fails gives executing, error and complete, so complete means only that the call
    // is over. The unknown tool gets no error event, and the capped call c6 no event at all. The
    // completion holds the last response's text without the earlier "Let me look. ".
    EXPECT_EQ(sink->names(ids.assistant_message_id),
              (std::vector<std::string>{
                  "support-message-delta:Let me look. ",
                  "support-tool-activity:kb_search:executing:Searching knowledge base...",
                  "support-tool-activity:kb_search:complete:Searching knowledge base...",
                  "support-tool-activity:nope:executing:Processing...",
                  "support-tool-activity:nope:complete:Processing...",
                  "support-tool-activity:article_retrieval:executing:Reading article...",
                  "support-tool-activity:article_retrieval:complete:Reading article...",
                  "support-tool-activity:feedback_history:executing:Checking feedback status...",
                  "support-tool-activity:feedback_history:error:Checking feedback status...",
                  "support-tool-activity:feedback_history:complete:Checking feedback status...",
                  "support-tool-activity:kb_search:executing:Searching knowledge base...",
                  "support-tool-activity:kb_search:error:Searching knowledge base...",
                  "support-tool-activity:kb_search:complete:Searching knowledge base...",
                  "support-message-delta:Partial.",
                  "support-message-complete:Partial.",
              }));
    const auto bodies = endpoint.response_bodies();
    ASSERT_EQ(bodies.size(), 3u);
    // Reads the output at position i in the input of one request. The outputs stand in the order
    // of the calls, so position 0 of the second request answers c1.
    const auto output_of = [&](std::size_t body, std::size_t i) {
        return bodies[body]["input"][i]["output"].get<std::string>();
    };
    EXPECT_EQ(bodies[1]["previous_response_id"], "resp_1");
    // Only the start is compared, as the rest of the result holds the article found.
    EXPECT_TRUE(output_of(1, 0).starts_with(R"({"message":"Found 1 article(s) matching the query.")"));
    EXPECT_EQ(output_of(1, 1), R"({"error":"Tool 'nope' not found"})");
    EXPECT_EQ(bodies[2]["previous_response_id"], "resp_2");
    // An article that is not there is a normal result with found set to false, so the model can
    // tell the user. It is not a tool error, and the activity above shows none.
    EXPECT_EQ(output_of(2, 0),
              R"({"content":null,"found":false,"message":"Article not found or not published.","title":null})");
    EXPECT_EQ(output_of(2, 1),
              R"({"error":"Execution failed: Failed to list feedback: HTTP error 500: Internal Server Error"})");
    // Arguments that are not JSON are reported as a missing field, not as a parse error, so the
    // model learns what it has to supply.
    EXPECT_EQ(output_of(2, 2), R"({"error":"Invalid arguments: missing field `query`"})");
    // The refused call still gets an output. All four calls of the response are answered in this
    // request, each in its place.
    EXPECT_EQ(output_of(2, 3), R"({"error":"Max tool calls exceeded"})");
    // What is stored equals the completion event, so the text streamed before the tools ran is not
    // part of the saved answer.
    EXPECT_EQ(history(session).back().content, "Partial.");
    EXPECT_EQ(history(session).back().id, ids.assistant_message_id);
}

// Whatever goes wrong in a turn, the interface gets an error as the last event and no completion,
// and the announced assistant id must not turn up in the history.
TEST_F(SupportCommandsTest, FailuresSendOneErrorAndStoreNoAnswer) {
    struct Case {
        std::string name;
        std::string message;
        // Runs after the message is sent and before the turn, so it can script the stream or
        // remove the session while the turn is waiting.
        std::function<void(const std::string& session)> arrange;
        std::string error_starts;
    };
    const std::vector<Case> cases{
        {"failing stream", "Hi",
         [&](const std::string&) {
             endpoint.stream(StreamScript{.events = {ev::created(0, "r"), ev::failed(1, "server_error", "boom")}});
         },
         "Support stream error: "},
        // An answer that ends before its completion event was interrupted.
        {"no completion", "Hi",
         [&](const std::string&) { endpoint.stream(StreamScript{.events = {ev::text_delta(0, "x")}}); },
         "Support stream error: the server closed the connection: the stream ended before the answer was complete"},
        // The answer streams but cannot be kept: the interface must not take it as saved.
        {"failed save", "Hi",
         [&](const std::string& session) {
             endpoint.stream(support_commands_text_answer("resp_s", {"Lost"}));
             // Deleting the session now lets the text stream normally and makes only the save at
             // the end fail.
             ASSERT_TRUE(store->delete_session(session));
         },
         "Failed to persist assistant message: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one sink, so the events of the last case must go before the next one is
        // judged.
        sink->events.clear();
        const std::string session = new_session();
        const auto ids = send(session, c.message);
        c.arrange(session);
        context.run_next();
        const auto names = sink->names(ids.assistant_message_id);
        ASSERT_FALSE(names.empty());
        EXPECT_TRUE(names.back().starts_with("support-error:" + c.error_starts)) << names.back();
        // Everything before the error must be a delta, which rules out a completion or a second
        // error. Writing i + 1 < size avoids subtracting from an unsigned size.
        for (std::size_t i = 0; i + 1 < names.size(); ++i) {
            EXPECT_TRUE(names[i].starts_with("support-message-delta:")) << names[i];
        }
        for (const auto& m : history(session)) EXPECT_NE(m.id, ids.assistant_message_id);
    }
}

// A refused message must leave no trace: no queued turn, no stored message, no new session and no
// title.
TEST_F(SupportCommandsTest, RefusalsBeforeAnythingIsStored) {
    const std::string session = new_session();
    // A well-formed id that names no session: told as not found, and nothing is written.
    const std::string unknown_id = "0b7c3f5e-9a4d-4c1e-8f2a-6d5e4b3a2c1d";
    // Called directly because the helper send treats a refusal as a failure.
    auto unknown = support_send_message(context, app, unknown_id, "Hi");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_json(),
              (json{{"type", "NotFound"},
                    {"data", {{"message", "Support session not found"}, {"item", "support_session"}}}}));
    EXPECT_TRUE(context.queued.empty());
    EXPECT_TRUE(history(unknown_id).empty());
    // Only the session made at the top may exist, so an unknown id does not create a conversation
    // on the way.
    ASSERT_EQ(support_list_conversations(context).value().size(), 1u);
    EXPECT_TRUE(history(session).empty());

    // A question that would reach the model as nothing is refused as such, not stored and then
    // failed with "Input array cannot be empty".
    auto blank = support_send_message(context, app, session, " \n ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(
        blank.error().to_json(),
        (json{{"type", "Validation"},
              {"data", {{"message", "Invalid input for message: Message cannot be empty"}, {"field", "message"}}}}));
    EXPECT_TRUE(context.queued.empty());
    EXPECT_TRUE(history(session).empty());
    // A message also sets the title of a new conversation, so a title here would show that the
    // blank text got further than the check.
    EXPECT_EQ(support_list_conversations(context).value()[0].title, std::nullopt);

    context.signed_in = false;
    // The four commands return different types. Mapping each success to an int gives them one
    // common type, so they fit in one list, and leaves the error untouched.
    for (auto result : {support_send_message(context, app, session, "Hi").transform([](auto&&) { return 0; }),
                        support_new_conversation(context).transform([](auto&&) { return 0; }),
                        support_list_conversations(context).transform([](auto&&) { return 0; }),
                        support_get_history(context, session).transform([](auto&&) { return 0; })}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display(), CommandError::unauthorized("User not authenticated").display());
    }
    // Needed before the next line, because the history command is refused while signed out and
    // value() would throw.
    context.signed_in = true;
    EXPECT_TRUE(history(session).empty());
}

// Counts one token per byte, with a small window, so that budgets are easy to reach.
class ByteCounter final : public domain::TokenCounter {
public:
    std::uint32_t estimate_tokens(std::string_view text, std::string_view) const override {
        return static_cast<std::uint32_t>(text.size());
    }
    // Charges 3 for the request and 3 for each message besides its bytes. One message "Now?" comes
    // to 3 + 4 + 3 = 10.
    std::uint32_t estimate_messages_tokens(std::span<const domain::ChatMessage> messages,
                                           std::string_view model) const override {
        std::uint32_t total = 3;
        for (const auto& m : messages) total += estimate_tokens(m.content, model) + 3;
        return total;
    }
    // A limit of 10,000 with nothing kept for output makes the budgets in these tests plain sums
    // of bytes.
    std::uint32_t get_context_limit(std::string_view) const override { return 10'000; }
    std::uint32_t get_max_output(std::string_view) const override { return 0; }
};

TEST(SupportContextTest, CompactionKeepsTheNewestThatFitTheFourNewestWhileTheWindowHoldsThem) {
    const application::ContextManagerService manager(std::make_shared<ByteCounter>());
    const auto message = [](int i, domain::MessageRole role, std::string content) {
        return domain::SupportMessage::create("m" + std::to_string(i), "s", role, content);
    };
    struct Case {
        std::size_t size;
        // The number of items expected in the request, the question included, so 3 means two
        // earlier messages.
        std::size_t kept;
    };
    // About 7,200 tokens remain after the support prompt: small messages all fit; of large ones the
    // four newest would take 9,028, so only what fits goes, the question last.
    for (const Case& c : {Case{100, 9}, Case{3'000, 3}}) {
        // These three must not be sent or counted: a system message, a blank one, and a user
        // message one byte over the length bound.
        std::vector<domain::SupportMessage> history{message(0, domain::MessageRole::System, "rules"),
                                                    message(1, domain::MessageRole::User, "   "),
                                                    message(2, domain::MessageRole::User, std::string(100'001, 'z'))};
        for (int i = 0; i < 8; ++i) {
            // The space in front and the newline behind are there to be trimmed. The digit tells
            // the messages apart, so the check below can see which ones were kept.
            history.push_back(message(10 + i, i % 2 ? domain::MessageRole::Assistant : domain::MessageRole::User,
                                      " " + std::to_string(i) + std::string(c.size, 'w') + "\n"));
        }
        const auto prepared = application::prepare_support_context(manager, history, "  Now?\n");
        ASSERT_TRUE(prepared) << prepared.error().display();
        // Eight usable messages and the question. The number given stays 9 in both cases, even
        // when only 3 items fit, so it tells how much was cut.
        EXPECT_EQ(prepared->given, 9u);
        EXPECT_EQ(prepared->question, "Now?");
        // At size 3,000 a message costs 3,001 + 3 = 3,004. Two of them and the question's 7 make
        // 6,015, which fits in about 7,200; a third would make 9,019.
        ASSERT_EQ(prepared->input_items.size(), c.kept) << c.size;
        for (std::size_t k = 0; k + 1 < c.kept; ++k) {
            // Finds the original message for position k, counted from the newest. With 3 kept,
            // positions 0 and 1 are messages 6 and 7; with 9 kept, i equals k.
            const std::size_t i = 9 - c.kept + k;
            EXPECT_EQ(prepared->input_items[k], json({{"role", i % 2 ? "assistant" : "user"},
                                                      {"content", std::to_string(i) + std::string(c.size, 'w')}}));
        }
        EXPECT_EQ(prepared->input_items.back(), json({{"role", "user"}, {"content", "Now?"}}));
    }
}

// An answer longer than a chat message may be (the model decides its length; it is stored whole)
// goes to the model cut to that bound on a character's edge, with a note of what is left out, in its
// place between the questions: never dropped, so that the model never sees two questions in a row.
TEST(SupportContextTest, AnAnswerPastAMessagesBoundGoesCutWithANote) {
    // Uses the app's own counter and window here, so the answer is cut by the length of a message
    // and not by a small test budget.
    const auto manager = application::ContextManagerService::shared_default();
    std::string long_answer;
    while (long_answer.size() < 150'000) long_answer += "Ünïcode answer line. ";
    const std::vector<domain::SupportMessage> history{
        domain::SupportMessage::create("m1", "s", domain::MessageRole::User, "Tell me everything"),
        domain::SupportMessage::create("m2", "s", domain::MessageRole::Assistant, long_answer)};
    const auto prepared = application::prepare_support_context(*manager, history, "And in short?");
    ASSERT_TRUE(prepared) << prepared.error().display();
    ASSERT_EQ(prepared->input_items.size(), 3u);
    EXPECT_EQ(prepared->input_items[0]["content"], "Tell me everything");
    EXPECT_EQ(prepared->input_items[1]["role"], "assistant");
    const std::string sent = prepared->input_items[1]["content"];
    // The size in the note is that of the trimmed answer. The line has 23 bytes and is repeated
    // 6,522 times to pass 150,000, which gives 150,006, and 150,005 without the last space.
    const std::string note = "\n\n[The rest of this answer is left out here: it holds " +
                             std::to_string(common::utf8::trim(long_answer).size()) + " bytes in all.]";
    EXPECT_LE(sent.size(), domain::kMaxMessageContentBytes);
    // A lower bound as well, since a very short piece would also pass the check above. It allows
    // for the length of the note and for one character of up to four bytes at the cut.
    EXPECT_GT(sent.size(), domain::kMaxMessageContentBytes - note.size() - 4);
    ASSERT_TRUE(sent.ends_with(note)) << sent.substr(sent.size() - 200);
    const std::string start = sent.substr(0, sent.size() - note.size());
    // The piece must be the unchanged beginning of the answer, and the next check shows that no
    // character was split.
    EXPECT_TRUE(long_answer.starts_with(start));
    EXPECT_TRUE(common::utf8::is_valid(start));
    EXPECT_EQ(prepared->input_items[2]["content"], "And in short?");
}

// The question is sent whole or refused: never left out of a context that goes on without it. With
// 10,000 tokens and no answer kept, a request may hold 9,900: the prompt, 3, and the question and 3.
TEST(SupportContextTest, AQuestionThatCannotBeSentWholeIsRefused) {
    const application::ContextManagerService manager(std::make_shared<ByteCounter>());
    const std::vector<domain::SupportMessage> earlier{
        domain::SupportMessage::create("m1", "s", domain::MessageRole::User, "Hello"),
        domain::SupportMessage::create("m2", "s", domain::MessageRole::Assistant, "Hi")};
    // At one token per byte this question fills the request exactly: the prompt, 3 for the
    // request, 3 for the message and the text make 9,900.
    const std::size_t largest = 9'900 - application::kSupportPrompt.size() - 6;
    // One byte more than the largest question gives the 9901 in this text. The 10000 and the 0
    // come from ByteCounter.
    const std::string too_large =
        "Invalid input for 'message': it does not fit the model's context: the request would take 9901 tokens, and "
        "gpt-4o takes 10000 in all, 0 of them kept for its answer. Please send a shorter message.";
    struct Case {
        std::vector<domain::SupportMessage> history;
        std::string question;
        std::size_t sent;   // input items, the question last
        std::string error;  // or the refusal
    };
    // With the largest question the two earlier messages give way and it goes alone. The spaces
    // around the one that is too large do not change the count of 9901, so trimming comes first.
    // Past 100,000 the length is refused before the window is considered.
    const Case cases[] = {
        {{}, std::string(1'000, 'q'), 1, ""},
        {earlier, std::string(1'000, 'q'), 3, ""},
        {earlier, std::string(largest, 'q'), 1, ""},
        {{}, std::string(largest + 1, 'q'), 0, too_large},
        {earlier, " " + std::string(largest + 1, 'q') + " ", 0, too_large},
        {{}, std::string(100'001, 'q'), 0, "Invalid length for 'message': expected at most 100000, got 100001"},
        {earlier, std::string(200'000, 'q'), 0, "Invalid length for 'message': expected at most 100000, got 200000"},
        {earlier, " \n\t", 0, "Invalid input for 'message': Message cannot be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.history.size()) + " earlier, " + std::to_string(c.question.size()) + " bytes");
        const auto prepared = application::prepare_support_context(manager, c.history, c.question);
        // An expected error text marks a refusal. The loop moves on here, because a refused result
        // has no items to look at.
        if (!c.error.empty()) {
            ASSERT_FALSE(prepared);
            EXPECT_EQ(prepared.error().display(), c.error);
            continue;
        }
        ASSERT_TRUE(prepared) << prepared.error().display();
        ASSERT_EQ(prepared->input_items.size(), c.sent);
        EXPECT_EQ(prepared->input_items.back(), json({{"role", "user"}, {"content", c.question}}));
    }
}

// Turns of 99,999 bytes against the 128,000 tokens of the support model: every request fits what
// the model takes, by the app's own count of what the endpoint received, with the question last
// and whole (and stored as it was sent); the history is cut from its oldest turns past the rule
// of the 4 newest.
TEST_F(SupportCommandsTest, EveryRequestFitsTheModelsWindowWithTheQuestionLastAndWhole) {
    // One byte under the 100,000 allowed for a message, so no turn is cut or refused for its own
    // length and only the window decides.
    constexpr std::size_t kTurn = 99'999;
    // Dense text costs one token per byte, so a single turn takes most of the window. Light text
    // is cheap enough for three such turns and a question to fit together.
    const std::string dense = fakes::dense_text(kTurn);
    const std::string light = fakes::light_text(kTurn);
    struct Case {
        const char* name;
        std::vector<std::string> earlier;  // oldest first: the user's, an answer, the user's, ...
        std::string question;
        std::size_t sent;  // input items, the question last
    };
    // The history is taken from the newest turn backwards. Two dense turns would need 199,998
    // tokens, so only one goes with a short question and none with a dense one. In the last case
    // the walk stops at the dense turn, and the light one before it stays out too, so the history
    // has no gap.
    const Case cases[] = {
        {"light turns go whole", {light, light, light}, "  And now?\n", 4},
        {"dense turns past the four newest", {dense, dense, dense, dense, dense}, "And now?", 2},
        {"a dense question alone", {dense, dense, dense}, dense, 1},
        {"a dense turn ends the walk", {light, dense, light, light}, "And now?", 3},
    };
    const auto& counter = *context.context_manager();
    const application::RequestWindow window = counter.request_window(application::kSupportModel);
    // The expected counts below hold for this window only. If the model's limit changes, this
    // stops the test before they fail in a confusing way.
    ASSERT_EQ(window.window, 128'000u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string session = new_session();
        for (std::size_t i = 0; i < c.earlier.size(); ++i) {
            const auto role = i % 2 ? domain::MessageRole::Assistant : domain::MessageRole::User;
            // Written straight to the store, so no answers need to be scripted for the earlier
            // turns. The session is part of the id because all cases share one store.
            ASSERT_TRUE(store->add_message(
                domain::SupportMessage::create("e" + std::to_string(i) + "-" + session, session, role, c.earlier[i])));
        }
        endpoint.stream(support_commands_text_answer("resp", {"Yes"}));
        const auto ids = send(session, c.question);
        context.run_next();

        // The endpoint is shared by the cases, so the last body is the one of this case.
        const json body = endpoint.response_bodies().back();
        const json& input = body["input"];
        ASSERT_EQ(input.size(), c.sent);
        const std::string asked(common::utf8::trim(c.question));
        EXPECT_EQ(input.back(), json({{"role", "user"}, {"content", asked}}));
        for (std::size_t k = 0; k + 1 < c.sent; ++k) {
            // The sent turns are the newest ones in their old order. With 4 earlier turns and 3
            // items sent, k runs over 0 and 1 and the turns are 4 - 2 + k, so 2 and 3.
            EXPECT_EQ(input[k]["content"], c.earlier[c.earlier.size() - (c.sent - 1) + k]) << k;
        }
        // Counts what really arrived: the instructions, the tool definitions as JSON and 3 for the
        // request, then 3 more with each item. Leaving out the tools would make a request look
        // smaller than it is.
        std::uint64_t tokens = counter.count_tokens(body["instructions"].get<std::string>(), "gpt-4o") +
                               counter.count_tokens(body["tools"].dump(), "gpt-4o") + 3;
        for (const auto& item : input) tokens += counter.count_tokens(item["content"].get<std::string>(), "gpt-4o") + 3;
        // Compared with the room for a request, not with the full window of 128,000.
        EXPECT_LE(tokens, window.room);
        // What is stored is what was asked.
        const auto stored = history(session);
        // The subtraction below needs at least two entries. The last is the new answer, and the
        // one before it the question under its announced id.
        ASSERT_GE(stored.size(), 2u);
        EXPECT_EQ(stored[stored.size() - 2].id, ids.user_message_id);
        EXPECT_EQ(stored[stored.size() - 2].content, asked);
    }
    // Dense text costs a token a byte, as the cases above take it.
    EXPECT_EQ(counter.count_tokens(dense, "gpt-4o"), kTurn);
}

}  // namespace
}  // namespace lanternix::commands
