#pragma once
// The account records sent to the interface.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "domain/services/auth_service.hpp"

namespace lanternix::application::dto {

struct UserProfileDto {
    std::string id;
    std::string email;
    std::optional<std::string> name;
    bool email_verified = false;
    // The backend's texts, unchanged.
    std::string created_at;
    std::optional<std::string> last_login_at;

    static UserProfileDto from(domain::UserProfile profile);
    bool operator==(const UserProfileDto&) const = default;
};

struct AuthResponseDto {
    UserProfileDto profile;

    bool operator==(const AuthResponseDto&) const = default;
};

// "name" and "lastLoginAt" are left out when absent.
void to_json(nlohmann::ordered_json& j, const UserProfileDto& d);
void to_json(nlohmann::ordered_json& j, const AuthResponseDto& d);

}  // namespace lanternix::application::dto
