#pragma once
// The store of prompt-refinement sessions: one session per prompt, with its messages.

#include <optional>
#include <string_view>

#include "domain/entities/refinement.hpp"
#include "error.hpp"

namespace lanternix::domain {

class RefinementRepository {
public:
    virtual ~RefinementRepository() = default;

    // The prompt's session with its messages.
    virtual DomainResult<std::optional<RefinementSession>> get_session(std::string_view prompt_id) = 0;
    virtual DomainResult<std::optional<RefinementSession>> get_session_by_id(const RefinementSessionId& id) = 0;
    // Replaces the prompt's stored session and all its messages.
    virtual DomainResult<void> save_session(const RefinementSession& session) = 0;
    // The messages are deleted with it.
    virtual DomainResult<void> delete_session(std::string_view prompt_id) = 0;
    // Appends after the session's last message and stamps the session's update time.
    virtual DomainResult<void> add_message(const RefinementSessionId& session_id, const RefinementMessage& message) = 0;

    DomainResult<bool> session_exists(std::string_view prompt_id) {
        auto found = get_session(prompt_id);
        if (!found) return std::unexpected(std::move(found.error()));
        return found->has_value();
    }

    // Records the model's last response id and stamps the update time.
    virtual DomainResult<void> update_last_response_id(const RefinementSessionId& session_id,
                                                       std::string_view response_id) = 0;
};

}  // namespace lanternix::domain
