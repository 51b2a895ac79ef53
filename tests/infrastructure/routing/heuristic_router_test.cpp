// The heuristic model router: the signals it reads from a wizard turn, its decisions and their
// reason texts.

#include <gtest/gtest.h>

#include "common/time.hpp"
#include "fakes/log_capture.hpp"
#include "infrastructure/routing/heuristic_router.hpp"

namespace lanternix::infrastructure::routing {
namespace {

using domain::ComplexitySignals;
using domain::RoutingContext;
using domain::WizardStepType;

// Builds the routing input the tests share. Anything left out stays nullopt: no research, no
// message, no turn count.
RoutingContext context(WizardStepType step, std::optional<std::string> research = std::nullopt,
                       std::optional<std::string> message = std::nullopt,
                       std::optional<std::uint32_t> turns = std::nullopt) {
    return RoutingContext{.session_id = "asst-1",
                          .research = std::move(research),
                          .message = std::move(message),
                          .turn_count = turns,
                          .step_type = step};
}

// Repeats bytes, not characters: 251 copies of a two-byte letter make 502 bytes, just over the 500
// that still don't count as long research.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

constexpr std::array kAllSteps = {
    WizardStepType::InitialClarification, WizardStepType::DomainResearch,      WizardStepType::PromptGeneration,
    WizardStepType::ParameterSuggestion,  WizardStepType::MetadataSuggestion,  WizardStepType::QualityEnhancement,
    WizardStepType::EdgeCaseInjection,    WizardStepType::GuardrailGeneration,
};

// One row per step, with no research, message or turn count, so only the step changes the outcome.
// The combined score in each reason is the average of the signal score and the step's base,
// rounded down: PromptGeneration gives (5 + 8) / 2 = 6 and reaches the default threshold 6, while
// DomainResearch gives (4 + 6) / 2 = 5 and stays below.
TEST(HeuristicModelRouterTest, DecisionsWithoutTexts) {
    const HeuristicModelRouter router;
    struct Case {
        WizardStepType step;
        const char* model;
        const char* reason;
        // The score from the signals alone, not the combined one: QualityEnhancement has 5 here
        // while its reason reports a combined 6.
        std::uint8_t score;
    };
    const Case cases[] = {
        {WizardStepType::InitialClarification, "gpt-4o-mini",
         "Combined complexity 3 < threshold 6 (signals: 4, step: 3)", 4},
        {WizardStepType::DomainResearch, "gpt-4o-mini", "Combined complexity 5 < threshold 6 (signals: 4, step: 6)", 4},
        {WizardStepType::PromptGeneration, "gpt-4o", "Combined complexity 6 >= threshold 6 (signals: 5, step: 8)", 5},
        {WizardStepType::ParameterSuggestion, "gpt-4o-mini",
         "Combined complexity 4 < threshold 6 (signals: 4, step: 4)", 4},
        {WizardStepType::MetadataSuggestion, "gpt-4o-mini", "Combined complexity 3 < threshold 6 (signals: 4, step: 3)",
         4},
        {WizardStepType::QualityEnhancement, "gpt-4o", "Combined complexity 6 >= threshold 6 (signals: 5, step: 8)", 5},
        {WizardStepType::EdgeCaseInjection, "gpt-4o", "Combined complexity 6 >= threshold 6 (signals: 5, step: 7)", 5},
        {WizardStepType::GuardrailGeneration, "gpt-4o-mini",
         "Combined complexity 4 < threshold 6 (signals: 4, step: 5)", 4},
    };
    // A pinned clock makes decided_at exact; it must be in place before route is called.
    const auto at = common::Timestamp{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}};
    common::ScopedClock clock(std::make_shared<common::FixedClock>(at));
    for (const auto& c : cases) {
        const auto d = router.route(context(c.step));
        EXPECT_EQ(d.model(), c.model) << domain::debug_name(c.step);
        EXPECT_EQ(d.reason, c.reason);
        EXPECT_EQ(d.complexity_score, c.score) << domain::debug_name(c.step);
        EXPECT_EQ(d.session_id, "wizard-asst-1");
        EXPECT_EQ(d.step_type, c.step);
        EXPECT_EQ(d.decided_at, at);
        EXPECT_EQ(d.signals, router.analyze_complexity(context(c.step)));
    }
    EXPECT_EQ(router.analyze_complexity(context(WizardStepType::InitialClarification)),
              (ComplexitySignals{0, 0, 1, 5, 0, 5}));
}

// Runs each text as a DomainResearch turn without a message, so specificity stays at 5. The
// regulatory weight rises in bands: none or one of the regulatory words gives 3, two give 5, four
// give 7 and six give 9.
TEST(HeuristicModelRouterTest, ResearchTextSignals) {
    const HeuristicModelRouter router;
    struct Case {
        const char* name;
        std::string research;
        std::uint8_t long_research;
        // Words are matched without regard to case and as substrings, so paralegal and LEGAL both
        // hit legal, which still adds only 1.
        std::uint8_t domain_terms;
        std::uint8_t regulatory_weight;
    };
    const Case cases[] = {
        {"500 bytes is not long", std::string(500, 'x'), 0, 0, 3},
        {"501 bytes is long", std::string(501, 'x'), 1, 0, 3},
        {"bytes, not characters: 251 two-byte letters are long", repeat("é", 251), 1, 0, 3},
        {"all nine domain words count at most 5",
         "Legal, MEDICAL, financial, technical, educational, regulatory, scientific, engineering and healthcare work",
         0, 5, 3},
        {"a word counts once, also inside longer words", "paralegal legal LEGAL legally", 0, 1, 3},
        {"an empty research text has no signals", "", 0, 0, 3},
        {"one regulatory word", "Compliance matters", 0, 0, 3},
        {"two regulatory words", "HIPAA compliance", 0, 0, 5},
        {"four regulatory words", "gdpr, fda, protocol and algorithm", 0, 0, 7},
        {"six regulatory words, standards holding standard",
         "Standards, certification, license, jurisdiction, statute, regulation", 0, 0, 9},
    };
    for (const auto& c : cases) {
        const auto s = router.analyze_complexity(context(WizardStepType::DomainResearch, c.research));
        EXPECT_EQ(s.long_research, c.long_research) << c.name;
        EXPECT_EQ(s.domain_terms, c.domain_terms) << c.name;
        EXPECT_EQ(s.regulatory_weight, c.regulatory_weight) << c.name;
        EXPECT_EQ(s.specificity, 5) << c.name;
    }
}

// Specificity starts at 5, rises for acronyms and precise phrases, falls for vague ones and stays
// within 1 to 9 in these rows. The second row finds API, SDK and ISO: 5 + 3 = 8. The last has one
// vague and one precise word, which cancel out to 5.
TEST(HeuristicModelRouterTest, MessageSpecificity) {
    const HeuristicModelRouter router;
    struct Case {
        const char* message;
        std::uint8_t specificity;
    };
    // The third row counts no acronym: an attached comma, a digit, a hyphen, mixed case, a
    // non-ASCII letter, a single letter or a length of six each rule a word out. The fourth shows
    // that tabs, newlines, no-break and ideographic spaces all separate words: five acronyms would
    // make 10, and the result is held at 9.
    const Case cases[] = {
        {"Maybe I think it is kind of sort of like that, I don't know", 1},
        {"Use the API and SDK per ISO rules", 8},
        {"GDPR, ABCDEF I Api ÄB A1 AB-C", 5},
        {"AB\tCD\u00A0EF\u3000GH\n\nIJ", 9},
        {"", 5},
        {"Specifically the STANDARD framework, exactly as the protocol says, unless an edge case applies", 9},
        {"i'M NOT SURE, something like x", 4},  // NOT is an acronym,
        {"Maybe exactly", 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            router.analyze_complexity(context(WizardStepType::DomainResearch, std::nullopt, c.message)).specificity,
            c.specificity)
            << c.message;
    }
}

TEST(HeuristicModelRouterTest, TurnCountAndSignalScore) {
    const HeuristicModelRouter router;
    EXPECT_EQ(router.analyze_complexity(context(WizardStepType::InitialClarification, {}, {}, 7)).turn_count, 7);
    // The count is narrowed to eight bits, so it wraps at 256: 256 becomes 0 and 300 becomes 300 -
    // 256 = 44.
    EXPECT_EQ(router.analyze_complexity(context(WizardStepType::InitialClarification, {}, {}, 256)).turn_count, 0);
    EXPECT_EQ(router.analyze_complexity(context(WizardStepType::InitialClarification, {}, {}, 300)).turn_count, 44);

    // 7 turns add 2 to the signal sum: (0 + 0 + 2 + 5 + 2 + 1) / 2 = 5.
    EXPECT_EQ(router.route(context(WizardStepType::InitialClarification, {}, {}, 7)).reason,
              "Combined complexity 4 < threshold 6 (signals: 5, step: 3)");

    // Long research with many domain and regulatory words, a precise message, many turns: the top.
    const std::string research =
        std::string(600, ' ') + "legal medical financial regulation compliance hipaa gdpr fda protocol";
    // Strong signals can carry a light step to gpt-4o: (10 + 3) / 2 = 6 meets the threshold,
    // though the step's base is only 3.
    const auto d = router.route(context(WizardStepType::MetadataSuggestion, research, "Use ISO API SDK RFC", 40));
    EXPECT_EQ(d.signals, (ComplexitySignals{1, 0, 3, 9, 40, 9}));
    EXPECT_EQ(d.reason, "Combined complexity 6 >= threshold 6 (signals: 10, step: 3)");
    EXPECT_EQ(d.model(), "gpt-4o");
    EXPECT_EQ(d.complexity_score, 10);
}

// The extremes take the score out of the decision: a combined score is at least 0, so gpt-4o wins
// at threshold 0, and no step here reaches 255, so gpt-4o-mini wins there.
TEST(HeuristicModelRouterTest, ThresholdDecidesAtTheCombinedScore) {
    for (const auto step : kAllSteps) {
        const auto strict = HeuristicModelRouter(0).route(context(step));
        EXPECT_EQ(strict.model(), "gpt-4o");
        EXPECT_TRUE(strict.reason.find(">= threshold 0") != std::string::npos) << strict.reason;
        const auto lenient = HeuristicModelRouter(255).route(context(step));
        EXPECT_EQ(lenient.model(), "gpt-4o-mini");
        EXPECT_TRUE(lenient.reason.find("< threshold 255") != std::string::npos) << lenient.reason;
    }
}

TEST(HeuristicModelRouterTest, LogsEachDecision) {
    // The capture has to exist before route runs, since the decision is logged during that call.
    // The comparison covers the whole list, so a second info message would fail the test too.
    fakes::LogCapture log("model_routing");
    HeuristicModelRouter().route(context(WizardStepType::InitialClarification));
    EXPECT_EQ(
        log.texts(spdlog::level::info),
        std::vector<std::string>{
            "Model routing decision: session_id=wizard-asst-1, step_type=InitialClarification, model=gpt-4o-mini, "
            "combined_score=3, signals_score=4, step_base=3, threshold=6, "
            "reason=Combined complexity 3 < threshold 6 (signals: 4, step: 3)"});
}

}  // namespace
}  // namespace lanternix::infrastructure::routing
