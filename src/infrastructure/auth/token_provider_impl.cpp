/*
 * Hands out the stored access token and renews it with the server when it is about to expire or
 * when a caller asks. Both `get_access_token` and `refresh_access_token` go through `renew`, which
 * waits for a turn at the shared gate, reads the stored tokens again and sends a request only if
 * nobody else has renewed them meanwhile. `renew_for_sign_in` decides whether the request runs in
 * the caller or beside it under a deadline, and `do_refresh` makes it, stores the new set and
 * reads it back. A refusal by the server clears the refused set and ends in `RefreshTokenExpired`;
 * delays and other trouble leave the stored tokens alone.
 */
#include "infrastructure/auth/token_provider_impl.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "common/logging.hpp"
#include "common/sign_in.hpp"
#include "common/strict_json.hpp"
#include "common/time.hpp"
#include "infrastructure/config/service_addresses.hpp"
#include "infrastructure/http/auth_client.hpp"
#include "infrastructure/http/auth_middleware.hpp"
#include "infrastructure/http/response_limits.hpp"

namespace lanternix::infrastructure::auth {
namespace {

using domain::TokenProviderError;
using domain::TokenResult;

std::shared_ptr<spdlog::logger> token_provider_impl_log() {
    // Fetched once, on the first call; C++ makes this initialisation safe between threads.
    static auto logger = common::logging::get("lanternix_lib::infrastructure::auth::token_provider_impl");
    return logger;
}

// Log lines show this much of a token at most, enough to tell two sets apart when a stored one is
// compared with a fresh one.
constexpr std::size_t kPrefixChars = 12;

// How a renewal that did not happen begins, as `renewal_failed` words it.
constexpr std::string_view kSignInNotRenewed = "the sign-in could not be renewed: ";

std::string prefix(std::string_view token) { return common::logging::secret_prefix(token, kPrefixChars); }

// Whole seconds since 1970-01-01 UTC; 0 for a clock set before that.
std::int64_t now_seconds() { return std::max<std::int64_t>(0, common::unix_seconds(common::now())); }

// The words of a renewal that met no refusal (`renewal_failed`), without the error's own prefix.
std::string renewal_text(const InfrastructureError& error) {
    // `renewal_failed` words the error; for a network error the bare message is taken, because the
    // caller wraps it in a network error again and the prefix would otherwise appear twice.
    const InfrastructureError told = renewal_failed(error);
    if (const auto* network = told.get_if<InfrastructureError::NetworkRequest>()) return network->message;
    return told.display();
}

// Gives the 6-bit value of a character of the URL-safe alphabet: 'A' is 0, 'a' 26, '0' 52.
// Everything else gives -1, including '+', '/' and the padding '='.
int base64url_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

}  // namespace

// Keeps an `exp` claim at the edge of the range from overflowing, which is undefined for signed
// integers. The smallest 64-bit value minus 1 stays the smallest, so such a token still counts as
// long expired.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    // Overflow only happens when a and b have opposite signs; the true result lies beyond the
    // end of the range on a's side.
    return a < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// Decodes unpadded base64url, or gives nothing if the text is not exactly what an encoder would
// write. "QUI" has the values 16, 20 and 8 and yields "AB" with two zero bits left over; "QUJ"
// ends in 9, leaves the bits 01 and is refused.
std::optional<std::string> decode_base64url(std::string_view text) {
    // One character over a multiple of four carries 6 bits, too few for a byte, so no input
    // encodes to such a length.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    // Enough for any accepted length: 7 characters give 5 bytes, and 7 / 4 * 3 + 2 is 5.
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = base64url_value(c);
        if (v < 0) return std::nullopt;
        // Older bits are shifted out at the top, which is harmless: `bits` never exceeds 12 here,
        // and only that many low bits are still needed.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // What is left are the low bits of the last character, which must be zero.
    if (bits > 0 && (buffer & ((1U << bits) - 1)) != 0) return std::nullopt;
    return out;
}

// Reads the `exp` claim from the middle part of a three-part token; the other two parts are only
// counted. Nothing is returned for a token of another shape, and `get_access_token` then hands the
// token out without judging its age.
std::optional<std::int64_t> decode_jwt_expiration(std::string_view token) {
    std::array<std::string_view, 3> parts;
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = token.find('.', start);
        const std::string_view part =
            token.substr(start, dot == std::string_view::npos ? token.size() - start : dot - start);
        // Stops a fourth part before it is written past the array: "a.b.c.d" ends here, while
        // "a.b" leaves the loop with a count of 2 and fails below.
        if (count == parts.size()) return std::nullopt;
        parts[count++] = part;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (count != 3) return std::nullopt;

    auto payload = decode_base64url(parts[1]);
    if (!payload) return std::nullopt;
    auto claims = common::json::parse(*payload);
    if (!claims || !claims->is_object()) return std::nullopt;

    // Of a claim given twice, the last one counts.
    const common::json::Value* exp = nullptr;
    for (const auto& [key, value] : claims->members) {
        if (key == "exp") exp = &value;
    }
    if (exp == nullptr) return std::nullopt;
    // Only whole numbers that fit a signed 64-bit value count. A claim given as text, such as
    // "1700000000" in quotes, is treated like a missing one.
    switch (exp->kind) {
        case common::json::Value::Kind::Integer: return exp->integer;
        case common::json::Value::Kind::Unsigned:
            if (exp->unsigned_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
            return static_cast<std::int64_t>(exp->unsigned_);
        default: return std::nullopt;
    }
}

KeychainTokenProvider::KeychainTokenProvider(std::shared_ptr<domain::TokenRepository> repository,
                                             http::ResilientHttpClient client, std::shared_ptr<TokenRenewalGate> gate)
    : repository_(std::move(repository)), client_(std::move(client)), gate_(std::move(gate)) {}

// Returns an empty optional when nobody is signed in and an error when the storage cannot be read.
// A token without a readable expiry is returned as stored.
TokenResult<std::optional<std::string>> KeychainTokenProvider::get_access_token() {
    token_provider_impl_log()->debug("[Auth:TokenProvider] Getting access token from keychain");
    auto stored = repository_->get_tokens();
    if (!stored) {
        const std::string text = stored.error().display();
        token_provider_impl_log()->error("[Auth:TokenProvider] Failed to get tokens from keychain: {}", text);
        return std::unexpected(TokenProviderError::storage(text));
    }
    if (!*stored) {
        token_provider_impl_log()->debug("[Auth:TokenProvider] No tokens found in keychain");
        return std::optional<std::string>();
    }
    const domain::AuthTokens& tokens = **stored;

    if (const auto exp = decode_jwt_expiration(tokens.access_token)) {
        const std::int64_t remaining = saturating_sub(*exp, now_seconds());
        token_provider_impl_log()->debug("[Auth:TokenProvider] Token expires at {} (in {}s)", *exp, remaining);
        // Also true for a token already expired: one that ended 10 s ago has -10 s remaining.
        if (remaining < kRefreshAheadSeconds) {
            token_provider_impl_log()->info("[Auth:TokenProvider] Token expiring soon ({}s), refreshing proactively",
                                            remaining);
            // Passes the tokens just read as well as the gate's count. A renewal finished between
            // the read above and this call is already in the count, and only the comparison with
            // `tokens` reveals it.
            auto renewed = renew(gate_->renewals(), tokens);
            if (renewed) return std::optional<std::string>(std::move(*renewed));
            // The server refused the sign-in, which has ended: its token is not handed out again.
            if (renewed.error().get_if<TokenProviderError::RefreshTokenExpired>() != nullptr) {
                return std::unexpected(std::move(renewed.error()));
            }
            token_provider_impl_log()->warn(
                "[Auth:TokenProvider] Proactive refresh failed: {}, returning existing token",
                renewed.error().display());
            // Any failure other than a refusal says nothing against the token, which may still be
            // good for the seconds it has left, so the caller gets it.
            return std::optional<std::string>(tokens.access_token);
        }
    }

    token_provider_impl_log()->debug("[Auth:TokenProvider] Access token retrieved from keychain");
    return std::optional<std::string>(tokens.access_token);
}

TokenResult<std::string> KeychainTokenProvider::refresh_access_token() {
    // The caller has no token set to compare with, so only a change of the gate's count tells that
    // another renewal came first.
    return renew(gate_->renewals(), std::nullopt);
}

// Both counts and tokens are compared after the wait, so callers queued behind one renewal take
// its result instead of each sending a request. `renewals_before` must be read before the wait, as
// both callers do.
TokenResult<std::string> KeychainTokenProvider::renew(std::uint64_t renewals_before,
                                                      const std::optional<domain::AuthTokens>& seen) {
    token_provider_impl_log()->info("[Auth:TokenProvider] Attempting to refresh access token");
    auto turn = gate_->wait_turn(client_.command_deadline());
    if (!turn) {
        // No turn means either that the sign-in ended or that the deadline passed; the two are
        // told apart because only the second is worth a warning and a message about time.
        if (common::sign_in_ended()) {
            token_provider_impl_log()->info("[Auth:TokenProvider] The sign-in ended while waiting to refresh");
            return std::unexpected(TokenProviderError::network("request cancelled"));
        }
        // Another renewal of the sign-in is still out, and goes on: the next call takes what it stores.
        token_provider_impl_log()->warn(
            "[Auth:TokenProvider] The command's time ran out while another renewal was out");
        return std::unexpected(TokenProviderError::network(
            std::string(kSignInNotRenewed) +
            http::server_took_too_long(
                "another renewal of the sign-in did not answer within what was left of the command's time")));
    }
    token_provider_impl_log()->debug("[Auth:TokenProvider] Acquired refresh lock");

    // Read again under the turn: what the caller saw before waiting may have been replaced or
    // cleared by whoever held the turn.
    auto stored = repository_->get_tokens();
    if (!stored) {
        const std::string text = stored.error().display();
        token_provider_impl_log()->error("[Auth:TokenProvider] Failed to get tokens for refresh: {}", text);
        return std::unexpected(TokenProviderError::storage(text));
    }
    if (!*stored) {
        token_provider_impl_log()->warn("[Auth:TokenProvider] No tokens available for refresh");
        return std::unexpected(TokenProviderError::no_tokens());
    }

    // Either half differing is enough, since a new sign-in or a renewal replaces the pair. Without
    // `seen` this is false and the count alone decides.
    const bool changed =
        seen && ((*stored)->access_token != seen->access_token || (*stored)->refresh_token != seen->refresh_token);
    if (changed || gate_->renewals() != renewals_before) {
        token_provider_impl_log()->info(
            "[Auth:TokenProvider] Tokens were renewed while waiting, using the renewed access token");
        return std::move((*stored)->access_token);
    }
    // The refresh token comes from the set read under this turn, not from `seen`, and the turn
    // moves along so that the renewal stays exclusive.
    return renew_for_sign_in(std::move(*turn), (*stored)->refresh_token);
}

// Runs the renewal in the caller when the command has no deadline, holding `turn` until it
// returns. With a deadline the renewal is spawned and the caller waits only as long as it may, so
// an answer that comes late is still stored rather than lost.
TokenResult<std::string> KeychainTokenProvider::renew_for_sign_in(TokenRenewalGate::Turn turn,
                                                                  const std::string& refresh_token) {
    const auto deadline = client_.command_deadline();
    if (!deadline) return do_refresh(refresh_token);
    struct Pending {
        std::mutex mutex;
        std::condition_variable_any done;
        std::optional<TokenResult<std::string>> result;
    };
    // Shared by both sides because the caller may leave at its deadline while the renewal still
    // has to write its result here.
    auto pending = std::make_shared<Pending>();
    // The turn goes with the renewal: no other renewal of the set starts before it has answered.
    auto held = std::make_shared<std::optional<TokenRenewalGate::Turn>>(std::move(turn));
    const std::shared_ptr<const common::SignIn>& sign_in = common::current_sign_in();
    // Capturing by value copies `sign_in` and `refresh_token` although both are references; the
    // token lives in the frame of `renew`, which is gone once the caller has timed out. `this` is
    // captured as a plain pointer, so the provider must exist for as long as the renewal runs.
    renewals_.spawn([this, pending, held, sign_in, refresh_token](std::stop_token stop) {
        // The spawned work takes on the caller's sign-in, so that the request and the storing are
        // done on behalf of that one.
        const common::SignInScope scope(sign_in);
        auto result = do_refresh(refresh_token, stop);
        // The turn is given up before the result is published, so a caller woken by it does not
        // find the gate still held by this renewal.
        held->reset();
        {
            std::lock_guard lock(pending->mutex);
            pending->result = std::move(result);
        }
        pending->done.notify_all();
    });
    // Not cut by the sign-in's end: that stops the renewal's request at once, and a refusal that ended
    // it is the answer.
    std::unique_lock lock(pending->mutex);
    // The predicate covers a result set before the wait began as well as spurious wake-ups. The
    // lock is held again afterwards, so the result can be tested and moved out.
    pending->done.wait_until(lock, *deadline, [&] { return pending->result.has_value(); });
    if (pending->result) return std::move(*pending->result);
    if (common::sign_in_ended()) return std::unexpected(TokenProviderError::network("request cancelled"));
    token_provider_impl_log()->warn(
        "[Auth:TokenProvider] The command's time ran out during the renewal, which goes on for the sign-in");
    return std::unexpected(TokenProviderError::network(
        std::string(kSignInNotRenewed) +
        http::server_took_too_long("no answer within what was left of the command's time; the renewal goes on, and "
                                   "the sign-in keeps what it answers")));
}

// For a token the server rejects although a renewal has only just produced it; another renewal
// would not help. The returned error is the same whether or not the stored set could be cleared,
// as the refusal stands either way.
TokenProviderError KeychainTokenProvider::refused_after_renewal(const std::string& access_token,
                                                                InfrastructureError refusal) {
    token_provider_impl_log()->warn(
        "[Auth:TokenProvider] The server refused a token just renewed ({}): the sign-in "
        "ends",
        refusal.display());
    // After the renewal that gave it has stored it: the set that holds it is the refused one.
    if (const auto turn = gate_->wait_turn()) {
        auto stored = repository_->get_tokens();
        if (!stored) {
            // A set that cannot be read is left as it is, since it cannot be shown to be the
            // refused one.
            token_provider_impl_log()->error("[Auth:TokenProvider] Failed to read the refused tokens: {}",
                                             stored.error().display());
        } else if (*stored && (*stored)->access_token == access_token) {
            // The access token identifies the set, while the gate is given the refresh token
            // stored beside it to clear by. If a new sign-in has stored other tokens meanwhile,
            // they stay.
            if (auto cleared = gate_->clear_refused(*repository_, (*stored)->refresh_token, refusal); !cleared) {
                token_provider_impl_log()->error("[Auth:TokenProvider] Failed to clear the refused tokens: {}",
                                                 cleared.error().display());
            }
        } else {
            token_provider_impl_log()->info(
                "[Auth:TokenProvider] Keychain holds other tokens than the refused ones, keeping them");
        }
    }
    return TokenProviderError::refresh_token_expired(http::refusal_told(refusal));
}

// Makes one renewal; `renew_for_sign_in` calls it while the turn is held. The new access token is
// returned only after the new set has been stored, so a caller does not go on with a token whose
// refresh token was lost.
TokenResult<std::string> KeychainTokenProvider::do_refresh(const std::string& refresh_token, std::stop_token stop) {
    token_provider_impl_log()->info("[Auth:TokenProvider] Performing token refresh via HTTP");
    auto reply = client_.post_json<http::ApiResponse<http::RefreshResponseData>>(
        config::get_vexa_api_base_url() + "/api/v1/auth/refresh", http::refresh_request_body(refresh_token), {},
        std::move(stop));

    if (!reply) {
        const std::string text = reply.error().display();
        token_provider_impl_log()->error("[Auth:TokenProvider] Token refresh HTTP request failed: {}", text);
        // The dividing line between trouble and refusal: an error on this side keeps the stored
        // tokens, so a later call can try again with them.
        if (!refuses_sign_in(reply.error())) {
            // The server's delay or trouble: nothing said of the credentials.
            return std::unexpected(TokenProviderError::network(renewal_text(reply.error())));
        }

        token_provider_impl_log()->info("[Auth:TokenProvider] The server refused the sign-in ({}): it ends", text);
        // A sign-in may have stored a new set while the request was out: only the refused set goes,
        // and with it the sign-in that holds it.
        auto cleared = gate_->clear_refused(*repository_, refresh_token, reply.error());
        if (!cleared) {
            token_provider_impl_log()->error("[Auth:TokenProvider] Failed to clear tokens after RefreshExpired: {}",
                                             cleared.error().display());
        } else if (!*cleared) {
            token_provider_impl_log()->info(
                "[Auth:TokenProvider] Keychain holds other tokens than the refused ones, keeping them");
        }
        // Returned even if clearing failed or found other tokens, because this renewal was refused
        // in every case.
        return std::unexpected(TokenProviderError::refresh_token_expired(http::refusal_told(reply.error())));
    }

    domain::AuthTokens fresh = http::to_auth_tokens(std::move(reply->data));
    token_provider_impl_log()->debug(
        "[Auth:TokenProvider] Refresh response received: access_token prefix={}, refresh_token prefix={}",
        prefix(fresh.access_token), prefix(fresh.refresh_token));
    token_provider_impl_log()->info("[Auth:TokenProvider] Token refresh response received");
    // Used for the log only; a new token without a readable expiry is stored all the same.
    if (const auto exp = decode_jwt_expiration(fresh.access_token)) {
        token_provider_impl_log()->debug("[Auth:TokenProvider] New token expires at {} (in {}s)", *exp,
                                         saturating_sub(*exp, now_seconds()));
    }

    // Given the old refresh token so that the new set replaces only the one it was made from. A
    // false result means that set or its sign-in is gone, and the fresh tokens are dropped.
    auto saved = gate_->store_renewed(*repository_, refresh_token, fresh);
    if (!saved) {
        const std::string text = saved.error().display();
        token_provider_impl_log()->error("[Auth:TokenProvider] Failed to save refreshed tokens: {}", text);
        return std::unexpected(TokenProviderError::storage(text));
    }
    if (!*saved) {
        token_provider_impl_log()->info(
            "[Auth:TokenProvider] The sign-in the renewal was made for has ended, or its tokens were replaced: "
            "the renewed tokens are not stored");
        return std::unexpected(TokenProviderError::network("request cancelled"));
    }

    // Reads the set back to confirm that it was kept. A failed read is only logged, because the
    // store itself reported success; a missing set or another refresh token is an error.
    auto check = repository_->get_tokens();
    if (!check) {
        token_provider_impl_log()->error("[Auth:TokenProvider] Failed to verify saved tokens: {}",
                                         check.error().display());
    } else if (!*check) {
        token_provider_impl_log()->error("[Auth:TokenProvider] CRITICAL: Tokens missing immediately after save!");
        return std::unexpected(TokenProviderError::storage("Tokens missing immediately after save"));
    } else if ((*check)->refresh_token != fresh.refresh_token) {
        token_provider_impl_log()->error(
            "[Auth:TokenProvider] CRITICAL: Token verification failed! Saved prefix={}, but read back prefix={}",
            prefix(fresh.refresh_token), prefix((*check)->refresh_token));
        return std::unexpected(
            TokenProviderError::storage("Token verification failed - keychain write may have been overwritten"));
    } else {
        token_provider_impl_log()->info("[Auth:TokenProvider] Token persistence verified successfully");
    }

    // Counted last, after the set has been stored and checked: callers waiting in `renew` take a
    // changed count as a sign that the stored access token is new.
    gate_->record_renewal();
    token_provider_impl_log()->info("[Auth:TokenProvider] Token refresh successful, new tokens saved");
    return std::move(fresh.access_token);
}

// A storage error is answered with false, so callers cannot tell it from having no tokens; only
// the log shows the difference.
bool KeychainTokenProvider::has_tokens() {
    auto stored = repository_->has_tokens();
    if (!stored) {
        token_provider_impl_log()->warn("Error checking for tokens: {}", stored.error().display());
        return false;
    }
    return *stored;
}

}  // namespace lanternix::infrastructure::auth
