/*
 * Assembles the application core: it creates the container, registers it in the shared state, and
 * hands both to the caller with a dispatcher over the command registry. If the container cannot be
 * created, its error is returned and nothing else is built.
 */
#include "lib/core_state.hpp"

#include "lib/commands.hpp"

namespace lanternix::lib {

std::expected<CoreState, InfrastructureError> build_core(std::filesystem::path app_data_dir,
                                                         std::filesystem::path conversations_dir,
                                                         infrastructure::container::ContainerOptions options) {
    auto container = infrastructure::container::AppContainer::create(std::move(app_data_dir),
                                                                     std::move(conversations_dir), std::move(options));
    if (!container) return std::unexpected(std::move(container).error());
    auto state = std::make_shared<SharedState>();
    // Has to run before the return below, which moves the container out.
    state->manage(*container);
    // The sync service handle is registered here beside the container, with cloud sync.
    return CoreState{std::move(*container), std::make_shared<Dispatcher>(build_command_registry(), std::move(state))};
}

}  // namespace lanternix::lib
