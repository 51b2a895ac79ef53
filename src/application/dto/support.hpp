#pragma once
// The support chat's records sent to the interface.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "domain/entities/support.hpp"

namespace lanternix::application::dto {

enum class SupportMessageRoleDto { User, Assistant, System };

struct SupportMessageDto {
    std::string id;
    std::string session_id;
    SupportMessageRoleDto role = SupportMessageRoleDto::User;
    std::string content;
    // RFC 3339 with "+00:00".
    std::string created_at;

    static SupportMessageDto from(domain::SupportMessage message);
    bool operator==(const SupportMessageDto&) const = default;
};

struct SupportSessionDto {
    std::string id;
    std::optional<std::string> title;
    std::string created_at;
    std::string updated_at;
    // The session record carries no count: always 0.
    std::uint32_t message_count = 0;

    static SupportSessionDto from(domain::SupportSession session);
    bool operator==(const SupportSessionDto&) const = default;
};

// "user", "assistant", "system".
std::string_view to_string(SupportMessageRoleDto role);

void to_json(nlohmann::ordered_json& j, SupportMessageRoleDto role);
void to_json(nlohmann::ordered_json& j, const SupportMessageDto& d);
// "title" is written as null when absent.
void to_json(nlohmann::ordered_json& j, const SupportSessionDto& d);

}  // namespace lanternix::application::dto
