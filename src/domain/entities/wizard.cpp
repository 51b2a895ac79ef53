/*
 * Builds wizard sessions and their messages, and converts suggestion types and states to and from
 * text. A message passes the content check for its role before it is built, whether new or
 * restored. Hashes come from the shared session helpers; a session's hash covers its id, assistant
 * id and update time, so each added message needs a new time before the hash is computed again.
 */
#include "domain/entities/wizard.hpp"

#include "common/ids.hpp"

namespace lanternix::domain {

std::string_view to_string(WizardSuggestionType type) {
    switch (type) {
        case WizardSuggestionType::SystemPrompt: return "system-prompt";
        case WizardSuggestionType::Parameters: return "parameters";
        case WizardSuggestionType::Metadata: return "metadata";
    }
    // Reached only by a value outside the enum, such as one made by a cast.
    return "system-prompt";
}

std::string_view to_string(WizardSuggestionState state) {
    switch (state) {
        case WizardSuggestionState::Pending: return "pending";
        case WizardSuggestionState::Applied: return "applied";
        case WizardSuggestionState::Skipped: return "skipped";
    }
    return "pending";
}

std::optional<WizardSuggestionType> wizard_suggestion_type_from_str(std::string_view text) {
    // Searches through to_string, so each text is spelled in one place and both directions agree.
    // A new type must also be added to kAllWizardSuggestionTypes to be found here.
    for (auto type : kAllWizardSuggestionTypes) {
        if (to_string(type) == text) return type;
    }
    return std::nullopt;
}

std::optional<WizardSuggestionState> wizard_suggestion_state_from_str(std::string_view text) {
    // This list is written out by hand: a state left out of it could be written but not read back.
    for (auto state :
         {WizardSuggestionState::Pending, WizardSuggestionState::Applied, WizardSuggestionState::Skipped}) {
        if (to_string(state) == text) return state;
    }
    return std::nullopt;
}

DomainResult<WizardMessage> WizardMessage::create(RefinementRole role, std::string content) {
    return with_id(common::new_ulid(), role, std::move(content));
}

DomainResult<WizardMessage> WizardMessage::with_id(std::string id, RefinementRole role, std::string content) {
    if (auto ok = check_session_message_content(role, content); !ok) return std::unexpected(std::move(ok.error()));
    const auto timestamp = common::now();
    // Computed before the return statement moves id and content away, and from the same timestamp
    // that is stored, so the hash can be derived again from the message's own fields.
    auto hash = generate_change_hash(id, role, content, timestamp);
    return WizardMessage{std::move(id), role, std::move(content), timestamp, std::move(hash)};
}

DomainResult<WizardMessage> WizardMessage::reconstruct(std::string id, RefinementRole role, std::string content,
                                                       common::Timestamp timestamp, std::string change_hash) {
    if (auto ok = check_session_message_content(role, content); !ok) return std::unexpected(std::move(ok.error()));
    // The hash is not compared with the content, so a stored message whose hash differs still
    // loads.
    return WizardMessage{std::move(id), role, std::move(content), timestamp, std::move(change_hash)};
}

std::string WizardMessage::generate_change_hash(std::string_view id, RefinementRole role, std::string_view content,
                                                common::Timestamp timestamp) {
    return generate_session_message_hash(id, role, content, timestamp);
}

WizardSession WizardSession::create(std::string assistant_id) {
    const auto now = common::now();
    WizardSession s;
    s.id = "wizard_" + common::new_uuid_v4();
    s.assistant_id = std::move(assistant_id);
    s.created_at = now;
    s.updated_at = now;
    // Uses the same `now` as updated_at; a second clock reading could give a hash that does not
    // match the stored time.
    s.change_hash = generate_change_hash(s.id, s.assistant_id, now);
    return s;
}

void WizardSession::add_message(WizardMessage message) {
    append_keeping_newest(messages, std::move(message));
    // The time must be set before the next line, which hashes it. The message's content reaches
    // the session hash only through this time.
    updated_at = common::now();
    change_hash = generate_change_hash(id, assistant_id, updated_at);
}

std::string WizardSession::generate_change_hash(std::string_view id, std::string_view assistant_id,
                                                common::Timestamp updated_at) {
    return generate_session_hash(id, assistant_id, updated_at);
}

}  // namespace lanternix::domain
