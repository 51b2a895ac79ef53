/*
 * Assembles the core in dependency order: container first, then the shared state that refers to
 * it, then the dispatcher that owns that state. A container failure is returned before any state
 * exists.
 */
#include "app/core_state.hpp"

#include "app/commands.hpp"

namespace lanternix::app {

InfraResult<CoreState> build_core(std::filesystem::path app_data_dir, std::filesystem::path conversations_dir,
                                  app::ContainerOptions options) {
    auto container =
        app::AppContainer::create(std::move(app_data_dir), std::move(conversations_dir), std::move(options));
    if (!container) return std::unexpected(std::move(container).error());
    auto state = std::make_shared<lib::SharedState>();
    state->manage(*container);
    // Beside the container: each feature's context, the sync service handle ("syncService") among them.
    install_command_contexts(*state, *container);
    // The container is moved out last, because both registrations above still read it.
    return CoreState{std::move(*container),
                     std::make_shared<lib::Dispatcher>(build_command_registry(), std::move(state))};
}

}  // namespace lanternix::app
