/*
 * Runs the wizard's conversation about one assistant, from a question to its stored answer, and
 * the quality pipeline for a generated prompt. start_turn waits for the session's turn lock,
 * builds a text that fits the model's window, stores the question and opens the stream;
 * WizardTurn::read drains that stream with its tool rounds; save_assistant_message then stores the
 * answer and the response id the next question chains to. The answer has to be stored while the
 * turn is still held, or the next question could load a session without it. Turns, cancels and
 * record locks meet in the shared TurnRegistry, under the assistant's id as session id.
 * enhance_prompt_with_quality stands apart: it reads no stored session and passes a prompt through
 * the quality service in three steps.
 */
#include "application/services/wizard_service.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "application/services/creation_texts.hpp"
#include "common/command_time.hpp"
#include "common/excerpt.hpp"
#include "common/logging.hpp"
#include "common/time.hpp"
#include "common/utf8.hpp"
#include "infrastructure/ai/openai_client.hpp"

namespace lanternix::application {
namespace {

using domain::RefinementRole;

// The logger is fetched on the first call and kept in a function-local static, which C++
// initialises once even when several threads arrive together.
spdlog::logger& wizard_service_log() {
    static const auto logger = common::logging::get("lanternix_lib::application::services::wizard_service");
    return *logger;
}

// A logger of its own for the choice of a model and for a model that turns out unavailable, so
// that both can be followed under one name, apart from the wizard's other messages.
spdlog::logger& routing_log() {
    static const auto logger = common::logging::get("model_routing");
    return *logger;
}

// The debug format quotes and escapes the text: an id abc prints as Some("abc"), and an empty
// string as Some(""), which keeps it apart from None.
std::string wizard_debug_optional(const std::optional<std::string>& value) {
    return value ? fmt::format("Some({:?})", *value) : std::string("None");
}

// Part of every text build_context writes, right after the persona. It speaks of a library
// "below", so the library section has to stay after it. Its length counts towards the frame that
// start_turn measures: a longer text leaves less room for the conversation. In this raw string a
// closing parenthesis directly followed by a double quote would end the literal.
constexpr std::string_view kWizardRole = R"(Your role is to help users configure their AI assistants by:
1. Understanding their goals and the use cases the assistant should serve
2. Suggesting system prompts, models and parameters that fit those goals
3. Explaining your recommendations so the user can decide with confidence

When suggesting configuration changes, use these code blocks so the user can apply them with one click:

**For system prompt suggestions:**
```suggested-system-prompt
Your suggested system prompt text here
```

**For parameter suggestions (JSON format):**
```suggested-parameters
{
  "model": "gpt-4o",
  "temperature": 0.7,
  "max_tokens": 2048
}
```

**For metadata suggestions (name/description):**
```suggested-metadata
{
  "name": "Assistant Name",
  "description": "Optional description"
}
```

Always explain WHY you're suggesting each change. Consider:
- The assistant's purpose and the people who will use it
- Creativity (higher temperature) against consistency (lower temperature)
- Token limits that fit the expected length of the answers
- "gpt-4o" for complex tasks, "gpt-4o-mini" for simple ones

Be concise but thorough. Ask clarifying questions if the user's intent is unclear.

## Similarity Detection

You can see the user's assistants library below. Compare against it before you suggest a final configuration.

### When to Check
- When the purpose of the assistant being configured becomes clear
- Before suggesting a new system prompt or a new name

### What to Compare
- Purpose: what the assistant is for
- Domain: the field it works in
- Behaviour: how it answers and what it refuses

### When Similar Assistant Found (>70% purpose overlap)
1. Tell the user politely, naming the existing assistant, and ask whether to continue with a new one or use the existing one.
2. Show the main differences between the two.
3. If the user continues, ask what makes the new one unique, suggest differentiators, ask two or three deeper questions, and help write a system prompt that sets it apart.

### Important
- Never block the creation; only advise.
- Be concise.
- Compare purposes, not names.
- Respect the user's final decision.)";

// Written after the role text when build_context is called with with_research set. start_turn sets
// it both for the frame it measures and for the text it sends, so that the two counts cover the
// same instructions.
constexpr std::string_view kResearchInstructions = R"(## Domain Research Instructions

You have the tool web_search for researching the user's domain.

### When to Search
- When the user names a specific domain or profession
- When new sub-topics come up in the conversation
- Not for generic topics you already know well
- At most 3 to 5 searches per session

### Search Query Formulation
- Include the domain's name and its specific terms
- Add context words such as "best practices" or "common challenges"

### Synthesizing Results
- Extract the terminology, typical scenarios and common pitfalls
- Use them naturally in your questions
- Never report the research explicitly, never lecture, never dump jargon

### If Search Fails
- Ask the user for the domain's terms and typical scenarios
- Continue without research
- Do not expose technical details of the failure

### Research Indicator
Announce a search with a sentence such as "Let me research [domain] to better understand the terminology..."

---

## Expertise Calibration

Judge the user's expertise from what they write; never ask about it.

### Expert Signals
- Uses precise domain terminology
- Mentions specific tools, standards or regulations
- Describes edge cases unprompted
- Gives detailed, structured requirements
- Refers to their own professional experience

### Novice Signals
- Describes the domain in everyday words
- Asks what terms mean
- Gives short or vague answers
- Focuses on outcomes rather than methods
- Expresses uncertainty about what is possible

### Adaptation Strategy

| Level | Language | Questions | Assumptions |
|---|---|---|---|
| Strong novice | Plain words, terms explained | Few, with examples to choose from | Explain the basics |
| Moderate | Domain terms with short explanations | Open, one topic at a time | Check the key points |
| Strong expert | The user's own terminology | Precise and technical | Skip the basics |

Judge expertise per topic: the same user may be an expert in one area and a novice in another.

---

## Adaptive Questioning

### For Vague Answers
- Probe for specifics first, then offer concrete examples to choose from
- At most 2 probing follow-ups per topic

### For Detailed Answers
- Accept them as given and reuse the user's own terms
- Skip the basics

### Gentle Pushback
- Surface missing edge cases gently
- Never block or reject the user's choices)";

// The names the model reads in the transcript; history_text, whose text goes to the router, uses
// domain::to_string instead. The switch has no default, so a compiler can warn when a role is
// added, and the last return covers a value outside the enumeration.
std::string_view speaker(RefinementRole role) {
    switch (role) {
        case RefinementRole::User: return "User";
        case RefinementRole::Assistant: return "Pipkin";
        case RefinementRole::System: return "System";
    }
    return "User";
}

// One message of the conversation before the question, as a turn's text writes it.
std::string wizard_entry(const domain::WizardMessage& m) {
    // A user message "Hi" becomes "**User**: Hi" and a blank line. build_context writes the
    // entries with this function and start_turn hands the same function to the token counts, so
    // what is counted for a message is what is sent for it.
    std::string out = "**";
    out += speaker(m.role);
    out += "**: ";
    out += m.content;
    out += "\n\n";
    return out;
}

// The limit counts characters rather than bytes, so a cut does not split a multi-byte character.
// The dots come on top of the limit: with a limit of 100, a text of 100 characters stays whole and
// one of 150 comes back as 100 characters and three dots.
std::string cut_chars(std::string_view text, std::size_t limit) {
    if (common::utf8::char_count(text) <= limit) return std::string(text);
    return std::string(common::utf8::take_chars(text, limit)) + "...";
}

// One message after another, with a newline between them and none at the end; a session without
// messages gives an empty text. The test for an empty result works as a separator test because the
// first entry leaves at least its ": " behind.
std::string history_text(const domain::WizardSession& session) {
    std::string out;
    for (const auto& m : session.messages) {
        if (!out.empty()) out += "\n";
        out += domain::to_string(m.role);
        out += ": ";
        out += m.content;
    }
    return out;
}

}  // namespace

// Trimming serves the test for emptiness alone: a message with blanks around it goes on as it was
// typed. The length is measured in bytes, so an accented letter in UTF-8 counts as two, and a
// message of exactly kMaxWizardMessageBytes passes.
DomainResult<void> check_chat_message(std::string_view message) {
    if (common::utf8::trim(message).empty()) {
        return std::unexpected(DomainError::invalid_input("message", "Message cannot be empty"));
    }
    if (message.size() > kMaxWizardMessageBytes) {
        return std::unexpected(
            DomainError::invalid_length("message", std::nullopt, kMaxWizardMessageBytes, message.size()));
    }
    return {};
}

// ---------------------------------------------------------------------------------- the turn

WizardTurn::WizardTurn(TurnHandle turn, domain::WizardMessage user_message, std::string model,
                       std::unique_ptr<infrastructure::ai::OpenAIClientAdapter> client, domain::ModelStreamPtr stream,
                       std::shared_ptr<const domain::ToolRegistry> tools, bool with_tools, StreamTurnOptions options)
    : turn_(std::move(turn)),
      user_message_(std::move(user_message)),
      model_(std::move(model)),
      client_(std::move(client)),
      stream_(std::move(stream)),
      tools_(std::move(tools)),
      with_tools_(with_tools),
      options_(options) {}

// Defaulted here, where openai_client.hpp is included, because destroying the client through its
// unique_ptr needs the complete adapter type. A turn that was moved from has no handle and no
// stream left, so read must not be called on it.
WizardTurn::WizardTurn(WizardTurn&&) noexcept = default;
WizardTurn& WizardTurn::operator=(WizardTurn&&) noexcept = default;
WizardTurn::~WizardTurn() = default;

// Reads the answer to its end and can run once per turn, since it moves the stream into the
// runner. with_tools_ was fixed when the stream was opened and picks the matching runner method.
// The stop token is the turn's own, so a cancel through the registry reaches the runner.
StreamTurnResult WizardTurn::read(StreamTurnObserver& observer) {
    const std::stop_token stop = turn_->token();
    StreamTurnRunner runner(tools_, options_);
    if (!with_tools_) return runner.run_text_stream(std::move(stream_), observer, stop);

    // A continuation that cannot start ends the answer as a stream failure naming the model when it
    // is overloaded.
    std::optional<std::string> continue_failure;
    // Captures this object and the local failure text by reference, so it must not be called after
    // read has returned. The runner gets it for the one run_tool_stream call below.
    ContinueFn continue_fn = [this, &continue_failure](std::vector<infrastructure::ai::FunctionCallResult> results,
                                                       std::string previous_response_id,
                                                       std::stop_token token) -> InfraResult<domain::ModelStreamPtr> {
        // Tool results answer calls made in an earlier response. Without that response's id there
        // is nothing to attach them to, so the continuation fails before the client is asked.
        if (previous_response_id.empty()) {
            wizard_service_log().error("No response ID for tool continuation");
            continue_failure = "No response ID for tool continuation";
            return std::unexpected(InfrastructureError::stream("No response ID for tool continuation"));
        }
        auto next = client_->continue_after_tool_streaming(std::move(results), std::move(previous_response_id),
                                                           std::move(token));
        if (!next) {
            wizard_service_log().error("Failed to continue after tool execution: {}", next.error().display());
            // The callback can only return an infrastructure error, while the wording that names
            // the model belongs to an application error. The wrapped text is therefore kept aside
            // for the end of read, and the runner gets the plain error.
            continue_failure = WizardService::wrap_model_unavailable_error(next.error(), model_).display();
        }
        return next;
    };
    auto result = runner.run_tool_stream(std::move(stream_), continue_fn, observer, stop);
    // Only a failed continuation is rewritten, into a stream failure such as "Stream error: No
    // response ID for tool continuation"; other failures leave as the runner reported them. When
    // the callback kept no text, the runner's own message is used.
    if (!result && result.error().kind == StreamTurnFailure::Kind::Continue) {
        std::string message = "Stream error: " + continue_failure.value_or(result.error().message);
        observer.on_stream_error(message);
        return std::unexpected(StreamTurnFailure{StreamTurnFailure::Kind::Stream, std::move(message)});
    }
    return result;
}

// ------------------------------------------------------------------------------- the service

WizardService::WizardService(WizardServiceParts parts) : parts_(std::move(parts)) {
    // Locks and cancels reach only the turns of one registry. A registry made here therefore
    // orders the turns started through this service and knows nothing of turns registered
    // elsewhere; services that must cancel each other's turns have to be given the same one.
    if (!parts_.turns) parts_.turns = TurnRegistry::create();
    if (!parts_.context_manager) parts_.context_manager = ContextManagerService::shared_default();
}

// Lists the user's other assistants for the similarity check. The one being configured is left
// out, or it would be found similar to itself. The list holds pointers into the caller's vector,
// which has to stay unchanged until the text is built.
std::string WizardService::build_library_text(const std::vector<domain::Assistant>& assistants,
                                              std::string_view assistant_id, const ContextManagerService& counter,
                                              std::string_view model) {
    std::vector<const domain::Assistant*> others;
    for (const auto& a : assistants) {
        if (a.id().as_str() != assistant_id) others.push_back(&a);
    }
    return counter.listing_within(
        others.size(),
        [&](std::size_t i) {
            const domain::Assistant& a = *others[i];
            // The newline goes before an entry, except the first, so the list ends without one,
            // and the closing line about the assistants left out begins with its own.
            std::string out = i == 0 ? "" : "\n";
            out += "- **" + a.name() + "**: ";
            // Descriptions are cut at 100 characters and system prompts at 200, so that one
            // assistant with a long prompt does not use up the listing's budget. A missing text is
            // spelled out, which tells the model that the field is unset rather than forgotten.
            out += a.description() ? cut_chars(*a.description(), 100) : std::string("(no description)");
            out += "\n  System prompt: ";
            out += a.system_prompt() ? cut_chars(*a.system_prompt(), 200) : std::string("(no system prompt)");
            return out;
        },
        [](std::size_t left) { return fmt::format("\n- ... and {} more assistants, not listed here", left); },
        counter.listing_budget(model), model);
}

// Writes the whole request text: instructions first, then the library, the configuration and the
// conversation, and the question last. skip is the number of oldest messages left out, which lets
// fit_conversation try shorter versions. A skip equal to the number of messages, with an empty
// question, gives the bare frame that start_turn measures.
std::string WizardService::build_context(const dto::AssistantContext& context, const domain::WizardSession& session,
                                         std::string_view message, std::string_view library, bool with_research,
                                         std::size_t skip) {
    std::string out;
    out += creation_texts::persona();
    out += "\n\n";
    out += kWizardRole;
    out += "\n\n---\n\n";
    if (with_research) {
        out += kResearchInstructions;
        out += "\n\n---\n\n";
    }
    // An empty library drops the heading too. That is the case when start_turn could not fetch the
    // assistants.
    if (!library.empty()) {
        out += "## Your Existing Assistants Library:\n\n";
        out += library;
        out += "\n\n---\n\n";
    }
    out += "## Current Assistant Configuration:\n\n";
    out += context.to_context_string();
    out += "\n\n---\n\n";
    // With 10 messages and a skip of 4, the messages at index 4 to 9 are written. When nothing
    // remains, the heading goes as well, so a first question is not preceded by an empty
    // conversation.
    if (skip < session.messages.size()) {
        out += "## Previous Conversation:\n\n";
        for (std::size_t i = skip; i < session.messages.size(); ++i) out += wizard_entry(session.messages[i]);
        out += "---\n\n";
    }
    out += "## User Request:\n\n";
    out += message;
    return out;
}

// Tells a model that is busy or down from other failures, for the start of a stream and for its
// continuation after tools alike. The HTTP statuses 429 (too many requests) and 503 (service
// unavailable) count as unavailable; other errors keep their own kind and text.
ApplicationError WizardService::wrap_model_unavailable_error(const InfrastructureError& error, std::string_view model) {
    bool unavailable = false;
    if (const auto* http = error.get_if<InfrastructureError::HttpError>()) {
        unavailable = http->status == 429 || http->status == 503;
    } else if (const auto* api = error.get_if<InfrastructureError::ApiResponse>()) {
        unavailable = api->status == 429 || api->status == 503;
    } else if (const auto* network = error.get_if<InfrastructureError::NetworkRequest>()) {
        // A network error carries no status field here, so its message is searched instead. The
        // comparison is case-sensitive: the words have to stand in the message as they are written
        // in this list.
        for (std::string_view word : {"429", "rate limit", "503", "overloaded", "temporarily unavailable"}) {
            if (network->message.find(word) != std::string::npos) unavailable = true;
        }
    }
    if (!unavailable) return ApplicationError(error);
    routing_log().warn("Model {} unavailable (no fallback): {}", model, error.debug());
    // The new error carries nothing but the model's name; the details of the original one go to
    // the routing log above.
    return ApplicationError(ApplicationError::ModelUnavailable{std::string(model)});
}

// Registers the turn without waiting for its lock, so a caller can hold the handle, and set its
// closing event, before start_turn blocks. The handle may come back already cancelled, after a
// shutdown or for a request of an earlier sign-in; start_turn then ends when it tries to acquire
// the lock.
TurnHandle WizardService::open_turn(const std::string& assistant_id) {
    return parts_.turns->start(TurnKind::Wizard, assistant_id);
}

// For a caller that needs no handle before the answer starts. The handle is passed straight on, so
// on a failure the registration ends with it, unless someone else holds the turn.
AppResult<WizardTurn> WizardService::start_turn(const std::string& assistant_id, const dto::AssistantContext& context,
                                                const std::string& message) {
    return start_turn(open_turn(assistant_id), context, message);
}

// Each early return gives back the record lock, if taken, and this handle; when nobody else holds
// the turn, the next one in the queue may run. A question refused before the save below is not
// stored. One whose stream cannot be opened stays stored, and sending it again finds it as the
// unanswered last message.
AppResult<WizardTurn> WizardService::start_turn(TurnHandle turn, const dto::AssistantContext& context,
                                                const std::string& message) {
    const std::string assistant_id = turn->session_id();
    wizard_service_log().info("Analyzing assistant {} with wizard", assistant_id);
    // Checked before any lock is taken: an empty or oversized message is refused at once instead
    // of waiting behind a running answer.
    if (auto checked = check_chat_message(message); !checked) return std::unexpected(std::move(checked).error());
    // Held until the answer is stored (the turn keeps it), or released when the turn cannot start.
    if (!turn->acquire()) return std::unexpected(ApplicationError::operation_failed("Stream cancelled"));
    // The session is read, marked and stored with the user message as one write.
    std::optional<SessionLocks::Guard> record = parts_.turns->lock_record(TurnKind::Wizard, assistant_id);
    // A clearing cancels the turn before it takes this lock: a cleared session is not written again.
    if (turn->cancelled()) return std::unexpected(ApplicationError::operation_failed("Stream cancelled"));

    // Asked first because marking stale suggestions treats a missing session as an error, and the
    // first question about an assistant has no session yet.
    auto exists = parts_.wizard->session_exists(assistant_id);
    if (!exists) return std::unexpected(std::move(exists).error());
    if (*exists) {
        // A failure here is only logged: suggestions that stay pending are no reason to refuse the
        // question. The marks are stored at once and remain even if the question is refused
        // further down.
        auto skipped = mark_stale_suggestions_as_skipped(assistant_id);
        if (skipped) {
            wizard_service_log().info("Auto-skipped {} pending suggestions for assistant {}", *skipped, assistant_id);
        } else {
            wizard_service_log().error("Failed to auto-skip pending suggestions: {}", skipped.error().display());
        }
    }

    auto loaded = parts_.wizard->get_session(assistant_id);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    // A new session lives in memory until the save below, so a first question refused for its
    // length leaves no empty session behind.
    domain::WizardSession session = [&] {
        if (*loaded) return std::move(**loaded);
        wizard_service_log().info("Creating new wizard session for assistant {}", assistant_id);
        return domain::WizardSession::create(assistant_id);
    }();
    // A question sent again after its answer failed (the session ends with it, unanswered) is
    // answered where it stands rather than stored a second time, and asked as it was the first
    // time: from the conversation before it.
    std::optional<domain::WizardMessage> asked_again;
    // The texts must match exactly. With Q1, A1, Q2 stored and Q2 sent again, the session in
    // memory becomes Q1, A1 and Q2 moves to asked_again; the stored session is not touched. A
    // different question Q3 is simply appended, giving Q1, A1, Q2, Q3.
    if (!session.messages.empty() && session.messages.back().role == RefinementRole::User &&
        session.messages.back().content == message) {
        asked_again = std::move(session.messages.back());
        session.messages.pop_back();
    }

    // The conversation so far is the router's user input; it gets no research text and no count.
    domain::RoutingContext routing;
    routing.session_id = assistant_id;
    routing.message = history_text(session);
    // Two messages are the first question and its answer. The first question sees 0 messages and
    // counts as clarification; the one after a stored answer sees at least 2 and counts as
    // parameter suggestion. A repeated question was taken out above and so gets the same step as
    // the first time.
    routing.step_type = session.messages.size() < 2 ? domain::WizardStepType::InitialClarification
                                                    : domain::WizardStepType::ParameterSuggestion;
    // Routed anew for every question, so the model may change within one session. It has to be
    // known before anything is counted, because the library's budget, the window and the token
    // counts below are all taken for this model.
    const domain::RoutingDecision decision = parts_.router->route(routing);
    const std::string model(decision.use_mini ? domain::RoutingDecision::kMiniModel
                                              : domain::RoutingDecision::kFullModel);
    routing_log().info("Model routing decision: session_id={}, step_type={}, model={}, complexity_score={}, reason={}",
                       assistant_id, domain::debug_name(routing.step_type), model, decision.complexity_score,
                       decision.reason);
    const ContextManagerService& counter = *parts_.context_manager;
    std::string library;
    // The library is a help, not a condition: when the list cannot be read, the question is asked
    // without it.
    if (auto all = parts_.assistants->list_assistants()) {
        library = build_library_text(*all, assistant_id, counter, model);
    } else {
        wizard_service_log().warn("Failed to fetch assistants for wizard context: {}", all.error().display());
    }
    // No registry and an empty registry are treated alike: no definitions, and the plain text
    // stream. The same emptiness test opens the stream below and sets with_tools for the
    // WizardTurn, and the two must agree, since read chooses its way of reading by that flag.
    const auto tools = parts_.tools ? parts_.tools->list() : std::vector<std::shared_ptr<domain::Tool>>{};
    std::vector<infrastructure::ai::ToolDefinition> definitions;
    if (!tools.empty()) definitions = parts_.tools->to_openai_tools();
    const std::uint32_t tool_tokens = counter.count_tool_tokens(definitions, model);
    const RequestWindow window = counter.request_window(model);
    // What every request of the session carries besides the conversation and the question: the
    // instructions, the library, the assistant's configuration and the tools.
    const std::uint64_t frame =
        counter.count_tokens(build_context(context, session, std::string_view(), library, true,
                                           session.messages.size()),
                             model) +
        tool_tokens;
    // The whole conversation before the question while it fits the model's window with the tools'
    // definitions, else without its oldest messages; a question that does not fit even so is
    // refused before it is stored, naming the assistant's prompt when what goes with every question
    // leaves no room for one.
    auto fitted = counter.fit_conversation(
        session.messages.size(), 0,
        [&](std::size_t skip) { return build_context(context, session, message, library, true, skip); },
        [&](std::size_t i) { return wizard_entry(session.messages[i]); }, tool_tokens, model);
    if (!fitted) {
        if (leaves_no_room_for_a_question(frame, window)) {
            return std::unexpected(ApplicationError(
                prompt_overflow(frame, window, "systemPrompt", "the assistant's prompt with its configuration")));
        }
        return std::unexpected(std::move(fitted).error());
    }
    // Empty until an answer has been stored. A failed answer leaves it as it was, so a repeated
    // question chains to the last answer that did get stored.
    const std::optional<std::string> previous_response_id = session.last_response_id;
    // The provider holds every earlier request of the chain and its answer besides this request:
    // once they pass the room together, it is asked to cut the chain's oldest items.
    auto truncation = infrastructure::ai::ContextTruncation::Disabled;
    // Every request repeats the frame and the conversation, so a chain grows much faster than the
    // conversation does: ten requests with a frame of 3,000 tokens hold 30,000 tokens of frames
    // alone. Without a previous response there is no chain, and the fitting above has already
    // settled the size.
    if (previous_response_id) {
        const std::uint64_t held = counter.chained_session_tokens(
            session.messages.size(), [&](std::size_t i) { return session.messages[i].role == RefinementRole::User; },
            [&](std::size_t i) { return wizard_entry(session.messages[i]); }, frame, fitted->tokens, model);
        if (held > window.room) {
            wizard_service_log().info(
                "Chained context of wizard session {} exceeds the model's room of {} tokens: asking the model to "
                "truncate it",
                assistant_id, window.room);
            truncation = infrastructure::ai::ContextTruncation::Auto;
        }
    }
    // Made for this one turn, because model and truncation are fixed when the client is built. The
    // turn keeps the client, so continuations after tool calls run with the same two settings.
    auto client = std::make_unique<infrastructure::ai::OpenAIClientAdapter>(
        parts_.http_client, std::nullopt, model, std::nullopt, std::nullopt, std::nullopt, truncation);
    wizard_service_log().info("AI client created with model: {}", model);
    std::string text = std::move(fitted->text);

    // A repeated question keeps the id it was stored with; a new one is created and validated
    // here. Moving the message out leaves asked_again engaged, as a moved-from optional still
    // holds a value, so the tests of it below still answer correctly.
    auto user_message = asked_again ? DomainResult<domain::WizardMessage>(std::move(*asked_again))
                                    : domain::WizardMessage::create(RefinementRole::User, message);
    if (!user_message) return std::unexpected(std::move(user_message).error());
    if (asked_again) {
        wizard_service_log().info("Answering stored question {} again", user_message->id);
    } else {
        // Added only after the request text was built. Earlier, the question would appear in it
        // twice: as the end of the previous conversation and as the request itself.
        session.add_message(*user_message);
        // A failed save does not hold back the answer; it is logged and the stream is opened all
        // the same.
        if (auto saved = parts_.wizard->save_session(session); saved) {
            wizard_service_log().info("Wizard session saved with user message");
        } else {
            wizard_service_log().error("Failed to save wizard session: {}", saved.error().display());
        }
    }
    // Released before the model is contacted, so a clearing or another short write need not wait
    // for the stream to open. The turn lock stays with the handle, and no other wizard turn of
    // this assistant runs in between.
    record.reset();

    StreamTurnOptions options = parts_.stream_options.value_or(StreamTurnOptions{});
    // Replaces any call limit from the configured options with the largest 32-bit number, which
    // leaves the number of rounds as the bound on tool use. A configured round limit is kept, and
    // kMaxWizardToolRounds fills in when there is none.
    options.max_tool_calls = std::numeric_limits<std::uint32_t>::max();
    if (!options.max_tool_rounds) options.max_tool_rounds = kMaxWizardToolRounds;
    options.declared_tool_timeouts = true;

    // Begins as an error because a default-constructed result would count as success with a null
    // stream. Both branches below replace it.
    InfraResult<domain::ModelStreamPtr> stream = std::unexpected(InfrastructureError::stream("not started"));
    if (!tools.empty()) {
        wizard_service_log().info("Starting streaming with {} tools available, previous_response_id: {}",
                                  definitions.size(), wizard_debug_optional(previous_response_id));
        stream = client->stream_message_with_tools(std::move(text), std::move(definitions), previous_response_id,
                                                   turn->token());
    } else {
        wizard_service_log().info("Starting AI stream for wizard with previous_response_id: {}",
                                  wizard_debug_optional(previous_response_id));
        stream = client->stream_message(std::move(text), previous_response_id, std::nullopt, turn->token());
    }
    if (!stream) {
        // Tested first because a cancel also stops the opening of the stream, and the error that
        // causes would otherwise be reported as a failure of the model or the network.
        if (turn->cancelled()) return std::unexpected(ApplicationError::operation_failed("Stream cancelled"));
        return std::unexpected(wrap_model_unavailable_error(stream.error(), model));
    }
    return WizardTurn(std::move(turn), std::move(*user_message), model, std::move(client), std::move(*stream),
                      parts_.tools, !tools.empty(), options);
}

// Loads the session afresh instead of taking it from start_turn, since the record lock was free
// during the stream and the record may have changed. The stop token should be the turn's, as it is
// how a clearing makes itself known here.
AppResult<void> WizardService::save_assistant_message(const std::string& assistant_id, const std::string& message_id,
                                                      const std::string& content, const std::string& response_id,
                                                      std::stop_token stop) {
    wizard_service_log().info("Saving wizard assistant message {} for assistant {} with response_id {}", message_id,
                              assistant_id, response_id);
    const auto record = parts_.turns->lock_record(TurnKind::Wizard, assistant_id);
    // A clearing cancels the turn before it takes this lock: a cancelled answer is not stored.
    if (stop.stop_requested()) return std::unexpected(ApplicationError::operation_failed("Stream cancelled"));
    auto loaded = parts_.wizard->get_session(assistant_id);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    // A missing session is an error and is not created again, so an answer does not bring back a
    // conversation that was deleted.
    if (!*loaded) {
        return std::unexpected(
            ApplicationError::invalid_state("Wizard session for assistant " + assistant_id + " not found"));
    }
    domain::WizardSession session = std::move(**loaded);
    // The response id and the answer go into the same save. If the answer is invalid or the save
    // reports a failure, the caller gets the error, and the changes made here to the loaded copy
    // are dropped with it.
    session.last_response_id = response_id;
    session.updated_at = common::now();
    // Computed after updated_at is set, because the new time is one of its inputs.
    session.change_hash =
        domain::WizardSession::generate_change_hash(session.id, session.assistant_id, session.updated_at);
    auto answer = domain::WizardMessage::with_id(message_id, RefinementRole::Assistant, content);
    if (!answer) return std::unexpected(std::move(answer).error());
    session.add_message(std::move(*answer));
    if (auto saved = parts_.wizard->save_session(session); !saved) return std::unexpected(std::move(saved).error());
    wizard_service_log().info("Wizard assistant message saved: {}", message_id);
    return {};
}

// ------------------------------------------------------------------- history and suggestions

AppResult<std::uint64_t> WizardService::mark_stale_suggestions_as_skipped(const std::string& assistant_id) {
    // Suggestions are stale once a newer answer exists, so those of every assistant message but
    // the newest are marked. The method takes no record lock of its own: start_turn calls it while
    // holding one.
    wizard_service_log().debug("Checking for stale suggestions in wizard conversation for assistant {}", assistant_id);
    auto loaded = parts_.wizard->get_session(assistant_id);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    if (!*loaded) {
        return std::unexpected(
            ApplicationError::invalid_state("No wizard session found for assistant " + assistant_id));
    }
    const auto& messages = (*loaded)->messages;
    const domain::WizardMessage* newest = nullptr;
    for (const auto& m : messages) {
        if (m.role != RefinementRole::Assistant) continue;
        // On equal timestamps the message later in the list wins. With answers at 10:00, 10:05 and
        // 10:05, the third is the newest and the first two become stale.
        if (!newest || m.timestamp >= newest->timestamp) newest = &m;
    }
    if (!newest) {
        wizard_service_log().debug("No assistant messages found, no suggestions to skip");
        return 0;
    }
    std::vector<domain::WizardMessageId> stale;
    for (const auto& m : messages) {
        if (m.role == RefinementRole::Assistant && m.id != newest->id) stale.emplace_back(m.id);
    }
    if (stale.empty()) {
        wizard_service_log().debug("Only one assistant message found, no stale suggestions to skip");
        return 0;
    }
    auto count = parts_.wizard->mark_suggestions_as_skipped_counted(stale);
    if (!count) return std::unexpected(std::move(count).error());
    if (*count > 0) {
        wizard_service_log().info("Marked {} stale suggestions as skipped across {} assistant messages", *count,
                                  stale.size());
    }
    return *count;
}

// An assistant without a session has an empty history, not an error. Reading also writes: older
// suggestions are marked as skipped on the way, and a failure to do so is only logged, so the
// history can still be shown. The returned messages are those loaded before the marking.
AppResult<std::vector<domain::WizardMessage>> WizardService::get_history(const std::string& assistant_id) {
    wizard_service_log().info("Getting wizard history for assistant {}", assistant_id);
    auto loaded = parts_.wizard->get_session(assistant_id);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    if (!*loaded) return std::vector<domain::WizardMessage>();
    auto skipped = mark_stale_suggestions_as_skipped(assistant_id);
    if (!skipped) {
        wizard_service_log().error("Failed to auto-skip stale suggestions when loading: {}", skipped.error().display());
    } else if (*skipped > 0) {
        wizard_service_log().info("Auto-skipped {} stale suggestions when loading history for assistant {}", *skipped,
                                  assistant_id);
    }
    return std::move((*loaded)->messages);
}

// A message can carry suggestions of several types, each with its own state; only the given type
// is changed. The message id is enough to find it, so no assistant is named.
AppResult<void> WizardService::mark_suggestion_applied(const std::string& message_id,
                                                       domain::WizardSuggestionType type) {
    wizard_service_log().info("Marking suggestion {} in message {} as applied", domain::to_string(type), message_id);
    auto set = parts_.wizard->set_suggestion_state(domain::WizardMessageId(message_id), type,
                                                   domain::WizardSuggestionState::Applied);
    if (!set) return std::unexpected(std::move(set).error());
    return {};
}

AppResult<std::map<domain::WizardSuggestionType, domain::WizardSuggestionState>> WizardService::get_suggestion_states(
    const std::string& message_id) {
    auto states = parts_.wizard->get_message_suggestion_states(domain::WizardMessageId(message_id));
    if (!states) return std::unexpected(std::move(states).error());
    return std::move(*states);
}

// Cancels first, then waits for the record lock, then deletes. A turn that is writing at that
// moment finishes its write, which the delete then removes; a turn that gets the lock later sees
// its stop and writes nothing. Deleting before the cancel would let a running turn store its
// session again. If the delete fails, the turns stay cancelled and the history remains.
AppResult<void> WizardService::clear_history(const std::string& assistant_id) {
    wizard_service_log().info("Clearing wizard history for assistant {}", assistant_id);
    if (const auto cancelled = parts_.turns->cancel(TurnKind::Wizard, assistant_id); cancelled > 0) {
        wizard_service_log().info("Cancelled {} wizard turn(s) of assistant {}", cancelled, assistant_id);
    }
    const auto record = parts_.turns->lock_record(TurnKind::Wizard, assistant_id);
    if (auto deleted = parts_.wizard->delete_session(assistant_id); !deleted) {
        return std::unexpected(std::move(deleted).error());
    }
    wizard_service_log().info("Wizard history cleared for assistant {}", assistant_id);
    return {};
}

// --------------------------------------------------------------------- the quality pipeline

AppResult<EnhancedPrompt> WizardService::enhance_prompt_with_quality(const std::string& assistant_id,
                                                                     const std::string& generated_prompt,
                                                                     const std::string& user_intent,
                                                                     const std::optional<std::string>& domain_research,
                                                                     const std::string& conversation_history,
                                                                     const std::string& assistant_purpose) {
    // A label for the quality service and the log: assistant 42 gives "wizard-42". The stored
    // wizard session is found under the plain assistant id, so this value must not be used to look
    // it up.
    const std::string session_id = "wizard-" + assistant_id;
    wizard_service_log().info("Enhancing prompt with quality verification for session {}", common::excerpt(session_id));
    // The two generating steps take the research as plain text, empty when there is none; the
    // verification gets the optional itself and can still tell the two apart.
    const std::string research = domain_research.value_or("");
    const QualityService& quality = *parts_.quality;

    // A step whose request failed (no answer, a body that stalled or was cut, a 5xx, an answer that
    // does not read) ends the pipeline there: nothing is asked after it. A step whose answer came and
    // does not hold what was asked for is done without.
    const auto request_failed = [](const ApplicationError& error) {
        // The second test takes no argument and so answers from state kept outside the error: a
        // step can count as a failed request even when its error is of another type.
        return error.is<InfrastructureError>() || common::command_lost_server();
    };
    std::vector<domain::EdgeCase> edge_cases;
    if (auto found = quality.extract_edge_cases(session_id, assistant_purpose, research, conversation_history)) {
        edge_cases = std::move(*found);
    } else if (request_failed(found.error())) {
        return std::unexpected(std::move(found).error());
    } else {
        wizard_service_log().warn("Edge case extraction failed, continuing without: {}", found.error().display());
    }
    wizard_service_log().info("Discovered {} edge cases for assistant {}", edge_cases.size(),
                              common::excerpt(assistant_id));

    domain::GuardrailSet guardrails;
    if (auto generated = quality.generate_guardrails(session_id, assistant_purpose, research)) {
        guardrails = std::move(*generated);
    } else if (request_failed(generated.error())) {
        return std::unexpected(std::move(generated).error());
    } else {
        wizard_service_log().warn("Guardrail generation failed, using defaults: {}", generated.error().display());
        // Only the decline text gets a default; the other guardrail fields stay as they were
        // constructed.
        guardrails.decline_template = "I'm not able to help with that request.";
    }
    wizard_service_log().info("Generated guardrails with {} do-nots for assistant {}", guardrails.do_not_list.size(),
                              common::excerpt(assistant_id));

    std::string prompt = generated_prompt;
    // Edge cases come before guardrails, each set off by a blank line. An empty section adds
    // nothing, so with both empty the prompt equals the generated one.
    for (const std::string& section : {QualityService::format_edge_cases_for_prompt(edge_cases),
                                       QualityService::format_guardrails_for_prompt(guardrails)}) {
        if (!section.empty()) prompt += "\n\n" + section;
    }

    // Judges the prompt with its added sections, so the score belongs to the text that is
    // returned. Unlike the two steps before, this one cannot be done without: any error ends the
    // pipeline.
    auto verified = quality.verify_and_refine(session_id, prompt, user_intent, domain_research);
    if (!verified) return std::unexpected(std::move(verified).error());

    EnhancedPrompt out;
    out.edge_cases = std::move(edge_cases);
    out.guardrails = std::move(guardrails);
    // A passed prompt is returned as it was submitted, while the other two outcomes bring the
    // service's own text. In each branch the score is logged before it is moved out.
    if (auto* passed = std::get_if<VerificationPassed>(&*verified)) {
        wizard_service_log().info("Prompt quality: {} (passed)", passed->score.badge_text());
        out.final_prompt = std::move(prompt);
        out.quality_score = std::move(passed->score);
        out.verification_status = "passed";
    } else if (auto* refined = std::get_if<VerificationRefined>(&*verified)) {
        wizard_service_log().info("Prompt quality: {} (refined and passed)", refined->score.badge_text());
        out.final_prompt = std::move(refined->refined_prompt);
        out.quality_score = std::move(refined->score);
        out.verification_status = "refined";
    } else {
        // Reached when neither of the other outcomes matched. std::get throws
        // std::bad_variant_access on any other alternative, so a new kind of outcome needs a
        // branch of its own above. The blocking areas tell the caller what to ask the user about.
        auto& needs = std::get<VerificationNeedsUserInput>(*verified);
        wizard_service_log().info("Quality verification requires user input for: {}", needs.blocking_areas);
        out.final_prompt = std::move(needs.refined_prompt);
        out.quality_score = std::move(needs.score);
        out.verification_status = "needs_input";
        out.blocking_areas = std::move(needs.blocking_areas);
    }
    return out;
}

}  // namespace lanternix::application
