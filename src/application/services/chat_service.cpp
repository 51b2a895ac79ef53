/*
 * Carries a chat question from the user's text to a stored answer, and looks after the stored
 * conversations. A turn registers, waits for the conversation's earlier turns, stores the
 * question, streams the answer to the caller's observer and then stores it. Changes to an existing
 * conversation happen under the turn registry's record lock, which is not held while a model
 * answers, so the save after an answer reads the record afresh. Clearing and deleting cancel
 * running turns before taking that lock, and a turn checks its stop token once it holds it.
 */
#include "application/services/chat_service.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "common/ids.hpp"
#include "common/logging.hpp"
#include "common/time.hpp"
#include "common/utf8.hpp"
#include "domain/entities/assistant.hpp"
#include "domain/entities/prompt.hpp"
#include "infrastructure/agents/web_search_tool.hpp"
#include "infrastructure/storage/file_conversation_repository.hpp"
#include "platform/os/time_zone.hpp"

namespace lanternix::application {

// Appended to the instructions of a turn that uses tools, after any context is injected. The
// leading blank lines and rule set it apart from the prompt before it; without a prompt it is the
// whole of the instructions.
const std::string_view kWebSearchGuidance =
    "\n\n---\n\n## Web Search\n\nYou have access to web_search for finding current information.\n\n"
    "### When to Search\n"
    "- When the user asks about current events, recent developments, or time-sensitive information\n"
    "- When you need to verify facts or find specific data you're unsure about\n"
    "- When the user explicitly asks you to search or look something up\n\n"
    "### When NOT to Search\n"
    "- When you can answer confidently from your training data\n"
    "- For basic knowledge, definitions, or well-established facts\n"
    "- When the user is having a casual conversation\n\n"
    "### Usage\n"
    "Call web_search with a clear, specific query. Use the results to inform your response naturally \u2014 don't "
    "list raw search results.";

namespace {

// The logger is looked up once, at the first call, and the static pointer keeps it alive, so the
// returned reference stays valid between calls.
spdlog::logger& chat_service_log() {
    static const auto logger = common::logging::get("lanternix_lib::application::services::chat_service");
    return *logger;
}

// Counted in bytes of UTF-8, not in characters: 100,000 ASCII letters just pass, and so do 25,000
// emoji of four bytes each.
constexpr std::size_t kMaxMessageBytes = 100'000;
// The one wording of a cancel: the observer's error event and the failure returned to the caller
// both carry it.
constexpr std::string_view kStreamCancelled = "Stream cancelled";
// Titles are made with this model whatever model the conversation's assistant or the settings
// name.
constexpr std::string_view kTitleModel = "gpt-4o-mini";
// Ends in "User: " because generate_title appends the question straight to it, followed by the
// answer under its own label.
constexpr std::string_view kTitleRequest =
    "Generate a concise title (max 50 characters) for this conversation. Return only the title, no quotes or "
    "formatting.\n\nUser: ";

// For log lines: a present value is quoted and escaped, so an empty text, Some(""), can be told
// from a missing one, None.
std::string debug_optional(const std::optional<std::string>& value) {
    return value ? fmt::format("Some({:?})", *value) : std::string("None");
}

// Relays the stream's happenings under the turn's assistant message id, and notes the tools whose
// calls failed: the answer is stored with them.
class TurnRelay final : public StreamTurnObserver {
public:
    // Keeps references to both arguments, so the observer and the id string must outlive the
    // relay; in send_message they are locals declared before it.
    TurnRelay(ChatTurnObserver& observer, const std::string& id) : observer_(observer), id_(id) {}
    void on_text(std::string_view chunk) override { observer_.on_delta(id_, chunk); }
    void on_tool_activity(std::string_view tool, ToolActivityStatus status, std::string_view label) override {
        // The search keeps a tool that fails three times in the list once, at the place of its
        // first failure. Events with another status leave the list alone.
        if (status == ToolActivityStatus::Error && std::ranges::find(failed_tools_, tool) == failed_tools_.end()) {
            failed_tools_.emplace_back(tool);
        }
        // Passed on whether or not the failure was noted before: the list is for the stored
        // answer, while the observer is told of repeated failures too.
        observer_.on_tool_activity(id_, tool, status, label);
    }
    // Reaches GatedObserver::on_error in send_message, which finishes the turn. That is why a
    // failed stream is not announced a second time after the runner returns.
    void on_stream_error(std::string_view message) override { observer_.on_error(message); }

    // The tools that failed so far, each once, in the order they first failed.
    std::vector<std::string> take_failed_tools() { return std::move(failed_tools_); }

private:
    ChatTurnObserver& observer_;
    const std::string& id_;
    std::vector<std::string> failed_tools_;
};

// Passes a turn's announcements on through the turn's gate: once the turn is cancelled nothing of
// it goes out any more, and a cancel after the placeholder closes the answer with
// "Stream cancelled" itself.
class GatedObserver final : public ChatTurnObserver {
public:
    // The wrapped observer and the turn are held by reference and must outlive this object.
    GatedObserver(ChatTurnObserver& observer, RunningTurn& turn) : observer_(observer), turn_(turn) {}

    void on_user_message(const domain::Message& message) override {
        turn_.emit([&] { observer_.on_user_message(message); });
    }
    void on_placeholder(const std::string& id, std::int64_t timestamp) override {
        // The placeholder and its cancel callback belong to one emission: a turn cancelled earlier
        // shows no placeholder and registers nothing to close. The callback captures the wrapped
        // observer itself, not this object, since calling back through the gate of a cancelled
        // turn would announce nothing.
        turn_.emit([&] {
            observer_.on_placeholder(id, timestamp);
            turn_.on_cancel([&observer = observer_] { observer.on_error(kStreamCancelled); });
        });
    }
    void on_delta(const std::string& id, std::string_view chunk) override {
        turn_.emit([&] { observer_.on_delta(id, chunk); });
    }
    void on_tool_activity(const std::string& id, std::string_view tool, ToolActivityStatus status,
                          std::string_view label) override {
        turn_.emit([&] { observer_.on_tool_activity(id, tool, status, label); });
    }
    void on_complete(const std::string& id, const std::string& content) override {
        // The completion and the error end the answer, so they go through `finish`, while the
        // announcements that more may follow go through `emit`.
        turn_.finish([&] { observer_.on_complete(id, content); });
    }
    void on_error(std::string_view message) override {
        turn_.finish([&] { observer_.on_error(message); });
    }

private:
    ChatTurnObserver& observer_;
    RunningTurn& turn_;
};

// Run twice in a turn: send_message calls it before waiting for its place, and
// prepare_agentic_stream again for callers that come to it directly.
DomainResult<void> check_message_text(std::string_view message) {
    if (common::utf8::trim(message).empty()) {
        return std::unexpected(DomainError::invalid_input("message", "Message cannot be empty"));
    }
    // The length is that of the text as it came, white space included: ten letters followed by
    // 100,000 spaces are refused, although the trimmed text would be short.
    if (message.size() > kMaxMessageBytes) {
        return std::unexpected(DomainError::invalid_length("message", std::nullopt, kMaxMessageBytes, message.size()));
    }
    return {};
}

// Used for a cancel met at different points of send_message, so that the caller sees the same kind
// and text wherever the turn was stopped.
StreamTurnFailure cancelled_turn() {
    return StreamTurnFailure{StreamTurnFailure::Kind::Cancelled, std::string(kStreamCancelled)};
}

// The question a turn sends again: the conversation's last message, when it is the user's (no
// answer follows it: the turn that stored it failed) and holds the same text.
const domain::Message* question_sent_again(const domain::Conversation& conversation, std::string_view message) {
    // The result points into the conversation's own message list. It holds until that list is
    // changed or the conversation is moved, so callers use it or copy from it before either
    // happens.
    if (conversation.messages.empty()) return nullptr;
    const domain::Message& last = conversation.messages.back();
    if (last.role != domain::MessageRole::User) return nullptr;
    // Only the new text is trimmed here, because a stored question is already trimmed: after a
    // stored "Hello", sending " Hello " again matches, while "hello" counts as a new question.
    return last.content == common::utf8::trim(message) ? &last : nullptr;
}

// Whether the conversation's stored messages (as the provider holds them in the chain, each with
// its few tokens of framing) together with the `question` tokens of this request pass `room`.
// Counted from the newest message back, and only until the room is passed. A question sent again
// is counted once: its stored copy is the one that goes.
bool chained_context_exceeds(const domain::Conversation& conversation, std::string_view message,
                             std::uint64_t question, std::uint64_t room, const ContextManagerService& counter,
                             std::string_view model) {
    // An example with a room of 1,000 and a question of 400 tokens: the total starts at 403, a
    // newest message of 300 makes it 706, the next of 300 makes it 1,009, and the loop ends there
    // without counting older ones. A total of exactly 1,000 would still fit.
    constexpr std::uint64_t kPerMessage = 3;
    const domain::Message* again = question_sent_again(conversation, message);
    std::uint64_t total = question + kPerMessage;
    for (auto it = conversation.messages.rbegin(); it != conversation.messages.rend() && total <= room; ++it) {
        // Compared by address, not by text, so an earlier message with the same words is still
        // counted.
        if (&*it == again) continue;
        total += counter.count_tokens(it->content, model) + kPerMessage;
    }
    return total > room;
}

// The text of a turn that the tool limit ended before the model wrote anything.
constexpr std::string_view kToolLimitNoAnswer = "Max tool calls exceeded before an answer was given";

// Covers a stream that could not be opened at all; failures after the opening come from the runner
// as its own result.
StreamTurnFailure open_failure(const InfrastructureError& error) {
    return StreamTurnFailure{StreamTurnFailure::Kind::Stream, "Stream error: " + error.display()};
}

// Takes off repeated and unpaired marks too, and leaves those inside the text: stripping '"' from
// ""Plan "B" now" gives Plan "B" now. The result is a view into the caller's text, which must
// outlive it.
std::string_view strip_edges(std::string_view text, char mark) {
    while (!text.empty() && text.front() == mark) text.remove_prefix(1);
    while (!text.empty() && text.back() == mark) text.remove_suffix(1);
    return text;
}

}  // namespace

// Models often wrap a title in quotes although asked not to. An answer of "'Trip to Rome'" with a
// space on either side loses the spaces, then the double quotes, then the single ones. The cut to
// the title length comes after that, so the wrapping does not use up characters of the title.
std::string clean_title(std::string_view answer) {
    std::string_view text = common::utf8::trim(answer);
    text = strip_edges(text, '"');
    text = strip_edges(text, '\'');
    text = common::utf8::take_chars(text, domain::kTitleChars);
    // Trimmed a second time, because removing the quotes or cutting the text can leave white space
    // at an edge, as when the cut falls just after a word.
    return std::string(common::utf8::trim(text));
}

// Fills in the two parts that later methods use without a check. The context manager and the token
// provider may stay empty; they are tested where they are needed.
ChatService::ChatService(ChatServiceParts parts) : parts_(std::move(parts)) {
    if (!parts_.context_injection) parts_.context_injection = std::make_shared<const ContextInjectionService>();
    if (!parts_.turns) parts_.turns = TurnRegistry::create();
}

// ------------------------------------------------------------------------------------- the turn

AppResult<std::optional<domain::Assistant>> ChatService::bound_assistant(const domain::Conversation& conversation) {
    // An empty result is a success and means that the settings apply instead of an assistant. An
    // id that cannot be parsed is an error, not a missing assistant, and so ends the turn that
    // asked.
    if (!conversation.assistant_id) return std::optional<domain::Assistant>();
    auto id = domain::LocalAssistantId::from_string(*conversation.assistant_id);
    if (!id) return std::unexpected(ApplicationError(std::move(id).error()));
    auto found = parts_.assistants->get_assistant(*id);
    if (!found) return std::unexpected(ApplicationError(std::move(found).error()));
    return std::move(*found);
}

// Answers yes only when the conversation has an assistant with web search switched on and the
// registry then offers at least one chat tool. Calling it can change the tool registry.
AppResult<bool> ChatService::should_use_tools(const domain::Conversation& conversation) {
    auto assistant = bound_assistant(conversation);
    if (!assistant) return std::unexpected(std::move(assistant).error());
    if (!*assistant || !(*assistant)->enable_web_search()) return false;
    // The tool is registered when a conversation first needs it. The lookup before it keeps later
    // turns from registering it again.
    if (!parts_.tool_registry->get(infrastructure::agents::kWebSearchToolName)) {
        parts_.tool_registry->register_tool(
            std::make_shared<infrastructure::agents::WebSearchTool>(parts_.http_client));
        chat_service_log().info("Registered web_search tool for chat");
    }
    // The "chat" filter can leave nothing even though the tool is registered. Answering no then
    // also keeps the search guidance out of the instructions, so the model is not told of a tool
    // it was not given.
    if (parts_.tool_registry->to_openai_tools_filtered("chat").empty()) {
        chat_service_log().warn("Web search enabled for assistant '{}' but no chat tools available",
                                (*assistant)->name());
        return false;
    }
    return true;
}

// Gathers what is injected into the prompt about the user. The name and locale come from the
// settings, with "en" when no locale is set, and the time zone from the operating system.
AppResult<ContextParams> ChatService::get_context_params() {
    auto settings = parts_.settings->get_settings();
    if (!settings) return std::unexpected(ApplicationError(std::move(settings).error()));
    ContextParams params;
    params.user_name = settings->display_name;
    params.locale = settings->locale.value_or("en");
    params.timezone = platform::os::current_time_zone();
    return params;
}

// Makes a turn ready to stream: loads or creates the conversation, settles tools, model and
// instructions, checks that the question fits, and stores it. Changes are made to a local copy and
// saved last, so a refusal on the way leaves the stored conversation as it was. The caller must
// have acquired the turn, or an earlier answer may still be missing from the record.
AppResult<PreparedTurn> ChatService::prepare_agentic_stream(const std::string& conversation_id,
                                                            const std::string& message, std::stop_token stop) {
    chat_service_log().info("Preparing agentic stream for conversation {}", conversation_id);
    if (auto checked = check_message_text(message); !checked) {
        return std::unexpected(ApplicationError(std::move(checked).error()));
    }

    // Reading, changing and storing the conversation happen under its record lock, so that no other
    // write to it falls in between; the lock is released before the stream opens.
    const auto guard = parts_.turns->lock_record(TurnKind::Chat, conversation_id);
    // A clearing or deletion cancels the turn before it takes this lock.
    if (stop.stop_requested())
        return std::unexpected(ApplicationError::operation_failed(std::string(kStreamCancelled)));

    // An id with nothing stored under it is no error here: the first message creates the
    // conversation under the caller's id. The new record exists only in memory until the save at
    // the end.
    auto stored = parts_.conversations->find_by_id(conversation_id);
    if (!stored) return std::unexpected(ApplicationError(std::move(stored).error()));
    domain::Conversation conversation;
    if (*stored) {
        conversation = std::move(**stored);
    } else {
        chat_service_log().info("Conversation {} not found, creating new one", conversation_id);
        conversation = domain::Conversation::create(conversation_id);
    }
    // Tested before anything is changed or looked up for the turn. This lock concerns the whole
    // conversation and differs from `assistant_locked` below, which does not stop messages.
    if (conversation.locked) {
        return std::unexpected(
            ApplicationError(DomainError::business_rule("Cannot send messages to a locked conversation")));
    }
    // Noted before lock_assistant changes the flag: a question sent again has no new message to
    // save, and needs to know whether the lock alone calls for a save.
    const bool locks_assistant = !conversation.assistant_locked;
    if (locks_assistant) {
        chat_service_log().info("Locking assistant for conversation {} on first message", conversation_id);
        conversation.lock_assistant();
    }

    auto uses_tools = should_use_tools(conversation);
    if (!uses_tools) return std::unexpected(std::move(uses_tools).error());
    std::vector<infrastructure::ai::ToolDefinition> tools;
    // Asked for with the same filter that should_use_tools tested, so the list sent to the model
    // is the one that was found not empty.
    if (*uses_tools) tools = parts_.tool_registry->to_openai_tools_filtered("chat");

    auto settings = parts_.settings->get_settings();
    if (!settings) return std::unexpected(ApplicationError(std::move(settings).error()));
    auto assistant = bound_assistant(conversation);
    if (!assistant) return std::unexpected(std::move(assistant).error());

    std::optional<std::string> model;
    std::optional<std::string> request_prompt_id;
    // The prompt id of the settings goes with the request whether or not the conversation has an
    // assistant; the assistant's own prompt id is resolved to text further down.
    if (settings->prompt_id) request_prompt_id = settings->prompt_id->as_str();
    std::optional<double> temperature;
    std::optional<std::uint32_t> max_tokens;
    std::optional<std::string> prompt_text;
    bool inject = true;
    if (*assistant) {
        const domain::Assistant& a = **assistant;
        // With an assistant, the model is the one value that falls back on the settings. Its
        // temperature, token limit and prompt are taken as they are: a temperature set in the
        // settings has no effect on this turn.
        model = a.model() ? a.model() : settings->model;
        temperature = a.temperature();
        max_tokens = a.max_tokens();
        inject = a.enable_context_injection();
        prompt_text = a.system_prompt();
        if (a.prompt_id()) {
            // A pinned version wins over the latest one, and the text found replaces the
            // assistant's own system prompt. If no such version is found the system prompt stays;
            // a failed read ends the turn.
            auto version = a.prompt_version_id() ? parts_.prompts->get_version(*a.prompt_version_id())
                                                 : parts_.prompts->get_latest_version(*a.prompt_id());
            if (!version) return std::unexpected(ApplicationError(std::move(version).error()));
            if (*version) prompt_text = (*version)->content();
        }
    } else {
        model = settings->model;
        if (settings->temperature) temperature = settings->temperature->value();
        if (settings->max_tokens) max_tokens = settings->max_tokens->value();
        prompt_text = settings->system_prompt;
    }

    // Starts as the bare prompt, which is what an assistant with context injection switched off
    // sends. Without an assistant, injection stays on.
    std::optional<std::string> instructions = prompt_text;
    if (inject) {
        auto params = get_context_params();
        if (!params) return std::unexpected(std::move(params).error());
        std::optional<std::string> assistant_name;
        if (*assistant) assistant_name = (*assistant)->name();
        instructions = parts_.context_injection->inject_context(prompt_text, assistant_name, params->user_name,
                                                                params->locale, params->timezone);
    }
    // Added before the tokens are counted below, so that the guidance is part of what must fit the
    // window.
    if (*uses_tools) instructions = instructions.value_or("") + std::string(kWebSearchGuidance);

    // The question goes whole or not at all: one that does not fit the model's window together with
    // the instructions and the tools is refused before it is stored. The earlier turns are the
    // provider's, chained by the response id: when they and the question outgrow the window by
    // the app's own count, the request asks the provider to drop the chain's oldest items to fit,
    // the question (the request's own input) kept whole.
    auto truncation = infrastructure::ai::ContextTruncation::Disabled;
    {
        // The shared pointer is held for the whole block, so the service stays alive while it
        // counts, whichever of the two was chosen.
        const std::shared_ptr<const ContextManagerService> window_of =
            parts_.context_manager ? parts_.context_manager : ContextManagerService::shared_default();
        // When neither the assistant nor the settings name a model, the count is made for the
        // adapter's default model.
        const std::string counted_model = model.value_or(std::string(infrastructure::ai::kDefaultModel));
        const RequestWindow window = window_of->request_window(counted_model);
        // What this request must carry by itself: question, tools and instructions. With 500, 200
        // and 300 tokens `needed` is 1,000, which passes a room of 1,000 and is refused by one of
        // 999. The question is counted trimmed, as it is sent.
        std::uint64_t needed = window_of->count_tokens(common::utf8::trim(message), counted_model) +
                               window_of->count_tool_tokens(tools, counted_model);
        if (instructions) needed += window_of->count_tokens(*instructions, counted_model);
        if (needed > window.room) return std::unexpected(ApplicationError(context_overflow(needed, window)));
        // Without a last response id there is no chain to outgrow the window. `needed` is handed
        // on as the question's share, so the instructions and tools take their part of the room
        // before the earlier messages are counted.
        if (conversation.last_response_id &&
            chained_context_exceeds(conversation, message, needed, window.room, *window_of, counted_model)) {
            chat_service_log().info("Chained context of conversation {} exceeds the model's room of {} tokens: "
                                    "asking the model to truncate it",
                                    conversation_id, window.room);
            truncation = infrastructure::ai::ContextTruncation::Auto;
        }
    }

    PreparedTurn turn;
    // Model and instructions are moved into the client and must not be read after this point; the
    // counting above has to come first.
    turn.client = std::make_shared<infrastructure::ai::OpenAIClientAdapter>(
        parts_.http_client, std::move(request_prompt_id), std::move(model), std::move(instructions), temperature,
        max_tokens, truncation);
    turn.tools = std::move(tools);
    turn.uses_tools = *uses_tools;
    // Empty for a new or cleared conversation, whose request then starts a chain of its own.
    turn.previous_response_id = conversation.last_response_id;

    if (const domain::Message* again = question_sent_again(conversation, message)) {
        // The user sends a question again whose answer failed (the page's Retry): it is answered
        // where it stands instead of being stored a second time.
        chat_service_log().info("Answering stored question {} again", again->id);
        // Copied, since the pointer leads into the local conversation, which ends with this
        // method. The turn keeps the stored message's id, so the question is announced under the
        // id it already has.
        turn.user_message = *again;
        // The message list is unchanged, so the record is written only when this turn has just
        // locked the assistant.
        if (locks_assistant) {
            if (auto saved = parts_.conversations->save(conversation); !saved) {
                return std::unexpected(ApplicationError(std::move(saved).error()));
            }
        }
        return turn;
    }

    auto user_message = domain::Message::create(domain::MessageRole::User, message);
    if (!user_message) return std::unexpected(ApplicationError(std::move(user_message).error()));
    // The conversation gets a copy, because the message itself is still needed for the prepared
    // turn.
    if (auto added = conversation.add_message(*user_message); !added) {
        return std::unexpected(ApplicationError(std::move(added).error()));
    }
    // Stored before the answer is asked for: the answer's save reads this conversation back.
    if (auto saved = parts_.conversations->save(conversation); !saved) {
        chat_service_log().error("Failed to save user message: {}", saved.error().display());
        return std::unexpected(ApplicationError(std::move(saved).error()));
    }
    turn.user_message = std::move(*user_message);
    return turn;
}

// Adds the answer to the conversation as it now stands, not to the copy the turn was prepared
// from: the lock was free while the model answered, and a rename in that time would be lost if the
// old copy were saved.
AppResult<void> ChatService::save_assistant_message(const std::string& conversation_id, const std::string& message_id,
                                                    const std::string& content, const std::string& response_id,
                                                    std::stop_token stop, std::vector<std::string> failed_tools) {
    chat_service_log().info("Saving assistant message {} to conversation {} with response_id {}", message_id,
                            conversation_id, response_id);
    const auto guard = parts_.turns->lock_record(TurnKind::Chat, conversation_id);
    // A clearing cancels the turn before it takes this lock: a cancelled answer is not stored.
    if (stop.stop_requested())
        return std::unexpected(ApplicationError::operation_failed(std::string(kStreamCancelled)));
    // Here a missing conversation is an error, unlike in prepare_agentic_stream: an answer does
    // not bring back a conversation that has gone.
    auto stored = parts_.conversations->find_by_id(conversation_id);
    if (!stored) return std::unexpected(ApplicationError(std::move(stored).error()));
    if (!*stored)
        return std::unexpected(ApplicationError::invalid_state("Conversation " + conversation_id + " not found"));
    domain::Conversation conversation = std::move(**stored);
    // The response id and the answer go into one save. If either is rejected nothing is written,
    // and the stored chain still ends at the last stored answer.
    if (auto set = conversation.set_last_response_id(response_id); !set) {
        return std::unexpected(ApplicationError(std::move(set).error()));
    }
    // Uses the id that the placeholder was shown under, so the stored message and the one on the
    // screen are the same message.
    auto answer = domain::Message::with_id(message_id, domain::MessageRole::Assistant, content);
    if (!answer) return std::unexpected(ApplicationError(std::move(answer).error()));
    answer->failed_tools = std::move(failed_tools);
    if (auto added = conversation.add_message(std::move(*answer)); !added) {
        return std::unexpected(ApplicationError(std::move(added).error()));
    }
    if (auto saved = parts_.conversations->save(conversation); !saved) {
        return std::unexpected(ApplicationError(std::move(saved).error()));
    }
    chat_service_log().info("Assistant message and response_id saved: {}", conversation_id);
    return {};
}

// Runs one whole turn on the calling thread and returns when the answer is stored or the turn has
// ended otherwise. The order is fixed: register, check, wait, store the question, announce it,
// show the placeholder, stream, store the answer, announce the completion. An error before the
// placeholder is only returned, as there is no open answer to close.
std::expected<ChatTurnIds, ChatTurnError> ChatService::send_message(const std::string& conversation_id,
                                                                    const std::string& message,
                                                                    ChatTurnObserver& observer, std::stop_token stop) {
    // Registered first, so that clearing or deleting the conversation, a sign-out or the quit
    // cancels the turn also while it waits for the turns before it.
    const TurnHandle turn = parts_.turns->start(TurnKind::Chat, conversation_id);
    // Joins the caller's stop and the registry's cancel into one token. A stop requested before
    // this point is not lost, since a stop_callback runs at once on a token already stopped. The
    // source is declared before the callbacks that refer to it, so it is destroyed after them.
    std::stop_source combined;
    std::stop_callback from_caller(stop, [&combined] { combined.request_stop(); });
    std::stop_callback from_turns(turn->token(), [&combined] { combined.request_stop(); });
    const std::stop_token token = combined.get_token();

    // Comes before the wait below, so an empty or overlong message is refused at once and not
    // after the earlier turns have finished.
    if (auto checked = check_message_text(message); !checked) {
        return std::unexpected(ChatTurnError(ApplicationError(std::move(checked).error())));
    }
    // This turn starts once the conversation's turns before it have stored their answers.
    if (!turn->acquire(token)) {
        chat_service_log().info("Turn on conversation {} cancelled before it started", conversation_id);
        return std::unexpected(ChatTurnError(cancelled_turn()));
    }
    auto prepared = prepare_agentic_stream(conversation_id, message, token);
    if (!prepared) {
        // A cancel during the preparation comes back as an ordinary failed operation. The token
        // tells it apart, so the caller gets the cancelled kind.
        if (token.stop_requested()) return std::unexpected(ChatTurnError(cancelled_turn()));
        return std::unexpected(ChatTurnError(std::move(prepared).error()));
    }
    chat_service_log().info("User message created: {}, uses_tools: {}", prepared->user_message.id,
                            prepared->uses_tools);
    // From here the turn's events go through this gate; a direct call to `observer` could still
    // announce something after a cancel.
    GatedObserver announce(observer, *turn);
    announce.on_user_message(prepared->user_message);

    // Made before the model is asked, because the placeholder, the text chunks, the tool events
    // and the stored answer all need the same id.
    const std::string assistant_message_id = common::new_ulid();
    announce.on_placeholder(assistant_message_id, common::unix_seconds(common::now()));

    // From here on the interface shows the placeholder: every way the turn ends closes it, with the
    // completion or with an error event (a cancel of the turn sends that itself).
    auto fail_shown = [&announce](StreamTurnFailure failure) {
        // Announced before the return value is built, since the failure is moved into it.
        announce.on_error(failure.message);
        return std::unexpected(ChatTurnError(std::move(failure)));
    };

    // The model is asked the question as it is stored and shown: trimmed.
    const std::string& asked = prepared->user_message.content;
    StreamTurnRunner runner(parts_.tool_registry, parts_.stream_options);
    TurnRelay relay(announce, assistant_message_id);
    StreamTurnResult result;
    // Both conditions are needed for the tool stream; a turn with no tool definitions is streamed
    // as plain text.
    if (prepared->uses_tools && !prepared->tools.empty()) {
        chat_service_log().info("Starting agentic streaming with {} tool definitions", prepared->tools.size());
        auto stream =
            prepared->client->stream_message_with_tools(asked, prepared->tools, prepared->previous_response_id, token);
        if (!stream) {
            if (token.stop_requested()) return fail_shown(cancelled_turn());
            chat_service_log().error("Failed to start agentic stream: {}", stream.error().display());
            return std::unexpected(ChatTurnError(open_failure(stream.error())));
        }
        result = runner.run_tool_stream(std::move(*stream), continue_with(*prepared->client), relay, token);
    } else {
        chat_service_log().info("Starting standard streaming (no tools)");
        auto stream = prepared->client->stream_message(asked, prepared->previous_response_id, std::nullopt, token);
        if (!stream) {
            if (token.stop_requested()) return fail_shown(cancelled_turn());
            chat_service_log().error("AI stream_message failed: {}", stream.error().display());
            return std::unexpected(ChatTurnError(open_failure(stream.error())));
        }
        result = runner.run_text_stream(std::move(*stream), relay, token);
    }
    if (!result) {
        // A failing stream has already announced itself; a cancelled turn has not.
        if (result.error().kind == StreamTurnFailure::Kind::Cancelled) return fail_shown(std::move(result).error());
        return std::unexpected(ChatTurnError(std::move(result).error()));
    }
    // Text written before the limit was reached counts as an answer and is stored below; only a
    // blank one ends the turn here.
    if (result->ended_at_tool_limit && common::utf8::trim(result->text).empty()) {
        // Tool activity was shown but no answer came: the turn ends with an error, not with an
        // empty answer that cannot be stored. The user message stays; the chain keeps its last answer.
        chat_service_log().warn("Turn ended at the tool call limit without an answer");
        return fail_shown(StreamTurnFailure{StreamTurnFailure::Kind::ToolLimit, std::string(kToolLimitNoAnswer)});
    }

    chat_service_log().info("Stream completed. Final content: {} chars, response_id: {}", result->text.size(),
                            result->response_id);
    // The completion is announced after this save, so an answer shown as complete can be read
    // back. The token goes along so that a cancel arriving after the stream's end still keeps the
    // answer out. The list of failed tools is moved out of the relay and can be taken once.
    if (auto saved =
            save_assistant_message(conversation_id, assistant_message_id, result->text, result->response_id, token,
                                   relay.take_failed_tools());
        !saved) {
        if (token.stop_requested()) return fail_shown(cancelled_turn());
        return std::unexpected(ChatTurnError(std::move(saved).error()));
    }
    // The stored answer is the trimmed text.
    announce.on_complete(assistant_message_id, std::string(common::utf8::trim(result->text)));
    // Both message ids are those already announced, so the caller can match the result with what
    // the observer was shown.
    return ChatTurnIds{prepared->user_message.id, assistant_message_id, conversation_id};
}

// ------------------------------------------------------------------------------ conversations

bool ChatService::has_tokens() const { return parts_.token_provider && parts_.token_provider->has_tokens(); }

// Reads without a record lock, as the other queries do, so it does not wait for turns. A
// conversation whose first turn has not yet stored its question is not there to be listed.
AppResult<std::vector<domain::Conversation>> ChatService::list_conversations() {
    chat_service_log().info("Listing all conversations");
    auto all = parts_.conversations->find_all();
    if (!all) return std::unexpected(ApplicationError(std::move(all).error()));
    chat_service_log().info("Found {} conversations", all->size());
    return std::move(*all);
}

// The assistant id goes to the repository as given; its form is not checked here as
// bound_assistant does.
AppResult<std::vector<domain::Conversation>> ChatService::list_conversations_by_assistant(
    const std::string& assistant_id) {
    chat_service_log().info("Listing conversations for assistant: {}", assistant_id);
    auto found = parts_.conversations->find_by_assistant_id(assistant_id);
    if (!found) return std::unexpected(ApplicationError(std::move(found).error()));
    chat_service_log().info("Found {} conversations for assistant {}", found->size(), assistant_id);
    return std::move(*found);
}

// An unknown id is a success with an empty result. Failures of the repository are the errors.
AppResult<std::optional<domain::Conversation>> ChatService::get_conversation(const std::string& conversation_id) {
    chat_service_log().info("Getting conversation {}", conversation_id);
    auto found = parts_.conversations->find_by_id(conversation_id);
    if (!found) return std::unexpected(ApplicationError(std::move(found).error()));
    return std::move(*found);
}

// Asks the turn registry, not the stored record, so the answer does not depend on how much of the
// turn has been saved.
bool ChatService::answering(const std::string& conversation_id) const {
    return parts_.turns && parts_.turns->has_turn(TurnKind::Chat, conversation_id);
}

// Needs no record lock: the id is a fresh random UUID that nobody else can know before it is
// returned. The assistant id is stored unchecked and is parsed when bound_assistant first reads
// it.
AppResult<std::string> ChatService::create_conversation(const std::optional<std::string>& assistant_id) {
    std::string id = common::new_uuid_v4();
    chat_service_log().info("Creating new conversation: {} with assistant_id: {}", id, debug_optional(assistant_id));
    domain::Conversation conversation = domain::Conversation::create(id);
    conversation.assistant_id = assistant_id;
    if (auto saved = parts_.conversations->save(conversation); !saved) {
        return std::unexpected(ApplicationError(std::move(saved).error()));
    }
    chat_service_log().info("Conversation created successfully");
    return id;
}

// Empties the conversation but keeps the record: its title, its assistant and the assistant's lock
// stay as they were. Cancelling comes first so that a turn waiting for the record lock finds
// itself stopped when it gets it.
AppResult<void> ChatService::clear_conversation(const std::string& conversation_id) {
    chat_service_log().info("Clearing conversation {}", conversation_id);
    // The count is kept because it decides below whether a missing record is a plain error or a
    // conversation stopped before its first save.
    const auto cancelled = parts_.turns->cancel(TurnKind::Chat, conversation_id);
    if (cancelled > 0) {
        chat_service_log().info("Cancelled {} running turn(s) of conversation {}", cancelled, conversation_id);
    }
    const auto guard = parts_.turns->lock_record(TurnKind::Chat, conversation_id);
    auto stored = parts_.conversations->find_by_id(conversation_id);
    if (!stored) return std::unexpected(ApplicationError(std::move(stored).error()));
    if (!*stored) {
        // A new conversation is stored by its first turn, under this lock: turns cancelled before
        // they took it stored nothing, and the conversation they were started for is empty.
        if (cancelled > 0) {
            chat_service_log().info("Conversation {} had stored nothing yet: nothing to clear", conversation_id);
            return {};
        }
        return std::unexpected(ApplicationError::invalid_state("Conversation " + conversation_id + " not found"));
    }
    domain::Conversation conversation = std::move(**stored);
    conversation.messages.clear();
    // The provider keeps the chained history under the last response id: a cleared conversation
    // starts a new chain.
    conversation.last_response_id.reset();
    conversation.updated_at = common::now();
    if (auto saved = parts_.conversations->save(conversation); !saved) {
        return std::unexpected(ApplicationError(std::move(saved).error()));
    }
    chat_service_log().info("Conversation cleared successfully");
    return {};
}

// The cancel must come before the lock. A turn that took the lock after the removal without being
// cancelled would find no record, create the conversation anew and store its question in it.
AppResult<void> ChatService::delete_conversation(const std::string& conversation_id) {
    chat_service_log().info("Deleting conversation {}", conversation_id);
    parts_.turns->cancel(TurnKind::Chat, conversation_id);
    const auto guard = parts_.turns->lock_record(TurnKind::Chat, conversation_id);
    if (auto removed = parts_.conversations->remove(conversation_id); !removed) {
        return std::unexpected(ApplicationError(std::move(removed).error()));
    }
    chat_service_log().info("Conversation deleted successfully");
    return {};
}

// Asks the model for a title from the first question and the first answer, and stores it. No
// record lock is held during the request, so turns and renames go on meanwhile; the price is that
// a title given by the user has to be looked for twice, before the request and again while
// storing.
AppResult<std::string> ChatService::generate_title(const std::string& conversation_id, std::stop_token stop) {
    chat_service_log().info("Generating title for conversation {}", conversation_id);
    auto stored = parts_.conversations->find_by_id(conversation_id);
    if (!stored) return std::unexpected(ApplicationError(std::move(stored).error()));
    if (!*stored)
        return std::unexpected(ApplicationError::invalid_state("Conversation " + conversation_id + " not found"));
    // Checked before the request, so that no model call is spent on a title that would be thrown
    // away.
    if ((*stored)->has_user_title()) {
        chat_service_log().info("Conversation {} keeps the title the user gave", conversation_id);
        return *(*stored)->title;
    }
    const auto& messages = (*stored)->messages;
    // The first message of each role is taken wherever it stands. If two questions were stored
    // before the first answer, the title is made from the first question and that answer.
    const auto user = std::find_if(messages.begin(), messages.end(),
                                   [](const domain::Message& m) { return m.role == domain::MessageRole::User; });
    if (user == messages.end()) {
        return std::unexpected(
            ApplicationError::invalid_state("Conversation must have at least one user message to generate a title"));
    }
    const auto answer = std::find_if(messages.begin(), messages.end(),
                                     [](const domain::Message& m) { return m.role == domain::MessageRole::Assistant; });
    if (answer == messages.end()) {
        return std::unexpected(ApplicationError::invalid_state(
            "Conversation must have at least one assistant response to generate a title"));
    }
    chat_service_log().info("Found first user message ({} chars) and first assistant response ({} chars)",
                            user->content.size(), answer->content.size());

    // A separate client with no prompt id and no instructions, so the assistant's prompt does not
    // colour the title. It asks with temperature 0.7 and at most 100 output tokens. The reply's
    // response id is not stored, so the exchange stays out of the conversation's chain.
    infrastructure::ai::OpenAIClientAdapter client(parts_.http_client, std::nullopt, std::string(kTitleModel),
                                                   std::nullopt, 0.7, 100);
    std::string request = std::string(kTitleRequest) + user->content + "\nAssistant: " + answer->content;
    chat_service_log().debug("Sending title generation request with prompt ({} chars)", request.size());
    auto reply = client.send_message(std::move(request), std::nullopt, std::nullopt, std::move(stop));
    if (!reply) return std::unexpected(ApplicationError(std::move(reply).error()));
    chat_service_log().info("Received AI-generated title: {} chars", reply->text.size());
    std::string title = clean_title(reply->text);
    chat_service_log().info("Generated title: '{}'", title);

    // The user may have named the conversation while the model was answering: their title stays.
    auto kept = store_title(conversation_id, title, TitleOwner::Model);
    if (!kept) return std::unexpected(std::move(kept).error());
    if (kept->has_user_title()) {
        chat_service_log().info("Conversation {} keeps the title the user gave", conversation_id);
        return *kept->title;
    }
    chat_service_log().info("Title persisted to conversation {}", conversation_id);
    return title;
}

// Checks the id and the title before it takes the lock or touches the storage. A running turn is
// not cancelled: its later save reads the record again and keeps the new name.
AppResult<domain::Conversation> ChatService::rename_conversation(const std::string& conversation_id,
                                                                 std::string_view title) {
    chat_service_log().info("Renaming conversation {}", conversation_id);
    if (!infrastructure::storage::is_valid_conversation_id(conversation_id)) {
        return std::unexpected(ApplicationError(DomainError::invalid_input(
            "conversation_id", "must be 1 to 128 characters, each a letter, a digit, '-' or '_'")));
    }
    const std::string_view trimmed = common::utf8::trim(title);
    if (trimmed.empty()) {
        return std::unexpected(ApplicationError(DomainError::invalid_input("title", "Title cannot be empty")));
    }
    // Counted in characters after trimming, so an accented letter of two bytes counts once. A
    // user's title that is too long is refused, where clean_title cuts the model's.
    if (const auto chars = common::utf8::char_count(trimmed); chars > domain::kTitleChars) {
        return std::unexpected(ApplicationError(DomainError::invalid_length("title", 1, domain::kTitleChars, chars)));
    }

    auto renamed = store_title(conversation_id, std::string(trimmed), TitleOwner::User);
    if (renamed) chat_service_log().info("Conversation {} renamed", conversation_id);
    return renamed;
}

// The one place where both kinds of title are written. Owner check and save happen under the same
// record lock; otherwise a rename could fall between them and be overwritten by the model's title.
AppResult<domain::Conversation> ChatService::store_title(const std::string& conversation_id, std::string title,
                                                         TitleOwner owner) {
    const auto guard = parts_.turns->lock_record(TurnKind::Chat, conversation_id);
    auto current = parts_.conversations->find_by_id(conversation_id);
    if (!current) return std::unexpected(ApplicationError(std::move(current).error()));
    if (!*current) {
        return std::unexpected(ApplicationError::invalid_state("Conversation " + conversation_id + " not found"));
    }
    // A user's title replaces whatever is there, an earlier user's title included. The model's is
    // set only while the user has given none.
    if (owner == TitleOwner::User) {
        (*current)->set_user_title(std::move(title));
    } else if ((*current)->has_user_title()) {
        // Returned without a save, as nothing changed; the caller sees the user's title in the
        // result.
        return std::move(**current);
    } else {
        (*current)->set_title(std::move(title));
    }
    if (auto saved = parts_.conversations->save(**current); !saved) {
        return std::unexpected(ApplicationError(std::move(saved).error()));
    }
    return std::move(**current);
}

}  // namespace lanternix::application
