#pragma once
// `HeuristicModelRouter`: picks the small or the large model for one turn of the quality wizard
// from plain text signals (domain and regulatory words in the research text, precise words,
// hedges and acronyms in the message, the length of the research, the number of turns) and the
// kind of step. No model is asked; the same context always gives the same choice.
//
// The signal score (see `RoutingDecision::compute_complexity_score`) is averaged with the step's
// base score; an average below the threshold goes to "gpt-4o-mini", any other to "gpt-4o".

#include <cstdint>

#include "domain/services/model_router.hpp"

namespace lanternix::infrastructure::routing {

// The threshold the application routes with.
inline constexpr std::uint8_t kDefaultRoutingThreshold = 6;

class HeuristicModelRouter final : public domain::ModelRouter {
public:
    explicit HeuristicModelRouter(std::uint8_t threshold = kDefaultRoutingThreshold) : threshold_(threshold) {}

    domain::RoutingDecision route(const domain::RoutingContext& context) const override;
    domain::ComplexitySignals analyze_complexity(const domain::RoutingContext& context) const override;

    std::uint8_t threshold() const { return threshold_; }

private:
    std::uint8_t threshold_;
};

}  // namespace lanternix::infrastructure::routing
