#pragma once

#include "app/contexts/container_context.hpp"
#include "commands/support.hpp"

namespace lanternix::app {

class SupportCommandsContext final : public ContainerContext<commands::SupportContext> {
public:
    using ContainerContext::ContainerContext;

    std::shared_ptr<domain::SupportRepository> support_repository() const override {
        return container().current_stores().support;
    }
    infrastructure::http::ResilientHttpClient auth_http_client() const override {
        return container().auth_http_client();
    }
    std::shared_ptr<const application::ContextManagerService> context_manager() const override {
        return container().context_manager();
    }
    std::shared_ptr<const infrastructure::agent::DefaultToolRegistry> support_tool_registry() const override {
        return container().support_tool_registry();
    }
    application::SupportAssistantService create_support_assistant_service() const override {
        return application::SupportAssistantService(support_repository());
    }
    void spawn(application::BackgroundTasks::Task task) const override {
        container().support_tasks()->spawn(std::move(task));
    }
    std::shared_ptr<application::TurnRegistry> turns() const override { return container().turns(); }
};

}  // namespace lanternix::app
