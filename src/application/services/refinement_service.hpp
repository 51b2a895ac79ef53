#pragma once
// The prompt-refinement chat: the user discusses one library prompt with the model acting as a
// prompt engineer; the exchange is kept per prompt and each request is chained to the previous
// stored answer by its response id.
//
// A turn (`start_turn`, then `RefinementTurn::read`, then `save_assistant_message`): the message is
// checked, the session (created in memory for a prompt's first turn) gets the user message, the
// model stream opens, and the session is saved on a task of its own while the answer streams (a
// question sent again after its answer failed, which the session ends with unanswered, is not
// stored twice: it is answered where it stands, asked from the conversation before it). The
// final save waits for that task before it reads the session back, so the answer is never stored
// on a session that has not landed yet. The answer is stored whole.
//
// Turns on one prompt's session run one after another: the turn holds the session's turn lock (in
// the process's `TurnRegistry`) from loading the session until its registration goes, so each turn
// appends to what the previous one stored and chains to its answer. The final save and a clearing
// take the session's record lock for their write alone.
//
// Thread rules: a service is built for one command call and used on its thread.

#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "application/services/context_manager_service.hpp"
#include "application/services/stream_turn.hpp"
#include "application/services/turn_registry.hpp"
#include "domain/entities/refinement.hpp"
#include "domain/repositories/refinement_repository.hpp"
#include "domain/repositories/settings_repository.hpp"
#include "error.hpp"
#include "infrastructure/http/resilient_client.hpp"

namespace lanternix::infrastructure::ai {
class OpenAIClientAdapter;
}

namespace lanternix::application {

struct RefinementServiceParts {
    std::shared_ptr<domain::RefinementRepository> refinement;
    std::shared_ptr<domain::SettingsRepository> settings;
    infrastructure::http::ResilientHttpClient http_client;
    // The running turns and the sessions' locks, shared by every service the process builds;
    // without one the service makes its own, which serialises only its own turns.
    std::shared_ptr<TurnRegistry> turns;
    // Cuts a turn's text to its model's window; without one the service takes the shared default.
    std::shared_ptr<const ContextManagerService> context_manager;
};

// One started refinement answer: read it once. It keeps the turn's registration (and with it the
// session's turn lock) until it goes.
class RefinementTurn {
public:
    RefinementTurn(TurnHandle turn, domain::RefinementMessage user_message,
                   std::unique_ptr<infrastructure::ai::OpenAIClientAdapter> client, domain::ModelStreamPtr stream,
                   std::shared_future<void> saved);
    RefinementTurn(RefinementTurn&&) noexcept;
    RefinementTurn& operator=(RefinementTurn&&) noexcept;
    // Waits for the session save that the turn started, then lets the turn go.
    ~RefinementTurn();

    const domain::RefinementMessage& user_message() const { return user_message_; }
    // The save of the session with the user message.
    const std::shared_future<void>& session_saved() const { return saved_; }

    // Reads the answer to its end; the turn's cancel stops it (`Cancelled`).
    StreamTurnResult read(StreamTurnObserver& observer);

private:
    // Declared first so that it goes last.
    TurnHandle turn_;
    domain::RefinementMessage user_message_;
    std::unique_ptr<infrastructure::ai::OpenAIClientAdapter> client_;
    domain::ModelStreamPtr stream_;
    std::shared_future<void> saved_;
};

class RefinementService {
public:
    explicit RefinementService(RefinementServiceParts parts);

    // Registers a turn on the prompt's session: clearing the history, a sign-out or the quit
    // cancels it.
    TurnHandle open_turn(const std::string& prompt_id);
    // Checks the message, waits for the session's turn lock (turns before it on the same session
    // end first; a cancel while it waits gives "Stream cancelled"), cuts the conversation to the
    // model's window (a question that does not fit even alone is refused, as "message", or as
    // "promptContent" when the prompt under analysis does not fit without it), adds the user
    // message and opens the model stream.
    AppResult<RefinementTurn> start_turn(TurnHandle turn, const std::string& prompt_content,
                                         const std::string& message);
    // The same on a turn of its own.
    AppResult<RefinementTurn> start_turn(const std::string& prompt_id, const std::string& prompt_content,
                                         const std::string& message);
    // Waits for `session_saved` (when given), then stores the answer, whole, in the prompt's
    // session; called while the turn still holds the session's lock.
    // A turn cancelled by then (`stop`) stores nothing and fails with "Stream cancelled".
    AppResult<void> save_assistant_message(const std::string& prompt_id, const std::string& message_id,
                                           const std::string& content, const std::string& response_id,
                                           const std::shared_future<void>* session_saved = nullptr,
                                           std::stop_token stop = {});

    // The text sent to the model for one turn: the whole conversation before the question, or
    // without its `skip` oldest messages.
    static std::string build_context(std::string_view prompt_content, const domain::RefinementSession& session,
                                     std::string_view message, std::size_t skip = 0);

    AppResult<std::vector<domain::RefinementMessage>> get_history(const std::string& prompt_id);
    // Cancels the session's turns (running or waiting) and removes the session.
    AppResult<void> clear_history(const std::string& prompt_id);
    bool is_ready() const { return true; }

private:
    RefinementServiceParts parts_;
};

}  // namespace lanternix::application
