#pragma once
// The account use cases between the account commands and the backend: sign-in, registration,
// sign-out, the signed-in user's profile, token renewal, profile and password changes and the
// password-reset mail.
//
// The service keeps the stored token set in step with the backend: it saves the set after every
// sign-in, registration and renewal, and clears it on sign-out and when the backend refuses the
// sign-in (a 401 after a renewal, or a 403 with the backend's code from the profile or the renewal,
// which end the sign-in as a sign-out does; the server's silence or trouble never signs the user
// out). Renewals take turns with the token provider's at the token store's renewal gate, so the two
// never spend the same refresh token.
//
// The stored tokens change hands only through the sign-in door (application/services/sign_in_door.hpp):
// a sign-in or registration stores its tokens as the account's own sign-in begins, and only while
// the sign-in it was made in lasts; a sign-out clears them as its sign-in ends, and its notice to the
// backend goes after its answer, with the ended sign-in's own token. A renewal stores what it got
// only for a sign-in that lasts and in place of the set it renewed.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "application/services/background_tasks.hpp"
#include "application/services/sign_in_door.hpp"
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

// Who the stored tokens belong to, as `get_current_user` finds out: the backend's profile, or, when
// the backend cannot be reached, the profile kept beside the tokens (`offline`).
struct CurrentUser {
    domain::UserProfile profile;
    bool offline = false;

    bool operator==(const CurrentUser&) const = default;
};

// How long `get_current_user` waits for the backend, all of it (the profile, the renewal it needs
// and the profile again), before it answers with the account kept beside the stored tokens, when
// one is kept: the window shows the user's library within a few seconds, whatever the network does.
inline constexpr std::chrono::milliseconds kOfflineAfter{3'000};

// How long a sign-in or sign-out waits for the keychain to take its change before it answers
// without it (`keychain_lag`).
inline constexpr std::chrono::milliseconds kKeychainWait{250};

class AuthApplicationService {
public:
    // `gate` is the renewal gate of `token_repository`, shared with the token provider on the same store.
    AuthApplicationService(std::shared_ptr<domain::AuthService> account_client,
                           std::shared_ptr<domain::TokenRepository> token_repository,
                           std::shared_ptr<infrastructure::auth::TokenRenewalGate> gate);

    // The door the stored tokens change hands through (see above); set once, before any call, by
    // its owner, which outlives the service. Without one (the service on its own) the tokens are
    // changed in place and a sign-out's notice is sent before it answers.
    void set_door(SignInDoor* door) { door_ = door; }

    AppResult<domain::UserProfile> login(std::string email, std::string password);
    AppResult<domain::UserProfile> register_user(std::string email, std::string password,
                                                 std::optional<std::string> name);
    // Ends the sign-in and clears the stored tokens, at once: the keychain follows behind (see
    // `keychain_lag`). The notice to the backend goes after, with the ended sign-in's token.
    AppResult<void> logout();
    // Once a sign-in, registration or sign-out has answered: nothing when the keychain has taken its
    // change within `kKeychainWait`, else why not (it did not answer, is locked, or refused), for the
    // user to be told. The change stands in the core either way, and the keychain is brought to it
    // later.
    std::optional<domain::KeychainLag> keychain_lag() const;
    // None when nobody is signed in, when the backend refused the stored tokens with 401 (after a
    // renewal), or for the sign-in of another account's sign-in or registration still waiting for
    // its answer (the stored tokens are not its own: nothing is sent with them). A refusal of the
    // sign-in (a 401 after the renewal, a 403 with the backend's code from the profile or the
    // renewal) ends it as a sign-out does; a 403 is answered as the backend's refusal. Renews the
    // tokens once when the access token is refused. When the backend cannot be reached (no
    // connection, a failure of its own, or no answer for all of it within `offline_after`) and an
    // account is kept beside the tokens, that account, `offline`; a renewal still out then goes on
    // and stores what it gets. Without a kept account, the failure.
    AppResult<std::optional<CurrentUser>> get_current_user();
    // Refused (nothing sent) for the sign-in of another account's sign-in still on its way. A refusal
    // of the renewal ends the sign-in and is told as every road tells it. Within a command, the
    // renewal is waited for until the command's time is spent; it goes on after that, and what it
    // answers is kept (so in `update_profile` and `change_password`).
    AppResult<void> refresh_tokens();
    // Each renews a refused access token once and sends again, as every other call does.
    AppResult<domain::UserProfile> update_profile(std::optional<std::string> name, std::optional<std::string> email);
    AppResult<void> change_password(std::string current_password, std::string new_password);
    AppResult<void> forgot_password(std::string email);
    // Whether a token set is stored (valid or not); who is signed in is the sign-in's to say.
    AppResult<bool> is_authenticated();

private:
    struct Renewal;
    // Renews the stored set `seen` during a turn at the renewal gate, or takes the set another
    // renewal left in the keychain while this one waited.
    AppResult<Renewal> renew(const domain::AuthTokens& seen);
    // `renew`, waited for until `give_up` or `until` (nothing then: the renewal goes on by itself).
    std::optional<AppResult<Renewal>> renew_within(
        const domain::AuthTokens& seen, std::stop_token give_up,
        std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
    // The end of the time of the command this thread runs, for the account client's requests.
    std::optional<std::chrono::steady_clock::time_point> command_deadline() const;
    // Calls the backend with the stored access token, and once more with a renewed one when the
    // backend refused it.
    template <class T>
    AppResult<T> with_access_token(const std::function<InfraResult<T>(const std::string& access_token)>& call);
    // Stores the tokens of a sign-in or registration, and its profile beside them, as the account's
    // sign-in begins.
    AppResult<void> store_new_account(const domain::AuthTokens& tokens, const domain::UserProfile& profile);
    // The stored tokens answered as `profile`'s account; `keep` keeps the profile beside them.
    bool confirm(const domain::UserProfile& profile, bool keep) const;
    // The account kept beside the stored tokens, answered offline once the backend failed with
    // `error`, if that failure says it cannot be reached and the account is confirmed.
    std::optional<CurrentUser> offline_answer(const std::optional<domain::UserProfile>& kept,
                                              const InfrastructureError& error, bool gave_up) const;

public:
    // Tests make the wait shorter or longer.
    void set_offline_after(std::chrono::milliseconds wait) { offline_after_ = wait; }
    // The time-out of one request of the account client (its owner sets it with the client's): a
    // command's renewal is waited for until the command's time for such requests is spent.
    void set_request_timeout(std::chrono::milliseconds timeout) { request_timeout_ = timeout; }
    // Tests make `keychain_lag` wait longer, for the keychain's own verdict.
    void set_keychain_wait(std::chrono::milliseconds wait) { keychain_wait_ = wait; }

private:
    std::chrono::milliseconds offline_after_ = kOfflineAfter;
    std::chrono::milliseconds request_timeout_{30'000};
    std::chrono::milliseconds keychain_wait_ = kKeychainWait;

    std::shared_ptr<domain::AuthService> account_client_;
    std::shared_ptr<domain::TokenRepository> token_repository_;
    std::shared_ptr<infrastructure::auth::TokenRenewalGate> gate_;
    SignInDoor* door_ = nullptr;
    // The renewals that outlive the wait of the `get_current_user` that began them. Last: they stop
    // before anything they use goes.
    BackgroundTasks renewals_;
};

}  // namespace lanternix::application
