#pragma once

#include "app/contexts/container_context.hpp"
#include "commands/tests.hpp"

namespace lanternix::app {

class TestCaseCommandsContext final : public ContainerContext<commands::TestCaseContext> {
public:
    using ContainerContext::ContainerContext;

    // Mock runs only: the commands' test runner has no model client.
    application::TestRunnerService create_test_runner_service() const override {
        return application::TestRunnerService(container().store_handles()->test_cases.get());
    }
};

}  // namespace lanternix::app
