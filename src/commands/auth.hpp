#pragma once
// The account commands: sign-in, registration, sign-out, profile and password through the account
// service, and the switch of the core's per-user context. The account operations work from the
// tokens in the keychain, without the core's open library; a profile or password change needs the
// sign-in it was made in to know its account.

#include <optional>
#include <string>

#include "application/dto/auth_dto.hpp"
#include "application/services/auth_application_service.hpp"
#include "commands/context.hpp"
#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

// What the account commands use of the core. Shared between threads.
class AccountContext : public SignInState {
public:
    virtual application::AuthApplicationService& auth_service() const = 0;
    // The account of the sign-in the request was made in, once known; else the Unauthorized error
    // "User not authenticated" (nobody signed in, or another account's sign-in on its way).
    [[nodiscard]] virtual CommandResult<std::string> require_account() const = 0;
    // Moves the per-user stores to the user's own directories and records the user; the running
    // turns are cancelled first.
    [[nodiscard]] virtual InfraResult<void> switch_user_context(const std::string& user_id) = 0;
    // Ends the sign-in in progress: its requests end, nobody is signed in, the per-user stores are
    // back on the data root and the creation sessions are empty.
    [[nodiscard]] virtual InfraResult<void> clear_user_context() = 0;
    // Empties the in-memory creation sessions.
    [[nodiscard]] virtual DomainResult<void> clear_creation_sessions() = 0;
};

CommandResult<application::dto::AuthResponseDto> login(AccountContext& context, std::string email,
                                                       std::string password);
CommandResult<application::dto::AuthResponseDto> register_user(AccountContext& context, std::string email,
                                                               std::string password, std::optional<std::string> name);
// Null, or what the user is told when the keychain did not take the sign-out in time.
CommandResult<std::optional<application::dto::KeychainNoticeDto>> logout(AccountContext& context);
// Nothing when nobody is signed in.
CommandResult<std::optional<application::dto::UserProfileDto>> get_current_user(AccountContext& context);
// Whether tokens are stored, whoever's context is open.
CommandResult<bool> is_authenticated(AccountContext& context);
// Renews the stored tokens; null, or what the user is told when the keychain did not take the
// renewed set in time.
CommandResult<std::optional<application::dto::KeychainNoticeDto>> refresh_tokens(AccountContext& context);
CommandResult<application::dto::UserProfileDto> update_profile(AccountContext& context, std::optional<std::string> name,
                                                               std::optional<std::string> email);
CommandResult<void> change_password(AccountContext& context, std::string current_password, std::string new_password);
CommandResult<void> forgot_password(AccountContext& context, std::string email);
CommandResult<void> clear_user_caches(AccountContext& context);
CommandResult<void> clear_user_context(AccountContext& context);
CommandResult<void> switch_user_context(AccountContext& context, std::string user_id);

void register_auth_commands(lib::CommandRegistry& registry);

}  // namespace lanternix::commands
