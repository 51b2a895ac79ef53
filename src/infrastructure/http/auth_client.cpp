/*
 * Carries out the account requests against the backend: sign-in, registration, sign-out, token
 * refresh, profile and password. Each client method builds an address with endpoint, turns a
 * request record into JSON through to_json, and has the reply decoded by the read_json overloads;
 * the mapping functions then turn reply records into domain types. Tokens come in as arguments and
 * go out as results, and nothing here stores them, so the caller has to keep the new ones.
 * Failures are logged and handed back as errors.
 */
#include "infrastructure/http/auth_client.hpp"

#include "common/excerpt.hpp"
#include "common/logging.hpp"
#include "infrastructure/config/service_addresses.hpp"

namespace lanternix::infrastructure::http {
namespace {

// The logger is looked up at the first call and kept in a static, whose initialisation C++ guards
// against concurrent first calls.
std::shared_ptr<spdlog::logger> auth_client_log() {
    static auto logger = common::logging::get("lanternix_lib::infrastructure::http::auth_client");
    return logger;
}

std::string endpoint(std::string_view path) { return config::get_vexa_api_base_url() + std::string(path); }

// Puts the token the caller passed into the request; no stored token is consulted here.
HeaderList bearer(const std::string& access_token) { return {{"Authorization", "Bearer " + access_token}}; }

// A reply that decoded but says "success": false hands out no session: the tokens in it are not
// to be trusted as a sign-in.
InfrastructureError refused_session(std::string_view what) {
    // With "Sign-in" the message starts "Sign-in was not successful". The AuthenticationRequired
    // kind lets callers treat the refusal as not being signed in, not as a transport fault.
    return InfrastructureError(InfrastructureError::AuthenticationRequired{
        std::string(what) + " was not successful (the server answered \"success\": false)"});
}

}  // namespace

// ------------------------------------------------------------------------------ request records

void to_json(nlohmann::json& j, const LoginRequest& r) {
    j = nlohmann::json::object();
    j["email"] = r.email;
    j["password"] = r.password;
}

void to_json(nlohmann::json& j, const RegisterRequest& r) {
    j = nlohmann::json::object();
    j["email"] = r.email;
    j["password"] = r.password;
    // An absent name leaves the key out altogether; it is not sent as null.
    if (r.name) j["name"] = *r.name;
}

void to_json(nlohmann::json& j, const UpdateProfileRequest& r) {
    // Starting from an explicit object matters here: with neither field set, j would otherwise
    // stay null and the body would be "null" instead of "{}". Only the fields that are set are
    // sent, so a new email alone gives {"email": "..."}.
    j = nlohmann::json::object();
    if (r.name) j["name"] = *r.name;
    if (r.email) j["email"] = *r.email;
}

void to_json(nlohmann::json& j, const ChangePasswordRequest& r) {
    j = nlohmann::json::object();
    // The keys are camelCase on the wire, unlike the members, so renaming a member must not touch
    // them.
    j["currentPassword"] = r.current_password;
    j["newPassword"] = r.new_password;
}

void to_json(nlohmann::json& j, const ForgotPasswordRequest& r) {
    j = nlohmann::json::object();
    j["email"] = r.email;
}

nlohmann::json refresh_request_body(const std::string& refresh_token) {
    nlohmann::json j = nlohmann::json::object();
    j["refreshToken"] = refresh_token;
    return j;
}

// -------------------------------------------------------------------------------- reply records

std::optional<common::json::Error> read_json(const common::json::Value& v, UserBasicData& out) {
    return common::json::ObjectReader(v, "UserBasicData")
        .required("id", out.id)
        .required("email", out.email)
        .optional("name", out.name)
        .finish();
}

std::optional<common::json::Error> read_json(const common::json::Value& v, LoginResponseData& out) {
    return common::json::ObjectReader(v, "LoginResponseData")
        .required("user", out.user)
        .required("accessToken", out.access_token)
        .required("refreshToken", out.refresh_token)
        .required("expiresIn", out.expires_in)
        .finish();
}

// Both tokens are required, so a reply that brings only a new access token does not read and the
// refresh fails.
std::optional<common::json::Error> read_json(const common::json::Value& v, RefreshResponseData& out) {
    return common::json::ObjectReader(v, "RefreshResponseData")
        .required("accessToken", out.access_token)
        .required("refreshToken", out.refresh_token)
        .required("expiresIn", out.expires_in)
        .finish();
}

std::optional<common::json::Error> read_json(const common::json::Value& v, UserResponseData& out) {
    return common::json::ObjectReader(v, "UserResponseData")
        .required("id", out.id)
        .required("email", out.email)
        .optional("name", out.name)
        .required("emailVerified", out.email_verified)
        .required("createdAt", out.created_at)
        .optional("lastLoginAt", out.last_login_at)
        .finish();
}

// ----------------------------------------------------------------------------- domain mapping

domain::UserProfile to_user_profile(UserBasicData data) {
    // The sign-in reply has no verification state or dates, so false, an empty creation date and
    // no last login stand in for them. Do not read that false as "email not verified"; the
    // overload for UserResponseData carries the real values. The initialisers are positional and
    // must follow the member order of UserProfile.
    return domain::UserProfile{std::move(data.id), std::move(data.email), std::move(data.name), false, {},
                               std::nullopt};
}

domain::UserProfile to_user_profile(UserResponseData data) {
    return domain::UserProfile{std::move(data.id),  std::move(data.email),      std::move(data.name),
                               data.email_verified, std::move(data.created_at), std::move(data.last_login_at)};
}

domain::AuthTokens to_auth_tokens(LoginResponseData data) {
    // The lifetime is passed on as the server gave it; it is not turned into a point in time here.
    return domain::AuthTokens{std::move(data.access_token), std::move(data.refresh_token), data.expires_in};
}

domain::AuthTokens to_auth_tokens(RefreshResponseData data) {
    return domain::AuthTokens{std::move(data.access_token), std::move(data.refresh_token), data.expires_in};
}

// --------------------------------------------------------------------------------------- client

InfraResult<domain::AuthSession> AuthHttpClient::login(std::string email, std::string password) {
    // The email is logged before it is moved into the request below; after the move its content
    // could not be relied on. The password is not logged.
    auth_client_log()->info("Attempting login for email: {}", common::excerpt(email));
    // A second sign-in changes nothing that the first did not: it is sent again as a GET is.
    auto reply = client_.post_json_repeatable<ApiResponse<LoginResponseData>>(
        endpoint("/api/v1/auth/login"), LoginRequest{std::move(email), std::move(password)});
    // A decoded refusal is turned into an error here, so that it shares the failure branch below
    // with transport and decoding errors. The reply must be tested first, since a failed one has
    // no success member to read.
    if (reply && !reply->success) reply = std::unexpected(refused_session("Sign-in"));
    if (!reply) {
        auth_client_log()->error("Login failed: {}", reply.error().display());
        return std::unexpected(std::move(reply.error()));
    }
    auth_client_log()->info("Login successful for user: {}", reply->data.user.id);
    // The profile is taken out first, because the next line moves the whole of reply->data, the
    // user included, into to_auth_tokens. The id in the log line above is likewise read before the
    // move.
    auto profile = to_user_profile(std::move(reply->data.user));
    return domain::AuthSession{std::move(profile), to_auth_tokens(std::move(reply->data))};
}

InfraResult<domain::AuthSession> AuthHttpClient::register_user(std::string email, std::string password,
                                                               std::optional<std::string> name) {
    auth_client_log()->info("Attempting registration for email: {}", common::excerpt(email));
    // Uses the plain post_json, not the repeatable form that login uses: registering creates an
    // account, so a second attempt need not end like the first.
    auto reply = client_.post_json<ApiResponse<LoginResponseData>>(
        endpoint("/api/v1/users/register"), RegisterRequest{std::move(email), std::move(password), std::move(name)});
    if (reply && !reply->success) reply = std::unexpected(refused_session("Registration"));
    if (!reply) {
        auth_client_log()->error("Registration failed: {}", reply.error().display());
        return std::unexpected(std::move(reply.error()));
    }
    auth_client_log()->info("Registration successful for user: {}", reply->data.user.id);
    auto profile = to_user_profile(std::move(reply->data.user));
    return domain::AuthSession{std::move(profile), to_auth_tokens(std::move(reply->data))};
}

InfraResult<void> AuthHttpClient::logout(std::string access_token) {
    auth_client_log()->info("Attempting logout");
    // The token travels in the header and the body is an empty object. The reply's content is not
    // read, so success here means that the request went through, not that the server confirmed
    // anything in its body.
    auto reply = client_.post_json<IgnoredAnswer>(endpoint("/api/v1/auth/logout"), nlohmann::json::object(),
                                                  bearer(access_token));
    if (!reply) {
        // Logged as a warning, yet the error is still returned: the caller decides whether to go
        // on with the local sign-out.
        auth_client_log()->warn("Logout request failed (continuing anyway): {}", reply.error().display());
        return std::unexpected(std::move(reply.error()));
    }
    auth_client_log()->info("Logout successful");
    return {};
}

InfraResult<domain::UserProfile> AuthHttpClient::get_current_user(std::string access_token, std::stop_token stop) {
    auth_client_log()->info("Fetching current user profile");
    // The stop token goes along with the request, so a caller can ask for the fetch to be
    // abandoned; the other methods in this file take none.
    auto reply = client_.get_json<ApiResponse<UserResponseData>>(endpoint("/api/v1/users/me"), bearer(access_token),
                                                                 std::move(stop));
    if (!reply) {
        auth_client_log()->error("Failed to fetch user profile: {}", reply.error().display());
        return std::unexpected(std::move(reply.error()));
    }
    auth_client_log()->info("User profile fetched successfully: {}", reply->data.id);
    return to_user_profile(std::move(reply->data));
}

InfraResult<domain::AuthTokens> AuthHttpClient::refresh_tokens(std::string refresh_token) {
    auth_client_log()->info("Refreshing authentication tokens");
    // The refresh token goes in the body and no bearer header is passed, so the caller needs no
    // access token that still works.
    auto reply = client_.post_json<ApiResponse<RefreshResponseData>>(endpoint("/api/v1/auth/refresh"),
                                                                     refresh_request_body(refresh_token));
    if (!reply) {
        auth_client_log()->error("Token refresh failed: {}", reply.error().display());
        return std::unexpected(std::move(reply.error()));
    }
    auth_client_log()->info("Tokens refreshed successfully");
    // Both tokens come from the reply and not from the argument, so the caller should store the
    // pair together and drop the old one.
    return to_auth_tokens(std::move(reply->data));
}

InfraResult<domain::UserProfile> AuthHttpClient::update_profile(std::string access_token,
                                                                std::optional<std::string> name,
                                                                std::optional<std::string> email) {
    auth_client_log()->info("Updating user profile");
    // Arguments left empty are missing from the body. The profile returned is built from the
    // server's reply and not from the arguments, so it shows what the server recorded.
    auto reply = client_.put_json<ApiResponse<UserResponseData>>(
        endpoint("/api/v1/users/me"), UpdateProfileRequest{std::move(name), std::move(email)}, bearer(access_token));
    if (!reply) {
        auth_client_log()->error("Profile update failed: {}", reply.error().display());
        return std::unexpected(std::move(reply.error()));
    }
    auth_client_log()->info("Profile updated successfully: {}", reply->data.id);
    return to_user_profile(std::move(reply->data));
}

InfraResult<void> AuthHttpClient::change_password(std::string access_token, std::string current_password,
                                                  std::string new_password) {
    auth_client_log()->info("Attempting password change");
    // Same path as update_profile, but with PATCH in place of PUT: the method and the body's keys
    // are what set a password change apart from a profile update. The envelope is still decoded,
    // though its data is not used.
    auto reply = client_.patch_json<ApiResponse<common::json::Ignored>>(
        endpoint("/api/v1/users/me"), ChangePasswordRequest{std::move(current_password), std::move(new_password)},
        bearer(access_token));
    if (!reply) {
        auth_client_log()->error("Password change failed: {}", reply.error().display());
        // Whether the password changed, the user can see by signing in with it.
        return std::unexpected(std::move(reply.error()).user_can_check());
    }
    auth_client_log()->info("Password changed successfully");
    return {};
}

InfraResult<void> AuthHttpClient::forgot_password(std::string email) {
    auth_client_log()->info("Requesting password reset for email: {}", common::excerpt(email));
    // No token is passed, since a user who forgot the password is not signed in. The reply's
    // content is dropped, so the caller learns only whether the request succeeded.
    auto reply = client_.post_json<IgnoredAnswer>(endpoint("/api/v1/auth/forgot-password"),
                                                  ForgotPasswordRequest{std::move(email)});
    if (!reply) {
        auth_client_log()->error("Forgot password request failed: {}", reply.error().display());
        return std::unexpected(std::move(reply.error()));
    }
    auth_client_log()->info("Password reset email requested successfully");
    return {};
}

}  // namespace lanternix::infrastructure::http
