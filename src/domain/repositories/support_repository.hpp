#pragma once
// The store of support-chat sessions and their messages. Ids are plain texts.

#include <optional>
#include <string_view>
#include <vector>

#include "domain/entities/support.hpp"
#include "error.hpp"

namespace lanternix::domain {

class SupportRepository {
public:
    virtual ~SupportRepository() = default;

    virtual DomainResult<void> create_session(const SupportSession& session) = 0;
    // Stores the message under its session and stamps the session's update time.
    virtual DomainResult<void> add_message(const SupportMessage& message) = 0;
    // Most recently updated first.
    virtual DomainResult<std::vector<SupportSession>> list_sessions() = 0;
    // Oldest first.
    virtual DomainResult<std::vector<SupportMessage>> get_history(std::string_view session_id) = 0;
    virtual DomainResult<std::optional<SupportSession>> find_session_by_id(std::string_view session_id) = 0;
    // The messages are deleted with it.
    virtual DomainResult<void> delete_session(std::string_view session_id) = 0;
    // Also stamps the update time.
    virtual DomainResult<void> update_session_title(std::string_view session_id, std::string_view title) = 0;
    // Also stamps the update time.
    virtual DomainResult<void> update_last_response_id(std::string_view session_id, std::string_view response_id) = 0;
};

}  // namespace lanternix::domain
