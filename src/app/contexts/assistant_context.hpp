#pragma once

#include <tuple>

#include "app/contexts/container_context.hpp"
#include "commands/assistants.hpp"

namespace lanternix::app {

class AssistantCommandsContext final : public ContainerContext<commands::AssistantContext> {
public:
    using ContainerContext::ContainerContext;

    // The four stores are copied together: a user switch waits until all are taken.
    application::AssistantService create_assistant_service() const override {
        const UserStoreHandles& stores = *container().store_handles();
        auto [assistants, prompts, flows, conversations] =
            read_together(stores.assistants, stores.prompts, stores.flows, stores.conversations);
        return application::AssistantService(std::move(assistants), std::move(prompts), std::move(flows),
                                             std::move(conversations));
    }
};

}  // namespace lanternix::app
