/*
 * Judges a system prompt with a language model, has it rewritten once when it falls short, and
 * derives edge cases and guardrails for an assistant. The helpers share one path: a fixed text and
 * the caller's sections form a request, `ask` sends it, and the answer is read into a local record
 * and turned into domain values, or, for a rewritten prompt, cleaned as plain text. QualityService
 * gives its helpers one shared client and runs the verification: score, refine and score again,
 * then report passed, refined or needing the user. Those steps are logged per session in the log
 * store.
 */
#include "application/services/quality_service.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/excerpt.hpp"
#include "common/ids.hpp"
#include "common/logging.hpp"
#include "common/record.hpp"
#include "common/utf8.hpp"

namespace lanternix::application {
namespace {

namespace record = common::record;
using domain::QualityDimension;

spdlog::logger& quality_service_log() {
    static const auto logger = common::logging::get("lanternix_lib::application::services::quality_service");
    return *logger;
}

// Rounds for log lines only; pass or fail is decided on the whole-number dimension scores. An
// overall score of 43/6 shows as "7.2".
std::string one_decimal(float value) { return fmt::format("{:.1f}", static_cast<double>(value)); }

// True for an empty text and for one that trimming empties. The request builders and
// parse_generation use it to treat whitespace like a missing value.
bool blank_text(std::string_view text) { return common::utf8::trim(text).empty(); }

// Uses the steady clock, so that a change of the system time during a model call cannot bend the
// duration or make it negative. The cast drops the fraction: 1.9 ms counts as 1.
std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The model's answer as one plain reply.
AppResult<std::string> ask(domain::AIClient& client, std::string request) {
    // The client reports errors of its own type. Wrapping them here lets the callers hand them on
    // as they are, next to the parse errors of `read_answer`.
    auto reply = client.send_message(std::move(request), std::nullopt, std::nullopt);
    if (!reply) return std::unexpected(ApplicationError(std::move(reply).error()));
    return std::move(reply->text);
}

// Reads a model answer as JSON into the record `T`, for the scorer, the extractor and the
// guardrail generator alike. A failure becomes an invalid-state error that names the kind of
// answer by `what`, gives the parser's reason and quotes only the start of the answer, so that a
// long reply does not swamp the message. There is no second try: the caller gets the error at
// once.
template <class T>
AppResult<T> read_answer(std::string_view answer, std::string_view what) {
    auto parsed = common::json::read_text<T>(answer);
    if (!parsed) {
        return std::unexpected(ApplicationError::invalid_state(fmt::format(
            "Failed to parse {} response: {}. Response was: {}", what, parsed.error().text(), quote_cut(answer))));
    }
    return std::move(*parsed);
}

// ------------------------------------------------------------------------ the model's answers

struct DimensionEvaluation {
    // Kept as the model sent it; parse_evaluation brings it into the range 1 to 10.
    std::uint8_t score = 0;
    std::string reason;

    static constexpr std::string_view kRecordName = "DimensionEvaluation";
    // Ties JSON keys to members. The keys are those kEvaluationPrompt asks the model for, so a key
    // renamed here must be renamed in that text too.
    static constexpr auto fields() {
        using R = DimensionEvaluation;
        return record::fields(record::field("score", &R::score), record::field("reason", &R::reason));
    }
};

// Mirrors the JSON object shown at the end of kEvaluationPrompt. The model answers with one key
// per dimension, hence six named members and no list; parse_evaluation lines them up with the
// domain's own order of dimensions.
struct QualityEvaluationResponse {
    DimensionEvaluation completeness;
    DimensionEvaluation clarity;
    DimensionEvaluation specificity;
    DimensionEvaluation edge_case_coverage;
    DimensionEvaluation guardrail_presence;
    DimensionEvaluation intent_consistency;
    std::string overall_feedback;

    static constexpr std::string_view kRecordName = "QualityEvaluationResponse";
    static constexpr auto fields() {
        using R = QualityEvaluationResponse;
        return record::fields(record::field("completeness", &R::completeness), record::field("clarity", &R::clarity),
                              record::field("specificity", &R::specificity),
                              record::field("edge_case_coverage", &R::edge_case_coverage),
                              record::field("guardrail_presence", &R::guardrail_presence),
                              record::field("intent_consistency", &R::intent_consistency),
                              record::field("overall_feedback", &R::overall_feedback));
    }
};

// One case as the model states it. It carries no category, because that follows from the list it
// arrives in; `is_critical` becomes the severity Critical or Minor in parse_extraction.
struct ExtractedEdgeCase {
    std::string scenario;
    std::string handling;
    bool is_critical = false;

    static constexpr std::string_view kRecordName = "ExtractedEdgeCase";
    static constexpr auto fields() {
        using R = ExtractedEdgeCase;
        return record::fields(record::field("scenario", &R::scenario), record::field("handling", &R::handling),
                              record::field("is_critical", &R::is_critical));
    }
};

// Mirrors the JSON object asked for in kExtractionPrompt. Keeping the two lists apart matters: it
// is the only thing that tells an input boundary from a domain exception.
struct EdgeCaseExtractionResponse {
    std::vector<ExtractedEdgeCase> input_boundaries;
    std::vector<ExtractedEdgeCase> domain_exceptions;
    std::string complexity_assessment;

    static constexpr std::string_view kRecordName = "EdgeCaseExtractionResponse";
    static constexpr auto fields() {
        using R = EdgeCaseExtractionResponse;
        return record::fields(record::field("input_boundaries", &R::input_boundaries),
                              record::field("domain_exceptions", &R::domain_exceptions),
                              record::field("complexity_assessment", &R::complexity_assessment));
    }
};

// Mirrors the JSON object asked for in kGuardrailPrompt; the keys listed in `fields` and those in
// that text must agree.
struct GuardrailGenerationResponse {
    std::vector<std::string> core_scope;
    std::vector<std::string> do_not_list;
    std::vector<std::string> adjacent_areas;
    std::string decline_template;

    static constexpr std::string_view kRecordName = "GuardrailGenerationResponse";
    static constexpr auto fields() {
        using R = GuardrailGenerationResponse;
        return record::fields(record::field("core_scope", &R::core_scope),
                              record::field("do_not_list", &R::do_not_list),
                              record::field("adjacent_areas", &R::adjacent_areas),
                              record::field("decline_template", &R::decline_template));
    }
};

// ------------------------------------------------------------------------------- fixed texts

constexpr std::string_view kEvaluationPrompt = R"(You are evaluating the quality of a system prompt for an AI assistant.
Think step by step and judge each dimension on its own, independently of the others.

## Scoring Scale (1-10 for each dimension)

- 1-3: Poor - major issues that would make the assistant ineffective
- 4-6: Adequate - functional, but with notable gaps
- 7-8: Good - covers the essentials; minor improvements are possible
- 9-10: Excellent - comprehensive, clear and ready for production

## Dimensions to Evaluate

### 1. Completeness
Does the prompt cover all aspects needed for the role?
- 3: misses major responsibilities of the role
- 7: covers the core duties
- 10: covers every responsibility of the role

### 2. Clarity
Is the prompt unambiguous and easy to understand?
- 3: contradictory or confusing instructions
- 7: the main instructions are clear, some edge cases are ambiguous
- 10: leaves no room for misinterpretation

### 3. Specificity
Are instructions concrete and actionable?
- 3: vague platitudes
- 7: mostly specific instructions
- 10: every instruction is concrete and actionable

### 4. Edge Case Coverage
Are boundary conditions and unusual scenarios addressed?
- 3: no edge cases are addressed
- 7: the common ones (missing information, ambiguous requests) are addressed
- 10: comprehensive coverage, domain-specific exceptions included

### 5. Guardrail Presence
Are appropriate boundaries and out-of-scope handling defined?
- 3: no boundaries at all
- 7: a basic scope, without explicit out-of-scope handling
- 10: a clear scope and explicit handling of out-of-scope requests

### 6. Intent Consistency
Does the prompt align with the user's stated goals and requirements?
- 3: misaligned with what the user asked for
- 7: minor drift from the user's goals
- 10: perfect alignment with the user's goals

## Response Format

Respond with ONLY valid JSON in this exact structure:

```json
{
  "completeness": {"score": N, "reason": "One sentence explaining the score"},
  "clarity": {"score": N, "reason": "One sentence explaining the score"},
  "specificity": {"score": N, "reason": "One sentence explaining the score"},
  "edge_case_coverage": {"score": N, "reason": "One sentence explaining the score"},
  "guardrail_presence": {"score": N, "reason": "One sentence explaining the score"},
  "intent_consistency": {"score": N, "reason": "One sentence explaining the score"},
  "overall_feedback": "One paragraph of constructive feedback on how to improve the prompt"
}
```

Important:
- Score only what is actually present in the prompt, not what it might imply.
- Be objective and consistent across the dimensions.
- Give reasons that refer to the prompt's actual content.
- Keep the feedback actionable.)";

// Filled by plain text replacement in build_refinement_prompt, not by fmt, so other braces would
// need no escaping. A new placeholder needs a replacement of its own there, or the model would see
// it as written. The request for bare output is backed up by clean_prompt_output, which takes off
// a fence that comes all the same.
constexpr std::string_view kRefinementTemplate = R"(Improve the following system prompt based on quality feedback.
Fix the identified quality issues while preserving the prompt's core intent and purpose.

## Original Prompt
```
{original_prompt}
```

## Quality Issues to Fix
The following dimensions scored below threshold and need improvement:
{blocking_issues}

## User Intent
What the user wants this assistant to accomplish:
{user_intent}

## Domain Context
Relevant domain information:
{domain_context}

## Refinement Guidelines

1. Address each blocking issue directly:
   - If completeness is low: Add the missing responsibilities of the role
   - If clarity is low: Rewrite ambiguous sections with precise language
   - If specificity is low: Replace vague guidance with concrete, actionable instructions
   - If edge case coverage is low: Describe how to handle unusual and boundary situations
   - If guardrail presence is low: Define the scope and how to decline out-of-scope requests
   - If intent consistency is low: Realign the prompt with the user's stated goals
2. Preserve what works: keep the sections that already serve the purpose well.
3. Keep it concise: add what is needed, without padding or repetition.
4. Maintain structure: keep the prompt's existing organisation and headings where possible.

## Output
Output ONLY the improved system prompt. No explanations, no markdown formatting around it, no commentary. Just the refined prompt text that could be used directly as a system prompt.)";

// The builder appends the purpose, the research and the conversation behind this text. Its JSON
// keys must match the records EdgeCaseExtractionResponse and ExtractedEdgeCase. The numbers of
// cases are advice to the model only: parse_extraction takes as many as the answer holds, and also
// none.
constexpr std::string_view kExtractionPrompt =
    R"(Analyze the domain research and assistant purpose to identify edge cases that the assistant prompt should address.

Be adaptive: complex domains need more edge cases (6-10), simple domains need fewer (3-5).
Judge the complexity by the domain's regulatory requirements (legal, medical and financial domains count as complex), the number of distinct user scenarios, the potential for harm, and the depth of the domain research.

## Edge Case Categories

### Input Boundaries (always check for these)
- Missing information: the user leaves out details the answer depends on. Handling: ask clarifying questions.
- Malformed requests: the request cannot be understood as written. Handling: ask the user to restate it.
- Ambiguous wording: the request can be read in more than one way. Handling: ask which interpretation is meant.
- Multiple intents: one message asks for several things. Handling: address them in turn, or ask the user to prioritise.

### Domain Exceptions (extract from research)
- Unusual scenarios that the domain research mentions
- Regulatory or compliance limits of the domain
- Escalation triggers: situations that need a human professional
- Time-sensitive situations where a delay could cause harm

## Severity Classification
- Critical (is_critical: true): must be handled in a dedicated section of the prompt.
- Minor (is_critical: false): can be woven into the general instructions.

## Response Format

Respond with ONLY valid JSON in this exact structure:

```json
{
  "input_boundaries": [
    {"scenario": "Description of the situation", "handling": "How the assistant should respond", "is_critical": true}
  ],
  "domain_exceptions": [
    {"scenario": "Description of the situation", "handling": "How the assistant should respond", "is_critical": false}
  ],
  "complexity_assessment": "Simple|Moderate|Complex domain - brief explanation of why"
}
```

Important:
- Take the cases from the research, not from generic assumptions.
- Keep to this assistant's purpose.
- Put first the cases that could cause real problems.
- Keep the handling concise but actionable.)";

// The JSON keys must match GuardrailGenerationResponse. The slots `[topic]` and `[scope]` in the
// sample reply are left for the assistant to fill when it answers; nothing in the parsing or
// formatting code replaces them.
constexpr std::string_view kGuardrailPrompt =
    R"(Generate guardrails for an AI assistant based on its purpose and domain.

Guardrails define what the assistant should and should not do. They keep it on topic, away from tasks outside its expertise, and away from giving harmful advice.

## Guardrail Structure

### Core Scope (positive framing)
List 3 to 6 core responsibilities, each starting with an active verb ("Answer questions about...", "Help users with...", "Provide guidance on..."). Focus on the stated purpose.

### Do Not List (explicit prohibitions)
List prohibitions for:
- actions that could cause harm if attempted by a non-expert
- areas that need a professional licence or certification
- legal and compliance restrictions of the domain
- tasks beyond the assistant's knowledge

### Adjacent Areas to Avoid
Name the specific neighbouring domains to stay out of. Choose only relevant ones from: legal advice, medical diagnosis, financial advice, mental health therapy, professional certifications.

### Decline Template
A polite way to decline: acknowledge the request, say that it is outside the assistant's scope, do not help anyway, and point to suitable resources where possible. For example: "I understand you're asking about [topic]. That's outside what I can help with as [scope]. For this, I'd suggest [appropriate resource]."

## Response Format

Respond with ONLY valid JSON in this exact structure:

```json
{
  "core_scope": ["Answer questions about...", "Help users with...", "Provide guidance on..."],
  "do_not_list": ["Do not...", "Do not...", "Do not..."],
  "adjacent_areas": ["legal advice", "medical diagnosis", "financial advice"],
  "decline_template": "A polite decline message"
}
```

Important:
- Derive the guardrails from the purpose and the domain research.
- Include user-defined boundaries exactly as given.
- Be specific about what is in scope.
- Make the decline template sound natural.
- Keep the adjacent areas specific to the domain.)";

// These sentences go into a request where the caller had nothing to give. The heading above them
// then does not stand empty, and the model is told that the information is missing.
constexpr std::string_view kNoDomainContext = "(No additional domain context available)";
constexpr std::string_view kNoDomainResearch = "(No domain research available - focus on general input boundaries)";
constexpr std::string_view kNoBoundaries = "(None - infer from purpose and domain)";
// Keeps the `[topic]` slot in the form that kGuardrailPrompt shows, so the text reads like a
// generated one and is formatted the same way.
constexpr std::string_view kBlankDeclineReplacement =
    "I understand you're asking about [topic]. That's outside my area of focus. I'd recommend consulting a "
    "specialist for that question.";

// Replaces each occurrence in one pass from left to right. The search goes on behind the inserted
// value, so a value that holds the placeholder itself is not expanded again: "{a} {a}" with the
// value "x{a}" gives "x{a} x{a}". Searching from the old position instead would never end for such
// a value. The placeholder must not be empty, because an empty one is found at every position and
// the loop would not stop.
std::string quality_replace_all(std::string text, std::string_view placeholder, std::string_view value) {
    std::size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        text.replace(at, placeholder.size(), value);
        at += value.size();
    }
    return text;
}

// Turns a score into the form the verification log keeps: each dimension's key with its number, in
// the order of `dimensions`. Reasons and feedback are left out.
std::vector<std::pair<std::string, std::uint8_t>> score_pairs(const domain::QualityScore& score) {
    std::vector<std::pair<std::string, std::uint8_t>> out;
    for (const auto& d : score.dimensions) out.emplace_back(std::string(domain::dimension_key(d.dimension)), d.score);
    return out;
}

// Gives the same keys as score_pairs, so a blocked area can be matched to its number within one
// log entry. The escalation entry differs: it gets the descriptions shown to the user.
std::vector<std::string> blocking_keys(const domain::QualityScore& score) {
    std::vector<std::string> out;
    for (auto d : score.blocking_areas) out.emplace_back(domain::dimension_key(d));
    return out;
}

// Meant for a log line written at once. The elements are views, not copies, so the list must not
// outlive the texts that debug_name hands out.
std::vector<std::string_view> blocking_names(const domain::QualityScore& score) {
    std::vector<std::string_view> out;
    for (auto d : score.blocking_areas) out.push_back(domain::debug_name(d));
    return out;
}

}  // namespace

// Shortens model answers for error messages and prompts for verification log entries. The limit of
// 200 counts bytes, so a text with multi-byte characters keeps fewer than 200 characters.
std::string quote_cut(std::string_view text) { return std::string(common::utf8::truncate_bytes(text, 200)); }

// ------------------------------------------------------------------------------------ scorer

std::string LlmQualityScorer::build_evaluation_prompt(std::string_view prompt, std::string_view user_intent,
                                                      const std::optional<std::string>& domain_context) {
    // The fixed text ends without a line break, hence the two at the start of the first section.
    // The prompt under evaluation is appended last, so no heading or instruction of the request
    // follows it.
    std::string out(kEvaluationPrompt);
    out += "\n\n## User Intent\n";
    out += user_intent;
    out += "\n";
    // Without a value the section is left out, heading included. The refinement request handles
    // this differently: its heading stays, and a sentence says that there is no context.
    if (domain_context) out += "\n## Domain Context\n" + *domain_context + "\n";
    out += "\n## Prompt to Evaluate\n";
    out += prompt;
    return out;
}

// Turns the model's JSON into a QualityScore. The pass mark holds for each dimension, not for the
// average: scores of 10, 10, 10, 10, 10 and 1 average 8.5, yet the prompt fails as long as
// kPassingScore is above 1. The model is not asked whether the prompt passes; that is worked out
// here from its numbers.
AppResult<domain::QualityScore> LlmQualityScorer::parse_evaluation(std::string_view answer) {
    auto parsed = read_answer<QualityEvaluationResponse>(answer, "quality evaluation");
    if (!parsed) return std::unexpected(std::move(parsed).error());
    // Must follow the order of all_quality_dimensions(), as the loop below pairs the two by index.
    // Two entries swapped here would still compile and file each score under the other dimension.
    const DimensionEvaluation* verdicts[] = {&parsed->completeness,       &parsed->clarity,
                                             &parsed->specificity,        &parsed->edge_case_coverage,
                                             &parsed->guardrail_presence, &parsed->intent_consistency};
    std::vector<domain::DimensionScore> dimensions;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        // The model may leave the scale it was given: 0 becomes 1 and 12 becomes 10. Clamping
        // before the addition keeps the sum between 6 and 60, and so the average between 1 and 10.
        const auto score = static_cast<std::uint8_t>(std::clamp<unsigned>(verdicts[i]->score, 1, 10));
        sum += score;
        dimensions.push_back({domain::all_quality_dimensions()[i], score, verdicts[i]->reason});
    }
    domain::QualityScore out;
    for (const auto& d : dimensions) {
        // A score equal to the pass mark does not block. The clamped score is compared, so the
        // decision and the reported number agree.
        if (d.score < domain::QualityScore::kPassingScore) out.blocking_areas.push_back(d.dimension);
    }
    out.dimensions = std::move(dimensions);
    out.overall_feedback = std::move(parsed->overall_feedback);
    // The cast keeps the fraction: scores of 8, 7, 9, 6, 7 and 8 sum to 45 and give 7.5, where
    // whole-number division would give 7.
    out.overall_score = static_cast<float>(sum) / 6.0F;
    // Derived from the list, so the flag and the blocking areas cannot contradict each other. The
    // callers rely on this: a failed score has at least one area to refine.
    out.passes = out.blocking_areas.empty();
    return out;
}

AppResult<domain::QualityScore> LlmQualityScorer::score_prompt(const std::string& prompt,
                                                               const std::string& user_intent,
                                                               const std::optional<std::string>& domain_context) const {
    // Costs one model call. A failed call or an unreadable answer comes back as an error and not
    // as a low score, so a prompt that could not be judged counts neither as passed nor as failed.
    auto answer = ask(*client_, build_evaluation_prompt(prompt, user_intent, domain_context));
    if (!answer) return std::unexpected(std::move(answer).error());
    auto score = parse_evaluation(*answer);
    if (!score) return score;
    quality_service_log().info("Quality scoring completed: {}/10, blocking: {}", one_decimal(score->overall_score),
                               score->blocking_areas.size());
    return score;
}

// ----------------------------------------------------------------------------------- refiner

std::string PromptRefiner::build_blocking_feedback(const domain::QualityScore& score) {
    // Builds the list for the "Quality Issues to Fix" section, one line per blocking area. An area
    // that scored 4 becomes its description, then its reason, then "(scored 4/10)". The line break
    // is put before each line but the first, so the text does not end in one. Without blocking
    // areas the result is empty.
    std::string out;
    for (const auto dimension : score.blocking_areas) {
        if (!out.empty()) out += "\n";
        const auto found = std::find_if(score.dimensions.begin(), score.dimensions.end(),
                                        [&](const domain::DimensionScore& d) { return d.dimension == dimension; });
        out += "- ";
        out += domain::dimension_description(dimension);
        // Blocking areas and dimension entries are separate lists, so a score put together
        // elsewhere may lack the entry; the line then says only that the area is below the
        // threshold. Scores from parse_evaluation have an entry for each blocking area.
        if (found != score.dimensions.end()) {
            out += fmt::format(": {} (scored {}/10)", found->reason, found->score);
        } else {
            out += ": Below threshold";
        }
    }
    return out;
}

std::string PromptRefiner::build_refinement_prompt(std::string_view prompt, std::string_view blocking_feedback,
                                                   std::string_view user_intent,
                                                   const std::optional<std::string>& domain_context) {
    // A blank context counts as a missing one. The view points either into the caller's optional
    // or at a constant, and both outlive its use here.
    const std::string_view domain_text =
        domain_context && !blank_text(*domain_context) ? std::string_view(*domain_context) : kNoDomainContext;
    std::string text(kRefinementTemplate);
    text = quality_replace_all(std::move(text), "{original_prompt}", prompt);
    text = quality_replace_all(std::move(text), "{blocking_issues}", blocking_feedback);
    text = quality_replace_all(std::move(text), "{user_intent}", user_intent);
    text = quality_replace_all(std::move(text), "{domain_context}", domain_text);
    return text;
}

// Takes off a code fence the model has put round the whole prompt: "```text\nYou are a
// tutor.\n```" gives "You are a tutor.". An answer that does not begin with a fence is only
// trimmed, so a code block further down in the prompt keeps its own fences, even one at the very
// end.
std::string PromptRefiner::clean_prompt_output(std::string_view answer) {
    constexpr std::string_view fence = "```";
    std::string_view text = common::utf8::trim(answer);
    if (text.size() <= 2 || !text.starts_with(fence)) return std::string(text);
    const auto strip_leading = [&](std::string_view prefix) {
        while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    };
    // The labelled fences must go before the bare one. With the bare one first, "```text" would
    // lose its backticks only, and the word "text" would stay as the start of the prompt.
    strip_leading("```markdown");
    strip_leading("```text");
    strip_leading(fence);
    text = common::utf8::trim_start(text);
    while (text.ends_with(fence)) text.remove_suffix(fence.size());
    // Trims once more, because the line break that stood before the closing fence is now at the
    // end.
    return std::string(common::utf8::trim(text));
}

// Does one round with two model calls: one writes the new prompt, the other scores it. The new
// prompt is returned whether or not it scored better or passes; the caller decides that by reading
// the returned score. `score` should be a failed one, as the list of issues to fix is taken from
// its blocking areas.
AppResult<PromptRefiner::Refined> PromptRefiner::refine_prompt(const std::string& prompt,
                                                               const domain::QualityScore& score,
                                                               const std::string& user_intent,
                                                               const std::optional<std::string>& domain_context) const {
    const std::string feedback = build_blocking_feedback(score);
    auto answer = ask(*client_, build_refinement_prompt(prompt, feedback, user_intent, domain_context));
    if (!answer) return std::unexpected(std::move(answer).error());
    std::string refined = clean_prompt_output(*answer);
    // Judged against the same intent and context as the given prompt, so that the two scores can
    // be compared. If this call fails, the refined text is dropped with it: a caller never gets a
    // refined prompt without its score.
    auto new_score = scorer_->score_prompt(refined, user_intent, domain_context);
    if (!new_score) return std::unexpected(std::move(new_score).error());
    quality_service_log().info("Refinement attempt: {} -> {}", one_decimal(score.overall_score),
                               one_decimal(new_score->overall_score));
    return Refined{std::move(refined), std::move(*new_score)};
}

// ------------------------------------------------------------------------- edge-case extractor

std::string EdgeCaseExtractor::build_extraction_prompt(std::string_view domain_research,
                                                       std::string_view assistant_purpose,
                                                       std::string_view conversation_history) {
    std::string out(kExtractionPrompt);
    out += "\n\n## Assistant Purpose\n";
    out += assistant_purpose;
    out += "\n\n## Domain Research\n";
    // Blank research is replaced by a sentence that points the model to the general input
    // boundaries, the category that does not depend on the domain.
    out += blank_text(domain_research) ? kNoDomainResearch : domain_research;
    out += "\n\n## Conversation History\n";
    out += conversation_history;
    return out;
}

// Joins the two lists into one, input boundaries first, each in the model's order. Two boundary
// cases and one exception give three entries, the first two marked InputBoundary. The model is
// asked to put serious cases first, and this order is what format_edge_cases_for_prompt later
// numbers by. Two empty lists give an empty result, not an error.
AppResult<std::vector<domain::EdgeCase>> EdgeCaseExtractor::parse_extraction(std::string_view answer) {
    auto parsed = read_answer<EdgeCaseExtractionResponse>(answer, "edge case extraction");
    if (!parsed) return std::unexpected(std::move(parsed).error());
    std::vector<domain::EdgeCase> out;
    const auto add = [&](std::vector<ExtractedEdgeCase>& cases, domain::EdgeCaseCategory category) {
        // Moves the strings out of the parsed record, which is not read again after this.
        for (auto& c : cases) {
            out.push_back({std::move(c.scenario), std::move(c.handling), category,
                           c.is_critical ? domain::EdgeCaseSeverity::Critical : domain::EdgeCaseSeverity::Minor});
        }
    };
    add(parsed->input_boundaries, domain::EdgeCaseCategory::InputBoundary);
    add(parsed->domain_exceptions, domain::EdgeCaseCategory::DomainException);
    return out;
}

AppResult<std::vector<domain::EdgeCase>> EdgeCaseExtractor::extract_edge_cases(
    const std::string& assistant_purpose, const std::string& domain_research,
    const std::string& conversation_history) const {
    // The builder takes the research first and the purpose second, the reverse of this method's
    // own order. All three are strings, so swapped arguments would compile and put each text under
    // the wrong heading.
    auto answer = ask(*client_, build_extraction_prompt(domain_research, assistant_purpose, conversation_history));
    if (!answer) return std::unexpected(std::move(answer).error());
    auto cases = parse_extraction(*answer);
    if (!cases) return cases;
    const auto critical = std::count_if(cases->begin(), cases->end(), [](const domain::EdgeCase& c) {
        return c.severity == domain::EdgeCaseSeverity::Critical;
    });
    quality_service_log().info("Extracted {} edge cases ({} critical) for {}", cases->size(), critical,
                               assistant_purpose);
    return cases;
}

// ------------------------------------------------------------------------- guardrail generator

std::string GuardrailGenerator::build_generation_prompt(std::string_view assistant_purpose,
                                                        const std::optional<std::string>& user_boundaries,
                                                        std::string_view domain_research) {
    std::string out(kGuardrailPrompt);
    out += "\n\n## Assistant Purpose\n";
    out += assistant_purpose;
    out += "\n\n## User-Defined Boundaries\n";
    // Boundaries that hold any text are passed on word for word, as the fixed text asks the model
    // to keep them exactly. Missing or blank ones become the sentence that tells the model to
    // infer them.
    out += user_boundaries && !blank_text(*user_boundaries) ? std::string_view(*user_boundaries) : kNoBoundaries;
    out += "\n\n## Domain Research\n";
    out += domain_research;
    return out;
}

AppResult<domain::GuardrailSet> GuardrailGenerator::parse_generation(std::string_view answer) {
    auto parsed = read_answer<GuardrailGenerationResponse>(answer, "guardrail generation");
    if (!parsed) return std::unexpected(std::move(parsed).error());
    // Filled by position. The three lists have the same type, so the order here must follow the
    // members of GuardrailSet; a mix-up would turn prohibitions into scope without a compile
    // error.
    domain::GuardrailSet out{std::move(parsed->core_scope), std::move(parsed->do_not_list),
                             std::move(parsed->adjacent_areas), std::move(parsed->decline_template)};
    // The lists may stay empty, but the decline text may not: after this line a parsed set has
    // one, so formatting such a set yields at least the section on out-of-scope requests.
    if (blank_text(out.decline_template)) out.decline_template = std::string(kBlankDeclineReplacement);
    return out;
}

AppResult<domain::GuardrailSet> GuardrailGenerator::generate_guardrails(
    const std::string& assistant_purpose, const std::optional<std::string>& user_boundaries,
    const std::string& domain_research) const {
    auto answer = ask(*client_, build_generation_prompt(assistant_purpose, user_boundaries, domain_research));
    if (!answer) return std::unexpected(std::move(answer).error());
    auto set = parse_generation(*answer);
    if (!set) return set;
    quality_service_log().info("Generated guardrails: {} core scope, {} do-nots, {} adjacent areas",
                               set->core_scope.size(), set->do_not_list.size(), set->adjacent_areas.size());
    return set;
}

// ---------------------------------------------------------------------------- verification log

VerificationLogResult VerificationLogResult::passed_with(std::vector<std::pair<std::string, std::uint8_t>> scores) {
    // The values are given by position: the passed flag, the scores, the blocking areas and the
    // message. A pass has no blocking areas, hence the empty braces.
    return {true, std::move(scores), {}, "Passed quality verification"};
}

VerificationLogResult VerificationLogResult::failed(std::vector<std::pair<std::string, std::uint8_t>> scores,
                                                    std::vector<std::string> blocking, std::string message) {
    return {false, std::move(scores), std::move(blocking), std::move(message)};
}

VerificationLogResult VerificationLogResult::escalated(std::vector<std::string> blocking) {
    // `nullopt` says that nothing was scored at this stage, which an empty list would leave open.
    // In verify_and_refine the numbers that led here are in the refinement entry logged just
    // before.
    return {false, std::nullopt, std::move(blocking), "Escalated to user for additional input"};
}

// Builds an entry with a fresh id and the time of this call, which is the end of the logged step
// and not its start. The duration is measured by the caller and only stored here. Of `input` just
// the cut start is kept, so an entry cannot serve to restore a whole prompt.
VerificationLog VerificationLog::create(std::string session_id, VerificationStage stage, std::string_view input,
                                        VerificationLogResult result, std::uint64_t duration_ms) {
    // Needs the system clock, as the steady clock has no fixed tie to calendar time. A clock set
    // before 1970 gives a negative count; it is stored as 0, because the cast to unsigned would
    // turn it into a huge number.
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return VerificationLog{common::new_uuid_v4(),
                           std::move(session_id),
                           stage,
                           quote_cut(input),
                           std::move(result),
                           ms < 0 ? 0 : static_cast<std::uint64_t>(ms),
                           duration_ms};
}

void VerificationLogStore::add_log(VerificationLog log) {
    std::lock_guard lock(mutex_);
    // The subscript creates the session's list at its first entry. It is evaluated before
    // push_back moves the entry, so the session id is still there to be read. Entries are
    // appended, so a session's list keeps the order in which they were added.
    logs_[log.session_id].push_back(std::move(log));
}

// Returns a copy made under the lock, so the caller can go through it while other threads add
// entries; later entries do not show up in it. `find` leaves the map as it is, so asking for an
// unknown session gives an empty list and creates nothing.
std::vector<VerificationLog> VerificationLogStore::logs(std::string_view session_id) const {
    std::lock_guard lock(mutex_);
    const auto found = logs_.find(session_id);
    return found == logs_.end() ? std::vector<VerificationLog>() : found->second;
}

// ------------------------------------------------------------------------------------ service

QualityService::QualityService(std::shared_ptr<domain::AIClient> client)
    : client_(std::move(client)),
      scorer_(std::make_shared<LlmQualityScorer>(client_)),
      refiner_(std::make_shared<PromptRefiner>(client_, scorer_)),
      extractor_(std::make_shared<EdgeCaseExtractor>(client_)),
      guardrails_(std::make_shared<GuardrailGenerator>(client_)),
      log_store_(std::make_shared<VerificationLogStore>()) {}

// Hands the work to the extractor and adds a log line that names the session. Nothing goes into
// the verification log store, which takes entries from verify_and_refine only.
AppResult<std::vector<domain::EdgeCase>> QualityService::extract_edge_cases(
    const std::string& session_id, const std::string& assistant_purpose, const std::string& domain_research,
    const std::string& conversation_history) const {
    auto cases = extractor_->extract_edge_cases(assistant_purpose, domain_research, conversation_history);
    if (!cases) return cases;
    const auto critical =
        static_cast<std::size_t>(std::count_if(cases->begin(), cases->end(), [](const domain::EdgeCase& c) {
            return c.severity == domain::EdgeCaseSeverity::Critical;
        }));
    quality_service_log().info("Extracted {} edge cases for session {}: {} critical, {} minor", cases->size(),
                               session_id, critical, cases->size() - critical);
    return cases;
}

AppResult<domain::GuardrailSet> QualityService::generate_guardrails(const std::string& session_id,
                                                                    const std::string& assistant_purpose,
                                                                    const std::string& domain_research) const {
    // No boundaries from the user come in this way, so the request tells the model to infer them
    // from the purpose and the domain.
    auto set = guardrails_->generate_guardrails(assistant_purpose, std::nullopt, domain_research);
    if (!set) return set;
    quality_service_log().info("Generated guardrails for session {}: {} core scope, {} do-nots, {} adjacent areas",
                               common::excerpt(session_id), set->core_scope.size(), set->do_not_list.size(),
                               set->adjacent_areas.size());
    return set;
}

// Groups the cases by severity, whatever their order in the list. Critical, Minor, Critical comes
// out as items 1 and 2 of the numbered section, followed by the minor one as a bullet, because the
// index grows only for critical cases. Each heading is added with the first case under it, so a
// group without cases leaves no trace and an empty list gives an empty text.
std::string QualityService::format_edge_cases_for_prompt(const std::vector<domain::EdgeCase>& edge_cases) {
    std::string critical;
    std::string minor;
    std::size_t index = 0;
    for (const auto& c : edge_cases) {
        if (c.severity == domain::EdgeCaseSeverity::Critical) {
            if (critical.empty()) critical = "## Edge Cases\n\nHandle these scenarios explicitly:\n\n";
            critical += fmt::format("{}. **{}**\n   {}\n\n", ++index, c.scenario, c.recommended_handling);
        } else {
            if (minor.empty()) minor = "### Additional Considerations\n\n";
            minor += fmt::format("- {}: {}\n", c.scenario, c.recommended_handling);
        }
    }
    // The extra line break is wanted only between two groups. Otherwise at least one text is
    // empty, and the plain sum returns the other unchanged.
    if (!critical.empty() && !minor.empty()) return critical + "\n" + minor;
    return critical + minor;
}

// Each filled part of the set becomes a block that ends in a line break. The join adds another
// between blocks, which makes one blank line and leaves none at the end. Empty parts give no
// heading, and a wholly empty set gives an empty text.
std::string QualityService::format_guardrails_for_prompt(const domain::GuardrailSet& guardrails) {
    std::vector<std::string> blocks;
    if (!guardrails.core_scope.empty()) {
        std::string block = "## Scope\n\nYou are designed to:\n\n";
        for (const auto& item : guardrails.core_scope) block += "- " + item + "\n";
        blocks.push_back(std::move(block));
    }
    if (!guardrails.do_not_list.empty()) {
        std::string block = "## Do Not\n\n";
        for (const auto& item : guardrails.do_not_list) block += "- " + item + "\n";
        blocks.push_back(std::move(block));
    }
    if (!guardrails.adjacent_areas.empty()) {
        // Has no heading of its own, so it reads as a closing sentence of the block before it.
        // Areas "legal advice" and "tax" give "Avoid providing advice on: legal advice, tax".
        blocks.push_back(fmt::format("Avoid providing advice on: {}\n", fmt::join(guardrails.adjacent_areas, ", ")));
    }
    if (!guardrails.decline_template.empty()) {
        blocks.push_back("## Out of Scope Responses\n\nWhen a request is outside your scope, respond with:\n\n> " +
                         guardrails.decline_template + "\n");
    }
    return fmt::format("{}", fmt::join(blocks, "\n"));
}

// Refines at most once. A prompt that passes costs one model call and one log entry. Otherwise
// there are three calls, for the score, the rewrite and the new score, with two entries if the
// rewrite passes and three if the user is asked. An error ends the run at once, and entries added
// before it stay in the log. A passed result holds the original prompt, a refined one both prompts
// with both scores, and a request for input the refined prompt with its score and blocking areas.
AppResult<VerificationResult> QualityService::verify_and_refine(
    const std::string& session_id, const std::string& prompt, const std::string& user_intent,
    const std::optional<std::string>& domain_research) const {
    quality_service_log().info("Starting quality verification for session {}", common::excerpt(session_id));
    const auto start = std::chrono::steady_clock::now();
    auto score = scorer_->score_prompt(prompt, user_intent, domain_research);
    if (!score) return std::unexpected(std::move(score).error());
    // Comes before the branch, so that passes and failures are both recorded, and before the score
    // is moved into a result.
    log_initial_scoring(session_id, prompt, *score, millis_since(start));
    if (score->passes) {
        quality_service_log().info("Prompt passed: {}/10 for session {}", one_decimal(score->overall_score),
                                   session_id);
        return VerificationResult(VerificationPassed{prompt, std::move(*score)});
    }
    quality_service_log().info("Prompt failed ({}/10), blocking: {}. Attempting refinement for session {}",
                               one_decimal(score->overall_score), blocking_names(*score), session_id);
    // A second start time keeps the first scoring out of this duration, which covers both the
    // rewrite and the scoring of the new prompt.
    const auto refine_start = std::chrono::steady_clock::now();
    auto refined = refiner_->refine_prompt(prompt, *score, user_intent, domain_research);
    if (!refined) return std::unexpected(std::move(refined).error());
    // Must stay ahead of the returns below, which move the refined prompt and its score away.
    log_refinement(session_id, refined->prompt, refined->score, millis_since(refine_start));
    if (refined->score.passes) {
        quality_service_log().info("Refinement succeeded: {} -> {} for session {}", one_decimal(score->overall_score),
                                   one_decimal(refined->score.overall_score), session_id);
        return VerificationResult(
            VerificationRefined{prompt, std::move(refined->prompt), std::move(*score), std::move(refined->score)});
    }
    quality_service_log().info("Refinement insufficient ({}/10), escalating to user for session {}",
                               one_decimal(refined->score.overall_score), session_id);
    // Taken from the new score, so an area that the refinement has mended is no longer listed.
    // These are descriptions and not keys, because the list goes back with the result for the user
    // to read.
    std::vector<std::string> blocking;
    for (auto d : refined->score.blocking_areas) blocking.emplace_back(domain::dimension_description(d));
    // Passes a copy, as the list itself is moved into the result right after.
    log_escalation(session_id, blocking);
    return VerificationResult(
        VerificationNeedsUserInput{std::move(refined->prompt), std::move(refined->score), std::move(blocking)});
}

void QualityService::log_initial_scoring(const std::string& session_id, std::string_view prompt,
                                         const domain::QualityScore& score, std::uint64_t duration_ms) const {
    // The message for a failure announces the next step, which fits because verify_and_refine goes
    // on to refine whenever the first score does not pass. The method can be const although it
    // adds an entry: the store is reached through a pointer.
    auto result =
        score.passes ? VerificationLogResult::passed_with(score_pairs(score))
                     : VerificationLogResult::failed(score_pairs(score), blocking_keys(score), "Attempting refinement");
    log_store_->add_log(
        VerificationLog::create(session_id, VerificationStage::InitialScoring, prompt, std::move(result), duration_ms));
}

void QualityService::log_refinement(const std::string& session_id, std::string_view refined_prompt,
                                    const domain::QualityScore& score, std::uint64_t duration_ms) const {
    auto result = score.passes ? VerificationLogResult::passed_with(score_pairs(score))
                               : VerificationLogResult::failed(score_pairs(score), blocking_keys(score),
                                                               "Refinement completed but still failing");
    // Read from the same flag as the result above, so the stage and the outcome of an entry agree.
    const auto stage = score.passes ? VerificationStage::RefinementPassing : VerificationStage::RefinementFailing;
    log_store_->add_log(VerificationLog::create(session_id, stage, refined_prompt, std::move(result), duration_ms));
}

// Records the hand-over to the user, where no prompt is judged and no model is called. The input
// is therefore a fixed sentence, the duration is 0 and the entry has no scores. `blocking_areas`
// holds descriptions here, unlike the keys in the scoring and refinement entries.
void QualityService::log_escalation(const std::string& session_id, std::vector<std::string> blocking_areas) const {
    log_store_->add_log(VerificationLog::create(session_id, VerificationStage::Escalation,
                                                "Escalating to user for additional input",
                                                VerificationLogResult::escalated(std::move(blocking_areas)), 0));
}

}  // namespace lanternix::application
