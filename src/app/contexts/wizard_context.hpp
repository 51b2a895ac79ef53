/*
 * Builds a wizard service on demand from the container's shared parts. Each call takes one
 * snapshot of the user's stores, puts a web search tool into the registry, and then hands three of
 * the stores and that registry to the service, together with the container's client, router and
 * turns.
 */
#pragma once

#include <memory>
#include <utility>

#include "app/contexts/container_context.hpp"
#include "commands/wizard.hpp"
#include "common/logging.hpp"
#include "infrastructure/agents/web_search_tool.hpp"

namespace lanternix::app {

class WizardCommandsContext final : public ContainerContext<commands::WizardContext> {
public:
    using ContainerContext::ContainerContext;

    // The stores are copied together; the web search tool is registered anew in the shared
    // agent registry, replacing the one there.
    application::WizardService create_wizard_service() const override {
        log()->info("Creating wizard service");
        // A local snapshot, so its handles can be moved into the service below without emptying
        // the container's own.
        UserStores stores = container().current_stores();
        container().tool_registry()->register_tool(
            std::make_shared<infrastructure::agents::WebSearchTool>(container().auth_http_client()));
        service_log()->info("Registered web_search tool for Pipkin");
        // Only three stores leave the snapshot; its handles to the others are dropped when this
        // method returns.
        application::WizardService service(application::WizardServiceParts{
            .wizard = std::move(stores.wizard),
            .settings = std::move(stores.settings),
            .assistants = std::move(stores.assistants),
            .http_client = container().auth_http_client(),
            .tools = container().tool_registry(),
            .quality = container().quality_service(),
            .router = container().model_router(),
            .stream_options = std::nullopt,
            .turns = container().turns(),
            .context_manager = container().context_manager(),
        });
        log()->info("Wizard service created successfully");
        return service;
    }

private:
    // The logger is looked up on the first call and kept; initialisation of a function's static is
    // thread-safe.
    static std::shared_ptr<spdlog::logger> log() {
        static const auto logger = common::logging::get("lanternix_lib::infrastructure::container");
        return logger;
    }
    // The registration is the service's own step.
    static std::shared_ptr<spdlog::logger> service_log() {
        static const auto logger = common::logging::get("lanternix_lib::application::services::wizard_service");
        return logger;
    }
};

}  // namespace lanternix::app
