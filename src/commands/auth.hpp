#pragma once
// The account commands: sign-in, registration, sign-out, profile and password through the account
// service, and the switch of the core's per-user context. None of them checks the container's
// current user: the account operations work from the tokens in the keychain.

#include <string>

#include "error.hpp"
#include "infrastructure/container/app_container.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

using infrastructure::container::AppContainer;

CommandResult<void> switch_user_context(AppContainer& container, std::string user_id);
CommandResult<void> clear_user_context(AppContainer& container);
CommandResult<void> clear_user_caches(AppContainer& container);

void register_auth_commands(lib::CommandRegistry& registry);

}  // namespace lanternix::commands
