#pragma once
// The store of the signed-in user's authentication tokens.

#include <optional>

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
};

}  // namespace lanternix::domain
