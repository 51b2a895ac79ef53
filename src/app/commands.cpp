#include "app/commands.hpp"

#include "commands/auth.hpp"

namespace lanternix::app {

std::shared_ptr<const lib::CommandRegistry> build_command_registry() {
    auto registry = std::make_shared<lib::CommandRegistry>();
    // One line per feature file of src/commands, in the order of the interface's subsystems.
    commands::register_auth_commands(*registry);
    return registry;
}

}  // namespace lanternix::app
