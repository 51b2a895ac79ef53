/*
 * Reduces a routing context to six small numbers, then averages their score with the step's base
 * score and compares the result with the threshold. `route` calls `analyze_complexity` first and
 * hands its signals on in the decision. The word signals are plain substring searches in
 * lowercased text, while acronyms are counted in the message as typed, since lowercasing would
 * erase them. A missing research text or message gets fixed middle values instead of an error.
 */
#include "infrastructure/routing/heuristic_router.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/logging.hpp"
#include "common/utf8.hpp"
#include "domain/entities/unicode_case.hpp"

namespace lanternix::infrastructure::routing {
namespace {

using domain::ComplexitySignals;
using domain::RoutingContext;
using domain::RoutingDecision;
using domain::WizardStepType;

// The logger is fetched once, on the first call; the static keeps it, so the returned reference
// stays good for later calls.
spdlog::logger& routing_log() {
    static const auto logger = common::logging::get("model_routing");
    return *logger;
}

// The comparison is strict and counts bytes: 500 bytes are not long, 501 are.
constexpr std::size_t kLongResearchBytes = 500;
constexpr std::uint8_t kMaxDomainTerms = 5;

// Entries must be lowercase, because they are looked for in lowercased text. The array size must
// match the list: a slot left without a word would be an empty view, which is found in every text
// and would add one to each count.
constexpr std::array<std::string_view, 9> kDomainWords = {
    "legal",      "medical",    "financial",   "technical",  "educational",
    "regulatory", "scientific", "engineering", "healthcare",
};
constexpr std::array<std::string_view, 13> kRegulatoryWords = {
    "regulation",    "compliance", "hipaa",         "gdpr",    "fda",          "protocol", "algorithm",
    "specification", "standard",   "certification", "license", "jurisdiction", "statute",
};
// Some words also stand in `kRegulatoryWords`, but no text is counted twice: these are sought in
// the message, those in the research.
constexpr std::array<std::string_view, 11> kPreciseWords = {
    "standard", "framework", "protocol",     "specification", "edge case", "exception",
    "unless",   "however",   "specifically", "precisely",     "exactly",
};
constexpr std::array<std::string_view, 7> kHedges = {
    "i think", "maybe", "kind of", "sort of", "i'm not sure", "something like", "i don't know",
};

// How many of the words occur in the text (each counted once, also inside longer words).
template <std::size_t N>
std::int64_t count_present(std::string_view text, const std::array<std::string_view, N>& words) {
    return std::count_if(words.begin(), words.end(),
                         [text](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

// Maps hits to steps of two: 0 or 1 gives 3, 2 or 3 gives 5, 4 or 5 gives 7, and 6 or more gives
// 9.
std::uint8_t regulatory_weight(std::int64_t hits) {
    if (hits <= 1) return 3;
    if (hits <= 3) return 5;
    if (hits <= 5) return 7;
    return 9;
}

// Punctuation or a digit attached to the word rules it out: "GDPR" counts, "GDPR," does not.
bool is_acronym(std::string_view word) {
    return word.size() >= 2 && word.size() <= 5 &&
           std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Words of 2 to 5 capital letters A to Z, the text split at Unicode white space.
std::int64_t count_acronyms(std::string_view text) {
    std::int64_t count = 0;
    std::size_t pos = 0;
    std::size_t word_start = 0;
    while (pos < text.size()) {
        // `decode_next` moves `pos` past the character, so its start is kept here to cut the word
        // off before the white space. Two spaces in a row give an empty word, which `is_acronym`
        // rejects by its length.
        const std::size_t at = pos;
        const char32_t cp = common::utf8::decode_next(text, pos);
        if (common::utf8::is_white_space(cp)) {
            if (is_acronym(text.substr(word_start, at - word_start))) ++count;
            word_start = pos;
        }
    }
    // The last word has no white space after it, so the loop never tested it.
    if (is_acronym(text.substr(word_start))) ++count;
    return count;
}

bool is_generative(WizardStepType step) {
    return step == WizardStepType::PromptGeneration || step == WizardStepType::QualityEnhancement ||
           step == WizardStepType::EdgeCaseInjection;
}

}  // namespace

ComplexitySignals HeuristicModelRouter::analyze_complexity(const RoutingContext& context) const {
    ComplexitySignals s;
    s.long_research = context.research && context.research->size() > kLongResearchBytes ? 1 : 0;
    s.generative_step = is_generative(context.step_type) ? 1 : 0;
    if (context.research) {
        const std::string research = domain::to_lower_full(*context.research);
        // The cap is applied before the narrowing cast, so the value is 0 to 5.
        s.domain_terms =
            static_cast<std::uint8_t>(std::min<std::int64_t>(count_present(research, kDomainWords), kMaxDomainTerms));
        s.regulatory_weight = regulatory_weight(count_present(research, kRegulatoryWords));
    } else {
        // No research is not the same as research without hits: that would give 0 terms and weight
        // 3.
        s.domain_terms = 1;
        s.regulatory_weight = 5;
    }
    s.turn_count = context.turn_count ? static_cast<std::uint8_t>(*context.turn_count & 0xFFU) : 0;
    if (context.message) {
        const std::string lowered = domain::to_lower_full(*context.message);
        // Saturating instead of wrapping: a message with thousands of acronyms stays "specific".
        const std::int64_t balance =
            count_present(lowered, kPreciseWords) + count_acronyms(*context.message) - count_present(lowered, kHedges);
        // The result lies between 1 and 9, with 5 as the middle. "Does GDPR apply unless exactly
        // one user asks, maybe" has two precise words, one acronym and one hedge: 2 + 1 - 1 = 2,
        // so 7.
        s.specificity = static_cast<std::uint8_t>(5 + std::clamp<std::int64_t>(balance, -4, 4));
    } else {
        s.specificity = 5;
    }
    return s;
}

RoutingDecision HeuristicModelRouter::route(const RoutingContext& context) const {
    const ComplexitySignals signals = analyze_complexity(context);
    const unsigned score = RoutingDecision::compute_complexity_score(context.step_type, signals);
    const unsigned base = domain::step_base_score(context.step_type);
    // The division rounds down, which favours the small model: with threshold 6, a score of 6 and
    // a base of 5 give 5 and go to mini, while 7 and 5 give 6 and do not.
    const unsigned combined = (score + base) / 2;
    const unsigned threshold = threshold_;
    const bool use_mini = combined < threshold;

    std::string reason = fmt::format("Combined complexity {} {} threshold {} (signals: {}, step: {})", combined,
                                     use_mini ? "<" : ">=", threshold, score, base);
    std::string session_id = "wizard-" + context.session_id;
    auto decision =
        use_mini
            ? RoutingDecision::route_to_mini(context.step_type, std::move(reason), signals, std::move(session_id))
            : RoutingDecision::route_to_gpt4o(context.step_type, std::move(reason), signals, std::move(session_id));

    auto& log = routing_log();
    // `reason` and `session_id` were moved into the decision, so the log line reads them from
    // there.
    if (log.should_log(spdlog::level::info)) {
        log.info(
            "Model routing decision: session_id={}, step_type={}, model={}, combined_score={}, signals_score={}, "
            "step_base={}, threshold={}, reason={}",
            decision.session_id, domain::debug_name(decision.step_type), decision.model(), combined, score, base,
            threshold, decision.reason);
    }
    return decision;
}

}  // namespace lanternix::infrastructure::routing
