#pragma once
// Picks the model for the quality wizard's next step.

#include "domain/entities/routing.hpp"

namespace lanternix::domain {

class ModelRouter {
public:
    virtual ~ModelRouter() = default;

    // The small or the large model, with reason, signals and complexity score; built with
    // `RoutingDecision::route_to_mini` or `route_to_gpt4o` from the signals `analyze_complexity` finds.
    virtual RoutingDecision route(const RoutingContext& context) const = 0;
    virtual ComplexitySignals analyze_complexity(const RoutingContext& context) const = 0;
};

}  // namespace lanternix::domain
