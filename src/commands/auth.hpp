#pragma once
// The account commands: sign-in, registration, sign-out, profile and password through the account
// service, and the switch of the core's per-user context. None of them checks the container's
// current user: the account operations work from the tokens in the keychain.

#include <optional>
#include <string>

#include "app/app_container.hpp"
#include "application/dto/auth_dto.hpp"
#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

using app::AppContainer;

CommandResult<application::dto::AuthResponseDto> login(AppContainer& container, std::string email,
                                                       std::string password);
CommandResult<application::dto::AuthResponseDto> register_user(AppContainer& container, std::string email,
                                                               std::string password, std::optional<std::string> name);
CommandResult<void> logout(AppContainer& container);
// Nothing when nobody is signed in.
CommandResult<std::optional<application::dto::UserProfileDto>> get_current_user(AppContainer& container);
// Whether tokens are stored, whoever's context is open.
CommandResult<bool> is_authenticated(AppContainer& container);
// Renews the stored tokens; answers nothing.
CommandResult<void> refresh_tokens(AppContainer& container);
CommandResult<application::dto::UserProfileDto> update_profile(AppContainer& container, std::optional<std::string> name,
                                                               std::optional<std::string> email);
CommandResult<void> change_password(AppContainer& container, std::string current_password, std::string new_password);
CommandResult<void> forgot_password(AppContainer& container, std::string email);
CommandResult<void> clear_user_caches(AppContainer& container);
CommandResult<void> clear_user_context(AppContainer& container);
CommandResult<void> switch_user_context(AppContainer& container, std::string user_id);

void register_auth_commands(lib::CommandRegistry& registry);

}  // namespace lanternix::commands
