#pragma once
// The prompt-refinement chat: the user discusses one library prompt with the model acting as a
// prompt engineer; the exchange is kept per prompt and each request is chained to the previous
// stored answer by its response id.
//
// A turn (`start_turn`, then `RefinementTurn::read`, then `save_assistant_message`): the message is
// checked, the session (created in memory for a prompt's first turn) gets the user message, the
// model stream opens, and the session is saved on a task of its own while the answer streams. The
// final save waits for that task before it reads the session back, so the answer is never stored
// on a session that has not landed yet.
//
// Thread rules: a service is built for one command call and used on its thread.

#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "application/services/stream_turn.hpp"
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
};

// One started refinement answer: read it once.
class RefinementTurn {
public:
    RefinementTurn(domain::RefinementMessage user_message,
                   std::unique_ptr<infrastructure::ai::OpenAIClientAdapter> client, domain::ModelStreamPtr stream,
                   std::shared_future<void> saved);
    RefinementTurn(RefinementTurn&&) noexcept;
    RefinementTurn& operator=(RefinementTurn&&) noexcept;
    // Waits for the session save that the turn started.
    ~RefinementTurn();

    const domain::RefinementMessage& user_message() const { return user_message_; }
    // The save of the session with the user message.
    const std::shared_future<void>& session_saved() const { return saved_; }

    StreamTurnResult read(StreamTurnObserver& observer, std::stop_token stop = {});

private:
    domain::RefinementMessage user_message_;
    std::unique_ptr<infrastructure::ai::OpenAIClientAdapter> client_;
    domain::ModelStreamPtr stream_;
    std::shared_future<void> saved_;
};

class RefinementService {
public:
    explicit RefinementService(RefinementServiceParts parts) : parts_(std::move(parts)) {}

    AppResult<RefinementTurn> start_turn(const std::string& prompt_id, const std::string& prompt_content,
                                         const std::string& message);
    // Waits for `session_saved` (when given), then stores the answer in the prompt's session.
    AppResult<void> save_assistant_message(const std::string& prompt_id, const std::string& message_id,
                                           const std::string& content, const std::string& response_id,
                                           const std::shared_future<void>* session_saved = nullptr);

    static std::string build_context(std::string_view prompt_content, const domain::RefinementSession& session,
                                     std::string_view message);

    AppResult<std::vector<domain::RefinementMessage>> get_history(const std::string& prompt_id);
    AppResult<void> clear_history(const std::string& prompt_id);
    bool is_ready() const { return true; }

private:
    RefinementServiceParts parts_;
};

}  // namespace lanternix::application
