#pragma once

#include <tuple>

#include "app/contexts/container_context.hpp"
#include "commands/prompts.hpp"

namespace lanternix::app {

class PromptCommandsContext final : public ContainerContext<commands::PromptContext> {
public:
    using ContainerContext::ContainerContext;

    // The prompt and flow stores are copied together: a user switch waits until both are taken.
    application::PromptService create_prompt_service() const override {
        const UserStoreHandles& stores = *container().store_handles();
        auto [prompts, flows] = read_together(stores.prompts, stores.flows);
        return application::PromptService(std::move(prompts), std::move(flows));
    }
};

}  // namespace lanternix::app
