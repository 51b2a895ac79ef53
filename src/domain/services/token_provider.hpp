#pragma once
// The access-token provider's error. The provider interface itself sits beside it.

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

}  // namespace lanternix::domain
