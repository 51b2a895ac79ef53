/*
 * Builds the export and import services on demand, each call from its own copy of the current
 * user's stores. A service gets the stores of the user current at that call.
 */
#pragma once

#include "app/contexts/container_context.hpp"
#include "commands/export.hpp"

namespace lanternix::app {

class ExportCommandsContext final : public ContainerContext<commands::ExportContext> {
public:
    using ContainerContext::ContainerContext;

    // The stores are copied together: a user switch waits until all are taken.
    application::ExportService create_export_service() const override {
        UserStores stores = container().current_stores();
        return application::ExportService(std::move(stores.assistants), std::move(stores.prompts),
                                          std::move(stores.flows));
    }

    // Import takes the conversations store on top of the three that export uses.
    application::ImportService create_import_service() const override {
        UserStores stores = container().current_stores();
        return application::ImportService(std::move(stores.assistants), std::move(stores.prompts),
                                          std::move(stores.flows), std::move(stores.conversations));
    }
};

}  // namespace lanternix::app
