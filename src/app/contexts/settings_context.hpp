/*
 * Forwards to the container both the building of a settings service and the question whether an AI
 * client exists, keeping no state here.
 */
#pragma once

#include "app/contexts/container_context.hpp"
#include "commands/settings.hpp"

namespace lanternix::app {

class SettingsCommandsContext final : public ContainerContext<commands::SettingsContext> {
public:
    using ContainerContext::ContainerContext;

    application::SettingsService create_settings_service() const override {
        return container().create_settings_service();
    }
    bool has_ai_client() const override { return container().has_ai_client(); }
};

}  // namespace lanternix::app
