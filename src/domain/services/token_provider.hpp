#pragma once
// The source of the signed-in user's access token for outgoing requests, and its error.

#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace lanternix::domain {

class TokenProviderError {
public:
    struct NoTokens {};
    struct RefreshTokenExpired {};
    struct Storage {
        std::string message;
    };
    struct Network {
        std::string message;
    };
    using Variant = std::variant<NoTokens, RefreshTokenExpired, Storage, Network>;

    TokenProviderError(Variant v) : value_(std::move(v)) {}  // NOLINT(google-explicit-constructor)

    static TokenProviderError no_tokens() { return TokenProviderError(NoTokens{}); }
    static TokenProviderError refresh_token_expired() { return TokenProviderError(RefreshTokenExpired{}); }
    static TokenProviderError storage(std::string m) { return TokenProviderError(Storage{std::move(m)}); }
    static TokenProviderError network(std::string m) { return TokenProviderError(Network{std::move(m)}); }

    const Variant& value() const { return value_; }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }

    std::string display() const;

private:
    Variant value_;
};

// Hands out a valid access token (renewed first when it is about to expire) and renews it on
// demand. Shared between threads; implementations serialise their renewals.
class TokenProvider {
public:
    virtual ~TokenProvider() = default;

    // The access token for the next request; nothing when nobody is signed in.
    virtual std::expected<std::optional<std::string>, TokenProviderError> get_access_token() = 0;
    // Renews the token set and gives the new access token.
    virtual std::expected<std::string, TokenProviderError> refresh_access_token() = 0;
    // Whether a token set is stored. Never fails.
    virtual bool has_tokens() = 0;
};

}  // namespace lanternix::domain
