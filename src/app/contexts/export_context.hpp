#pragma once

#include <tuple>

#include "app/contexts/container_context.hpp"
#include "commands/export.hpp"

namespace lanternix::app {

class ExportCommandsContext final : public ContainerContext<commands::ExportContext> {
public:
    using ContainerContext::ContainerContext;

    // The library stores are copied together: a user switch waits until all are taken.
    application::ExportService create_export_service() const override {
        const UserStoreHandles& stores = *container().store_handles();
        auto [assistants, prompts, flows] = read_together(stores.assistants, stores.prompts, stores.flows);
        return application::ExportService(std::move(assistants), std::move(prompts), std::move(flows));
    }

    application::ImportService create_import_service() const override {
        const UserStoreHandles& stores = *container().store_handles();
        auto [assistants, prompts, flows, conversations] =
            read_together(stores.assistants, stores.prompts, stores.flows, stores.conversations);
        return application::ImportService(std::move(assistants), std::move(prompts), std::move(flows),
                                          std::move(conversations));
    }
};

}  // namespace lanternix::app
