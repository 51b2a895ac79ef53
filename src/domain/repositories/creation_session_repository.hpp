#pragma once
// The store of creation sessions, shared by all users and never swapped.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/entities/creation_session.hpp"
#include "error.hpp"

namespace lanternix::domain {

class CreationSessionRepository {
public:
    virtual ~CreationSessionRepository() = default;

    virtual DomainResult<std::optional<CreationSession>> get_session(const CreationSessionId& id) = 0;
    // Inserts, or replaces the session with the same id.
    virtual DomainResult<void> save_session(const CreationSession& session) = 0;
    virtual DomainResult<void> delete_session(const CreationSessionId& id) = 0;
    // Adds the message through the session's own rule (the newest 100 are kept); an unknown
    // session id is ignored.
    virtual DomainResult<void> add_message(const CreationSessionId& id, const CreationMessage& message) = 0;

    DomainResult<bool> session_exists(const CreationSessionId& id) {
        auto found = get_session(id);
        if (!found) return std::unexpected(std::move(found.error()));
        return found->has_value();
    }

    // Every session whose state is not complete.
    virtual DomainResult<std::vector<CreationSession>> list_active_sessions() = 0;
    // Searched in every session.
    virtual DomainResult<std::optional<CreationMessage>> get_message(std::string_view message_id) = 0;
    // Removes the complete sessions older than that many days of 86,400 seconds; gives how many.
    virtual DomainResult<std::size_t> cleanup_old_sessions(std::uint32_t days) = 0;
    // Removes every session.
    virtual DomainResult<void> clear_all() = 0;
};

}  // namespace lanternix::domain
