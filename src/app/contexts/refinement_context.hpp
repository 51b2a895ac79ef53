/*
 * Builds a RefinementService per call from the current user's refinement and settings stores plus
 * the HTTP client, turn registry and context manager of the container.
 */
#pragma once

#include <memory>
#include <utility>

#include "app/contexts/container_context.hpp"
#include "commands/refinement.hpp"
#include "common/logging.hpp"

namespace lanternix::app {

class RefinementCommandsContext final : public ContainerContext<commands::RefinementContext> {
public:
    using ContainerContext::ContainerContext;

    application::RefinementService create_refinement_service() const override {
        log()->info("Creating refinement service");
        UserStores stores = container().current_stores();
        // Kept in a local instead of returned directly, so that the success line is logged after
        // construction and skipped if it throws.
        application::RefinementService service(application::RefinementServiceParts{
            .refinement = std::move(stores.refinement),
            .settings = std::move(stores.settings),
            .http_client = container().auth_http_client(),
            .turns = container().turns(),
            .context_manager = container().context_manager(),
        });
        log()->info("Refinement service created successfully");
        return service;
    }

private:
    // The logger is fetched on the first call and reused by later ones.
    static std::shared_ptr<spdlog::logger> log() {
        static const auto logger = common::logging::get("lanternix_lib::infrastructure::container");
        return logger;
    }
};

}  // namespace lanternix::app
