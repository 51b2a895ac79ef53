/*
 * Answers the one usage command, and registers it under the name the interface calls. A call
 * without a sign-in ends early; otherwise the service is asked once, its failure becomes a
 * CommandError, and its status goes back unchanged.
 */
#include "commands/ai_energy.hpp"

#include "commands/results.hpp"
#include "common/float_text.hpp"
#include "common/logging.hpp"

namespace lanternix::commands {
namespace {

// The logger is looked up on the first call and kept, and the language makes that first call safe
// between threads.
std::shared_ptr<spdlog::logger> ai_energy_log() {
    static auto logger = common::logging::get("lanternix_lib::commands::ai_energy");
    return logger;
}

}  // namespace

CommandResult<application::dto::AIEnergyStatusDto> get_ai_energy_status(AiEnergyContext& context) {
    // Nobody signed in: said as every command that needs a sign-in says it, before anything is sent.
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    ai_energy_log()->debug("[AIEnergy:Command] get_ai_energy_status - fetching status");
    auto status = context.ai_energy_service().fetch_status();
    if (!status) return std::unexpected(CommandError(std::move(status).error()));
    // The percentage is optional, so it is tested before it is read. A status without one is
    // logged as a warning but still answered as a success.
    if (status->is_available && status->percent_remaining) {
        ai_energy_log()->info("[AIEnergy:Command] get_ai_energy_status - success, {}% remaining",
                              common::format_f64(*status->percent_remaining));
    } else {
        ai_energy_log()->warn("[AIEnergy:Command] get_ai_energy_status - AI energy percentage not available from API");
    }
    return std::move(*status);
}

void register_ai_energy_commands(lib::CommandRegistry& registry) {
    registry.add<&get_ai_energy_status>("get_ai_energy_status").waits_on_network();
}

}  // namespace lanternix::commands
