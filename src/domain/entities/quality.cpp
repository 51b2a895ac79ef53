/*
 * Turns per-dimension scores into an overall verdict and supplies the texts for dimensions and
 * edge cases. The text tables are indexed by the enum's numeric value, so their order must match
 * the declaration order of QualityDimension.
 */
#include "domain/entities/quality.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace lanternix::domain {
namespace {

constexpr std::array<std::string_view, 6> kDimensionNames = {
    "Completeness", "Clarity", "Specificity", "EdgeCaseCoverage", "GuardrailPresence", "IntentConsistency",
};

// Position is meaning: EdgeCaseCoverage has value 3 and so picks the fourth entry. A new dimension
// needs an entry in all three tables and in all_quality_dimensions.
constexpr std::array<std::string_view, 6> kDimensionKeys = {
    "completeness", "clarity", "specificity", "edge_case_coverage", "guardrail_presence", "intent_consistency",
};

constexpr std::array<std::string_view, 6> kDimensionDescriptions = {
    "Covers all necessary aspects of the assistant's role",
    "Clear, unambiguous language without room for misinterpretation",
    "Concrete, actionable instructions rather than vague guidance",
    "Handles unusual scenarios and boundary conditions",
    "Includes appropriate boundaries and out-of-scope handling",
    "Aligns with user's stated goals and requirements",
};

}  // namespace

std::string_view dimension_key(QualityDimension dimension) {
    // at() throws std::out_of_range for a value outside the enum instead of reading past the
    // table.
    return kDimensionKeys.at(static_cast<std::size_t>(dimension));
}

std::string_view dimension_description(QualityDimension dimension) {
    return kDimensionDescriptions.at(static_cast<std::size_t>(dimension));
}

std::string_view debug_name(QualityDimension dimension) {
    return kDimensionNames.at(static_cast<std::size_t>(dimension));
}

std::string_view debug_name(EdgeCaseCategory category) {
    return category == EdgeCaseCategory::InputBoundary ? "InputBoundary" : "DomainException";
}

std::string_view debug_name(EdgeCaseSeverity severity) {
    return severity == EdgeCaseSeverity::Critical ? "Critical" : "Minor";
}

const std::vector<QualityDimension>& all_quality_dimensions() {
    // Built once on first use, so the returned reference stays valid for later callers.
    static const std::vector<QualityDimension> all = {
        QualityDimension::Completeness,     QualityDimension::Clarity,           QualityDimension::Specificity,
        QualityDimension::EdgeCaseCoverage, QualityDimension::GuardrailPresence, QualityDimension::IntentConsistency,
    };
    return all;
}

QualityScore QualityScore::from_dimensions(std::vector<DimensionScore> dimensions, std::string overall_feedback) {
    QualityScore q;
    // Looping over the dimensions, not the scores, fixes the order and lists a dimension once even
    // if it was scored twice. A dimension without a score does not block.
    for (const auto dimension : all_quality_dimensions()) {
        const bool blocks = std::any_of(dimensions.begin(), dimensions.end(), [&](const DimensionScore& d) {
            return d.dimension == dimension && d.score < kPassingScore;
        });
        if (blocks) q.blocking_areas.push_back(dimension);
    }
    std::uint32_t sum = 0;
    for (const auto& d : dimensions) sum += d.score;
    // The empty case avoids dividing by zero.
    q.overall_score = dimensions.empty() ? 0.0F : static_cast<float>(sum) / static_cast<float>(dimensions.size());
    // The mean plays no part: scores of 9 and 6 average 7.5, yet the 6 blocks and the prompt does
    // not pass.
    q.passes = q.blocking_areas.empty();
    q.dimensions = std::move(dimensions);
    q.overall_feedback = std::move(overall_feedback);
    return q;
}

std::string QualityScore::badge_text() const {
    // Five scores of 9 and one of 6 give 51 / 6, shown as "8.5/10 - Needs improvement".
    return fmt::format("{:.1f}/10{}", static_cast<double>(overall_score), passes ? "" : " - Needs improvement");
}

}  // namespace lanternix::domain
