#pragma once
// The command table of the core: every feature of src/commands, its commands and the context they
// take, in one list.

#include <memory>

#include "app/app_container.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::app {

// Every command of the core, registered once.
std::shared_ptr<const lib::CommandRegistry> build_command_registry();

// Registers every feature's command context, answered from `container`, as shared state.
void install_command_contexts(lib::SharedState& state, const std::shared_ptr<AppContainer>& container);

}  // namespace lanternix::app
