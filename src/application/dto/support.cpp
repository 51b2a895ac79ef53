/*
 * Turns the domain's support messages and sessions into the records the interface receives, moving
 * the texts out of the by-value arguments and formatting the stored times as text.
 */
#include "application/dto/support.hpp"

#include "common/time.hpp"

namespace lanternix::application::dto {

std::string_view to_string(SupportMessageRoleDto role) { return record::enum_text(role); }

SupportMessageDto SupportMessageDto::from(domain::SupportMessage message) {
    // A domain role is mapped by name, not by cast, so the two enums may order their values
    // differently. A value without a case keeps this User.
    SupportMessageRoleDto role = SupportMessageRoleDto::User;
    switch (message.role) {
        case domain::MessageRole::User: role = SupportMessageRoleDto::User; break;
        case domain::MessageRole::Assistant: role = SupportMessageRoleDto::Assistant; break;
        case domain::MessageRole::System: role = SupportMessageRoleDto::System; break;
    }
    return SupportMessageDto{std::move(message.id), std::move(message.session_id), role, std::move(message.content),
                             common::format_store_time(message.created_at)};
}

SupportSessionDto SupportSessionDto::from(domain::SupportSession session) {
    return SupportSessionDto{std::move(session.id), std::move(session.title),
                             common::format_store_time(session.created_at),
                             common::format_store_time(session.updated_at), 0};
}

}  // namespace lanternix::application::dto
