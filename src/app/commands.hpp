#pragma once
// The command table of the core: each feature file of src/commands registers its commands here.

#include <memory>

#include "lib/dispatcher.hpp"

namespace lanternix::app {

// Every command of the core, registered once.
std::shared_ptr<const lib::CommandRegistry> build_command_registry();

}  // namespace lanternix::app
