/*
 * Turns a finished prompt enhancement into the record sent to the interface. Enum values become
 * lower-case names on the way, and the badge comes from the caller as a separate argument.
 */
#include "application/dto/quality.hpp"

#include <cctype>

#include "application/services/wizard_service.hpp"

namespace lanternix::application::dto {
namespace {

std::string lower(std::string_view name) {
    std::string out(name);
    // The cast to unsigned char matters, because std::tolower is undefined for a negative char. No
    // separator is added, so EdgeCaseCoverage becomes edgecasecoverage.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

EnhancedPromptDTO EnhancedPromptDTO::from_enhanced_prompt(const EnhancedPrompt& prompt, std::string badge) {
    EnhancedPromptDTO out;
    out.final_prompt = prompt.final_prompt;
    for (const auto& c : prompt.edge_cases) {
        // Values are matched to EdgeCaseDTO by position and its four members are all strings, so a
        // swapped pair would still compile.
        out.edge_cases.push_back({lower(domain::debug_name(c.category)), c.scenario, c.recommended_handling,
                                  lower(domain::debug_name(c.severity))});
    }
    out.guardrails = {prompt.guardrails.core_scope, prompt.guardrails.do_not_list, prompt.guardrails.adjacent_areas,
                      prompt.guardrails.decline_template};
    out.quality_score.overall_score = prompt.quality_score.overall_score;
    out.quality_score.passes = prompt.quality_score.passes;
    for (const auto& d : prompt.quality_score.dimensions) {
        out.quality_score.dimensions.push_back({lower(domain::debug_name(d.dimension)), d.score, d.reason});
    }
    out.verification_status = prompt.verification_status;
    out.blocking_areas = prompt.blocking_areas;
    out.quality_badge = std::move(badge);
    return out;
}

}  // namespace lanternix::application::dto
