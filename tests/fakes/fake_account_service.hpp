#pragma once
// The maker's account service on a FakeBackend: registration, sign-in, token renewal with rotating
// refresh tokens, the profile (read and change), password change, password-reset requests and
// sign-out, with the backend's reply envelope {"success", "data"} and its error bodies
// {"success": false, "error": {"code", "message"}}.
//
// Access tokens are JSON Web Tokens whose "exp" is the issue time (the process clock,
// `common::now()`) plus the access lifetime; an access token is refused with 401 once it has
// expired, once `expire_access_tokens` was called, or once its session has signed out. A refresh
// token works exactly once: renewing gives a new access token and a new refresh token, and a spent
// refresh token is refused with 401. Refusals that carry a code for the person at the keyboard
// (a wrong password "INVALID_CREDENTIALS", an address already registered "EMAIL_IN_USE") come with
// 403, the status under which the backend's error codes travel.
//
// Tests can interrupt a route for a number of requests with any scripted answer (an outage, an odd
// reply), slow the renewals down, and run a hook when a renewal request arrives.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/services/auth_service.hpp"
#include "fakes/fake_backend.hpp"

namespace lanternix::fakes {

struct FakeAccount {
    std::string id;
    std::string email;
    std::string password;
    std::optional<std::string> name;
    bool email_verified = false;
    std::string created_at;
    std::optional<std::string> last_login_at;
};

class FakeAccountService {
public:
    static constexpr std::string_view kRegisterPath = "/api/v1/users/register";
    static constexpr std::string_view kLoginPath = "/api/v1/auth/login";
    static constexpr std::string_view kRefreshPath = "/api/v1/auth/refresh";
    static constexpr std::string_view kLogoutPath = "/api/v1/auth/logout";
    static constexpr std::string_view kForgotPasswordPath = "/api/v1/auth/forgot-password";
    static constexpr std::string_view kProfilePath = "/api/v1/users/me";

    // Adds the account routes to `backend`; the routes keep working after this object is gone.
    explicit FakeAccountService(FakeBackend& backend);

    // An account that signed up earlier.
    FakeAccount add_account(std::string email, std::string password, std::optional<std::string> name = std::nullopt);
    std::optional<FakeAccount> account(std::string_view email) const;

    // A new session of the account, as a sign-in would start it, without a request.
    domain::AuthTokens start_session(std::string_view email);

    // The lifetime of access tokens handed out from now on (default one hour).
    void set_access_lifetime(std::chrono::seconds lifetime);
    // Every access token handed out so far is refused from now on, as if it had expired.
    void expire_access_tokens();
    // Every refresh token handed out so far is refused from now on.
    void revoke_refresh_tokens();
    // Renewals wait this long before they are answered.
    void set_refresh_delay(std::chrono::milliseconds delay);
    // Runs when a renewal request arrives, before it is looked at.
    void on_refresh(std::function<void(const RecordedRequest&)> hook);
    // The next `count` requests to the route get `answer` instead of the service's own.
    void interrupt(std::string method, std::string path, ScriptedAnswer answer, int count = 1);
    // Drops the interruptions not played yet.
    void clear_interruptions();

    bool is_valid_access_token(std::string_view token) const;
    bool is_valid_refresh_token(std::string_view token) const;
    // Renewals answered with a new token set.
    int renewals() const;
    // The addresses password-reset mails were asked for, in order.
    std::vector<std::string> reset_requests() const;

    // "header.payload.signature" with {"exp": exp, "jti": jti, "sub": subject} as payload.
    static std::string make_jwt(std::int64_t exp, std::string_view subject = "user", std::uint64_t jti = 0);
    static std::string base64url(std::string_view bytes);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace lanternix::fakes
