#pragma once
// The quality wizard: a chat per assistant in which the persona Pipkin helps the user improve an
// existing assistant, answering with suggestion blocks ("suggested-system-prompt",
// "suggested-parameters", "suggested-metadata") that the interface applies; and the prompt-quality
// pipeline that turns a generated prompt into a verified one.
//
// A turn (`start_turn`, then `WizardTurn::read`, then `save_assistant_message`): the user message is
// checked and stored with the session before the model is asked (a question sent again after its
// answer failed, which the session ends with unanswered, is not stored twice: it is answered where
// it stands, asked from the conversation before it); the model is chosen by the model
// router; the answer streams with the agent tools offered (at most 3 rounds of tool calls, each
// tool under its own declared limit) and is chained to the previous stored answer by its response
// id; once it has streamed, it is stored whole under the id the interface was given for it.
//
// Turns on one assistant's session run one after another: the turn holds the session's turn lock
// (in the process's `TurnRegistry`) from loading the session until its registration goes, so each
// turn appends to what the previous one stored and chains to its answer. Each write of the session
// takes its record lock for that write alone, so clearing the history never waits for a stream.
//
// Suggestion states: once a newer answer exists, the suggestions of every older answer that were not
// applied become "skipped" (the stale rule, run before each turn and when the history is loaded).
//
// Thread rules: a service is built for one command call and used on its thread; the stores and the
// tool registry it holds are shared and lock themselves.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "application/dto/wizard.hpp"
#include "application/services/context_manager_service.hpp"
#include "application/services/quality_service.hpp"
#include "application/services/stream_turn.hpp"
#include "application/services/turn_registry.hpp"
#include "domain/entities/wizard.hpp"
#include "domain/repositories/assistant_repository.hpp"
#include "domain/repositories/settings_repository.hpp"
#include "domain/services/model_router.hpp"
#include "error.hpp"
#include "infrastructure/agent/default_registry.hpp"
#include "infrastructure/http/resilient_client.hpp"
#include "infrastructure/repositories/sqlite_wizard_repository.hpp"

namespace lanternix::infrastructure::ai {
class OpenAIClientAdapter;
}

namespace lanternix::application {

// Tool-call rounds one wizard answer may run.
inline constexpr std::uint32_t kMaxWizardToolRounds = 3;
// Largest wizard or refinement message, in bytes.
inline constexpr std::size_t kMaxWizardMessageBytes = 50'000;

// The checks of a wizard or refinement message: not blank, at most 50,000 bytes (untrimmed).
DomainResult<void> check_chat_message(std::string_view message);

struct WizardServiceParts {
    std::shared_ptr<infrastructure::repositories::SqliteWizardRepository> wizard;
    std::shared_ptr<domain::SettingsRepository> settings;
    std::shared_ptr<domain::AssistantRepository> assistants;
    infrastructure::http::ResilientHttpClient http_client;
    std::shared_ptr<infrastructure::agent::DefaultToolRegistry> tools;
    std::shared_ptr<const QualityService> quality;
    std::shared_ptr<const domain::ModelRouter> router;
    // Tests shorten the limits; the defaults are the wizard's.
    std::optional<StreamTurnOptions> stream_options;
    // The running turns and the sessions' locks, shared by every service the process builds;
    // without one the service makes its own, which serialises only its own turns.
    std::shared_ptr<TurnRegistry> turns;
    // Cuts a turn's text to its model's window; without one the service takes the shared default.
    std::shared_ptr<const ContextManagerService> context_manager;
};

// The outcome of the prompt-quality pipeline.
struct EnhancedPrompt {
    std::string final_prompt;
    std::vector<domain::EdgeCase> edge_cases;
    domain::GuardrailSet guardrails;
    domain::QualityScore quality_score;
    std::string verification_status;  // "passed", "refined" or "needs_input"
    std::optional<std::vector<std::string>> blocking_areas;
};

// One started wizard answer: read it once. It keeps the turn's registration (and with it the
// session's turn lock) until it goes.
class WizardTurn {
public:
    WizardTurn(TurnHandle turn, domain::WizardMessage user_message, std::string model,
               std::unique_ptr<infrastructure::ai::OpenAIClientAdapter> client, domain::ModelStreamPtr stream,
               std::shared_ptr<const domain::ToolRegistry> tools, bool with_tools, StreamTurnOptions options);
    WizardTurn(WizardTurn&&) noexcept;
    WizardTurn& operator=(WizardTurn&&) noexcept;
    ~WizardTurn();

    const domain::WizardMessage& user_message() const { return user_message_; }
    const std::string& model() const { return model_; }

    // Reads the answer to its end: chunks reach `observer.on_text`; a failing stream or a
    // continuation that cannot start is a `Stream` failure whose text starts "Stream error: ". The
    // turn's cancel stops it (`Cancelled`).
    StreamTurnResult read(StreamTurnObserver& observer);

private:
    // Declared first so that it goes last, after the stream and the client.
    TurnHandle turn_;
    domain::WizardMessage user_message_;
    std::string model_;
    std::unique_ptr<infrastructure::ai::OpenAIClientAdapter> client_;
    domain::ModelStreamPtr stream_;
    std::shared_ptr<const domain::ToolRegistry> tools_;
    bool with_tools_ = false;
    StreamTurnOptions options_;
};

class WizardService {
public:
    explicit WizardService(WizardServiceParts parts);

    // ---- the chat turn
    // Registers a turn on the assistant's session: clearing the history, a sign-out or the quit
    // cancels it.
    TurnHandle open_turn(const std::string& assistant_id);
    // Checks the message, waits for the session's turn lock (turns before it on the same session
    // end first; a cancel while it waits gives "Stream cancelled"), skips stale suggestions,
    // routes, stores the session with the user message (a failure to store is logged only; a
    // question sent again after its answer failed is the stored one) and opens the model stream.
    AppResult<WizardTurn> start_turn(TurnHandle turn, const dto::AssistantContext& context, const std::string& message);
    // The same on a turn of its own.
    AppResult<WizardTurn> start_turn(const std::string& assistant_id, const dto::AssistantContext& context,
                                     const std::string& message);
    // Stores the answer, whole, in the assistant's session under `message_id` and chains the
    // session to `response_id`; called while the turn still holds the session's turn lock.
    // A turn cancelled by then (`stop`) stores nothing and fails with "Stream cancelled".
    AppResult<void> save_assistant_message(const std::string& assistant_id, const std::string& message_id,
                                           const std::string& content, const std::string& response_id,
                                           std::stop_token stop = {});

    // The text sent to the model for one turn: the whole conversation before the question, or
    // without its `skip` oldest messages.
    static std::string build_context(const dto::AssistantContext& context, const domain::WizardSession& session,
                                     std::string_view message, std::string_view library, bool with_research,
                                     std::size_t skip = 0);
    // The other assistants of the library as the model reads them, within the share of `model`'s
    // window a listing may take (`ContextManagerService::listing_budget`): those that fit, then a line
    // that says how many more the library holds. Empty when there are none.
    static std::string build_library_text(const std::vector<domain::Assistant>& assistants,
                                          std::string_view assistant_id, const ContextManagerService& counter,
                                          std::string_view model);
    // An overloaded or rate-limited model (429, 503, or a network error saying so) becomes
    // ModelUnavailable naming the model; anything else stays an infrastructure error.
    static ApplicationError wrap_model_unavailable_error(const InfrastructureError& error, std::string_view model);

    // ---- history and suggestion states
    AppResult<std::vector<domain::WizardMessage>> get_history(const std::string& assistant_id);
    // The number of states changed; InvalidState when the assistant has no session.
    AppResult<std::uint64_t> mark_stale_suggestions_as_skipped(const std::string& assistant_id);
    AppResult<void> mark_suggestion_applied(const std::string& message_id, domain::WizardSuggestionType type);
    AppResult<std::map<domain::WizardSuggestionType, domain::WizardSuggestionState>> get_suggestion_states(
        const std::string& message_id);
    // Cancels the session's turns (running or waiting) and removes the session.
    AppResult<void> clear_history(const std::string& assistant_id);

    // ---- the prompt-quality pipeline
    AppResult<EnhancedPrompt> enhance_prompt_with_quality(const std::string& assistant_id,
                                                          const std::string& generated_prompt,
                                                          const std::string& user_intent,
                                                          const std::optional<std::string>& domain_research,
                                                          const std::string& conversation_history,
                                                          const std::string& assistant_purpose);

private:
    WizardServiceParts parts_;
};

}  // namespace lanternix::application
