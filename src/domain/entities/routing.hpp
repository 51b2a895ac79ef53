#pragma once
// Routing decisions of the quality wizard: which model answers its next step, and why.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/time.hpp"

namespace lanternix::domain {

enum class WizardStepType : std::uint8_t {
    InitialClarification,
    DomainResearch,
    PromptGeneration,
    ParameterSuggestion,
    MetadataSuggestion,
    QualityEnhancement,
    EdgeCaseInjection,
    GuardrailGeneration,
};

// The variant name, for logs.
std::string_view debug_name(WizardStepType step);
// The base complexity of each step: 3, 6, 8, 4, 3, 8, 7, 5 in declaration order.
std::uint8_t step_base_score(WizardStepType step);

struct ComplexitySignals {
    std::uint8_t long_research = 0;      // 0 or 1
    std::uint8_t generative_step = 0;    // 0 or 1
    std::uint8_t domain_terms = 0;       // 0 to 5
    std::uint8_t regulatory_weight = 5;  // 3, 5, 7 or 9
    std::uint8_t turn_count = 0;         // 0 to 255
    std::uint8_t specificity = 5;        // 1 to 9

    bool operator==(const ComplexitySignals&) const = default;
};

struct RoutingContext {
    std::string session_id;
    std::optional<std::string> research;
    std::optional<std::string> message;
    std::optional<std::uint32_t> turn_count;
    WizardStepType step_type = WizardStepType::InitialClarification;
};

struct RoutingDecision {
    inline static constexpr std::string_view kMiniModel = "gpt-4o-mini";
    inline static constexpr std::string_view kFullModel = "gpt-4o";

    std::string reason;
    std::string session_id;
    common::Timestamp decided_at{};
    std::optional<ComplexitySignals> signals;
    bool use_mini = false;
    WizardStepType step_type = WizardStepType::InitialClarification;
    std::uint8_t complexity_score = 0;

    static RoutingDecision route_to_mini(WizardStepType step_type, std::string reason,
                                         std::optional<ComplexitySignals> signals, std::string session_id);
    static RoutingDecision route_to_gpt4o(WizardStepType step_type, std::string reason,
                                          std::optional<ComplexitySignals> signals, std::string session_id);

    // 0 to 10: the step's base score without signals, otherwise half the weighted signal sum, capped.
    static std::uint8_t compute_complexity_score(WizardStepType step_type,
                                                 const std::optional<ComplexitySignals>& signals);

    // "gpt-4o-mini" or "gpt-4o".
    std::string_view model() const { return use_mini ? kMiniModel : kFullModel; }

    bool operator==(const RoutingDecision&) const = default;
};

}  // namespace lanternix::domain
