#include "commands/auth.hpp"

#include <fmt/format.h>

#include "common/logging.hpp"

namespace lanternix::commands {
namespace {

std::shared_ptr<spdlog::logger> log() { return common::logging::get("lanternix::commands::auth"); }

}  // namespace

CommandResult<void> switch_user_context(AppContainer& container, std::string user_id) {
    log()->debug("[Auth:Command] switch_user_context - invoked for user: {}", user_id);
    if (auto switched = container.switch_user_context(user_id); !switched) {
        // Without a signed-in account nobody's data is opened.
        if (switched.error().get_if<InfrastructureError::AuthenticationRequired>()) {
            return std::unexpected(CommandError::unauthorized("User not authenticated"));
        }
        return std::unexpected(
            CommandError::internal(fmt::format("Failed to switch user context: {}", switched.error().display())));
    }
    log()->info("[Auth:Command] switch_user_context - switched to user: {}", user_id);
    return {};
}

CommandResult<void> clear_user_context(AppContainer& container) {
    log()->debug("[Auth:Command] clear_user_context - invoked");
    if (auto cleared = container.clear_user_context(); !cleared) {
        return std::unexpected(
            CommandError::internal(fmt::format("Failed to clear user context: {}", cleared.error().display())));
    }
    log()->info("[Auth:Command] clear_user_context - user context cleared");
    return {};
}

CommandResult<void> clear_user_caches(AppContainer& container) {
    log()->debug("[Auth:Command] clear_user_caches - invoked");
    if (auto cleared = container.creation_session_repository()->clear_all(); !cleared) {
        return std::unexpected(
            CommandError::internal(fmt::format("Failed to clear creation sessions: {}", cleared.error().display())));
    }
    log()->info("[Auth:Command] clear_user_caches - all caches cleared");
    return {};
}

void register_auth_commands(lib::CommandRegistry& registry) {
    registry.add<&clear_user_caches>("clear_user_caches");
    registry.add<&clear_user_context>("clear_user_context");
    registry.add<&switch_user_context>("switch_user_context", "userId");
}

}  // namespace lanternix::commands
