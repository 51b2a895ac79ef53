/*
 * Turns a routing choice the caller has already made into a filled-in RoutingDecision. Both route
 * functions go through decide(), which sets the flag that model() reads, stamps the time and
 * records a complexity score. That score accompanies the choice and does not influence it. Step
 * names and base scores come from one table indexed by the enum value.
 */
#include "domain/entities/routing.hpp"

#include <algorithm>
#include <array>

namespace lanternix::domain {
namespace {

struct StepInfo {
    std::string_view name;
    std::uint8_t base_score;
};

// Rows are found by position, so they must keep the declaration order of WizardStepType; a swapped
// row would silently give a step another step's name and score.
constexpr std::array<StepInfo, 8> kSteps = {{
    {"InitialClarification", 3},
    {"DomainResearch", 6},
    {"PromptGeneration", 8},
    {"ParameterSuggestion", 4},
    {"MetadataSuggestion", 3},
    {"QualityEnhancement", 8},
    {"EdgeCaseInjection", 7},
    {"GuardrailGeneration", 5},
}};

// at() throws std::out_of_range for a value cast from outside the enum.
const StepInfo& info(WizardStepType step) { return kSteps.at(static_cast<std::size_t>(step)); }

RoutingDecision decide(bool use_mini, WizardStepType step_type, std::string reason,
                       std::optional<ComplexitySignals> signals, std::string session_id) {
    RoutingDecision d;
    d.reason = std::move(reason);
    d.session_id = std::move(session_id);
    d.decided_at = common::now();
    d.complexity_score = RoutingDecision::compute_complexity_score(step_type, signals);
    d.signals = signals;
    d.use_mini = use_mini;
    d.step_type = step_type;
    return d;
}

}  // namespace

std::string_view debug_name(WizardStepType step) { return info(step).name; }

std::uint8_t step_base_score(WizardStepType step) { return info(step).base_score; }

std::uint8_t RoutingDecision::compute_complexity_score(WizardStepType step_type,
                                                       const std::optional<ComplexitySignals>& signals) {
    if (!signals) return step_base_score(step_type);
    const auto& s = *signals;
    // Signals replace the base score entirely. The defaults sum to 5 + 5 / 3 = 6 and score 3; the
    // highest documented values sum to 2 + 2 + 6 + 9 + 2 + 3 = 24, halved to 12 and capped at 10.
    const std::uint32_t sum = 2U * s.long_research + 2U * s.generative_step +
                              2U * std::min<std::uint32_t>(s.domain_terms, 3) + s.regulatory_weight +
                              std::min<std::uint32_t>(s.turn_count, 5) / 2 + s.specificity / 3U;
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(sum / 2, 10));
}

RoutingDecision RoutingDecision::route_to_mini(WizardStepType step_type, std::string reason,
                                               std::optional<ComplexitySignals> signals, std::string session_id) {
    return decide(true, step_type, std::move(reason), signals, std::move(session_id));
}

RoutingDecision RoutingDecision::route_to_gpt4o(WizardStepType step_type, std::string reason,
                                                std::optional<ComplexitySignals> signals, std::string session_id) {
    return decide(false, step_type, std::move(reason), signals, std::move(session_id));
}

}  // namespace lanternix::domain
