#pragma once

#include "app/contexts/container_context.hpp"
#include "commands/prompts.hpp"

namespace lanternix::app {

class PromptCommandsContext final : public ContainerContext<commands::PromptContext> {
public:
    using ContainerContext::ContainerContext;

    // The stores are copied together: a user switch waits until all are taken.
    application::PromptService create_prompt_service() const override {
        UserStores stores = container().current_stores();
        return application::PromptService(std::move(stores.prompts), std::move(stores.flows));
    }
};

}  // namespace lanternix::app
