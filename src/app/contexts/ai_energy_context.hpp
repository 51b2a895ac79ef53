/*
 * Hands the energy commands a read-only reference to the container's own service, so nothing is
 * built per call.
 */
#pragma once

#include "app/contexts/container_context.hpp"
#include "commands/ai_energy.hpp"

namespace lanternix::app {

class AiEnergyCommandsContext final : public ContainerContext<commands::AiEnergyContext> {
public:
    using ContainerContext::ContainerContext;

    const application::AiEnergyService& ai_energy_service() const override { return *container().ai_energy_service(); }
};

}  // namespace lanternix::app
