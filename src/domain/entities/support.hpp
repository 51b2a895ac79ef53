#pragma once
// The support chat's stored sessions and messages.

#include <optional>
#include <string>

#include "common/time.hpp"
#include "domain/entities/message.hpp"

namespace lanternix::domain {

struct SupportSession {
    std::string id;
    std::optional<std::string> title;
    common::Timestamp created_at{};
    common::Timestamp updated_at{};
    // The model's last response id in this session.
    std::optional<std::string> last_response_id;

    bool operator==(const SupportSession&) const = default;
};

struct SupportMessage {
    std::string id;
    std::string session_id;
    MessageRole role = MessageRole::User;
    std::string content;
    common::Timestamp created_at{};

    // Takes the ids as they are, copies the content and stamps the current time.
    static SupportMessage create(std::string id, std::string session_id, MessageRole role, std::string_view content);

    bool operator==(const SupportMessage&) const = default;
};

}  // namespace lanternix::domain
