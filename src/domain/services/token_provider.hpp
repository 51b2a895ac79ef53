#pragma once
// The source of the signed-in user's access token for outgoing requests, and its error.

#include <optional>
#include <string>

#include "error.hpp"

namespace lanternix::domain {

struct TokenProviderErrorCases {
    struct NoTokens {};
    // The server refused the sign-in (its renewal, or the token a renewal had just given), which has
    // ended with it. `told`: what the request that met the refusal answers, as every road tells it.
    struct RefreshTokenExpired {
        std::optional<InfrastructureError> told;
    };
    struct Storage {
        std::string message;
    };
    struct Network {
        std::string message;
    };
};

class TokenProviderError
    : public TokenProviderErrorCases,
      public ErrorValue<TokenProviderErrorCases::NoTokens, TokenProviderErrorCases::RefreshTokenExpired,
                        TokenProviderErrorCases::Storage, TokenProviderErrorCases::Network> {
public:
    using ErrorValue::ErrorValue;

    static TokenProviderError no_tokens() { return TokenProviderError(NoTokens{}); }
    static TokenProviderError refresh_token_expired(std::optional<InfrastructureError> told = std::nullopt) {
        return TokenProviderError(RefreshTokenExpired{std::move(told)});
    }
    static TokenProviderError storage(std::string m) { return TokenProviderError(Storage{std::move(m)}); }
    static TokenProviderError network(std::string m) { return TokenProviderError(Network{std::move(m)}); }

    std::string display() const;
};

template <class T>
using TokenResult = common::Result<T, TokenProviderError>;

// Hands out a valid access token (renewed first when it is about to expire) and renews it on
// demand. Shared between threads; implementations serialise their renewals.
class TokenProvider {
public:
    virtual ~TokenProvider() = default;

    // The access token for the next request; nothing when nobody is signed in.
    virtual TokenResult<std::optional<std::string>> get_access_token() = 0;
    // Renews the token set and gives the new access token.
    virtual TokenResult<std::string> refresh_access_token() = 0;
    // Whether a token set is stored. Never fails.
    virtual bool has_tokens() = 0;
    // The server refused `access_token`, which a renewal had just given (`refusal`: its answer): the
    // sign-in itself is refused. Ends the sign-in that holds it while its set is still stored, as a
    // refused renewal does, and gives the `RefreshTokenExpired` that says so.
    virtual TokenProviderError refused_after_renewal(const std::string& access_token, InfrastructureError refusal) = 0;
};

}  // namespace lanternix::domain
