#pragma once
// The signed-in account's tokens in the platform's secret store: three items of the service
// "app.lanternix", one each for the access token, the refresh token and the access token's
// lifetime in seconds (decimal text), and a fourth with the profile of the account they belong to
// (JSON: "id", "email", "name", "emailVerified", "createdAt", "lastLoginAt"). Nothing is kept in
// memory and nothing is ever written anywhere else: without a reachable secret store every
// operation fails. A failure because the keychain is locked says so (`KeychainAccess::Cause::Locked`).
//
// It may be used by a thread that outlives `main` (the token store's writer, left behind at the
// exit): it holds everything it uses, its logger included, and touches nothing static.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/deployment.hpp"
#include "domain/services/token_repository.hpp"
#include "platform/os/secret_store.hpp"

namespace spdlog {
class logger;
}

namespace lanternix::infrastructure::repositories {

inline constexpr std::string_view kKeychainService = deployment::kIdentifier;
inline constexpr std::string_view kAccessTokenAccount = "lanternix_access_token";
inline constexpr std::string_view kRefreshTokenAccount = "lanternix_refresh_token";
inline constexpr std::string_view kExpiresInAccount = "lanternix_token_expires_in";
inline constexpr std::string_view kAccountProfileAccount = "lanternix_account";
// The lifetime assumed when the lifetime item is missing, unreadable or not a number.
inline constexpr std::uint64_t kDefaultExpiresIn = 3600;

// The stored lifetime: an optional "+", then one or more ASCII digits and nothing else, within the
// range of an unsigned 64-bit number. The error is the reason the text was refused.
std::expected<std::uint64_t, std::string> parse_expires_in(std::string_view text);

class KeychainAuthRepository final : public domain::TokenRepository {
public:
    explicit KeychainAuthRepository(std::shared_ptr<platform::os::SecretStore> store);

    // None when the access token or the refresh token is missing; an access token without its
    // refresh token is cleared away.
    InfraResult<std::optional<domain::AuthTokens>> get_tokens() override;
    // Writes the access token, the refresh token and the lifetime, in that order. A failure after
    // the first write clears all three, so that a new access token never sits beside an old
    // refresh token; the failure is returned.
    InfraResult<void> save_tokens(const domain::AuthTokens& tokens) override;
    // Removes all four items (missing ones count as removed, items left in a locked collection do
    // not). The failure names the items that failed the same way once ("Failed to delete access
    // token, refresh token, expires_in and account: ..."); different failures are joined with "; ".
    InfraResult<void> clear_tokens() override;
    // Whether the keychain answers and takes writes (its collection unlocked), asked without
    // unlocking anything.
    InfraResult<void> check_ready() override;
    // Whether the access-token item exists.
    InfraResult<bool> has_tokens() override;
    // None when the item is missing or cannot be read as a profile with an id.
    InfraResult<std::optional<domain::UserProfile>> get_account() override;
    InfraResult<void> save_account(const domain::UserProfile& profile) override;
    InfraResult<void> clear_account() override;

private:
    std::shared_ptr<platform::os::SecretStore> store_;
    std::shared_ptr<spdlog::logger> log_;
};

}  // namespace lanternix::infrastructure::repositories
