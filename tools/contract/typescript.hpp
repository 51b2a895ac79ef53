#pragma once
// The interface's command contract as a TypeScript module: typed wrappers of the registered
// commands, the argument, answer and event records, the event names and the shell's plug-in
// commands that the interface may call. Only the contract generator and its tests use this.

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "application/services/token_counter_service.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::tools::contract {

struct Command {
    lib::CommandSpec spec;
    lib::CommandShapes shapes;
};

struct Contract {
    std::vector<Command> commands;
    std::vector<lib::EventSpec> events;
    // Full names ("plugin:fs|read_text_file").
    std::vector<std::string> plugin_commands;
    // The app's table of models (written only when given) and the limits of a model no row names.
    std::span<const application::ModelLimits> models;
    application::ModelLimits default_model{};
};

// Every command of the registry (in name order), the events of the catalogue and the plug-in
// commands given.
Contract collect(const lib::CommandRegistry& registry, std::vector<lib::EventSpec> events,
                 std::vector<std::string> plugin_commands);

// The module's text, or what keeps a type from the contract (a record without a field table, two
// records of one name, a name TypeScript cannot take).
std::expected<std::string, std::string> render_typescript(const Contract& contract);

}  // namespace lanternix::tools::contract
