#include "application/dto/support.hpp"

#include "common/time.hpp"

namespace lanternix::application::dto {

std::string_view to_string(SupportMessageRoleDto role) {
    switch (role) {
        case SupportMessageRoleDto::User: return "user";
        case SupportMessageRoleDto::Assistant: return "assistant";
        case SupportMessageRoleDto::System: return "system";
    }
    return "user";
}

SupportMessageDto SupportMessageDto::from(domain::SupportMessage message) {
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

void to_json(nlohmann::ordered_json& j, SupportMessageRoleDto role) { j = std::string(to_string(role)); }

void to_json(nlohmann::ordered_json& j, const SupportMessageDto& d) {
    j = nlohmann::ordered_json::object();
    j["id"] = d.id;
    j["sessionId"] = d.session_id;
    j["role"] = std::string(to_string(d.role));
    j["content"] = d.content;
    j["createdAt"] = d.created_at;
}

void to_json(nlohmann::ordered_json& j, const SupportSessionDto& d) {
    j = nlohmann::ordered_json::object();
    j["id"] = d.id;
    j["title"] = d.title ? nlohmann::ordered_json(*d.title) : nlohmann::ordered_json(nullptr);
    j["createdAt"] = d.created_at;
    j["updatedAt"] = d.updated_at;
    j["messageCount"] = d.message_count;
}

}  // namespace lanternix::application::dto
