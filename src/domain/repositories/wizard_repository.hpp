#pragma once
// The store of quality-wizard sessions (one per assistant), their messages and the states of the
// suggestions those messages carry.

#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/entities/wizard.hpp"
#include "error.hpp"

namespace lanternix::domain {

class WizardRepository {
public:
    virtual ~WizardRepository() = default;

    // The assistant's session with its messages.
    virtual DomainResult<std::optional<WizardSession>> get_session(std::string_view assistant_id) = 0;
    virtual DomainResult<std::optional<WizardSession>> get_session_by_id(std::string_view session_id) = 0;
    // Replaces the assistant's stored session and all its messages.
    virtual DomainResult<void> save_session(const WizardSession& session) = 0;
    // Messages and their suggestion states are deleted with it.
    virtual DomainResult<void> delete_session(std::string_view assistant_id) = 0;
    // Appends after the session's last message.
    virtual DomainResult<void> add_message(std::string_view session_id, const WizardMessage& message) = 0;

    DomainResult<bool> session_exists(std::string_view assistant_id) {
        auto found = get_session(assistant_id);
        if (!found) return std::unexpected(std::move(found.error()));
        return found->has_value();
    }

    // Records the model's last response id, or clears it; the update time is not stamped.
    virtual DomainResult<void> update_last_response_id(std::string_view session_id,
                                                       const std::optional<std::string>& response_id) = 0;
    virtual DomainResult<std::optional<WizardSuggestionState>> get_suggestion_state(const WizardMessageId& message_id,
                                                                                    WizardSuggestionType type) = 0;
    virtual DomainResult<std::map<WizardSuggestionType, WizardSuggestionState>> get_message_suggestion_states(
        const WizardMessageId& message_id) = 0;
    // Inserts or replaces the state of that message and type.
    virtual DomainResult<void> set_suggestion_state(const WizardMessageId& message_id, WizardSuggestionType type,
                                                    WizardSuggestionState state) = 0;
    // For each message and each suggestion type: pending becomes skipped, a missing state is recorded
    // as skipped, any other state stays.
    virtual DomainResult<void> mark_suggestions_as_skipped(const std::vector<WizardMessageId>& message_ids) = 0;
};

}  // namespace lanternix::domain
