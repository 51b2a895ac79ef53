#pragma once
// The guided-creation sessions, kept in memory only: one map from session id to session behind one
// mutex. Sessions go in and come out as copies; everything is lost when the process ends. One
// instance serves the whole application and is emptied when the signed-in user changes.

#include <mutex>
#include <string>
#include <unordered_map>

#include "domain/repositories/creation_session_repository.hpp"

namespace lanternix::infrastructure::repositories {

class InMemoryCreationSessionRepository final : public domain::CreationSessionRepository {
public:
    InMemoryCreationSessionRepository() = default;

    DomainResult<std::optional<domain::CreationSession>> get_session(const domain::CreationSessionId& id) override;
    DomainResult<void> save_session(const domain::CreationSession& session) override;
    DomainResult<void> delete_session(const domain::CreationSessionId& id) override;
    DomainResult<void> add_message(const domain::CreationSessionId& id,
                                   const domain::CreationMessage& message) override;
    DomainResult<std::vector<domain::CreationSession>> list_active_sessions() override;
    DomainResult<std::optional<domain::CreationMessage>> get_message(std::string_view message_id) override;
    DomainResult<std::size_t> cleanup_old_sessions(std::uint32_t days) override;
    DomainResult<void> clear_all() override;

private:
    std::mutex mutex_;
    std::unordered_map<std::string, domain::CreationSession> sessions_;
};

}  // namespace lanternix::infrastructure::repositories
