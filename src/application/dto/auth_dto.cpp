#include "application/dto/auth_dto.hpp"

namespace lanternix::application::dto {

// The values are given by position, so they must follow the record's member order; `offline` comes
// last and starts absent.
UserProfileDto UserProfileDto::from(domain::UserProfile profile) {
    return UserProfileDto{std::move(profile.id),  std::move(profile.email),      std::move(profile.name),
                          profile.email_verified, std::move(profile.created_at), std::move(profile.last_login_at), std::nullopt};
}

}  // namespace lanternix::application::dto
