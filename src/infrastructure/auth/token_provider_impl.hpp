#pragma once
// The signed-in user's access token, straight from the keychain, renewed against the backend
// shortly before it expires or when a server has refused it. A refusal of the sign-in (at its
// renewal, or of a token a renewal had just given) goes to the renewal gate, which ends it.
//
// Nothing is held here: every call reads the token store afresh, so a sign-in or sign-out done
// elsewhere takes effect at the next call. Renewals take turns at the token store's renewal gate,
// which the account service shares: a caller that waited for its turn and finds the tokens already
// renewed uses them instead of sending the spent refresh token again.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/background_tasks.hpp"
#include "domain/services/token_provider.hpp"
#include "domain/services/token_repository.hpp"
#include "infrastructure/auth/token_renewal_gate.hpp"
#include "infrastructure/http/resilient_client.hpp"

namespace lanternix::infrastructure::auth {

// Renew ahead of time once fewer seconds than this remain.
inline constexpr std::int64_t kRefreshAheadSeconds = 60;

// The "exp" claim of a JSON Web Token: three parts, the middle one base64url without padding
// holding a JSON object whose "exp" is an integer within the signed 64-bit range. Anything else
// gives nothing. The signature is not checked.
std::optional<std::int64_t> decode_jwt_expiration(std::string_view token);

// Strict base64url without padding: only the URL-safe alphabet, no lone trailing character and no
// stray bits in the last one.
std::optional<std::string> decode_base64url(std::string_view text);

// a - b, clamped to the signed 64-bit range.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);

class KeychainTokenProvider final : public domain::TokenProvider {
public:
    // `client` is the plain client (no authentication middleware).
    // `gate` is the renewal gate of `repository`, shared with everything else that renews its tokens.
    KeychainTokenProvider(std::shared_ptr<domain::TokenRepository> repository, http::ResilientHttpClient client,
                          std::shared_ptr<TokenRenewalGate> gate);

    domain::TokenResult<std::optional<std::string>> get_access_token() override;
    domain::TokenResult<std::string> refresh_access_token() override;
    bool has_tokens() override;
    domain::TokenProviderError refused_after_renewal(const std::string& access_token,
                                                     InfrastructureError refusal) override;

    // The gate this provider's renewals take turns at.
    const std::shared_ptr<TokenRenewalGate>& renewal_gate() const { return gate_; }

private:
    // Waits for a turn and renews, unless the tokens were renewed while waiting: either a renewal
    // finished since `renewals_before`, or the stored set is no longer `seen`.
    domain::TokenResult<std::string> renew(std::uint64_t renewals_before,
                                           const std::optional<domain::AuthTokens>& seen);
    // The renewal of `refresh_token` during `turn`. It belongs to the sign-in, not to the command
    // that needs it: it runs to its own time-out and stores what it gets however little is left of
    // the command's time. Within a command it runs on a thread of its own, which the command waits
    // for until its time is spent; the renewal then goes on.
    domain::TokenResult<std::string> renew_for_sign_in(TokenRenewalGate::Turn turn, const std::string& refresh_token);
    // One renewal with the backend; runs during a turn.
    domain::TokenResult<std::string> do_refresh(const std::string& refresh_token, std::stop_token stop = {});

    std::shared_ptr<domain::TokenRepository> repository_;
    http::ResilientHttpClient client_;
    std::shared_ptr<TokenRenewalGate> gate_;
    // The renewals that outlive the wait of the command that needed them. Last: they stop before
    // anything they use goes.
    common::BackgroundTasks renewals_;
};

}  // namespace lanternix::infrastructure::auth
