/*
 * Checks how a wizard step is scored and routed to a model, and how six dimension scores become
 * one quality verdict. The routing tests go from step and signals to a score, then to a decision
 * that must hand back its inputs. The quality test builds dimension lists through a helper,
 * derives the verdict from them, and compares the pass flag, blocking areas and badge text.
 */
#include <gtest/gtest.h>

#include "domain/entities/quality.hpp"
#include "domain/entities/routing.hpp"
#include "entity_test_support.hpp"

namespace lanternix::domain {
namespace {

TEST(RoutingTest, ComplexityScore) {
    struct Case {
        WizardStepType step;
        std::optional<ComplexitySignals> signals;
        std::uint8_t score;
    };
    // Without signals the step alone sets the score. With signals the score is half the weighted
    // sum, rounded down and capped at 10: 15 gives 7, 24 gives 12 and then 10. The step's default
    // is no floor, since PromptGeneration scores 8 without signals but 1 for a sum of 3.
    const Case cases[] = {
        {WizardStepType::PromptGeneration, std::nullopt, 8},
        {WizardStepType::InitialClarification, std::nullopt, 3},
        {WizardStepType::GuardrailGeneration, std::nullopt, 5},
        {WizardStepType::DomainResearch, std::nullopt, 6},
        {WizardStepType::EdgeCaseInjection, std::nullopt, 7},
        {WizardStepType::PromptGeneration, ComplexitySignals{0, 0, 0, 3, 0, 1}, 1},    // sum 3
        {WizardStepType::PromptGeneration, ComplexitySignals{1, 1, 5, 9, 9, 9}, 10},   // sum 24, capped from 12
        {WizardStepType::PromptGeneration, ComplexitySignals{1, 0, 2, 5, 4, 7}, 7},    // sum 15
        {WizardStepType::PromptGeneration, ComplexitySignals{0, 0, 3, 5, 255, 2}, 6},  // 6 + 5 + 2 + 0 = 13
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoutingDecision::compute_complexity_score(c.step, c.signals), c.score) << debug_name(c.step);
    }
}

TEST(RoutingTest, DecisionsCarryTheirInputs) {
    // Must stay in scope while decisions are made, because decided_at is compared with the fixed
    // time.
    testing::FixedTime clock;
    const ComplexitySignals signals{1, 0, 2, 5, 4, 7};
    const auto mini = RoutingDecision::route_to_mini(WizardStepType::ParameterSuggestion, "cheap", signals, "wizard_1");
    EXPECT_TRUE(mini.use_mini);
    EXPECT_EQ(mini.model(), "gpt-4o-mini");
    EXPECT_EQ(mini.complexity_score, 7);
    EXPECT_EQ(mini.signals, signals);
    EXPECT_EQ(mini.session_id, "wizard_1");
    EXPECT_EQ(mini.reason, "cheap");
    EXPECT_EQ(mini.decided_at, testing::t0());

    const auto full = RoutingDecision::route_to_gpt4o(WizardStepType::QualityEnhancement, "hard", std::nullopt, "w");
    EXPECT_FALSE(full.use_mini);
    EXPECT_EQ(full.model(), "gpt-4o");
    EXPECT_EQ(full.complexity_score, 8);
    EXPECT_EQ(debug_name(full.step_type), "QualityEnhancement");
}

// Pairs values with dimensions by position, so the first is Completeness and the sixth
// IntentConsistency. The index is not checked, so pass no more values than there are dimensions.
std::vector<DimensionScore> scores(std::initializer_list<std::uint8_t> values) {
    std::vector<DimensionScore> out;
    std::size_t i = 0;
    for (auto v : values) out.push_back({all_quality_dimensions()[i++], v, "r"});
    return out;
}

TEST(QualityTest, DerivedFieldsAndBadgeText) {
    struct Case {
        std::vector<DimensionScore> dimensions;
        bool passes;
        std::vector<QualityDimension> blocking;
        const char* badge;
    };
    // A dimension blocks below 7, and one blocking dimension fails the whole score however high
    // the mean: five tens and a 6 give 56 / 6 = 9.3 and still fail.
    const Case cases[] = {
        {scores({7, 7, 7, 7, 7, 7}), true, {}, "7.0/10"},
        {scores({10, 10, 10, 10, 10, 6}), false, {QualityDimension::IntentConsistency}, "9.3/10 - Needs improvement"},
        {scores({7, 7, 7, 7, 6, 6}),
         false,
         {QualityDimension::GuardrailPresence, QualityDimension::IntentConsistency},
         "6.7/10 - Needs improvement"},
        {scores({1, 9, 9, 9, 9, 9}), false, {QualityDimension::Completeness}, "7.7/10 - Needs improvement"},
    };
    for (const auto& c : cases) {
        const auto q = QualityScore::from_dimensions(c.dimensions, "feedback");
        EXPECT_EQ(q.passes, c.passes) << c.badge;
        EXPECT_EQ(q.blocking_areas, c.blocking) << c.badge;
        EXPECT_EQ(q.badge_text(), c.badge);
    }
    // The stored mean keeps its precision (40 / 6); rounding to one decimal happens in the badge
    // text.
    EXPECT_FLOAT_EQ(QualityScore::from_dimensions(scores({7, 7, 7, 7, 6, 6}), "").overall_score, 6.6666665F);

    // No dimensions are set here, so the badge must come from the stored score and pass flag.
    QualityScore given;
    given.overall_score = 8.5F;
    given.passes = true;
    EXPECT_EQ(given.badge_text(), "8.5/10");
    given.overall_score = 6.0F;
    given.passes = false;
    EXPECT_EQ(given.badge_text(), "6.0/10 - Needs improvement");

    EXPECT_EQ(debug_name(QualityDimension::EdgeCaseCoverage), "EdgeCaseCoverage");
    EXPECT_EQ(debug_name(EdgeCaseCategory::DomainException), "DomainException");
    EXPECT_EQ(debug_name(EdgeCaseSeverity::Critical), "Critical");
}

}  // namespace
}  // namespace lanternix::domain
