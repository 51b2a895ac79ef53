#pragma once
// The account endpoints of the maker's backend: sign-in, registration, sign-out, the profile, the
// password, the password-reset mail and the exchange of a refresh token for a new token set.
//
// Every request goes through the plain client (no authentication middleware): the caller hands in
// the access token where a request needs one, and keeps whatever tokens come back. Request bodies
// are compact JSON with their members in ascending key order and absent values left out. Replies
// are read through the shared reader under the answer rules (common/strict_json.hpp); the
// envelope's "success" is decoded but only a sign-in or registration reply is refused for saying
// false, since only those hand out tokens. The replies of a sign-out, a password change and a reset
// mail are not read beyond their being JSON.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "domain/services/auth_service.hpp"
#include "error.hpp"
#include "infrastructure/http/api_response.hpp"
#include "infrastructure/http/resilient_client.hpp"

namespace lanternix::infrastructure::http {

// ------------------------------------------------------------------------------ request records

struct LoginRequest {
    std::string email;
    std::string password;
};

struct RegisterRequest {
    std::string email;
    std::string password;
    std::optional<std::string> name;
};

struct UpdateProfileRequest {
    std::optional<std::string> name;
    std::optional<std::string> email;
};

struct ChangePasswordRequest {
    std::string current_password;
    std::string new_password;
};

struct ForgotPasswordRequest {
    std::string email;
};

void to_json(nlohmann::json& j, const LoginRequest& r);
void to_json(nlohmann::json& j, const RegisterRequest& r);
void to_json(nlohmann::json& j, const UpdateProfileRequest& r);
void to_json(nlohmann::json& j, const ChangePasswordRequest& r);
void to_json(nlohmann::json& j, const ForgotPasswordRequest& r);

// The body of a refresh request: {"refreshToken": ...}.
nlohmann::json refresh_request_body(const std::string& refresh_token);

// -------------------------------------------------------------------------------- reply records

struct UserBasicData {
    std::string id;
    std::string email;
    std::optional<std::string> name;
};

struct LoginResponseData {
    UserBasicData user;
    std::string access_token;
    std::string refresh_token;
    std::uint64_t expires_in = 0;
};

struct RefreshResponseData {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t expires_in = 0;
};

struct UserResponseData {
    std::string id;
    std::string email;
    std::optional<std::string> name;
    bool email_verified = false;
    std::string created_at;
    std::optional<std::string> last_login_at;
};

std::optional<common::json::Error> read_json(const common::json::Value& v, UserBasicData& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, LoginResponseData& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, RefreshResponseData& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, UserResponseData& out);

// ----------------------------------------------------------------------------- domain mapping

// A profile from a sign-in or registration reply: not verified, no creation or sign-in time.
domain::UserProfile to_user_profile(UserBasicData data);
domain::UserProfile to_user_profile(UserResponseData data);
domain::AuthTokens to_auth_tokens(LoginResponseData data);
domain::AuthTokens to_auth_tokens(RefreshResponseData data);

// --------------------------------------------------------------------------------------- client

class AuthHttpClient final : public domain::AuthService {
public:
    explicit AuthHttpClient(ResilientHttpClient client) : client_(std::move(client)) {}

    InfraResult<domain::AuthSession> login(std::string email, std::string password) override;
    InfraResult<domain::AuthSession> register_user(std::string email, std::string password,
                                                   std::optional<std::string> name) override;
    InfraResult<void> logout(std::string access_token) override;
    InfraResult<domain::UserProfile> get_current_user(std::string access_token, std::stop_token stop = {}) override;
    InfraResult<domain::AuthTokens> refresh_tokens(std::string refresh_token) override;
    InfraResult<domain::UserProfile> update_profile(std::string access_token, std::optional<std::string> name,
                                                    std::optional<std::string> email) override;
    InfraResult<void> change_password(std::string access_token, std::string current_password,
                                      std::string new_password) override;
    InfraResult<void> forgot_password(std::string email) override;

private:
    ResilientHttpClient client_;
};

}  // namespace lanternix::infrastructure::http
