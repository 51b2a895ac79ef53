/*
 * Passes the marketplace commands a const reference to the service owned elsewhere, so callers
 * must not keep it beyond that service.
 */
#pragma once

#include "app/contexts/container_context.hpp"
#include "commands/marketplace.hpp"

namespace lanternix::app {

class MarketplaceCommandsContext final : public ContainerContext<commands::MarketplaceContext> {
public:
    using ContainerContext::ContainerContext;

    const application::MarketplaceService& marketplace_service() const override {
        return *container().marketplace_service();
    }
};

}  // namespace lanternix::app
