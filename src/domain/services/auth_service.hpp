#pragma once
// The backend's account endpoints, and the token set and profile that pass between the account
// service, the token provider and the token store.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "error.hpp"

namespace lanternix::domain {

struct AuthTokens {
    std::string access_token;
    std::string refresh_token;
    // The access token's lifetime in seconds, as the backend gave it.
    std::uint64_t expires_in = 0;

    bool operator==(const AuthTokens&) const = default;
};

// The signed-in user's profile as the backend returns it; filled without checks.
struct UserProfile {
    std::string id;
    std::string email;
    std::optional<std::string> name;
    bool email_verified = false;
    // The backend's texts, not parsed; the creation time may be empty.
    std::string created_at;
    std::optional<std::string> last_login_at;

    bool operator==(const UserProfile&) const = default;
};

// What signing in and registering give.
struct AuthSession {
    UserProfile profile;
    AuthTokens tokens;

    bool operator==(const AuthSession&) const = default;
};

class AuthService {
public:
    virtual ~AuthService() = default;

    virtual InfraResult<AuthSession> login(std::string email, std::string password) = 0;
    virtual InfraResult<AuthSession> register_user(std::string email, std::string password,
                                                   std::optional<std::string> name) = 0;
    virtual InfraResult<void> logout(std::string access_token) = 0;
    // `stop` gives up waiting for the answer.
    virtual InfraResult<UserProfile> get_current_user(std::string access_token, std::stop_token stop) = 0;
    virtual InfraResult<AuthTokens> refresh_tokens(std::string refresh_token) = 0;
    virtual InfraResult<UserProfile> update_profile(std::string access_token, std::optional<std::string> name,
                                                    std::optional<std::string> email) = 0;
    virtual InfraResult<void> change_password(std::string access_token, std::string current_password,
                                              std::string new_password) = 0;
    virtual InfraResult<void> forgot_password(std::string email) = 0;
};

}  // namespace lanternix::domain
