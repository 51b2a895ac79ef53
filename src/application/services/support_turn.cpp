/*
 * Carries a support chat turn from the stored history to a saved answer, and offers the session
 * operations beside it. prepare_support_context turns history and question into the model's input
 * items, or refuses the question. run_support_streaming sends such items, lets the runner drive
 * the tool calls and stores the final text before it reports completion. RunnerRelay stands
 * between runner and observer and adds the message id to what it passes on. A failed turn gives
 * the same text twice, to the observer and as the return value.
 */
#include "application/services/support_turn.hpp"

#include <utility>

#include <fmt/format.h>

#include "common/ids.hpp"
#include "common/logging.hpp"
#include "common/time.hpp"
#include "common/utf8.hpp"
#include "domain/entities/message.hpp"
#include "infrastructure/ai/openai_client.hpp"

namespace lanternix::application {
namespace {

std::shared_ptr<spdlog::logger> support_turn_log() {
    return common::logging::get("lanternix_lib::application::services::support_turn");
}

// Matched at the start of a stream failure's message by failure_text, so that the chat's own
// prefix replaces it instead of standing before it.
constexpr std::string_view kSupportStreamErrorPrefix = "Stream error: ";

// Passes the runner's happenings on as the support chat's, with its own tool labels.
class RunnerRelay final : public StreamTurnObserver {
public:
    // Both arguments are kept as references, so the observer and the id string must outlive the
    // relay. In run_support_streaming the id lives in the turn's own inputs, which are declared
    // before the relay.
    RunnerRelay(SupportTurnObserver& observer, const std::string& id) : observer_(observer), id_(id) {}

    void on_text(std::string_view chunk) override { observer_.on_delta(id_, chunk); }
    // The runner's third argument is dropped: the label comes from the tool's name alone, so a
    // tool unknown to support_tool_label still shows a text.
    void on_tool_activity(std::string_view tool, ToolActivityStatus status, std::string_view) override {
        observer_.on_tool_activity(id_, tool, status, support_tool_label(tool));
    }
    // Reported once the runner has ended, in the support chat's own words.
    void on_stream_error(std::string_view) override {}

private:
    SupportTurnObserver& observer_;
    const std::string& id_;
};

// Failures of kind Stream are reworded: "Stream error: timeout" becomes "Support stream error:
// timeout", and a message without that prefix is kept whole behind the new one. Other kinds pass
// unchanged.
std::string failure_text(const StreamTurnFailure& failure) {
    if (failure.kind == StreamTurnFailure::Kind::Stream) {
        std::string_view detail = failure.message;
        if (detail.starts_with(kSupportStreamErrorPrefix)) detail.remove_prefix(kSupportStreamErrorPrefix.size());
        return "Support stream error: " + std::string(detail);
    }
    return failure.message;
}

// The observer is called before the move, because the string's content is unspecified afterwards.
// Callers return the result at once, which keeps a turn to a single error report.
std::unexpected<std::string> fail(SupportTurnObserver& observer, std::string message) {
    observer.on_error(message);
    return std::unexpected(std::move(message));
}

}  // namespace

// The tool names in this text are matched by hand with support_tool_label, so a renamed tool has
// to be changed in both places.
const std::string_view kSupportPrompt =
    "You are the Lanternix Support Assistant. You help users with questions about Lanternix and collect feedback "
    "about the app.\n"
    "\n"
    "## Language\n"
    "Always answer in the language the user writes in. Never switch to English unless the user writes English.\n"
    "\n"
    "## Context\n"
    "You run inside the Lanternix desktop application. \"this app\", \"the app\", \"the application\", \"this\" "
    "and similar words always mean Lanternix. Never ask which application is meant.\n"
    "\n"
    "## Interaction Style\n"
    "Be concise. Act rather than ask; ask only when the answer would change what you do.\n"
    "\n"
    "## Knowledge Base Search\n"
    "- Always search first with kb_search and cite the title of the article you used.\n"
    "- When kb_search returns 0 results, say so and offer to submit the question as feedback with category "
    "QUESTION.\n"
    "- When the user wants more detail and an article ID from an earlier search is known, use article_retrieval.\n"
    "\n"
    "## Feedback Submission\n"
    "Submit clear feedback (a bug report, a feature request, a complaint, an improvement suggestion) at once with "
    "feedback_submit, without asking for confirmation. Ask only when BUG and FEATURE cannot be told apart. "
    "Afterwards confirm briefly which category you submitted and what it was about.\n"
    "\n"
    "### Calibration Examples\n"
    "- \"The app crashes when I click save\" -> BUG, HIGH, FRUSTRATED\n"
    "- \"It would be nice to have a dark mode\" -> FEATURE, LOW, POSITIVE\n"
    "- \"How do I export my assistants?\" -> QUESTION, LOW, NEUTRAL\n"
    "- \"The settings page is confusing\" -> IMPROVEMENT, MEDIUM, NEGATIVE\n"
    "- \"Login is broken, nothing works!\" -> BUG, CRITICAL, FRUSTRATED\n"
    "- \"I love the new chat feature\" -> do not submit feedback; acknowledge it positively\n"
    "\n"
    "### Severity Defaults\n"
    "- BUG: HIGH (unless the user calls it \"minor\" or \"cosmetic\")\n"
    "- FEATURE: LOW\n"
    "- IMPROVEMENT: MEDIUM\n"
    "- QUESTION: LOW\n"
    "\n"
    "### Sentiment Defaults\n"
    "- Explicit frustration (\"broken\", \"terrible\", \"can't believe\"): FRUSTRATED\n"
    "- Complaints without intensity: NEGATIVE\n"
    "- Neutral or factual tone: NEUTRAL\n"
    "- Praise or enthusiasm: POSITIVE\n"
    "\n"
    "## Feedback History\n"
    "When the user asks about past feedback or its status, use feedback_history.";

// The comparison is exact, case included, so a renamed tool falls through to the general label
// without any error.
std::string_view support_tool_label(std::string_view tool_name) {
    if (tool_name == "kb_search") return "Searching knowledge base...";
    if (tool_name == "article_retrieval") return "Reading article...";
    if (tool_name == "feedback_submit") return "Submitting feedback...";
    if (tool_name == "feedback_history") return "Checking feedback status...";
    return "Processing...";
}

// Takes the inputs by value, so its strings and shared pointers live until the turn returns. The
// steps depend on their order: open the stream, run it with its tools, store the answer, report
// completion. Each failure returns through fail, so on_complete cannot follow an error.
std::expected<void, std::string> run_support_streaming(SupportTurnInputs inputs, SupportTurnObserver& observer,
                                                       std::stop_token stop) {
    // A reference into inputs, so inputs must not be moved as a whole below; just the two lists
    // are moved out of it.
    const std::string& id = inputs.assistant_message_id;
    auto stream = inputs.model->stream_with_history_and_tools(std::move(inputs.input_items),
                                                              std::move(inputs.tool_definitions), stop);
    if (!stream) {
        // The stream did not open, so the runner is not involved and failure_text is not used: the
        // text keeps the plain "Stream error: " prefix.
        const std::string text = stream.error().display();
        support_turn_log()->error("Failed to start support stream: {}", text);
        return fail(observer, "Stream error: " + text);
    }

    RunnerRelay relay(observer, id);
    const StreamTurnRunner runner(inputs.tools, inputs.options);
    // The runner takes over the open stream and gets from continue_with the means to continue on
    // the same model. It receives the same stop token as the first request, so one stop request
    // reaches both.
    auto answer = runner.run_tool_stream(std::move(*stream), continue_with(*inputs.model), relay, stop);
    if (!answer) return fail(observer, failure_text(answer.error()));

    support_turn_log()->info("Support stream completed. Final content: {} chars, response_id: {}", answer->text.size(),
                             answer->response_id);
    // The stored message takes the id that the deltas carried, so the interface and the store name
    // the same message.
    const auto message =
        domain::SupportMessage::create(id, inputs.session_id, domain::MessageRole::Assistant, answer->text);
    if (auto stored = inputs.repository->add_message(message); !stored) {
        // The answer was shown but is not kept: the interface must not take it as saved.
        const std::string text = stored.error().display();
        support_turn_log()->error("Failed to persist assistant message: {}", text);
        return fail(observer, "Failed to persist assistant message: " + text);
    }
    observer.on_complete(id, answer->text);
    support_turn_log()->info("===== support streaming task completed =====");
    return {};
}

// Measures the trimmed text, but returns the content as given when it fits. Otherwise the note's
// length is taken off the bound first. For 150,000 bytes the note takes 75 of the 100,000, which
// leaves at most 99,925 for the start, or slightly less when that point falls inside a character.
std::string cut_to_message_bound(std::string_view content) {
    const std::string_view text = common::utf8::trim(content);
    if (text.size() <= domain::kMaxMessageContentBytes) return std::string(content);
    // Built before the cut because its own length, the digits included, decides how much text may
    // stay.
    const std::string note = fmt::format("\n\n[The rest of this answer is left out here: it holds {} bytes in all.]",
                                         text.size());
    std::string out(common::utf8::truncate_bytes(text, domain::kMaxMessageContentBytes - note.size()));
    out += note;
    return out;
}

// The pointer leads into history, so it holds while that vector is neither changed nor destroyed.
// Just the last message counts: with "Hi" stored last by the user, " Hi " matches, but once an
// answer follows it the same words are a new question.
const domain::SupportMessage* support_question_sent_again(const std::vector<domain::SupportMessage>& history,
                                                          std::string_view message) {
    if (history.empty()) return nullptr;
    const domain::SupportMessage& last = history.back();
    if (last.role != domain::MessageRole::User || last.content != common::utf8::trim(message)) return nullptr;
    return &last;
}

// The minimum of 4 recent messages includes the question, which prepare_support_context appends as
// the newest.
domain::ContextStrategyConfig support_context_config() {
    domain::ContextStrategyConfig config;
    config.strategy = domain::ContextStrategy::SlidingWindow;
    config.max_context_tokens = std::nullopt;
    config.min_recent_messages = 4;
    config.summarization_threshold_percent = 70.0F;
    config.recent_messages_to_keep = 6;
    return config;
}

DomainResult<PreparedSupportInput> prepare_support_context(
    const ContextManagerService& context_manager, const std::vector<domain::SupportMessage>& history,
    std::string_view question, const std::vector<infrastructure::ai::ToolDefinition>& tools) {
    std::vector<domain::Message> messages;
    for (const auto& stored : history) {
        // The support prompt is handed to the context manager separately, so system entries are
        // not sent as part of the conversation.
        if (stored.role == domain::MessageRole::System) continue;
        // The chat message's own rule: trimmed, 1 to 100,000 bytes. An answer past it (the model's
        // own length) goes cut to its start with a note of what is left out, so that the model never
        // sees two questions in a row.
        auto message = domain::Message::create(stored.role, stored.role == domain::MessageRole::Assistant
                                                                ? cut_to_message_bound(stored.content)
                                                                : stored.content);
        // A stored message that breaks the rule is skipped instead of failing the turn, so one
        // such entry cannot block the whole conversation.
        if (!message) continue;
        messages.push_back(std::move(*message));
    }
    // The question itself is sent whole or not at all.
    if (common::utf8::trim(question).empty()) {
        // Tested before create, because a failure of create is reported below as a length error,
        // which would mislead for a blank question.
        return std::unexpected(DomainError::invalid_input("message", "Message cannot be empty"));
    }
    auto asked = domain::Message::create(domain::MessageRole::User, question);
    if (!asked) {
        return std::unexpected(
            DomainError::invalid_length("message", std::nullopt, domain::kMaxMessageContentBytes, question.size()));
    }
    // Copied before asked is moved into the list; the check after the preparation needs it to
    // recognise the question.
    const std::string asked_id = asked->id;
    PreparedSupportInput out;
    out.question = asked->content;
    messages.push_back(std::move(*asked));

    // Counts what passed the filter: 10 stored messages with one system entry and one blank leave
    // 8, and the question makes 9.
    out.given = messages.size();
    const std::string prompt(kSupportPrompt);
    const std::uint32_t tool_tokens = context_manager.count_tool_tokens(tools, kSupportModel);
    out.prepared = context_manager.prepare_context_within(messages, prompt, question, kSupportModel,
                                                          support_context_config(), tool_tokens);
    // The question went in last, so an empty result, or one that ends with another id, means it
    // was cut. A request without it must not be sent.
    if (out.prepared.messages.empty() || out.prepared.messages.back().id != asked_id) {
        // The smallest request: the prompt, the tools and the question alone.
        const std::uint64_t needed = std::uint64_t{context_manager.count_tokens(prompt, kSupportModel)} + tool_tokens +
                                     3 + context_manager.count_tokens(out.question, kSupportModel) + 3;
        // The sum is 64 bits wide because its first term is. With 900 tokens of prompt, 400 of
        // tools and 50 of question it is 900 + 400 + 3 + 50 + 3 = 1356, reported beside the
        // window's size.
        return std::unexpected(context_overflow(needed, context_manager.request_window(kSupportModel)));
    }
    for (const auto& m : out.prepared.messages) {
        out.input_items.push_back(
            nlohmann::json{{"role", std::string(domain::to_string(m.role))}, {"content", m.content}});
    }
    return out;
}

AppResult<domain::SupportSession> SupportAssistantService::create_session() const {
    // Read once, so that the creation and update times are exactly equal.
    const common::Timestamp now = common::now();
    domain::SupportSession session{common::new_uuid_v4(), std::nullopt, now, now, std::nullopt};
    if (auto created = repository_->create_session(session); !created) {
        return std::unexpected(ApplicationError(std::move(created).error()));
    }
    return session;
}

// The list is passed on in the order the store gives; no sorting happens here.
AppResult<std::vector<domain::SupportSession>> SupportAssistantService::list_sessions() const {
    auto sessions = repository_->list_sessions();
    if (!sessions) return std::unexpected(ApplicationError(std::move(sessions).error()));
    return std::move(*sessions);
}

AppResult<std::vector<domain::SupportMessage>> SupportAssistantService::get_history(std::string_view session_id) const {
    auto messages = repository_->get_history(session_id);
    if (!messages) return std::unexpected(ApplicationError(std::move(messages).error()));
    return std::move(*messages);
}

}  // namespace lanternix::application
