#pragma once
// The store of the signed-in user's authentication tokens.

#include <chrono>
#include <optional>
#include <string>

#include "domain/services/auth_service.hpp"
#include "error.hpp"

namespace lanternix::domain {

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

    // Waits until what was stored so far is in the platform's keychain, at most `bound`: nothing
    // once it is, else what keeps it from being there (the keychain did not answer within the
    // bound, or refused the write). A store that writes in place has always written.
    virtual std::optional<std::string> wait_kept(std::chrono::milliseconds /*bound*/) { return std::nullopt; }
};

}  // namespace lanternix::domain
