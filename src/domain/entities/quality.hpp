#pragma once
// Results of the prompt-quality pipeline: scores on six dimensions and extracted edge cases.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lanternix::domain {

enum class QualityDimension : std::uint8_t {
    Completeness,
    Clarity,
    Specificity,
    EdgeCaseCoverage,
    GuardrailPresence,
    IntentConsistency,
};

enum class EdgeCaseCategory : std::uint8_t { InputBoundary, DomainException };
enum class EdgeCaseSeverity : std::uint8_t { Critical, Minor };

// The variant names as written ("EdgeCaseCoverage", "InputBoundary", "Critical", ...).
std::string_view debug_name(QualityDimension dimension);
std::string_view debug_name(EdgeCaseCategory category);
std::string_view debug_name(EdgeCaseSeverity severity);

// All six dimensions in declaration order.
const std::vector<QualityDimension>& all_quality_dimensions();

// The dimension's key in the model's verdicts and the verification records ("edge_case_coverage").
std::string_view dimension_key(QualityDimension dimension);
// What the dimension asks of a prompt ("Handles unusual scenarios and boundary conditions").
std::string_view dimension_description(QualityDimension dimension);

struct DimensionScore {
    QualityDimension dimension = QualityDimension::Completeness;
    std::uint8_t score = 1;  // 1 to 10
    std::string reason;

    bool operator==(const DimensionScore&) const = default;
};

struct QualityScore {
    // A dimension scoring below this blocks the prompt.
    static constexpr std::uint8_t kPassingScore = 7;

    std::vector<DimensionScore> dimensions;
    std::vector<QualityDimension> blocking_areas;
    std::string overall_feedback;
    float overall_score = 0.0F;
    bool passes = false;

    // Fills the derived fields from the dimension scores: the dimensions below 7 as blocking
    // areas (in dimension order), their mean as the overall score, and passes when none blocks.
    static QualityScore from_dimensions(std::vector<DimensionScore> dimensions, std::string overall_feedback);

    // "8.5/10" when passing, "6.0/10 - Needs improvement" otherwise.
    std::string badge_text() const;

    bool operator==(const QualityScore&) const = default;
};

// The boundaries of an assistant: what it does, what it must not do, the neighbouring fields it
// stays out of, and how it declines.
struct GuardrailSet {
    std::vector<std::string> core_scope;
    std::vector<std::string> do_not_list;
    std::vector<std::string> adjacent_areas;
    std::string decline_template;

    bool operator==(const GuardrailSet&) const = default;
};

struct EdgeCase {
    std::string scenario;
    std::string recommended_handling;
    EdgeCaseCategory category = EdgeCaseCategory::InputBoundary;
    EdgeCaseSeverity severity = EdgeCaseSeverity::Minor;

    bool operator==(const EdgeCase&) const = default;
};

}  // namespace lanternix::domain
