#pragma once
// The account records sent to the interface.

#include <optional>
#include <string>
#include <string_view>

#include "common/record.hpp"
#include "domain/services/auth_service.hpp"

namespace lanternix::application::dto {

namespace record = common::record;

struct UserProfileDto {
    std::string id;
    std::string email;
    std::optional<std::string> name;
    bool email_verified = false;
    // The backend's texts, unchanged.
    std::string created_at;
    std::optional<std::string> last_login_at;
    // Only in `get_current_user`'s answer, and only as true: the backend could not be reached, and
    // the profile is the one kept on this machine beside the stored sign-in.
    std::optional<bool> offline;

    static UserProfileDto from(domain::UserProfile profile);
    bool operator==(const UserProfileDto&) const = default;

    // "name", "lastLoginAt" and "offline" are left out when absent.
    static constexpr std::string_view kRecordName = "UserProfileDto";
    static constexpr auto fields() {
        using R = UserProfileDto;
        return record::fields(record::field("id", &R::id), record::field("email", &R::email),
                              record::field("name", &R::name), record::field("emailVerified", &R::email_verified),
                              record::field("createdAt", &R::created_at),
                              record::field("lastLoginAt", &R::last_login_at),
                              record::field("offline", &R::offline));
    }
};

struct AuthResponseDto {
    UserProfileDto profile;
    // Only when the system keychain did not take the sign-in in time: what the user is told (the
    // sign-in stands, and is kept for the next start once the keychain answers).
    std::optional<std::string> keychain;

    bool operator==(const AuthResponseDto&) const = default;

    // "keychain" is left out when absent.
    static constexpr std::string_view kRecordName = "AuthResponseDto";
    static constexpr auto fields() {
        return record::fields(record::field("profile", &AuthResponseDto::profile),
                              record::field("keychain", &AuthResponseDto::keychain));
    }
};

// A sign-out's answer when the system keychain did not take it in time: what the user is told (the
// sign-out stands, and the stored sign-in is removed from the keychain once it answers).
struct KeychainNoticeDto {
    std::string keychain;

    bool operator==(const KeychainNoticeDto&) const = default;

    static constexpr std::string_view kRecordName = "KeychainNoticeDto";
    static constexpr auto fields() { return record::fields(record::field("keychain", &KeychainNoticeDto::keychain)); }
};

}  // namespace lanternix::application::dto
