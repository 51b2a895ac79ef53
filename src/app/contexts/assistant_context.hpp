#pragma once

#include "app/contexts/container_context.hpp"
#include "commands/assistants.hpp"

namespace lanternix::app {

class AssistantCommandsContext final : public ContainerContext<commands::AssistantContext> {
public:
    using ContainerContext::ContainerContext;

    // The stores are copied together: a user switch waits until all are taken.
    application::AssistantService create_assistant_service() const override {
        UserStores stores = container().current_stores();
        return application::AssistantService(std::move(stores.assistants), std::move(stores.prompts),
                                             std::move(stores.flows), std::move(stores.conversations));
    }
};

}  // namespace lanternix::app
