#pragma once
// The account use cases between the account commands and the backend: sign-in, registration,
// sign-out, the signed-in user's profile, token renewal, profile and password changes and the
// password-reset mail.
//
// The service keeps the keychain's token set in step with the backend: it saves the set after
// every sign-in, registration and renewal, and clears it on sign-out and when the backend refuses
// the tokens (a 401; a network failure never signs the user out). A user is signed in exactly
// when a token set is stored. Renewals take turns with the token provider's at the token store's
// renewal gate, so the two never spend the same refresh token.
//
// The stored tokens change hands at a sign-in, a registration and a sign-out: the hook given to
// `on_change_of_hands` runs then (the container ends the sign-in in progress there), before a new
// account's tokens are stored, and at a sign-out once the tokens are cleared. Every change of the
// stored set holds the store's write lock (`TokenRenewalGate::lock_store`), and a renewal made for
// a sign-in that has ended stores nothing.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "domain/services/auth_service.hpp"
#include "domain/services/token_repository.hpp"
#include "error.hpp"
#include "infrastructure/auth/token_renewal_gate.hpp"

namespace lanternix::infrastructure::auth {
class TokenRenewalGate;
}

namespace lanternix::application {

// Trimmed of Unicode white space and lower-cased by the full Unicode mapping.
std::string normalize_email(std::string_view email);

class AuthApplicationService {
public:
    // `gate` is the renewal gate of `token_repository`, shared with the token provider on the same store.
    AuthApplicationService(std::shared_ptr<domain::AuthService> account_client,
                           std::shared_ptr<domain::TokenRepository> token_repository,
                           std::shared_ptr<infrastructure::auth::TokenRenewalGate> gate);

    // Runs when the stored tokens change hands (see above); set once, before any call.
    void on_change_of_hands(std::function<void()> hook) { change_of_hands_ = std::move(hook); }

    AppResult<domain::UserProfile> login(std::string email, std::string password);
    AppResult<domain::UserProfile> register_user(std::string email, std::string password,
                                                 std::optional<std::string> name);
    AppResult<void> logout();
    // None when nobody is signed in, or when the backend refused the stored tokens (which are then
    // cleared). Renews the tokens once when the access token is refused.
    AppResult<std::optional<domain::UserProfile>> get_current_user();
    AppResult<void> refresh_tokens();
    AppResult<domain::UserProfile> update_profile(std::optional<std::string> name, std::optional<std::string> email);
    AppResult<void> change_password(std::string current_password, std::string new_password);
    AppResult<void> forgot_password(std::string email);
    // Whether a token set is stored (valid or not).
    AppResult<bool> is_authenticated();

private:
    struct Renewal;
    // Renews the stored set `seen` during a turn at the renewal gate, or takes the set another
    // renewal left in the keychain while this one waited.
    AppResult<Renewal> renew(const domain::AuthTokens& seen);
    // Stores the tokens of a sign-in or registration, once the previous sign-in has ended.
    InfraResult<void> store_new_account(const domain::AuthTokens& tokens);
    void change_hands() const;

    std::shared_ptr<domain::AuthService> account_client_;
    std::shared_ptr<domain::TokenRepository> token_repository_;
    std::shared_ptr<infrastructure::auth::TokenRenewalGate> gate_;
    std::function<void()> change_of_hands_;
};

}  // namespace lanternix::application
