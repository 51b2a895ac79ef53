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
    virtual InfraResult<void> clear_tokens() = 0;
    virtual InfraResult<bool> has_tokens() = 0;
};

}  // namespace lanternix::domain
