#include "application/services/refinement_service.hpp"

#include <fmt/format.h>

#include "application/services/wizard_service.hpp"
#include "common/logging.hpp"
#include "common/time.hpp"
#include "infrastructure/ai/openai_client.hpp"

namespace lanternix::application {
namespace {

using domain::RefinementRole;

spdlog::logger& refinement_service_log() {
    static const auto logger = common::logging::get("lanternix_lib::application::services::refinement_service");
    return *logger;
}

// The key the prompt under analysis comes as (`analyze_prompt`'s argument): a refusal of it names
// that key, as the caller sent it.
constexpr std::string_view kPromptContentKey = "promptContent";

constexpr std::string_view kPersona =
    "You are an expert prompt engineer helping users improve their AI prompts.\n"
    "\n"
    "Your role is to:\n"
    "1. Analyze prompts for clarity, specificity and effectiveness\n"
    "2. Identify issues such as ambiguity, missing context and unclear instructions\n"
    "3. Suggest concrete improvements with clear explanations\n"
    "\n"
    "Format suggested changes as fenced code blocks:\n"
    "- For a full rewrite, use a block with the info string \"suggested-prompt\"; the user can apply it with one "
    "click\n"
    "- For partial changes, use a block with the info string \"diff\", marking removed lines with a leading \"-\" "
    "and added lines with a leading \"+\"\n"
    "- Always explain why each change improves the prompt\n"
    "\n"
    "Be concise but thorough, and focus on actionable improvements.\n"
    "Ask clarifying questions when the prompt's intent is unclear.\n"
    "Consider the prompt's likely use case and target audience.";

std::string_view label(RefinementRole role) {
    switch (role) {
        case RefinementRole::User: return "User";
        case RefinementRole::Assistant: return "Assistant";
        case RefinementRole::System: return "System";
    }
    return "User";
}

// One message of the conversation before the question, as a turn's text writes it.
std::string refinement_entry(const domain::RefinementMessage& m) {
    std::string out = "**";
    out += label(m.role);
    out += "**: ";
    out += m.content;
    out += "\n\n";
    return out;
}

std::string refinement_debug_optional(const std::optional<std::string>& value) {
    return value ? fmt::format("Some({:?})", *value) : std::string("None");
}

// Saves the session with its user message on a task of its own, under the session's record lock;
// a turn cancelled by then (its history cleared meanwhile) stores nothing.
std::shared_future<void> save_in_background(std::shared_ptr<domain::RefinementRepository> store,
                                            std::shared_ptr<TurnRegistry> turns, std::stop_token stop,
                                            domain::RefinementSession session) {
    return std::async(std::launch::async,
                      [store = std::move(store), turns = std::move(turns), stop = std::move(stop),
                       session = std::move(session)] {
                          const auto record = turns->lock_record(TurnKind::Refinement, session.prompt_id);
                          if (stop.stop_requested()) {
                              refinement_service_log().info("Refinement turn cancelled before its session was saved");
                              return;
                          }
                          if (auto done = store->save_session(session); done) {
                              refinement_service_log().info("Refinement session saved in background");
                          } else {
                              refinement_service_log().error("Failed to save refinement session in background: {}",
                                                             done.error().display());
                          }
                      })
        .share();
}

}  // namespace

RefinementTurn::RefinementTurn(TurnHandle turn, domain::RefinementMessage user_message,
                               std::unique_ptr<infrastructure::ai::OpenAIClientAdapter> client,
                               domain::ModelStreamPtr stream, std::shared_future<void> saved)
    : turn_(std::move(turn)),
      user_message_(std::move(user_message)),
      client_(std::move(client)),
      stream_(std::move(stream)),
      saved_(std::move(saved)) {}

RefinementTurn::RefinementTurn(RefinementTurn&&) noexcept = default;
RefinementTurn& RefinementTurn::operator=(RefinementTurn&&) noexcept = default;

RefinementTurn::~RefinementTurn() {
    if (saved_.valid()) saved_.wait();
}

StreamTurnResult RefinementTurn::read(StreamTurnObserver& observer) {
    return StreamTurnRunner(nullptr).run_text_stream(std::move(stream_), observer, turn_->token());
}

RefinementService::RefinementService(RefinementServiceParts parts) : parts_(std::move(parts)) {
    if (!parts_.turns) parts_.turns = TurnRegistry::create();
    if (!parts_.context_manager) parts_.context_manager = ContextManagerService::shared_default();
}

std::string RefinementService::build_context(std::string_view prompt_content, const domain::RefinementSession& session,
                                             std::string_view message, std::size_t skip) {
    std::string out(kPersona);
    out += "\n\n---\n\n";
    out += "## Current Prompt to Analyze:\n\n```\n";
    out += prompt_content;
    out += "\n```\n\n---\n\n";
    if (skip < session.messages.size()) {
        out += "## Previous Conversation:\n\n";
        for (std::size_t i = skip; i < session.messages.size(); ++i) out += refinement_entry(session.messages[i]);
        out += "---\n\n";
    }
    out += "## User Request:\n\n";
    out += message;
    return out;
}

TurnHandle RefinementService::open_turn(const std::string& prompt_id) {
    return parts_.turns->start(TurnKind::Refinement, prompt_id);
}

AppResult<RefinementTurn> RefinementService::start_turn(const std::string& prompt_id, const std::string& prompt_content,
                                                        const std::string& message) {
    return start_turn(open_turn(prompt_id), prompt_content, message);
}

AppResult<RefinementTurn> RefinementService::start_turn(TurnHandle turn, const std::string& prompt_content,
                                                        const std::string& message) {
    const std::string prompt_id = turn->session_id();
    refinement_service_log().info("Analyzing prompt {} for refinement", prompt_id);
    if (auto checked = check_chat_message(message); !checked) return std::unexpected(std::move(checked).error());
    // Held until the answer is stored (the turn keeps it), or released when the turn cannot start.
    if (!turn->acquire()) return std::unexpected(ApplicationError::operation_failed("Stream cancelled"));

    auto loaded = parts_.refinement->get_session(prompt_id);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    domain::RefinementSession session = [&] {
        if (*loaded) return std::move(**loaded);
        refinement_service_log().info("Creating new refinement session for prompt {}", prompt_id);
        return domain::RefinementSession::create(prompt_id);
    }();

    auto settings = parts_.settings->get_settings();
    if (!settings) return std::unexpected(std::move(settings).error());
    const std::string model = settings->model.value_or(std::string(infrastructure::ai::kDefaultModel));

    // A question sent again after its answer failed (the session ends with it, unanswered) is
    // answered where it stands rather than stored a second time, and asked as it was the first
    // time: from the conversation before it, chained to the answer before it.
    std::optional<domain::RefinementMessage> asked_again;
    if (!session.messages.empty() && session.messages.back().role == RefinementRole::User &&
        session.messages.back().content == message) {
        asked_again = std::move(session.messages.back());
        session.messages.pop_back();
    }

    const std::optional<std::string> previous_response_id = session.last_response_id;
    const ContextManagerService& counter = *parts_.context_manager;
    const RequestWindow window = counter.request_window(model);
    // What every request of the session carries besides the conversation and the question: the
    // instructions and the prompt under analysis.
    const std::uint64_t frame =
        counter.count_tokens(build_context(prompt_content, session, std::string_view(), session.messages.size()),
                             model);
    // The whole conversation before the question while it fits the model's window, else without its
    // oldest messages; a question that does not fit even so is refused before it is stored, naming
    // the prompt under analysis when that leaves no room for any question.
    auto fitted = counter.fit_conversation(
        session.messages.size(), 0,
        [&](std::size_t skip) { return build_context(prompt_content, session, message, skip); },
        [&](std::size_t i) { return refinement_entry(session.messages[i]); }, 0, model);
    if (!fitted) {
        if (leaves_no_room_for_a_question(frame, window)) {
            return std::unexpected(
                ApplicationError(prompt_overflow(frame, window, kPromptContentKey, "the prompt to analyze")));
        }
        return std::unexpected(ApplicationError(std::move(fitted).error()));
    }
    // The provider holds every earlier request of the chain and its answer besides this request:
    // once they pass the room together, it is asked to cut the chain's oldest items.
    auto truncation = infrastructure::ai::ContextTruncation::Disabled;
    if (previous_response_id) {
        const std::uint64_t held = counter.chained_session_tokens(
            session.messages.size(), [&](std::size_t i) { return session.messages[i].role == RefinementRole::User; },
            [&](std::size_t i) { return refinement_entry(session.messages[i]); }, frame, fitted->tokens, model);
        if (held > window.room) {
            refinement_service_log().info(
                "Chained context of refinement session {} exceeds the model's room of {} tokens: asking the model "
                "to truncate it",
                prompt_id, window.room);
            truncation = infrastructure::ai::ContextTruncation::Auto;
        }
    }
    refinement_service_log().info("Creating AI client for refinement");
    auto client = std::make_unique<infrastructure::ai::OpenAIClientAdapter>(
        parts_.http_client, std::nullopt, settings->model, std::nullopt, std::nullopt, std::nullopt, truncation);
    refinement_service_log().info("AI client created for refinement");
    std::string text = std::move(fitted->text);
    auto user_message = asked_again ? DomainResult<domain::RefinementMessage>(std::move(*asked_again))
                                    : domain::RefinementMessage::create(RefinementRole::User, message);
    if (!user_message) return std::unexpected(std::move(user_message).error());
    if (asked_again) refinement_service_log().info("Answering stored question {} again", user_message->id);
    const bool store_question = !asked_again;
    if (store_question) session.add_message(*user_message);

    refinement_service_log().info("Starting AI stream for refinement with previous_response_id: {}",
                                  refinement_debug_optional(previous_response_id));
    auto stream = client->stream_message(std::move(text), previous_response_id, std::nullopt, turn->token());
    if (!stream) {
        if (turn->cancelled()) return std::unexpected(ApplicationError::operation_failed("Stream cancelled"));
        return std::unexpected(ApplicationError(std::move(stream).error()));
    }

    // The session is saved while the answer streams; the final save waits for it. A turn cancelled
    // before then (its history cleared meanwhile) stores nothing: the clearing stays. A question
    // answered again is stored already: nothing to save.
    std::shared_future<void> saved;
    if (store_question) saved = save_in_background(parts_.refinement, parts_.turns, turn->token(), std::move(session));
    return RefinementTurn(std::move(turn), std::move(*user_message), std::move(client), std::move(*stream),
                          std::move(saved));
}

AppResult<void> RefinementService::save_assistant_message(const std::string& prompt_id, const std::string& message_id,
                                                          const std::string& content, const std::string& response_id,
                                                          const std::shared_future<void>* session_saved,
                                                          std::stop_token stop) {
    if (session_saved && session_saved->valid()) session_saved->wait();
    refinement_service_log().info("Saving refinement assistant message {} for prompt {} with response_id {}",
                                  message_id, prompt_id, response_id);
    const auto record = parts_.turns->lock_record(TurnKind::Refinement, prompt_id);
    // A clearing cancels the turn before it takes this lock: a cancelled answer is not stored.
    if (stop.stop_requested()) return std::unexpected(ApplicationError::operation_failed("Stream cancelled"));
    auto loaded = parts_.refinement->get_session(prompt_id);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    if (!*loaded) {
        return std::unexpected(
            ApplicationError::invalid_state("Refinement session for prompt " + prompt_id + " not found"));
    }
    domain::RefinementSession session = std::move(**loaded);
    session.last_response_id = response_id;
    session.updated_at = common::now();
    session.change_hash =
        domain::RefinementSession::generate_change_hash(session.id, session.prompt_id, session.updated_at);
    auto answer = domain::RefinementMessage::with_id(message_id, RefinementRole::Assistant, content);
    if (!answer) return std::unexpected(std::move(answer).error());
    session.add_message(std::move(*answer));
    if (auto saved = parts_.refinement->save_session(session); !saved) {
        return std::unexpected(std::move(saved).error());
    }
    refinement_service_log().info("Refinement assistant message saved: {}", message_id);
    return {};
}

AppResult<std::vector<domain::RefinementMessage>> RefinementService::get_history(const std::string& prompt_id) {
    refinement_service_log().info("Getting refinement history for prompt {}", prompt_id);
    auto loaded = parts_.refinement->get_session(prompt_id);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    if (!*loaded) return std::vector<domain::RefinementMessage>();
    return std::move((*loaded)->messages);
}

AppResult<void> RefinementService::clear_history(const std::string& prompt_id) {
    refinement_service_log().info("Clearing refinement history for prompt {}", prompt_id);
    if (const auto cancelled = parts_.turns->cancel(TurnKind::Refinement, prompt_id); cancelled > 0) {
        refinement_service_log().info("Cancelled {} refinement turn(s) of prompt {}", cancelled, prompt_id);
    }
    const auto record = parts_.turns->lock_record(TurnKind::Refinement, prompt_id);
    if (auto deleted = parts_.refinement->delete_session(prompt_id); !deleted) {
        return std::unexpected(std::move(deleted).error());
    }
    refinement_service_log().info("Refinement history cleared for prompt {}", prompt_id);
    return {};
}

}  // namespace lanternix::application
