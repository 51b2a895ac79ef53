/*
 * Assembles a CreationService on each call from one copy of the current user's stores, the
 * container's shared collaborators and a tool registry made for that service. Progress is logged
 * under two logger names, one for the assembly and one for the tool registration.
 */
#pragma once

#include <memory>
#include <utility>

#include "app/contexts/container_context.hpp"
#include "commands/creation.hpp"
#include "common/logging.hpp"
#include "infrastructure/agents/web_search_tool.hpp"

namespace lanternix::app {

class CreationCommandsContext final : public ContainerContext<commands::CreationContext> {
public:
    using ContainerContext::ContainerContext;

    application::CreationService create_creation_service() const override {
        log()->info("Creating creation service");
        UserStores stores = container().current_stores();
        // The library is built before the parts are filled because both need the assistants store:
        // it is copied here and moved only further down, while prompts, flows and conversations
        // are used once and move straight away.
        auto library = std::make_shared<application::AssistantService>(
            stores.assistants, std::move(stores.prompts), std::move(stores.flows), std::move(stores.conversations));
        // A new registry per service, so the tool registered here is not added to the container's
        // registry.
        auto tools = std::make_shared<infrastructure::agent::DefaultToolRegistry>();
        tools->register_tool(std::make_shared<infrastructure::agents::WebSearchTool>(container().auth_http_client()));
        service_log()->info("Registered web_search tool for Pipkin creation");
        application::CreationService service(application::CreationServiceParts{
            .sessions = container().creation_session_repository(),
            .assistants = std::move(stores.assistants),
            .settings = std::move(stores.settings),
            .library = std::move(library),
            .http_client = container().auth_http_client(),
            .tools = std::move(tools),
            .turns = container().turns(),
            .context_manager = container().context_manager(),
        });
        // Reached only if the constructor did not throw, which is why the service is a named
        // local.
        log()->info("Creation service created successfully");
        return service;
    }

private:
    // The function-local static looks the logger up once, with initialization that is safe across
    // threads.
    static std::shared_ptr<spdlog::logger> log() {
        static const auto logger = common::logging::get("lanternix_lib::infrastructure::container");
        return logger;
    }
    // The registration is the service's own step.
    static std::shared_ptr<spdlog::logger> service_log() {
        static const auto logger = common::logging::get("lanternix_lib::application::services::creation_service");
        return logger;
    }
};

}  // namespace lanternix::app
