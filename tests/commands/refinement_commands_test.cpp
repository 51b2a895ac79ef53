// The prompt-refinement commands on real stores in a temporary home against the fake model
// endpoint: a turn's events and what it stores, the chained second turn, failures, and the reads and
// deletes while nobody is signed in.

#include <gtest/gtest.h>

#include <mutex>

#include "commands/refinement.hpp"
#include "commands/text_bounds.hpp"
#include "fakes/fake_model_endpoint.hpp"
#include "fakes/test_env.hpp"
#include "fakes/token_texts.hpp"
#include "infrastructure/repositories/sqlite_refinement_repository.hpp"
#include "infrastructure/repositories/sqlite_settings_repository.hpp"
#include "infrastructure/storage/temp_home.hpp"

namespace lanternix::commands {
namespace {

namespace ev = fakes::model_events;
namespace repos = infrastructure::repositories;
using fakes::StreamScript;
using namespace std::chrono_literals;

// Zero retries mean a scripted failure reaches the service after one request, so the tests can
// count requests exactly. The backoff callback returns at once instead of sleeping. A failed
// create makes value() throw and so fails the test.
infrastructure::http::ResilientHttpClient refinement_commands_test_client() {
    infrastructure::http::ClientOptions options;
    options.retry_limit = 0;
    options.timeout = 60s;
    options.stream_idle_timeout = 60s;
    options.backoff_wait = [](std::chrono::milliseconds, std::stop_token) { return true; };
    return infrastructure::http::ResilientHttpClient::create(std::move(options), {}).value();
}

// Scripts a successful answer: a created event, one delta per chunk, a completed event and the
// done marker. Sequence numbers run without gaps: the chunks "Try " and "this" give 0 for created,
// 1 and 2 for the deltas and 3 for completed.
StreamScript refinement_commands_text_answer(std::string_view id, const std::vector<std::string>& chunks) {
    std::vector<std::string> events{ev::created(0, id)};
    std::string all;
    std::uint32_t seq = 1;
    for (const auto& c : chunks) {
        events.push_back(ev::text_delta(seq++, c));
        all += c;
    }
    // The completed event repeats the joined chunks as its message, so the streamed text and the
    // final text agree. It also carries the response id that the next turn is expected to chain
    // to.
    events.push_back(
        ev::completed(seq, ev::response(id, "completed", ev::Json::array({ev::message_item("msg_1", all)}))));
    events.emplace_back(ev::kDoneMarker);
    return StreamScript{.events = events, .chunk_size = 16};
}

// Records what the commands emit, in order. The lock guards emit and names(); the tests also read
// events directly, but only after the command under test has returned.
struct RefinementCommandsSink final : application::EventSink {
    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::expected<void, std::string> emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex);
        // The payload is parsed here, so one that is not valid JSON throws instead of being
        // recorded, and the tests can compare fields rather than raw text.
        events.emplace_back(std::string(event), nlohmann::json::parse(payload));
        return {};
    }
    std::vector<std::string> names() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [name, payload] : events) out.push_back(name);
        return out;
    }
};

// Stands in for the application's context. The signed_in flag drives both require_auth and
// is_user_authenticated, so a test can sign the user out between two commands while the stores
// keep their content.
class RefinementCommandsContext final : public RefinementContext {
public:
    CommandResult<std::string> require_auth() const override {
        if (signed_in) return std::string("user-1");
        return std::unexpected(CommandError::unauthorized("User not authenticated"));
    }
    bool is_user_authenticated() const override { return signed_in; }
    // Builds a new service, with its own HTTP client, on each call. What must last from one turn
    // to the next therefore lives in the shared stores and the turn registry, not in the service.
    // The context manager is passed as null, yet the window tests below still expect the
    // conversation to be cut.
    application::RefinementService create_refinement_service() const override {
        return application::RefinementService(
            application::RefinementServiceParts{.refinement = refinement,
                                                .settings = settings,
                                                .http_client = refinement_commands_test_client(),
                                                .turns = turns,
                                                .context_manager = nullptr});
    }

    bool signed_in = true;
    std::shared_ptr<repos::SqliteRefinementRepository> refinement;
    std::shared_ptr<repos::SqliteSettingsRepository> settings;
    std::shared_ptr<application::TurnRegistry> turns = application::TurnRegistry::create();
};

// The members are built in the order of declaration and destroyed in reverse, and the fixture
// relies on that: the temporary home comes before the stores, the endpoint before the variable
// holding its address, and the sink before the app handle.
class RefinementCommandsTest : public ::testing::Test {
protected:
    // The stores are opened here rather than in the context's own initializers, because the
    // temporary home must exist first.
    void SetUp() override {
        context.refinement = repos::SqliteRefinementRepository::create().value();
        context.settings = repos::SqliteSettingsRepository::create().value();
    }

    // The first value() unwraps the read, the second the optional session, so a missing session
    // throws. Tests that expect no session call get_session themselves.
    domain::RefinementSession stored(const std::string& prompt = "prompt-1") {
        return context.refinement->get_session(prompt).value().value();
    }

    testing::TempHome home;
    fakes::FakeModelEndpoint endpoint;
    // Reads the endpoint's address while being initialized, so it must stay below endpoint.
    fakes::ScopedEnv env{"OPENAI_API_BASE", endpoint.base_url()};
    RefinementCommandsContext context;
    std::shared_ptr<RefinementCommandsSink> sink = std::make_shared<RefinementCommandsSink>();
    lib::AppHandle app{sink};
};

TEST_F(RefinementCommandsTest, TurnSendsItsEventsStoresTheExchangeAndChainsTheNextTurn) {
    ASSERT_TRUE(context.settings->save_model("gpt-4o-mini"));
    endpoint.stream(refinement_commands_text_answer("resp_1", {"Try ", "this"}));
    // The spaces around the question must survive: the event, the request and the later history
    // are all checked with them. The prompt content is empty here, which is accepted.
    auto first = analyze_prompt(context, app, "prompt-1", "", " Shorter? ");
    ASSERT_TRUE(first) << first.error().display();

    // Two messages open the turn, the user's and an empty placeholder for the answer; then comes
    // one delta per scripted chunk and a closing event.
    EXPECT_EQ(sink->names(),
              (std::vector<std::string>{"refinement-message", "refinement-message", "refinement-message-delta",
                                        "refinement-message-delta", "refinement-message-complete"}));
    const auto& user = sink->events[0].second;
    EXPECT_EQ(user["role"], "user");
    EXPECT_EQ(user["content"], " Shorter? ");
    EXPECT_EQ(user["streaming"], false);
    EXPECT_FALSE(user.contains("assistantId"));
    const auto& placeholder = sink->events[1].second;
    EXPECT_EQ(placeholder["streaming"], true);
    EXPECT_EQ(placeholder["content"], "");
    // The placeholder's id ties the turn together: both deltas, the closing event and the stored
    // answer must carry it.
    const std::string answer_id = placeholder["id"];
    EXPECT_EQ(sink->events[2].second, (nlohmann::json{{"content", "Try "}, {"id", answer_id}}));
    EXPECT_EQ(sink->events[3].second, (nlohmann::json{{"content", "this"}, {"id", answer_id}}));
    // A delta holds just its own piece, while the closing event holds the whole text.
    EXPECT_EQ(sink->events[4].second, (nlohmann::json{{"content", "Try this"}, {"id", answer_id}}));

    EXPECT_EQ(first->session_id, "prompt-1");
    auto session = stored();
    ASSERT_EQ(session.messages.size(), 2u);
    EXPECT_EQ(session.messages[0].id, first->user_message_id);
    EXPECT_EQ(session.messages[1].id, answer_id);
    EXPECT_EQ(session.messages[1].content, "Try this");
    EXPECT_EQ(session.last_response_id, "resp_1");

    auto bodies = endpoint.response_bodies();
    EXPECT_EQ(bodies[0]["model"], "gpt-4o-mini");
    // The first turn has no earlier answer to refer to, so the field must be absent, not null or
    // empty.
    EXPECT_FALSE(bodies[0].contains("previous_response_id"));
    const std::string first_input = bodies[0]["input"][0]["content"];
    // The empty prompt still gets its fence, which leaves one blank line between the backticks.
    EXPECT_NE(first_input.find("## Current Prompt to Analyze:\n\n```\n\n```\n\n---\n\n## User Request:\n\n Shorter? "),
              std::string::npos);

    endpoint.stream(refinement_commands_text_answer("resp_2", {"Done"}));
    ASSERT_TRUE(analyze_prompt(context, app, "prompt-1", "Be kind.", "Again"));
    bodies = endpoint.response_bodies();
    EXPECT_EQ(bodies[1]["previous_response_id"], "resp_1");
    const std::string second_input = bodies[1]["input"][0]["content"];
    // Two spaces follow the user label because one belongs to the label and the other begins the
    // stored question. The earlier exchange is sent as text even though the request is also
    // chained.
    EXPECT_NE(
        second_input.find("## Previous Conversation:\n\n**User**:  Shorter? \n\n**Assistant**: Try this\n\n---\n\n"),
        std::string::npos);
    EXPECT_EQ(stored().messages.size(), 4u);
    EXPECT_EQ(stored().last_response_id, "resp_2");

    auto history = get_refinement_history(context, "prompt-1");
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 4u);
    // The history runs oldest first, so after two turns of two messages, index 3 is the second
    // answer.
    EXPECT_EQ(history->at(3).content, "Done");
    EXPECT_TRUE(is_refinement_ready(context).value());
}

TEST_F(RefinementCommandsTest, EveryFirstTurnFindsItsSessionStoredBeforeTheAnswerIsSaved) {
    // The answer is saved on the session that the turn stored while streaming: waited for, never
    // raced, for new prompts as for old.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // A new prompt id on each pass means the turn itself has to create the session.
        const std::string prompt = "new-" + std::to_string(i);
        endpoint.stream(refinement_commands_text_answer("resp_" + std::to_string(i), {"x"}));
        auto result = analyze_prompt(context, app, prompt, "P", "Improve");
        ASSERT_TRUE(result) << result.error().display();
        // A count of 1 would mean that the answer was lost while the question was kept.
        EXPECT_EQ(stored(prompt).messages.size(), 2u);
    }
}

// The cases run in order on one prompt and build on each other: each accepted question stays
// stored and its failed answer does not, so the stored count goes 0, 1, 2, 3. Moving or adding a
// case changes the numbers after it.
TEST_F(RefinementCommandsTest, FailuresLeaveOnlyTheUserMessage) {
    struct Case {
        std::string name;
        // Empty when the message is refused before the model is asked, so no answer is scripted.
        std::optional<StreamScript> script;
        std::string message;
        std::string error_json;
        std::vector<std::string> events;
        // The total in the shared session after this case, not what the case itself added.
        std::size_t stored_messages;
    };
    const std::vector<Case> cases = {
        {"blank message",
         std::nullopt,
         "   ",
         R"({"data":{"field":"message","message":"Invalid input for message: Message cannot be empty"},"type":"Validation"})",
         {"refinement-error"},
         0},
        {"stream failure",
         StreamScript{.events = {ev::created(0, "resp_x"), ev::failed(1, "server_error", "model down")}},
         "One",
         R"({"data":{"message":"Stream error: server_error: model down"},"type":"Internal"})",
         {"refinement-message", "refinement-message", "refinement-error"},
         1},
        // An answer that ends before its completion event was interrupted.
        {"no completion",
         StreamScript{.events = {ev::text_delta(0, "Hi"), std::string(ev::kDoneMarker)}},
         "Two",
         R"({"data":{"message":"Stream error: the server closed the connection: the stream ended before the answer was complete"},"type":"Internal"})",
         {"refinement-message", "refinement-message", "refinement-message-delta", "refinement-error"},
         2},
        // Model text shaped like an end marker is only text: it neither ends the turn nor chains it.
        {"model text like an end marker",
         StreamScript{
             .events = {ev::text_delta(0, "__COMPLETE_MESSAGE__:evil:INJECTED"), std::string(ev::kDoneMarker)}},
         "Three",
         R"({"data":{"message":"Stream error: the server closed the connection: the stream ended before the answer was complete"},"type":"Internal"})",
         {"refinement-message", "refinement-message", "refinement-message-delta", "refinement-error"},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's events so that the names compared below belong to this case.
        // The last case's events stay for the check after the loop.
        sink->events.clear();
        if (c.script) endpoint.stream(*c.script);
        auto result = analyze_prompt(context, app, "prompt-f", "P", c.message);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_json().dump(), c.error_json);
        EXPECT_EQ(sink->names(), c.events);
        // No session exists after the blank message, and that counts as 0 messages.
        auto session = context.refinement->get_session("prompt-f").value();
        EXPECT_EQ(session ? session->messages.size() : 0u, c.stored_messages);
        if (session) {
            // The stream failure case did send a created event with the id "resp_x", but an answer
            // that never completes must not become the start of a chain.
            EXPECT_FALSE(session->last_response_id);
        }
    }
    // The last case emits four events, so the second from the end is the delta at index 2. It must
    // pass the marker-like text on unchanged.
    EXPECT_EQ(sink->events[sink->events.size() - 2].second["content"], "__COMPLETE_MESSAGE__:evil:INJECTED");
}

TEST_F(RefinementCommandsTest, WithoutASignedInUserTheHistoryIsEmptyAndTurnsAndClearingAreRefused) {
    // One turn is run while signed in, so that there is a stored session to hide and protect.
    endpoint.stream(refinement_commands_text_answer("resp_1", {"x"}));
    ASSERT_TRUE(analyze_prompt(context, app, "prompt-1", "P", "Improve"));
    context.signed_in = false;
    sink->events.clear();
    // Reading while signed out succeeds with an empty list, whereas clearing returns an error.
    EXPECT_TRUE(get_refinement_history(context, "prompt-1").value().empty());
    auto cleared = clear_refinement_history(context, "prompt-1");
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().type_name(), "Unauthorized");
    // A turn touches neither the last user's sessions nor the model.
    endpoint.stream(refinement_commands_text_answer("resp_out", {"Signed out"}));
    // One prompt has a stored session and the other has none; the refusal must be the same for
    // both.
    for (const std::string prompt : {"prompt-1", "prompt-2"}) {
        auto refused = analyze_prompt(context, app, prompt, "P", "Again");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_json().dump(),
                  R"({"data":{"message":"User not authenticated"},"type":"Unauthorized"})");
    }
    EXPECT_TRUE(sink->events.empty());
    // The one request is the signed-in turn's; the refused turns sent nothing.
    EXPECT_EQ(endpoint.response_bodies().size(), 1u);
    // Readiness does not depend on a signed-in user.
    EXPECT_TRUE(is_refinement_ready(context).value());

    context.signed_in = true;
    // Signing in again shows the session as it was, which proves that the empty history was hidden
    // and not deleted.
    EXPECT_EQ(get_refinement_history(context, "prompt-1").value().size(), 2u);
    EXPECT_EQ(stored().last_response_id, "resp_1");
    // The refused turn must not have created a session for the new prompt either.
    EXPECT_FALSE(context.refinement->get_session("prompt-2").value());
    ASSERT_TRUE(clear_refinement_history(context, "prompt-1"));
    EXPECT_TRUE(get_refinement_history(context, "prompt-1").value().empty());
    // Clearing a history that is already gone succeeds, so callers may repeat it.
    ASSERT_TRUE(clear_refinement_history(context, "prompt-1"));
}

// Refinement sends the whole conversation with the question last while it fits the model's window
// (turns of 99,999 bytes, counted as the endpoint received them); past it, the oldest messages go;
// a question that does not fit even alone is refused before anything is stored or sent, naming the
// question, or the prompt under analysis when that is what does not fit.
TEST_F(RefinementCommandsTest, TheConversationIsCutToTheModelsWindowAndATooLargeQuestionRefused) {
    // Both texts have the same length in bytes but differ in tokens, so the cases turn on the
    // token count and not on size.
    const std::string dense = fakes::dense_text(99'999);
    const std::string light = fakes::light_text(99'999);
    struct Case {
        const char* name;
        std::string model;
        std::vector<std::string> earlier;  // oldest first: the user's, an answer, ...
        std::string question;
        // How many of the oldest messages must be missing from the request; 0 means that the whole
        // conversation is sent, which is different from no value.
        std::optional<std::size_t> left_out;  // none: refused
        std::string prompt_content = "Be kind.";
        std::string refused_field = "message";
    };
    // In the second case, dropping one message would leave a dense and a light one, still too much
    // for the room, so two go and the light one stays. The two refused cases come last, so the
    // answers scripted for them but never fetched cannot reach a later case.
    const Case cases[] = {
        {"the whole conversation while it fits", "gpt-4o", {light, light}, "Shorter?", 0},
        {"the oldest go", "gpt-4o", {dense, dense, light}, "Shorter?", 2},
        {"a question too large for the model", "gpt-4", {}, fakes::dense_text(kWizardMessage.max), std::nullopt},
        {"a prompt too large for the model", "gpt-4", {}, "Shorter?", std::nullopt, fakes::dense_text(5'000),
         "promptContent"},
    };
    const auto counter = application::ContextManagerService::shared_default();
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(context.settings->save_model(c.model));
        const std::string prompt = "prompt-window-" + std::to_string(n);
        domain::RefinementSession session = domain::RefinementSession::create(prompt);
        // Even positions are the user's and odd ones the assistant's, matching the order of a real
        // conversation.
        for (std::size_t i = 0; i < c.earlier.size(); ++i) {
            session.add_message(
                domain::RefinementMessage::create(
                    i % 2 ? domain::RefinementRole::Assistant : domain::RefinementRole::User, c.earlier[i])
                    .value());
        }
        // The refused cases have no earlier messages and so save nothing, which lets the check
        // below prove that the refusal stored no session.
        if (!c.earlier.empty()) {
            ASSERT_TRUE(context.refinement->save_session(session));
        }
        // The endpoint keeps the requests of earlier cases too, so the count before the turn is
        // the index of this turn's request.
        const std::size_t requests = endpoint.response_bodies().size();
        endpoint.stream(refinement_commands_text_answer("resp_r", {"Ok"}));
        auto answered = analyze_prompt(context, app, prompt, c.prompt_content, c.question);
        if (!c.left_out) {
            ASSERT_FALSE(answered);
            const auto error = answered.error().to_json();
            const std::string text = error["data"]["message"];
            EXPECT_EQ(error["data"]["field"], c.refused_field);
            EXPECT_TRUE(text.starts_with("Invalid input for " + c.refused_field +
                                         ": it does not fit the model's context: "))
                << error.dump();
            // Advice to shorten the message is given just when the question is at fault; it would
            // not help when the prompt under analysis is too large.
            EXPECT_EQ(text.ends_with("Please send a shorter message."), c.refused_field == "message") << text;
            EXPECT_FALSE(context.refinement->get_session(prompt).value());
            EXPECT_EQ(endpoint.response_bodies().size(), requests);
            continue;
        }
        ASSERT_TRUE(answered) << answered.error().display();
        const auto body = endpoint.response_bodies().at(requests);
        const std::string input = body["input"][0]["content"];
        // The local session still holds the conversation as it was before the turn, so the
        // question appears once, as the last argument. The prompt text is written out here and
        // must match the default in Case.
        EXPECT_EQ(input, application::RefinementService::build_context("Be kind.", session, c.question, *c.left_out));
        EXPECT_LE(counter->count_tokens(input, c.model), counter->request_window(c.model).room);
        // Shows that no more was cut than needed: with one more message kept, the text would
        // exceed the room. At 0 nothing was cut, and subtracting 1 would wrap around to a huge
        // count.
        if (*c.left_out > 0) {
            const std::string more =
                application::RefinementService::build_context("Be kind.", session, c.question, *c.left_out - 1);
            EXPECT_GT(counter->count_tokens(more, c.model), counter->request_window(c.model).room);
        }
    }
}

// Each turn is chained to the answer before it and carries the whole conversation as text: the
// provider holds every earlier request and answer of the chain besides this request. Once those pass
// the model's room by the app's count, the request asks the provider to cut the chain's oldest items
// ("truncation": "auto"); the text itself still fits, and the question goes whole.
TEST_F(RefinementCommandsTest, AChainPastTheModelsWindowIsSentWithTruncation) {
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
    // Counting just the answers, two exchanges chained make 28,000 for the answers, 14,000 for the
    // second request and 28,000 for this one, 70,000 in total. Three make 42,000 + 14,000 + 28,000
    // + 42,000 = 126,000, past the room. Without a chain, this request's 42,000 stands alone.
    const Case cases[] = {
        {"two exchanges chained", 2, true, false},
        {"three exchanges chained", 3, true, true},
        {"three exchanges, no chain", 3, false, false},
    };
    ASSERT_TRUE(context.settings->save_model("gpt-4o"));
    const auto counter = application::ContextManagerService::shared_default();
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        const std::string prompt = "prompt-chain-" + std::to_string(n);
        domain::RefinementSession session = domain::RefinementSession::create(prompt);
        for (std::size_t i = 0; i < c.exchanges; ++i) {
            session.add_message(domain::RefinementMessage::create(domain::RefinementRole::User, "Why so?").value());
            session.add_message(domain::RefinementMessage::create(domain::RefinementRole::Assistant, answer).value());
        }
        // The id is set by hand and no earlier turn was run, so the endpoint has never seen this
        // chain. Without it, the same messages are sent as an unchained request.
        if (c.chained) session.last_response_id = "resp_before";
        ASSERT_TRUE(context.refinement->save_session(session));
        const std::size_t requests = endpoint.response_bodies().size();
        endpoint.stream(refinement_commands_text_answer("resp_c", {"Ok"}));
        ASSERT_TRUE(analyze_prompt(context, app, prompt, "Be kind.", "And now?"));

        const auto body = endpoint.response_bodies().at(requests);
        EXPECT_EQ(body.contains("previous_response_id"), c.chained);
        // Without truncation the field must be missing altogether. The failure output is cut to
        // 200 characters because the body carries tens of thousands.
        EXPECT_EQ(body.contains("truncation"), c.truncated) << body.dump().substr(0, 200);
        if (c.truncated) {
            EXPECT_EQ(body["truncation"], "auto");
        }
        const std::string input = body["input"][0]["content"];
        // Nothing is left out of the text in any of the cases: truncation concerns the chain held
        // by the provider, not what is sent.
        EXPECT_EQ(input, application::RefinementService::build_context("Be kind.", session, "And now?", 0));
        EXPECT_LE(counter->count_tokens(input, "gpt-4o"), counter->request_window("gpt-4o").room);
    }
}

}  // namespace
}  // namespace lanternix::commands
