// The quality wizard's commands on real stores in a temporary home against the fake model
// endpoint: a turn's events and what it stores, chaining, the tool loop's answers (unknown tool,
// bad arguments, time-out) and its round cap, failures, suggestion states and the stale rule, and
// the reads and deletes while nobody is signed in.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "commands/wizard.hpp"
#include "fakes/fake_model_endpoint.hpp"
#include "fakes/test_env.hpp"
#include "fakes/token_texts.hpp"
#include "infrastructure/ai/openai_client.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "infrastructure/repositories/sqlite_settings_repository.hpp"
#include "infrastructure/routing/heuristic_router.hpp"
#include "infrastructure/storage/temp_home.hpp"

namespace lanternix::commands {
namespace {

namespace ev = fakes::model_events;
namespace repos = infrastructure::repositories;
using fakes::StreamScript;
using nlohmann::json;
using namespace std::chrono_literals;

// Builds the HTTP client that the wizard service and the quality service share in kind but not in
// instance: each call returns a new one. With no retries, one scripted failure reaches the command
// as one failure and cannot use up the script queued for a later request. The 60-second limits lie
// far above the one second that SlowTool declares, so a time-out seen in a test comes from the
// tool loop and not from the transport.
infrastructure::http::ResilientHttpClient wizard_commands_test_client() {
    infrastructure::http::ClientOptions options;
    options.retry_limit = 0;
    options.timeout = 60s;
    options.stream_idle_timeout = 60s;
    // Returning true at once replaces a real pause, so no test would sleep through a back-off.
    options.backoff_wait = [](std::chrono::milliseconds, std::stop_token) { return true; };
    return infrastructure::http::ResilientHttpClient::create(std::move(options), {}).value();
}

// Scripts a complete streamed answer. Sequence numbers run on without a gap: for {"Hel", "lo"} the
// created event is 0, the deltas are 1 and 2, and the completion is 3 and carries the joined text
// "Hello".
StreamScript wizard_commands_text_answer(std::string_view id, const std::vector<std::string>& chunks) {
    std::vector<std::string> events{ev::created(0, id)};
    std::string all;
    std::uint32_t seq = 1;
    for (const auto& c : chunks) {
        events.push_back(ev::text_delta(seq++, c));
        all += c;
    }
    // The completion repeats the whole text built up in the loop, so the deltas and the final
    // message agree. The response id given here is the one the tests later expect in
    // last_response_id.
    events.push_back(
        ev::completed(seq, ev::response(id, "completed", ev::Json::array({ev::message_item("msg_1", all)}))));
    events.emplace_back(ev::kDoneMarker);
    return StreamScript{.events = events, .chunk_size = 16};
}

// A response that asks for one tool call.
StreamScript tool_call(std::string_view id, std::string_view call_id, std::string_view name, std::string_view args) {
    // The same item, with its arguments already filled in, goes into the added, done and completed
    // events, so the three cannot disagree. The item id gets an "fc_" prefix to keep it distinct
    // from the call id; the tests expect the tool's output to be sent back under the call id.
    const auto call = ev::function_call_item("fc_" + std::string(call_id), std::string(call_id), std::string(name),
                                             std::string(args));
    return StreamScript{.events = {ev::created(0, id), ev::item_added(1, 0, call), ev::arguments_done(2, 0, args),
                                   ev::item_done(3, 0, call),
                                   ev::completed(4, ev::response(id, "completed", ev::Json::array({call}))),
                                   std::string(ev::kDoneMarker)}};
}

// Answers with its arguments; counts its runs.
class EchoTool final : public domain::Tool {
public:
    // Atomic, so the count stays right whichever thread the tool loop runs the tool on.
    std::atomic<int> runs{0};
    std::string name() const override { return "echo"; }
    std::string description() const override { return "Echoes its arguments."; }
    std::vector<std::string> categories() const override { return {}; }
    nlohmann::json parameters_schema() const override {
        return {{"type", "object"}, {"properties", json::object()}, {"additionalProperties", false}};
    }
    // Returning the arguments unchanged makes visible what the loop really passed in: text that is
    // not JSON shows up in the next request as the output "{}".
    ToolResult<nlohmann::json> execute(const nlohmann::json& arguments, std::stop_token) override {
        ++runs;
        return arguments;
    }
};

// Declares one second and waits for its stop.
class SlowTool final : public domain::Tool {
public:
    std::string name() const override { return "slow"; }
    std::string description() const override { return "Never finishes in time."; }
    std::vector<std::string> categories() const override { return {}; }
    nlohmann::json parameters_schema() const override {
        return {{"type", "object"}, {"properties", json::object()}, {"additionalProperties", false}};
    }
    // This is the limit the tool loop is expected to enforce. It also sets how long the test that
    // calls this tool takes, so keep it small.
    std::uint64_t timeout_secs() const override { return 1; }
    // Blocks until a stop is requested. The predicate is false for good and nobody notifies the
    // condition variable, so the stop token is what ends the wait; if the caller never requested a
    // stop, this would hang. The empty object returned afterwards must not reach the model, since
    // the test expects a time-out error in its place.
    ToolResult<nlohmann::json> execute(const nlohmann::json&, std::stop_token stop) override {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
        return json::object();
    }
};

// The heuristic router, keeping every context it is asked about.
class RecordingRouter final : public domain::ModelRouter {
public:
    // Stores the context before delegating, so the recording never changes the decision. The
    // interface makes this method const, which is why the mutex and the list are mutable.
    domain::RoutingDecision route(const domain::RoutingContext& context) const override {
        std::lock_guard lock(mutex_);
        seen_.push_back(context);
        return inner_.route(context);
    }
    // Not recorded: seen() counts routing decisions, and the routing test relies on finding one
    // more of them after each turn.
    domain::ComplexitySignals analyze_complexity(const domain::RoutingContext& context) const override {
        return inner_.analyze_complexity(context);
    }
    // Returns a copy taken under the lock, so the caller can keep reading it while later turns add
    // to the list.
    std::vector<domain::RoutingContext> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    infrastructure::routing::HeuristicModelRouter inner_;
    mutable std::mutex mutex_;
    mutable std::vector<domain::RoutingContext> seen_;
};

// Collects what the commands emit, in order of arrival. Emitting and names() take the lock; the
// tests touch the list directly once the command under test has returned.
struct WizardCommandsSink final : application::EventSink {
    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    // Parsing into ordered_json keeps the keys in the order they were sent, which the key-order
    // checks need; plain json would sort them. A payload that is not valid JSON throws here
    // instead of being stored. Success is always reported, so failures to deliver are not covered
    // by this sink.
    std::expected<void, std::string> emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex);
        // The payload's text as the interface receives it.
        events.emplace_back(std::string(event), nlohmann::ordered_json::parse(payload));
        return {};
    }
    std::vector<std::string> names() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [name, payload] : events) out.push_back(name);
        return out;
    }
};

// Lists the keys in their stored order, so a comparison fails on a reordered payload as well as on
// a missing or extra field.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// The context handed to the commands. The stores, tools, turn registry and router are shared
// pointers, so every service created from it works on the same state, and a test can look at a
// store directly after a command. The members are public so that a test can swap one or sign the
// user out.
class WizardCommandsContext final : public WizardContext {
public:
    // Both this and is_user_authenticated() follow the signed_in flag, so one assignment switches
    // the whole context between the two states.
    CommandResult<std::string> require_auth() const override {
        if (signed_in) return std::string("user-1");
        return std::unexpected(CommandError::unauthorized("User not authenticated"));
    }
    bool is_user_authenticated() const override { return signed_in; }
    // Makes a new service with its own HTTP client on each call and copies the shared pointers at
    // that moment. A member replaced afterwards, such as the router, affects services created
    // later but not one already made.
    application::WizardService create_wizard_service() const override {
        return application::WizardService(application::WizardServiceParts{
            .wizard = wizard,
            .settings = settings,
            .assistants = assistants,
            .http_client = wizard_commands_test_client(),
            .tools = tools,
            .quality = quality,
            .router = router,
            .stream_options = std::nullopt,
            .turns = turns,
            .context_manager = nullptr,
        });
    }

    bool signed_in = true;
    std::shared_ptr<repos::SqliteWizardRepository> wizard;
    std::shared_ptr<repos::SqliteSettingsRepository> settings;
    std::shared_ptr<repos::SqliteAssistantRepository> assistants;
    std::shared_ptr<infrastructure::agent::DefaultToolRegistry> tools;
    std::shared_ptr<const application::QualityService> quality;
    // The real heuristic by default, so model names in the requests come from actual routing. The
    // routing test replaces it with a recording wrapper before its first turn.
    std::shared_ptr<const domain::ModelRouter> router =
        std::make_shared<infrastructure::routing::HeuristicModelRouter>();
    // Held by the context and not created per service, so that services made for separate commands
    // see the same turns.
    std::shared_ptr<application::TurnRegistry> turns = application::TurnRegistry::create();
};

class WizardCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stores are opened here, after the members are constructed, so the temporary home is
        // already in place. A failed creation makes value() throw, which fails the test before its
        // body runs.
        context.wizard = repos::SqliteWizardRepository::create().value();
        context.settings = repos::SqliteSettingsRepository::create().value();
        context.assistants = repos::SqliteAssistantRepository::create().value();
        context.tools = std::make_shared<infrastructure::agent::DefaultToolRegistry>();
        // The fixture keeps its own pointer to this tool so that tests can read its run count.
        // Together with the slow tool it makes the two entries expected in a first request's tool
        // list.
        context.tools->register_tool(echo);
        context.tools->register_tool(std::make_shared<SlowTool>());
        context.quality = std::make_shared<application::QualityService>(
            std::make_shared<infrastructure::ai::OpenAIClientAdapter>(wizard_commands_test_client()));
    }

    // Runs one whole turn through the public command. The same assistant_context is used for each
    // call, so tests can rebuild the expected input text from it.
    CommandResult<application::dto::AnalyzeAssistantResponse> turn(const std::string& message,
                                                                   const std::string& assistant = "asst-1") {
        return analyze_assistant(context, app, assistant, assistant_context, message);
    }

    // The first value() unwraps the store's result and the second the optional session. Use it
    // where a session must exist: a missing one throws. The sign-out test, which expects no
    // session, asks the store directly instead.
    domain::WizardSession stored(const std::string& assistant = "asst-1") {
        return context.wizard->get_session(assistant).value().value();
    }

    // Declaration order matters from here on. The home comes first, so it outlives the stores held
    // by the context, which are destroyed before it. The endpoint must precede env, whose
    // initialiser calls base_url(), and it is still running when the variable's scope ends.
    testing::TempHome home;
    fakes::FakeModelEndpoint endpoint;
    fakes::ScopedEnv env{"OPENAI_API_BASE", endpoint.base_url()};
    std::shared_ptr<EchoTool> echo = std::make_shared<EchoTool>();
    WizardCommandsContext context;
    std::shared_ptr<WizardCommandsSink> sink = std::make_shared<WizardCommandsSink>();
    lib::AppHandle app{sink};
    application::dto::AssistantContext assistant_context{.name = "Atlas",
                                                         .description = std::nullopt,
                                                         .system_prompt = std::string("Be brief."),
                                                         .model = std::nullopt,
                                                         .temperature = std::nullopt,
                                                         .max_tokens = std::nullopt,
                                                         .has_prompt = false,
                                                         .has_flow = false};
};

TEST_F(WizardCommandsTest, TurnSendsItsEventsStoresTwiceAndChainsTheNextTurn) {
    endpoint.stream(wizard_commands_text_answer("resp_1", {"Hel", "lo"}));
    auto first = turn("  Make it friendlier  ");
    ASSERT_TRUE(first) << first.error().display();

    // Two whole messages come first, the user's and an empty placeholder for the answer. The two
    // scripted pieces then lead to three delta events, and the completion closes the turn.
    EXPECT_EQ(sink->names(),
              (std::vector<std::string>{"wizard-message", "wizard-message", "wizard-message-delta",
                                        "wizard-message-delta", "wizard-message-delta", "wizard-message-complete"}));
    const auto& user = sink->events[0].second;
    EXPECT_EQ(keys_of(user),
              (std::vector<std::string>{"id", "role", "content", "timestamp", "streaming", "assistantId"}));
    EXPECT_EQ(user["role"], "user");
    // The message is passed on with its outer spaces. The checks on the model's input further down
    // expect the same, so trimming it anywhere on the way would fail.
    EXPECT_EQ(user["content"], "  Make it friendlier  ");
    EXPECT_EQ(user["streaming"], false);
    EXPECT_TRUE(user["timestamp"].is_number_integer());
    const auto& placeholder = sink->events[1].second;
    // These keys are in alphabetical order while the user message's are not. Both orders are part
    // of what is checked, so building either payload with another JSON type can break this test.
    EXPECT_EQ(keys_of(placeholder),
              (std::vector<std::string>{"assistantId", "content", "id", "role", "streaming", "timestamp"}));
    EXPECT_EQ(placeholder["streaming"], true);
    EXPECT_EQ(placeholder["content"], "");
    // The placeholder's id ties the rest together: the deltas, the completion and the stored
    // answer must carry it, which lets a receiver fill in the message it already shows.
    const std::string answer_id = placeholder["id"];
    // The third delta carries the full text and not another piece, so a delta's content is not
    // always something to append.
    const std::vector<std::string> contents{"Hel", "lo", "Hello"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& delta = sink->events[2 + i].second;
        EXPECT_EQ(keys_of(delta), (std::vector<std::string>{"assistantId", "content", "id"}));
        EXPECT_EQ(delta["id"], answer_id);
        EXPECT_EQ(delta["content"], contents[i]);
        EXPECT_EQ(delta["assistantId"], "asst-1");
    }
    EXPECT_EQ(sink->events[5].second.dump(),
              nlohmann::ordered_json({{"assistantId", "asst-1"}, {"content", "Hello"}, {"id", answer_id}}).dump());

    EXPECT_EQ(first->session_id, "asst-1");
    auto session = stored();
    ASSERT_EQ(session.messages.size(), 2u);
    EXPECT_EQ(session.messages[0].id, first->user_message_id);
    // The id announced in the event, the id returned by the command and the id in the store have
    // to be one and the same.
    EXPECT_EQ(session.messages[0].id, user["id"]);
    EXPECT_EQ(session.messages[1].id, answer_id);
    EXPECT_EQ(session.messages[1].content, "Hello");
    EXPECT_EQ(session.last_response_id, "resp_1");

    // The first request: no previous id, the routed model, the tools, no history.
    auto bodies = endpoint.response_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_FALSE(bodies[0].contains("previous_response_id"));
    // Rebuilds the context the service should have routed with. On a first turn the message is
    // empty, because routing looks at the earlier conversation and there is none yet; the new
    // question is not part of it.
    domain::RoutingContext routing{.session_id = "asst-1",
                                   .research = std::nullopt,
                                   .message = std::string(),
                                   .turn_count = std::nullopt,
                                   .step_type = domain::WizardStepType::InitialClarification};
    EXPECT_EQ(bodies[0]["model"], std::string(context.router->route(routing).model()));
    EXPECT_EQ(bodies[0]["tools"].size(), 2u);
    const std::string first_input = bodies[0]["input"][0]["content"];
    EXPECT_EQ(first_input.find("## Previous Conversation:"), std::string::npos);
    EXPECT_TRUE(first_input.ends_with("## User Request:\n\n  Make it friendlier  "));

    // The second turn carries the history in two ways at once: as the previous response id and as
    // text in the input. The earlier exchange stands above the rule, and the new question appears
    // below it under its own heading.
    endpoint.stream(wizard_commands_text_answer("resp_2", {"Again"}));
    ASSERT_TRUE(turn("More"));
    bodies = endpoint.response_bodies();
    EXPECT_EQ(bodies[1]["previous_response_id"], "resp_1");
    const std::string second_input = bodies[1]["input"][0]["content"];
    EXPECT_NE(second_input.find("## Previous Conversation:\n\n**User**:   Make it friendlier  \n\n**Pipkin**: Hello\n\n"
                                "---\n\n## User Request:\n\nMore"),
              std::string::npos);
    // Two messages per completed turn, so four after two turns.
    EXPECT_EQ(stored().messages.size(), 4u);
    EXPECT_EQ(stored().last_response_id, "resp_2");
}

TEST_F(WizardCommandsTest, RoutingTakesTheConversationSoFarAsTheUserInput) {
    // The typed pointer is kept because the context stores the router as a const ModelRouter,
    // through which seen() cannot be reached.
    auto router = std::make_shared<RecordingRouter>();
    context.router = router;
    // Over 500 bytes, with domain and regulatory words: as research text it would weigh heavily.
    std::string domain_heavy;
    // One copy of the text is 168 bytes, so four make 672, above the 500 that the assertion below
    // guards.
    for (int i = 0; i < 4; ++i) {
        domain_heavy +=
            "Our firm handles legal, medical and financial cases under regulation, compliance, hipaa, "
            "gdpr, fda, protocol, specification, standard, certification and license rules. ";
    }
    ASSERT_GT(domain_heavy.size(), 500u);

    struct Case {
        std::string message;
        std::string answer;
        std::string routed_input;  // what the router gets as the user input
        domain::WizardStepType step;
        std::uint8_t signals_score;
        std::string model;
    };
    // The rows are successive turns of one session, so their order matters. The first routes with
    // empty input although its question is long and full of weighty words; the second routes with
    // that exchange written as "user: ..." and "assistant: ..." lines and leaves out its own
    // question, "Next". The step moves on too, yet the score stays at 4 and the model the same, so
    // the heavy text did not raise either.
    const std::vector<Case> cases = {
        {domain_heavy, "Noted.", "", domain::WizardStepType::InitialClarification, 4, "gpt-4o-mini"},
        {"Next", "Fine.", "user: " + domain_heavy + "\nassistant: Noted.", domain::WizardStepType::ParameterSuggestion,
         4, "gpt-4o-mini"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        endpoint.stream(wizard_commands_text_answer("resp_" + std::to_string(i), {c.answer}));
        ASSERT_TRUE(turn(c.message));
        const auto seen = router->seen();
        // Exactly one routing decision per turn, which also makes back() below the decision of
        // this turn.
        ASSERT_EQ(seen.size(), i + 1);
        const domain::RoutingContext& routed = seen.back();
        EXPECT_EQ(routed.session_id, "asst-1");
        EXPECT_EQ(routed.research, std::nullopt);
        EXPECT_EQ(routed.message, c.routed_input);
        EXPECT_EQ(routed.turn_count, std::nullopt);
        EXPECT_EQ(routed.step_type, c.step);
        // The score is computed again from the recorded context by a fresh router, since the
        // recording wrapper keeps the contexts and not the decisions.
        EXPECT_EQ(infrastructure::routing::HeuristicModelRouter().route(routed).complexity_score, c.signals_score);
        EXPECT_EQ(endpoint.response_bodies().at(i)["model"], c.model);
    }
}

TEST_F(WizardCommandsTest, ToolCallsAreAnsweredAsSpecifiedAndTheAnswerContinues) {
    // Four responses are queued for a single turn and used in order: each of the first three asks
    // for a tool, and the last one ends the loop with text.
    endpoint.stream(tool_call("resp_a", "call_1", "missing_tool", "{}"));
    endpoint.stream(tool_call("resp_b", "call_2", "echo", "{oops"));
    endpoint.stream(tool_call("resp_c", "call_3", "slow", "{}"));
    endpoint.stream(wizard_commands_text_answer("resp_d", {"Done"}));
    auto result = turn("Research it");
    ASSERT_TRUE(result) << result.error().display();

    const auto bodies = endpoint.response_bodies();
    ASSERT_EQ(bodies.size(), 4u);
    struct Expect {
        std::string previous;
        std::string call_id;
        std::string output;
    };
    // Row i is checked against request i + 1, because request 0 is the question itself. Each
    // continuation must name the response that asked for the tool and the matching call id. A
    // missing tool and a time-out are reported to the model as the call's output, so the turn goes
    // on instead of failing.
    const std::vector<Expect> expected = {
        {"resp_a", "call_1", R"({"error":"Tool 'missing_tool' not found"})"},
        {"resp_b", "call_2", "{}"},  // arguments that are not JSON run as an empty object
        {"resp_c", "call_3", R"({"error":"Tool 'slow' timed out"})"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bodies[i + 1]["previous_response_id"], expected[i].previous);
        EXPECT_EQ(bodies[i + 1]["input"][0]["call_id"], expected[i].call_id);
        EXPECT_EQ(bodies[i + 1]["input"][0]["output"], expected[i].output);
        // Continuations offer no tools, yet the loop still has to handle a response that asks for
        // one, as the second and third scripts do.
        EXPECT_FALSE(bodies[i + 1].contains("tools"));
    }
    // One run, from the second round: a call with unreadable arguments still executes the tool.
    EXPECT_EQ(echo->runs, 1);
    EXPECT_EQ(stored().messages.back().content, "Done");
    // The chain moves to the response that gave the final text, not to one of those that asked for
    // tools.
    EXPECT_EQ(stored().last_response_id, "resp_d");
}

TEST_F(WizardCommandsTest, FourthRoundOfToolsIsAnsweredWithAnErrorAndTheNextTurnChainsToThatAnswer) {
    // Four rounds of calls against a cap of three. The first three run the tool; the fourth gets
    // an error as its output. With the opening question that makes 1 + 4 = 5 requests.
    for (int i = 1; i <= 4; ++i) {
        endpoint.stream(tool_call("resp_" + std::to_string(i), "call_" + std::to_string(i), "echo", "{}"));
    }
    endpoint.stream(wizard_commands_text_answer("resp_5", {"Answer without more tools"}));
    auto result = turn("Go deep");
    ASSERT_TRUE(result) << result.error().display();

    auto bodies = endpoint.response_bodies();
    ASSERT_EQ(bodies.size(), 5u);
    EXPECT_EQ(echo->runs, 3);
    // The fourth round's call is answered, not left waiting, in a continuation without tools.
    EXPECT_EQ(bodies[4]["previous_response_id"], "resp_4");
    EXPECT_EQ(bodies[4]["input"][0]["call_id"], "call_4");
    EXPECT_EQ(bodies[4]["input"][0]["output"], R"({"error":"Max tool iterations reached"})");
    EXPECT_FALSE(bodies[4].contains("tools"));
    EXPECT_EQ(stored().last_response_id, "resp_5");
    EXPECT_EQ(stored().messages.back().content, "Answer without more tools");
    EXPECT_EQ(sink->events.back().first, "wizard-message-complete");

    // The next turn has to continue from resp_5, the answer given after the cap, and not from
    // resp_4, whose call was still open when it arrived.
    endpoint.stream(wizard_commands_text_answer("resp_6", {"Fine"}));
    ASSERT_TRUE(turn("And now?"));
    EXPECT_EQ(endpoint.response_bodies().at(5)["previous_response_id"], "resp_5");
    EXPECT_EQ(stored().last_response_id, "resp_6");
}

TEST_F(WizardCommandsTest, FailuresReportAsSpecifiedAndKeepTheEarlierChain) {
    // A successful turn first, so there is a chain and two stored messages that the failures below
    // could damage.
    endpoint.stream(wizard_commands_text_answer("resp_1", {"First"}));
    ASSERT_TRUE(turn("One"));

    // In each row, script is what the endpoint will stream, or empty when validation should refuse
    // the message before a request is made. stored_messages is the total after the row, not the
    // number added.
    struct Case {
        std::string name;
        std::optional<StreamScript> script;
        std::string message;
        std::string error_json;
        std::vector<std::string> events;
        std::size_t stored_messages;
    };
    // The rows share one session, so the totals build up from the 2 messages of the first turn. A
    // failed stream keeps the user's message but not the partial answer, giving 3 and then 4; a
    // refused message is not stored, so the total stays at 4. Moving or adding a row means working
    // these numbers out again.
    const std::vector<Case> cases = {
        {"stream failure",
         StreamScript{.events = {ev::created(0, "resp_x"), ev::text_delta(1, "Par"),
                                 ev::failed(2, "server_error", "model down")}},
         "Two",
         R"({"data":{"message":"Stream error: server_error: model down"},"type":"Internal"})",
         {"wizard-message", "wizard-message", "wizard-message-delta", "wizard-error"},
         3},
        // An answer that ends before its completion event was interrupted.
        {"no completion",
         StreamScript{.events = {ev::text_delta(0, "Hi"), std::string(ev::kDoneMarker)}},
         "Three",
         R"({"data":{"message":"Stream error: the server closed the connection: the stream ended before the answer was complete"},"type":"Internal"})",
         {"wizard-message", "wizard-message", "wizard-message-delta", "wizard-error"},
         4},
        {"blank message",
         std::nullopt,
         " \n\t ",
         R"({"data":{"field":"message","message":"Invalid input for message: Message cannot be empty"},"type":"Validation"})",
         {"wizard-error"},
         4},
        {"message too long",
         std::nullopt,
         std::string(50'001, 'x'),
         R"({"data":{"field":"message","message":"Invalid length for message: expected at most 50000, got 50001"},"type":"Validation"})",
         {"wizard-error"},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per row so that names() shows this turn's events alone.
        sink->events.clear();
        if (c.script) endpoint.stream(*c.script);
        auto result = turn(c.message);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_json().dump(), c.error_json);
        EXPECT_EQ(sink->names(), c.events);
        const auto session = stored();
        EXPECT_EQ(session.messages.size(), c.stored_messages);
        // The failed response "resp_x" must not replace the earlier id, or the next turn would
        // chain to an answer that never completed.
        EXPECT_EQ(session.last_response_id, "resp_1");
    }
    // The list still holds the last row's events, since it is cleared at the start of a row and
    // not at the end. The event's wording differs from the error returned for the same failure, so
    // both texts are pinned separately.
    EXPECT_EQ(
        sink->events[0].second.dump(),
        R"({"message":"Failed to analyze assistant: Domain error: Invalid length for 'message': expected at most 50000, got 50001"})");

    // A message of exactly 50,000 bytes is taken.
    endpoint.stream(wizard_commands_text_answer("resp_2", {"Ok"}));
    ASSERT_TRUE(turn(std::string(50'000, 'y')));
    EXPECT_EQ(stored().last_response_id, "resp_2");
}

// A session of three exchanges stored directly, the answers one second apart.
domain::WizardSession three_answers(const std::string& assistant) {
    auto session = domain::WizardSession::create(assistant);
    // Starting a minute back keeps these messages older than anything a later turn adds. Question
    // i lies at 2i seconds and its answer at 2i + 1, so the answers a0, a1 and a2 fall at 1, 3 and
    // 5 seconds and a2 is clearly the newest.
    const auto base = common::now() - std::chrono::minutes(1);
    const char* questions[] = {"q0", "q1", "q2"};
    const char* answer_ids[] = {"a0", "a1", "a2"};
    for (int i = 0; i < 3; ++i) {
        auto user = domain::WizardMessage::create(domain::RefinementRole::User, questions[i]).value();
        user.timestamp = base + std::chrono::seconds(2 * i);
        auto answer =
            domain::WizardMessage::with_id(answer_ids[i], domain::RefinementRole::Assistant, "answer").value();
        answer.timestamp = base + std::chrono::seconds(2 * i + 1);
        session.add_message(user);
        session.add_message(answer);
    }
    return session;
}

// Gives each state as "type=state" and sorts the list, so that the checks do not depend on the
// order in which the store returns rows. An error from the command makes value() throw.
std::vector<std::string> states_of(WizardContext& context, const std::string& message_id) {
    std::vector<std::string> out;
    const auto states = get_wizard_suggestion_states(context, message_id);
    for (const auto& s : states.value()) {
        out.push_back(s.suggestion_type + "=" + s.state);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(WizardCommandsTest, StaleRuleSkipsOlderAnswersAndStatesSurviveTheTurnsSaves) {
    ASSERT_TRUE(context.wizard->save_session(three_answers("asst-1")));
    ASSERT_TRUE(mark_wizard_suggestion_applied(context, "a0", "parameters"));

    auto service = context.create_wizard_service();
    // Two older answers with three kinds of suggestion each make 6; "parameters" of a0 is already
    // applied, so 5 are marked. The newest answer, a2, is left alone. The second call finds
    // nothing more to mark, so repeating the rule is harmless.
    EXPECT_EQ(service.mark_stale_suggestions_as_skipped("asst-1").value(), 5u);
    EXPECT_EQ(service.mark_stale_suggestions_as_skipped("asst-1").value(), 0u);
    EXPECT_EQ(states_of(context, "a0"),
              (std::vector<std::string>{"metadata=skipped", "parameters=applied", "system-prompt=skipped"}));
    EXPECT_EQ(states_of(context, "a1"),
              (std::vector<std::string>{"metadata=skipped", "parameters=skipped", "system-prompt=skipped"}));
    EXPECT_TRUE(states_of(context, "a2").empty());

    // The newest answer's suggestion applied; a turn saves the session twice and adds a newer answer.
    ASSERT_TRUE(mark_wizard_suggestion_applied(context, "a2", "system-prompt"));
    endpoint.stream(wizard_commands_text_answer("resp_1", {"Newer"}));
    ASSERT_TRUE(turn("Next"));
    auto history = get_wizard_history(context, "asst-1");
    ASSERT_TRUE(history);
    // Six stored messages plus the new question and its answer.
    ASSERT_EQ(history->size(), 8u);
    EXPECT_EQ(history->back().content, "Newer");
    EXPECT_EQ(history->back().assistant_id, "asst-1");
    EXPECT_FALSE(history->back().streaming);
    EXPECT_EQ(states_of(context, "a0"),
              (std::vector<std::string>{"metadata=skipped", "parameters=applied", "system-prompt=skipped"}));
    EXPECT_EQ(states_of(context, "a2"),
              (std::vector<std::string>{"metadata=skipped", "parameters=skipped", "system-prompt=applied"}));
    EXPECT_TRUE(states_of(context, history->back().id).empty());

    // A skipped suggestion can still be applied; unknown kinds are refused before anything is stored.
    ASSERT_TRUE(mark_wizard_suggestion_applied(context, "a1", "metadata"));
    EXPECT_EQ(states_of(context, "a1"),
              (std::vector<std::string>{"metadata=applied", "parameters=skipped", "system-prompt=skipped"}));
    // Kinds are matched exactly: an underscore for the hyphen, a capital letter and an empty text
    // are each refused, and the message repeats the text as given.
    for (const std::string kind : {"system_prompt", "Parameters", ""}) {
        auto refused = mark_wizard_suggestion_applied(context, "a1", kind);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_json().dump(),
                  json({{"data", {{"field", "suggestion_type"}, {"message", "Invalid suggestion type: " + kind}}},
                        {"type", "Validation"}})
                      .dump());
    }

    // Clearing the history removes the suggestion states as well, not just the messages.
    ASSERT_TRUE(clear_wizard_history(context, "asst-1"));
    EXPECT_TRUE(get_wizard_history(context, "asst-1").value().empty());
    EXPECT_TRUE(states_of(context, "a0").empty());
    EXPECT_TRUE(is_wizard_ready(context).value());
}

TEST_F(WizardCommandsTest, WithoutASignedInUserReadsAnswerEmptyAndTurnsPipelineAndClearingAreRefused) {
    auto session = three_answers("asst-1");
    // A session with messages, a response id and an applied suggestion gives the signed-out reads
    // something they must not return, and gives the last checks something to find again.
    session.last_response_id = "resp_kept";
    ASSERT_TRUE(context.wizard->save_session(session));
    ASSERT_TRUE(mark_wizard_suggestion_applied(context, "a0", "parameters"));
    context.signed_in = false;

    // The two reads succeed with an empty list, whereas clearing fails with an error. A caller
    // therefore cannot tell from a read alone that nobody is signed in.
    EXPECT_TRUE(get_wizard_history(context, "asst-1").value().empty());
    EXPECT_TRUE(get_wizard_suggestion_states(context, "a0").value().empty());
    auto cleared = clear_wizard_history(context, "asst-1");
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().type_name(), "Unauthorized");
    // A turn touches neither the last user's sessions nor the model.
    endpoint.stream(wizard_commands_text_answer("resp_out", {"Signed out"}));
    // One assistant has a stored session and the other has none, so the loop covers both leaving a
    // session untouched and not creating a new one.
    for (const std::string assistant : {"asst-1", "asst-2"}) {
        auto refused = turn("Hello", assistant);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_json().dump(),
                  R"({"data":{"message":"User not authenticated"},"type":"Unauthorized"})");
    }
    // Nor does the prompt-quality pipeline, which would ask the model three times.
    auto enhanced = enhance_wizard_prompt(
        context, application::dto::EnhancePromptInput{"asst-1", "You are a tutor.", "Teach maths", std::nullopt,
                                                      "user: hi", "Tutoring"});
    ASSERT_FALSE(enhanced);
    EXPECT_EQ(enhanced.error().to_json().dump(),
              R"({"data":{"message":"User not authenticated"},"type":"Unauthorized"})");
    // This refusal comes without a wizard-error event, unlike the validation failures, which do
    // send one. Callers have to look at the returned error.
    EXPECT_TRUE(sink->events.empty());
    EXPECT_TRUE(endpoint.response_requests().empty());
    EXPECT_TRUE(is_wizard_ready(context).value());

    // Signing in again proves that the data was hidden and not removed: the six messages and the
    // response id are still there, and no session was made for the second assistant.
    context.signed_in = true;
    EXPECT_EQ(get_wizard_history(context, "asst-1").value().size(), 6u);
    EXPECT_EQ(stored().last_response_id, "resp_kept");
    EXPECT_FALSE(context.wizard->get_session("asst-2").value());
}

// The wizard sends the whole conversation with the question last while it fits the routed model's
// window (turns of 99,999 bytes, counted as the endpoint received them); past it, the oldest
// messages go, never the question.
TEST_F(WizardCommandsTest, TheConversationIsCutFromItsOldestMessagesToFitTheModelsWindow) {
    const std::string dense = fakes::dense_text(99'999);
    const std::string light = fakes::light_text(99'999);
    struct Case {
        const char* name;
        std::vector<std::string> earlier;  // oldest first: the user's, an answer, ...
        std::string question;
        std::size_t left_out;
    };
    // Messages are dropped strictly from the front. In the second row the dense third message has
    // to go, so the light second one goes with it and just the last of the four remains. In the
    // third row the question itself is at the length limit; dropping the one dense message is
    // enough and the light answer stays.
    const Case cases[] = {
        {"the whole conversation while it fits", {light, light, light, light}, "Shorter?", 0},
        {"the oldest go", {dense, light, dense, light}, "Shorter?", 3},
        {"with a long question", {dense, light}, fakes::dense_text(application::kMaxWizardMessageBytes), 1},
    };
    const auto counter = application::ContextManagerService::shared_default();
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        // A separate assistant per row keeps the sessions apart, so one row's turn does not become
        // history for the next.
        const std::string assistant = "asst-window-" + std::to_string(n);
        domain::WizardSession session = domain::WizardSession::create(assistant);
        for (std::size_t i = 0; i < c.earlier.size(); ++i) {
            // Even positions are the user's and odd ones the assistant's, so each list has to
            // start with a user message.
            session.add_message(
                domain::WizardMessage::create(i % 2 ? domain::RefinementRole::Assistant : domain::RefinementRole::User,
                                              c.earlier[i])
                    .value());
        }
        ASSERT_TRUE(context.wizard->save_session(session));
        // The endpoint keeps the bodies of earlier rows too, so the count before the turn is the
        // index of this turn's request.
        const std::size_t requests = endpoint.response_bodies().size();
        endpoint.stream(wizard_commands_text_answer("resp_w", {"Ok"}));
        ASSERT_TRUE(turn(c.question, assistant));

        const auto body = endpoint.response_bodies().at(requests);
        const std::string model = body["model"];
        const std::string input = body["input"][0]["content"];
        // The local session was saved before the turn and lacks the new question, which is why
        // build_context takes the question as its own argument.
        EXPECT_EQ(input, application::WizardService::build_context(assistant_context, session, c.question, "", true,
                                                                   c.left_out));
        EXPECT_TRUE(input.ends_with("## User Request:\n\n" + c.question));
        // The tool descriptions take up part of the same window, so they are counted along with
        // the input.
        const std::uint64_t besides = counter->count_tokens(body["tools"].dump(), model);
        EXPECT_LE(counter->count_tokens(input, model) + besides, counter->request_window(model).room);
        // Checks that no more was cut than needed: with one message fewer left out, the request
        // would no longer fit. Without this, a service that dropped too much would be caught by
        // the exact text alone.
        if (c.left_out > 0) {
            const std::string more = application::WizardService::build_context(assistant_context, session, c.question,
                                                                               "", true, c.left_out - 1);
            EXPECT_GT(counter->count_tokens(more, model) + besides, counter->request_window(model).room);
        }
    }
}

// Each turn is chained to the answer before it and carries the whole conversation as text: the
// provider holds every earlier request and answer of the chain besides this request. Once those pass
// the routed model's room by the app's count, the request asks the provider to cut the chain's oldest
// items ("truncation": "auto"); the text itself still fits, and the question goes whole.
TEST_F(WizardCommandsTest, AChainPastTheModelsWindowIsSentWithTruncation) {
    // Answers of 14,000 tokens (a token a byte): with 3 of them the chain holds the first request, 3
    // answers, the second and third requests (each with the answers before it) and this one: past
    // 111,516 whatever the instructions take; with 2, within it.
    const std::string answer = fakes::dense_text(14'000);
    struct Case {
        const char* name;
        std::size_t exchanges;
        bool chained;
        bool truncated;
    };
    // The third row has the same text as the second but no previous response id, so its 42,000
    // tokens of answers stand alone and need no truncation. It shows that the chain, not the
    // length of the input, triggers the setting.
    const Case cases[] = {
        {"two exchanges chained", 2, true, false},
        {"three exchanges chained", 3, true, true},
        {"three exchanges, no chain", 3, false, false},
    };
    const auto counter = application::ContextManagerService::shared_default();
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        const std::string assistant = "asst-chain-" + std::to_string(n);
        domain::WizardSession session = domain::WizardSession::create(assistant);
        for (std::size_t i = 0; i < c.exchanges; ++i) {
            session.add_message(domain::WizardMessage::create(domain::RefinementRole::User, "Why so?").value());
            session.add_message(domain::WizardMessage::create(domain::RefinementRole::Assistant, answer).value());
        }
        // The id is what makes the turn a continuation; the messages alone do not.
        if (c.chained) session.last_response_id = "resp_before";
        ASSERT_TRUE(context.wizard->save_session(session));
        const std::size_t requests = endpoint.response_bodies().size();
        endpoint.stream(wizard_commands_text_answer("resp_c", {"Ok"}));
        ASSERT_TRUE(turn("And now?", assistant));

        const auto body = endpoint.response_bodies().at(requests);
        EXPECT_EQ(body.contains("previous_response_id"), c.chained);
        // The field must be absent, not merely set to another value, when the chain fits. The
        // start of the body is printed on failure, cut to 200 characters because the answers in it
        // are long.
        EXPECT_EQ(body.contains("truncation"), c.truncated) << body.dump().substr(0, 200);
        if (c.truncated) {
            EXPECT_EQ(body["truncation"], "auto");
        }
        const std::string input = body["input"][0]["content"];
        // Nothing is left out of the text in these rows, even in the truncated one: truncation
        // concerns what the provider holds from earlier, while this input fits the room by itself.
        EXPECT_EQ(input, application::WizardService::build_context(assistant_context, session, "And now?", "", true));
        EXPECT_LE(counter->count_tokens(input, body["model"].get<std::string>()),
                  counter->request_window(body["model"].get<std::string>()).room);
    }
}

}  // namespace
}  // namespace lanternix::commands
