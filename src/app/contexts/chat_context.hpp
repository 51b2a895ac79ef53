#pragma once

#include <tuple>

#include "app/contexts/container_context.hpp"
#include "commands/chat.hpp"

namespace lanternix::app {

class ChatCommandsContext final : public ContainerContext<commands::ChatContext> {
public:
    using ContainerContext::ContainerContext;

    // The four stores are copied together: a user switch waits until all are taken.
    application::ChatService create_chat_service() const override {
        const UserStoreHandles& stores = *container().store_handles();
        auto [conversations, settings, assistants, prompts] =
            read_together(stores.conversations, stores.settings, stores.assistants, stores.prompts);
        return application::ChatService(application::ChatServiceParts{
            .conversations = std::move(conversations),
            .settings = std::move(settings),
            .assistants = std::move(assistants),
            .prompts = std::move(prompts),
            .http_client = container().auth_http_client(),
            .context_manager = container().context_manager(),
            .token_provider = container().token_provider(),
            .tool_registry = container().tool_registry(),
            .turns = container().chat_turns(),
            .context_injection = nullptr,
        });
    }
};

}  // namespace lanternix::app
