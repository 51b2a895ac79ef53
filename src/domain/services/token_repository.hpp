#pragma once
// The store of the signed-in user's authentication tokens.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "domain/services/auth_service.hpp"
#include "error.hpp"

namespace lanternix::domain {

// Why the platform's keychain does not hold what was stored yet.
struct KeychainLag {
    enum class Kind {
        Silent,       // it did not answer within the wait
        Locked,       // it is locked: nothing changes in it until the user unlocks it
        Unavailable,  // it cannot be reached (no Secret Service runs, or it restarted and is not back)
        Refused,      // it answered with another failure
    };
    Kind kind = Kind::Silent;
    // "the keychain did not answer within 250 ms", or the keychain's failure.
    std::string reason;
    // Why the mark that voids what the keychain holds until it has taken the change is not on disk
    // (the data root is read-only or full); none when it is, or when the change needs none.
    std::optional<std::string> unmarked;

    bool operator==(const KeychainLag&) const = default;
};

// The stored tokens as they were at one moment, waited for until `stop`: none when none were
// stored, when they could not be read, or when the stop came first.
using TokensAtChange = std::function<std::optional<AuthTokens>(std::stop_token stop)>;

class TokenRepository {
public:
    virtual ~TokenRepository() = default;

    virtual InfraResult<std::optional<AuthTokens>> get_tokens() = 0;
    virtual InfraResult<void> save_tokens(const AuthTokens& tokens) = 0;
    // Clears the tokens and the account kept beside them.
    virtual InfraResult<void> clear_tokens() = 0;
    virtual InfraResult<bool> has_tokens() = 0;

    // The profile of the account the stored tokens belong to, kept beside them so that the account
    // is known when the backend cannot be reached. Saved when an account's tokens are stored and when
    // the backend names their owner; none when nothing (or nothing readable) is kept.
    virtual InfraResult<std::optional<UserProfile>> get_account() = 0;
    virtual InfraResult<void> save_account(const UserProfile& profile) = 0;
    // Forgets the kept account (none kept counts as forgotten), before another account's tokens go in.
    virtual InfraResult<void> clear_account() = 0;

    // A new account's sign-in: its tokens with its profile beside them, in place of whatever was
    // stored (the previous account's profile never stays beside the next account's tokens). A
    // failure to keep the profile leaves the tokens stored: the sign-in stands without it.
    virtual InfraResult<void> save_sign_in(const AuthTokens& tokens, const UserProfile& profile) {
        if (auto forgot = clear_account(); !forgot) return forgot;
        if (auto saved = save_tokens(tokens); !saved) return saved;
        (void)save_account(profile);
        return {};
    }

    // The stored tokens as far as they are known without waiting for the keychain: nothing when that
    // would mean waiting (a store that keeps a copy and has not read the keychain yet). A store
    // without a copy reads them (and gives nothing when that fails).
    virtual std::optional<std::optional<AuthTokens>> known_tokens() {
        auto stored = get_tokens();
        if (!stored) return std::nullopt;
        return std::move(*stored);
    }

    // The stored tokens as they are now, taken just before a change, for work that goes after the
    // answer of the call that makes it (a sign-out's notice carries the ended sign-in's token): the
    // copy's when known; else, for a store that has not read the keychain yet, what a read of it
    // finds before it takes that change. Never waits itself.
    virtual TokensAtChange tokens_before_change() {
        auto known = known_tokens();
        std::optional<AuthTokens> tokens = known ? std::move(*known) : std::nullopt;
        return [tokens = std::move(tokens)](std::stop_token) { return tokens; };
    }

    // Waits until what was stored so far is in the platform's keychain, at most `bound`: nothing
    // once it is (read back), else what keeps it from being there (the keychain did not answer
    // within the bound, is locked, or refused the write). A store that writes in place has always
    // written.
    virtual std::optional<KeychainLag> wait_kept(std::chrono::milliseconds /*bound*/) { return std::nullopt; }

    // Whether the platform's keychain answers and takes writes now (a locked collection does not),
    // asked without unlocking anything; a store that cannot tell says it does.
    virtual InfraResult<void> check_ready() { return {}; }
};

}  // namespace lanternix::domain
