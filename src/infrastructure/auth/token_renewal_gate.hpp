#pragma once
// One renewal of the signed-in user's tokens at a time, for every road that renews them: the token
// provider (ahead of expiry, and after a server refused a token) and the account service.
//
// The backend rotates refresh tokens: a refresh token works once. Two renewals that send the same
// refresh token at the same time would leave the later one refused, and a refused renewal signs
// the user out. So every renewal takes its turn at the gate of its token store, and a caller that
// waited re-reads the store once it has its turn: when the tokens it acted on were renewed in the
// meantime, it takes the renewed set instead of renewing again.
//
// Turns are served in arrival order. A turn is released when its `Turn` goes out of scope; a caller
// whose sign-in ends while it waits gives its turn up at once. One gate belongs to one token store: whoever builds the store's users (the container) hands them the same
// gate. Shared between threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "domain/services/token_repository.hpp"
#include "error.hpp"

namespace lanternix::infrastructure::auth {

class TokenRenewalGate {
public:
    class Turn {
    public:
        Turn(Turn&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

    private:
        friend class TokenRenewalGate;
        explicit Turn(TokenRenewalGate* gate) : gate_(gate) {}
        TokenRenewalGate* gate_;
    };

    // Waits until every caller that came earlier has finished its turn. Nothing when the sign-in the
    // work of this thread belongs to ends first (a renewal for a sign-in that is over waits no more),
    // nor once `until` has come, when given (the end of the command that waits).
    std::optional<Turn> wait_turn(std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);

    // The number of successful renewals so far. Read it before waiting for a turn to learn, once
    // the turn has come, whether another caller renewed meanwhile.
    std::uint64_t renewals() const;
    // Counts a successful renewal; called during the turn that made it.
    void record_renewal();

    // Callers holding or waiting for a turn.
    std::uint64_t queued() const;
    // Waits until no caller holds or waits for a turn (no renewal is out), at most until `until`.
    // True when none is left.
    bool wait_idle(std::chrono::steady_clock::time_point until);

    // Held for one change of the stored tokens: a renewal storing what it got (`store_renewed`), a
    // renewal clearing the set the backend refused (`clear_refused`), a sign-in storing its tokens,
    // a sign-out clearing them. Never held across a request.
    [[nodiscard]] std::unique_lock<std::mutex> lock_store();

    // Stores the tokens a renewal got while the sign-in the work of this thread belongs to lasts;
    // else (false) nothing is stored: not once it has ended, not for work of no sign-in and not for
    // work with a fixed token. Every end of a sign-in happens under this lock, together with the change of the
    // stored tokens that goes with it (a sign-out clears them), so a renewal that ends after the
    // sign-out never signs anybody in again nor replaces the next user's tokens.
    // And only in place of the set it renewed: when the store holds another set by then (or none),
    // the renewal is too late for it and stores nothing.
    InfraResult<bool> store_renewed(domain::TokenRepository& store, std::string_view renewed_refresh_token,
                                    const domain::AuthTokens& tokens);
    // After the backend refused the stored sign-in (`refuses_sign_in`) with `refused_refresh_token`
    // as its set's refresh token, with `refusal` (none: a 401 to a token just renewed): the refusal
    // handler when one is set, else `clear_refused_tokens` under the store's write lock. Gives whether
    // the set was cleared.
    InfraResult<bool> clear_refused(domain::TokenRepository& store, std::string_view refused_refresh_token,
                                    const std::optional<InfrastructureError>& refusal = std::nullopt);

    // What a refusal of the stored sign-in does beyond clearing its set: given the refused set's
    // refresh token and the refusal, it clears that set when it is still stored and ends the sign-in
    // that holds it, as a sign-out does (taking the store's write lock itself), its work told of the
    // refusal; gives whether it cleared. Set once, by the owner of the store's sign-ins (the
    // container), before any renewal; an empty one unsets.
    using RefusalHandler = std::function<InfraResult<bool>(std::string_view refused_refresh_token,
                                                           const std::optional<InfrastructureError>& refusal)>;
    void set_refusal_handler(RefusalHandler handler);

private:
    void release();
    // Moves `serving_` past the tickets whose callers gave up; under `mutex_`.
    void skip_abandoned_locked();

    mutable std::mutex mutex_;
    std::condition_variable_any turn_done_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
    // Tickets whose callers stopped waiting before their turn came.
    std::set<std::uint64_t> abandoned_;
    std::uint64_t renewals_ = 0;
    std::mutex store_mutex_;
    RefusalHandler on_refused_;
};

// Whether the backend refused the token it was sent: an HTTP error or API answer with status 401.
// Nothing else counts, whatever its text (a network failure keeps the user signed in).
bool is_unauthorized(const InfrastructureError& error);

// Whether an answer of the profile (`/users/me`) or of the renewal refuses the stored sign-in itself:
// a 401, or a 403 that carries one of the backend's error codes (an account suspended, a token
// revoked). Only those two say so: a 403 of any other call refuses that call, and a 403 without the
// backend's code (a page of some proxy on the way) is no word of the backend's.
bool refuses_sign_in(const InfrastructureError& error);

// What a renewal that the backend did not refuse failed with, told as it happened: the server's
// delay ("the sign-in could not be renewed: the server took too long: ..."), its trouble ("...: the
// server had a problem: HTTP error 503: ..."), or the connection's failure; never the user's
// credentials. A cancelled renewal stays cancelled.
InfrastructureError renewal_failed(const InfrastructureError& error);

// After the backend refused `refused_refresh_token`: clears the stored tokens when the store still
// holds that refresh token, and keeps them when it holds another set (a sign-in that came in
// meanwhile) or none. When the store cannot be read it clears anyway. Gives whether it cleared.
InfraResult<bool> clear_refused_tokens(domain::TokenRepository& store, std::string_view refused_refresh_token);

}  // namespace lanternix::infrastructure::auth
