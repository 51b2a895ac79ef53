#pragma once
// The core as the shells see it: the service container built on the application's directories,
// registered as the commands' shared state, and the dispatcher over the command table. The desktop
// window and the headless bridge build it the same way.

#include <expected>
#include <filesystem>
#include <memory>

#include "app/app_container.hpp"
#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::app {

struct CoreState {
    std::shared_ptr<app::AppContainer> container;
    std::shared_ptr<lib::Dispatcher> dispatcher;
};

InfraResult<CoreState> build_core(std::filesystem::path app_data_dir, std::filesystem::path conversations_dir,
                                  app::ContainerOptions options = {});

}  // namespace lanternix::app
