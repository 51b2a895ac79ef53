#pragma once
// Where the account service meets the core's sign-ins (common/sign_in.hpp): the one place that ends
// the sign-in in progress and begins the next, and that learns which account a sign-in is of.
//
// Every change of the stored tokens goes through here together with the sign-in it belongs to: a
// sign-out clears them as its sign-in ends, a new account's tokens are stored as its sign-in begins,
// each under the token store's write lock, so that no work of one sign-in ever finds the tokens of
// another. Shared between threads.

#include <functional>
#include <optional>
#include <string>

#include "error.hpp"

namespace lanternix::application {

class SignInDoor {
public:
    virtual ~SignInDoor() = default;

    struct Ending {
        // Runs under the token store's write lock before anything of the next sign-in can run (a
        // sign-out clears the stored tokens here). Changes the store's copy only: it never waits for
        // the keychain.
        std::function<void()> change_tokens;
        // What the ended sign-in still says to the backend (a sign-out's notice), under a sign-in of
        // its own that carries the access token stored as the sign-in ended (none when none was
        // known), on its own bound and beside its analytics events, never behind them. Runs after
        // the answer of the command that ended it, never on its path.
        std::function<void()> last_words;
    };

    // Ends the sign-in in progress: its requests end where they stand, and the core is as at its
    // start, with nobody signed in, until the next sign-in.
    virtual void end_sign_in(Ending ending) = 0;

    // A new account signs in: while the sign-in that the work of this thread belongs to is still
    // in progress, runs `store_tokens` under the token store's write lock and, when it succeeds,
    // begins the account's own sign-in in its place (the sign-in so far ends). Nothing when the
    // sign-in has ended meanwhile (a sign-out or another sign-in came first): nothing is stored.
    [[nodiscard]] virtual std::optional<InfraResult<void>> begin_account(
        const std::string& account, const std::function<InfraResult<void>()>& store_tokens) = 0;

    // The stored tokens answered as `account` (the backend named their owner, or the account kept
    // beside them did while the backend could not be reached): recorded for the sign-in in progress,
    // when the work of this thread belongs to it, it is not the sign-in of another account's sign-in
    // or registration still waiting for its answer, and tokens are still stored; then `keep` runs,
    // under the token store's write lock (it keeps the account's profile beside the tokens). False
    // when nothing was recorded. (Within one sign-in the stored tokens are one account's: every
    // change of hands begins another.)
    virtual bool confirm_account(const std::string& account, const std::function<void()>& keep = {}) = 0;
};

}  // namespace lanternix::application
