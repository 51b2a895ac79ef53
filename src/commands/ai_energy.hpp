#pragma once
// The usage command: how much of the user's AI allowance is left, asked of the backend at every
// call. With nobody signed in it answers "User not authenticated" and sends nothing.

#include "application/dto/ai_energy_dto.hpp"
#include "application/services/ai_energy_service.hpp"
#include "commands/context.hpp"
#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

// What the usage command uses of the core. Shared between threads.
class AiEnergyContext : public SignInState {
public:
    virtual const application::AiEnergyService& ai_energy_service() const = 0;
};

CommandResult<application::dto::AIEnergyStatusDto> get_ai_energy_status(AiEnergyContext& context);

void register_ai_energy_commands(lib::CommandRegistry& registry);

}  // namespace lanternix::commands
