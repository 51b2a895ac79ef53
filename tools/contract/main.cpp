// lanternix-contract: writes the interface's command contract (frontend/src/lib/ipc/commands.generated.ts)
// from the core's command registry, its catalogue of events and the shell's permission set.
//
//     lanternix-contract --output <file>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "app/events.hpp"
#include "shell/permissions.hpp"
#include "typescript.hpp"

namespace {

// The plug-in commands the main window's pages may call: allowed, and not denied.
std::vector<std::string> permitted_plugin_commands() {
    // A name found in both sets is left out: a denial wins over any grant. The order does not
    // matter here, since the renderer sorts the names and drops duplicates.
    const auto permissions = lanternix::shell::resolve_permissions(lanternix::shell::main_capability());
    std::vector<std::string> out;
    for (const auto& [name, grants] : permissions.allowed) {
        if (!permissions.denied.contains(name)) out.push_back(name);
    }
    return out;
}

}  // namespace

// Exits with 2 for wrong usage, 1 when the contract cannot be rendered or written, and 0 once the
// file is complete.
int main(int argc, char** argv) {
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A trailing `--output` without a value falls through to the usage message. If the option
        // is repeated, the last path wins.
        if (arg == "--output" && i + 1 < argc) {
            output = argv[++i];
        } else {
            std::fprintf(stderr, "usage: lanternix-contract --output <file>\n");
            return 2;
        }
    }
    if (output.empty()) {
        std::fprintf(stderr, "usage: lanternix-contract --output <file>\n");
        return 2;
    }

    namespace contract = lanternix::tools::contract;
    const auto registry = lanternix::app::build_command_registry();
    auto collected =
        contract::collect(*registry, lanternix::app::EventCatalogue::specs(), permitted_plugin_commands());
    collected.models = lanternix::application::kModelLimits;
    collected.default_model = lanternix::application::kDefaultModelLimits;
    const auto text = contract::render_typescript(collected);
    // Checked before the output is opened, because opening truncates it: a contract that fails to
    // render leaves the previous file as it was.
    if (!text) {
        std::fprintf(stderr, "lanternix-contract: %s\n", text.error().c_str());
        return 1;
    }
    // Binary mode keeps the line ends as `\n` on every platform.
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << *text;
    // Closing flushes the buffer, so the check below also catches a write that fails only at this
    // point, besides a failed open.
    file.close();
    if (!file) {
        std::fprintf(stderr, "lanternix-contract: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
