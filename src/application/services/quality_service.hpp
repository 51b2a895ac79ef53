#pragma once
// The prompt-quality pipeline's model-backed parts and their shared holder.
//
// Four components ask the model one plain question each and read its answer as one bare JSON
// object (only white space may surround it: a fenced answer, trailing text or a member given twice
// is a parse failure):
//   EdgeCaseExtractor   the edge cases a new assistant's prompt must handle
//   GuardrailGenerator  its scope, prohibitions, neighbouring fields and decline template
//   LlmQualityScorer    scores on six dimensions; a dimension below 7 blocks the prompt
//   PromptRefiner       one rewrite of a failing prompt, scored again
// `QualityService` holds one of each over one shared model client, and the in-memory verification
// log of every scoring, refinement and escalation (appended to only; never written to disk).
//
// Thread rules: the components keep no state and may be used from many command threads at once;
// the verification log locks itself.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "domain/entities/quality.hpp"
#include "domain/services/ai_client.hpp"
#include "error.hpp"

namespace lanternix::application {

// The cut of a text quoted in failures and records: at most 200 bytes, ending on a character
// boundary.
std::string quote_cut(std::string_view text);

class LlmQualityScorer {
public:
    explicit LlmQualityScorer(std::shared_ptr<domain::AIClient> client) : client_(std::move(client)) {}

    AppResult<domain::QualityScore> score_prompt(const std::string& prompt, const std::string& user_intent,
                                                 const std::optional<std::string>& domain_context) const;

    static std::string build_evaluation_prompt(std::string_view prompt, std::string_view user_intent,
                                               const std::optional<std::string>& domain_context);
    // Reads the model's verdict: the six dimensions (scores clamped to 1..10), their mean as a 32-bit
    // value, the blocking dimensions (below 7) and the feedback.
    static AppResult<domain::QualityScore> parse_evaluation(std::string_view answer);

private:
    std::shared_ptr<domain::AIClient> client_;
};

class PromptRefiner {
public:
    PromptRefiner(std::shared_ptr<domain::AIClient> client, std::shared_ptr<const LlmQualityScorer> scorer)
        : client_(std::move(client)), scorer_(std::move(scorer)) {}

    struct Refined {
        std::string prompt;
        domain::QualityScore score;
    };
    AppResult<Refined> refine_prompt(const std::string& prompt, const domain::QualityScore& score,
                                     const std::string& user_intent,
                                     const std::optional<std::string>& domain_context) const;

    static std::string build_blocking_feedback(const domain::QualityScore& score);
    static std::string build_refinement_prompt(std::string_view prompt, std::string_view blocking_feedback,
                                               std::string_view user_intent,
                                               const std::optional<std::string>& domain_context);
    static std::string clean_prompt_output(std::string_view answer);

private:
    std::shared_ptr<domain::AIClient> client_;
    std::shared_ptr<const LlmQualityScorer> scorer_;
};

class EdgeCaseExtractor {
public:
    explicit EdgeCaseExtractor(std::shared_ptr<domain::AIClient> client) : client_(std::move(client)) {}

    AppResult<std::vector<domain::EdgeCase>> extract_edge_cases(const std::string& assistant_purpose,
                                                                const std::string& domain_research,
                                                                const std::string& conversation_history) const;

    static std::string build_extraction_prompt(std::string_view domain_research, std::string_view assistant_purpose,
                                               std::string_view conversation_history);
    // Input boundaries first, then domain exceptions, each in answer order.
    static AppResult<std::vector<domain::EdgeCase>> parse_extraction(std::string_view answer);

private:
    std::shared_ptr<domain::AIClient> client_;
};

class GuardrailGenerator {
public:
    explicit GuardrailGenerator(std::shared_ptr<domain::AIClient> client) : client_(std::move(client)) {}

    AppResult<domain::GuardrailSet> generate_guardrails(const std::string& assistant_purpose,
                                                        const std::optional<std::string>& user_boundaries,
                                                        const std::string& domain_research) const;

    static std::string build_generation_prompt(std::string_view assistant_purpose,
                                               const std::optional<std::string>& user_boundaries,
                                               std::string_view domain_research);
    static AppResult<domain::GuardrailSet> parse_generation(std::string_view answer);

private:
    std::shared_ptr<domain::AIClient> client_;
};

// ------------------------------------------------------------------------- verification log

enum class VerificationStage : std::uint8_t {
    InitialScoring = 1,
    RefinementFailing = 2,
    RefinementPassing = 3,
    Escalation = 4,
};

struct VerificationLogResult {
    bool passed = false;
    std::optional<std::vector<std::pair<std::string, std::uint8_t>>> scores;
    std::vector<std::string> blocking;
    std::string message;

    static VerificationLogResult passed_with(std::vector<std::pair<std::string, std::uint8_t>> scores);
    static VerificationLogResult failed(std::vector<std::pair<std::string, std::uint8_t>> scores,
                                        std::vector<std::string> blocking, std::string message);
    static VerificationLogResult escalated(std::vector<std::string> blocking);
};

struct VerificationLog {
    std::string id;  // UUID version 4
    std::string session_id;
    VerificationStage stage = VerificationStage::InitialScoring;
    std::string input;  // at most 200 bytes
    VerificationLogResult result;
    std::uint64_t timestamp_ms = 0;
    std::uint64_t duration_ms = 0;

    static VerificationLog create(std::string session_id, VerificationStage stage, std::string_view input,
                                  VerificationLogResult result, std::uint64_t duration_ms);
};

// Records per verification session, in the order they were added.
class VerificationLogStore {
public:
    void add_log(VerificationLog log);
    std::vector<VerificationLog> logs(std::string_view session_id) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<VerificationLog>, std::less<>> logs_;
};

// ---------------------------------------------------------------------------- the service

struct VerificationPassed {
    std::string prompt;
    domain::QualityScore score;
};
struct VerificationRefined {
    std::string prompt;
    std::string refined_prompt;
    domain::QualityScore first_score;
    domain::QualityScore score;
};
struct VerificationNeedsUserInput {
    std::string refined_prompt;
    domain::QualityScore score;
    std::vector<std::string> blocking_areas;
};
using VerificationResult = std::variant<VerificationPassed, VerificationRefined, VerificationNeedsUserInput>;

class QualityService {
public:
    explicit QualityService(std::shared_ptr<domain::AIClient> client);

    AppResult<std::vector<domain::EdgeCase>> extract_edge_cases(const std::string& session_id,
                                                                const std::string& assistant_purpose,
                                                                const std::string& domain_research,
                                                                const std::string& conversation_history) const;
    AppResult<domain::GuardrailSet> generate_guardrails(const std::string& session_id,
                                                        const std::string& assistant_purpose,
                                                        const std::string& domain_research) const;

    static std::string format_edge_cases_for_prompt(const std::vector<domain::EdgeCase>& edge_cases);
    static std::string format_guardrails_for_prompt(const domain::GuardrailSet& guardrails);

    // Scores the prompt; a failing one is rewritten once and scored again.
    AppResult<VerificationResult> verify_and_refine(const std::string& session_id, const std::string& prompt,
                                                    const std::string& user_intent,
                                                    const std::optional<std::string>& domain_research) const;

    void log_initial_scoring(const std::string& session_id, std::string_view prompt, const domain::QualityScore& score,
                             std::uint64_t duration_ms) const;
    void log_refinement(const std::string& session_id, std::string_view refined_prompt,
                        const domain::QualityScore& score, std::uint64_t duration_ms) const;
    void log_escalation(const std::string& session_id, std::vector<std::string> blocking_areas) const;

    const VerificationLogStore& verification_log() const { return *log_store_; }

private:
    std::shared_ptr<domain::AIClient> client_;
    std::shared_ptr<const LlmQualityScorer> scorer_;
    std::shared_ptr<const PromptRefiner> refiner_;
    std::shared_ptr<const EdgeCaseExtractor> extractor_;
    std::shared_ptr<const GuardrailGenerator> guardrails_;
    std::shared_ptr<VerificationLogStore> log_store_;
};

}  // namespace lanternix::application
