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
    // In a request, the answer streams once the request has answered, as the rest of it: on its
    // thread, in its place in the session's order and within the bounds of streaming requests.
    // Elsewhere it streams on a task of its own, within the sign-in of its caller.
    void spawn(application::BackgroundTasks::Task task) const override {
        if (container().defer_after_answer(task)) return;
        container().support_tasks()->spawn(
            [task = std::move(task), sign_in = common::current_sign_in()](std::stop_token stop) {
                const common::SignInScope scope(sign_in);
                task(std::move(stop));
            });
    }
    std::shared_ptr<application::TurnRegistry> turns() const override { return container().turns(); }
};

}  // namespace lanternix::app
