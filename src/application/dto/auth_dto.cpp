#include "application/dto/auth_dto.hpp"

namespace lanternix::application::dto {

UserProfileDto UserProfileDto::from(domain::UserProfile profile) {
    return UserProfileDto{std::move(profile.id),  std::move(profile.email),      std::move(profile.name),
                          profile.email_verified, std::move(profile.created_at), std::move(profile.last_login_at)};
}

void to_json(nlohmann::ordered_json& j, const UserProfileDto& d) {
    j = nlohmann::ordered_json::object();
    j["id"] = d.id;
    j["email"] = d.email;
    if (d.name) j["name"] = *d.name;
    j["emailVerified"] = d.email_verified;
    j["createdAt"] = d.created_at;
    if (d.last_login_at) j["lastLoginAt"] = *d.last_login_at;
}

void to_json(nlohmann::ordered_json& j, const AuthResponseDto& d) {
    j = nlohmann::ordered_json::object();
    j["profile"] = d.profile;
}

}  // namespace lanternix::application::dto
