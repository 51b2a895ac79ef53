/*
 * Gives the analytics commands const access to the service the container holds, without building
 * one for each call.
 */
#pragma once

#include "app/contexts/container_context.hpp"
#include "commands/analytics.hpp"

namespace lanternix::app {

class AnalyticsCommandsContext final : public ContainerContext<commands::AnalyticsContext> {
public:
    using ContainerContext::ContainerContext;

    const application::AnalyticsService& analytics_service() const override { return *container().analytics_service(); }
};

}  // namespace lanternix::app
