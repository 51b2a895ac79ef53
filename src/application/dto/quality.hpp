/*
 * Defines what goes into and comes out of a prompt enhancement: one input record, and an answer
 * record that nests edge cases, guardrails and a quality score. Each record pairs its members with
 * their wire keys in fields(), and kRecordName gives it a name. The answer is built in one step by
 * from_enhanced_prompt and holds its own copies, so it can outlive the prompt it came from.
 */
#pragma once
// The records of the prompt-quality pipeline as the interface sends and receives them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.hpp"
#include "domain/entities/quality.hpp"

namespace lanternix::application {
// Declared only, because this header uses it just by reference. The full type is needed where its
// members are read, in the source file that includes the wizard service.
struct EnhancedPrompt;
}

namespace lanternix::application::dto {

// The argument of `enhance_wizard_prompt`.
struct EnhancePromptInput {
    std::string assistant_id;
    std::string generated_prompt;
    std::string user_intent;
    // The one member that can be absent; no research and empty research are different values here.
    std::optional<std::string> domain_research;
    std::string conversation_history;
    std::string assistant_purpose;

    static constexpr std::string_view kRecordName = "EnhancePromptInput";
    static constexpr auto fields() {
        using R = EnhancePromptInput;
        namespace r = common::record;
        // A key and its member pointer stay together in one entry, so members can be reordered
        // without touching the wire keys. A new member reaches the wire only if it gets an entry
        // here.
        return r::fields(r::field("assistantId", &R::assistant_id), r::field("generatedPrompt", &R::generated_prompt),
                         r::field("userIntent", &R::user_intent), r::field("domainResearch", &R::domain_research),
                         r::field("conversationHistory", &R::conversation_history),
                         r::field("assistantPurpose", &R::assistant_purpose));
    }
};

// Stands before EnhancedPromptDTO, which holds it in a vector. from_enhanced_prompt fills it by
// position, so keep the member order.
struct EdgeCaseDTO {
    std::string category;  // "inputboundary" or "domainexception"
    std::string scenario;
    std::string recommended_handling;
    std::string severity;  // "critical" or "minor"

    static constexpr std::string_view kRecordName = "EdgeCaseDTO";
    static constexpr auto fields() {
        using R = EdgeCaseDTO;
        namespace r = common::record;
        return r::fields(r::field("category", &R::category), r::field("scenario", &R::scenario),
                         r::field("recommendedHandling", &R::recommended_handling), r::field("severity", &R::severity));
    }
};

struct GuardrailSetDTO {
    std::vector<std::string> core_scope;
    std::vector<std::string> do_not_list;
    std::vector<std::string> adjacent_areas;
    std::string decline_template;

    static constexpr std::string_view kRecordName = "GuardrailSetDTO";
    static constexpr auto fields() {
        using R = GuardrailSetDTO;
        namespace r = common::record;
        return r::fields(r::field("coreScope", &R::core_scope), r::field("doNotList", &R::do_not_list),
                         r::field("adjacentAreas", &R::adjacent_areas),
                         r::field("declineTemplate", &R::decline_template));
    }
};

struct DimensionScoreDTO {
    std::string dimension;  // the variant name in lower case ("edgecasecoverage")
    // Starts at 1 rather than 0; from_enhanced_prompt overwrites it with the score of each
    // dimension.
    std::uint8_t score = 1;
    std::string reason;

    static constexpr std::string_view kRecordName = "DimensionScoreDTO";
    static constexpr auto fields() {
        using R = DimensionScoreDTO;
        namespace r = common::record;
        return r::fields(r::field("dimension", &R::dimension), r::field("score", &R::score),
                         r::field("reason", &R::reason));
    }
};

struct QualityScoreDTO {
    // Widening this to double would change the written text: 43/6 held as a float is 7.1666665,
    // but the same value read as a double shows as 7.16666650772 and further digits.
    float overall_score = 0.0F;  // written in its shortest 32-bit form (7.1666665, 7.0)
    // Copied from the domain score, not worked out from overall_score or the dimensions here.
    bool passes = false;
    std::vector<DimensionScoreDTO> dimensions;

    static constexpr std::string_view kRecordName = "QualityScoreDTO";
    static constexpr auto fields() {
        using R = QualityScoreDTO;
        namespace r = common::record;
        return r::fields(r::field("overallScore", &R::overall_score), r::field("passes", &R::passes),
                         r::field("dimensions", &R::dimensions));
    }
};

// The answer of `enhance_wizard_prompt`.
struct EnhancedPromptDTO {
    std::string final_prompt;
    std::vector<EdgeCaseDTO> edge_cases;
    GuardrailSetDTO guardrails;
    QualityScoreDTO quality_score;
    std::string verification_status;
    std::optional<std::vector<std::string>> blocking_areas;  // null unless "needs_input"
    std::string quality_badge;

    static EnhancedPromptDTO from_enhanced_prompt(const EnhancedPrompt& prompt, std::string badge);

    static constexpr std::string_view kRecordName = "EnhancedPromptDTO";
    static constexpr auto fields() {
        using R = EnhancedPromptDTO;
        namespace r = common::record;
        // blockingAreas alone asks for Empty::Null, so its key stays in the record when there is
        // no value.
        return r::fields(r::field("finalPrompt", &R::final_prompt), r::field("edgeCases", &R::edge_cases),
                         r::field("guardrails", &R::guardrails), r::field("qualityScore", &R::quality_score),
                         r::field("verificationStatus", &R::verification_status),
                         r::field("blockingAreas", &R::blocking_areas, r::Empty::Null),
                         r::field("qualityBadge", &R::quality_badge));
    }
};

}  // namespace lanternix::application::dto
