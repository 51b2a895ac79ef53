/*
 * Builds a new ChatService on every call, joining the current user's stores with the HTTP client,
 * tools, token provider and turn registry taken from the container.
 */
#pragma once

#include "app/contexts/container_context.hpp"
#include "commands/chat.hpp"

namespace lanternix::app {

class ChatCommandsContext final : public ContainerContext<commands::ChatContext> {
public:
    using ContainerContext::ContainerContext;

    // The stores are copied together: a user switch waits until all are taken.
    application::ChatService create_chat_service() const override {
        // This is a local copy, so its members can be moved into the service below.
        UserStores stores = container().current_stores();
        // Designated initializers must keep the order in which ChatServiceParts declares its
        // fields.
        return application::ChatService(application::ChatServiceParts{
            .conversations = std::move(stores.conversations),
            .settings = std::move(stores.settings),
            .assistants = std::move(stores.assistants),
            .prompts = std::move(stores.prompts),
            .http_client = container().auth_http_client(),
            .context_manager = container().context_manager(),
            .token_provider = container().token_provider(),
            .tool_registry = container().tool_registry(),
            .turns = container().turns(),
            .context_injection = nullptr,
        });
    }
};

}  // namespace lanternix::app
