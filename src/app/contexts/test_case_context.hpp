#pragma once

#include "app/contexts/container_context.hpp"
#include "commands/tests.hpp"

namespace lanternix::app {

class TestCaseCommandsContext final : public ContainerContext<commands::TestCaseContext> {
public:
    using ContainerContext::ContainerContext;

    // Mock runs only: the commands' test runner has no model client.
    application::TestRunnerService create_test_runner_service() const override {
        return application::TestRunnerService(container().current_stores().test_cases);
    }
};

}  // namespace lanternix::app
