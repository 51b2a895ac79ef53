// The prompt-quality pipeline against the fake model endpoint: the requests it makes and its three
// outcomes, the answer's bytes and badge, the verification records, and the strict reading of the
// model's verdicts (fenced, duplicate-key and ill-typed answers are parse failures).

#include <gtest/gtest.h>

#include <functional>

#include "application/dto/quality.hpp"
#include "application/services/wizard_service.hpp"
#include "fakes/fake_model_endpoint.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/ai/openai_client.hpp"

namespace lanternix::application {
namespace {

namespace ev = fakes::model_events;
using namespace std::chrono_literals;

// Retries are switched off, so one model call is one request. The tests count requests and queue
// one answer for each, and a retry would disturb both.
infrastructure::http::ResilientHttpClient quality_service_test_client() {
    infrastructure::http::ClientOptions options;
    options.retry_limit = 0;
    options.timeout = 60s;
    options.backoff_wait = [](std::chrono::milliseconds, std::stop_token) { return true; };
    return infrastructure::http::ResilientHttpClient::create(std::move(options), {}).value();
}

// Scores are given in the order of the keys, and the score at index i gets the reason "ri", so a 6
// in last place shows up later as intent_consistency with "r5". Fewer than six scores throw
// through at(). The ordered JSON type keeps the keys in the order they are written, which makes
// the text repeatable.
std::string verdict(const std::vector<int>& scores) {
    const char* keys[] = {"completeness",       "clarity",           "specificity", "edge_case_coverage",
                          "guardrail_presence", "intent_consistency"};
    nlohmann::ordered_json j;
    const char* reasons[] = {"r0", "r1", "r2", "r3", "r4", "r5"};
    for (std::size_t i = 0; i < 6; ++i) j[keys[i]] = {{"score", scores.at(i)}, {"reason", reasons[i]}};
    j["overall_feedback"] = "fb";
    return j.dump();
}

// One scenario is critical and the other is not, because they end in different places: the
// critical one in the numbered list, the other under Additional Considerations.
constexpr std::string_view kEdgeCases =
    R"({"input_boundaries":[{"scenario":"S","handling":"H","is_critical":true}],)"
    R"("domain_exceptions":[{"scenario":"M","handling":"N","is_critical":false}],"complexity_assessment":"Simple"})";
constexpr std::string_view kGuardrails =
    R"({"core_scope":["A"],"do_not_list":["B"],"adjacent_areas":["C"],"decline_template":"D"})";

// Answers are queued on the endpoint before the run and are used up in order, so a test has to
// queue them as the pipeline asks: edge cases, guardrails, scoring, then a rewrite and a second
// scoring if needed. The quality service belongs to the fixture, so its verification log can still
// be read after a run.
class QualityPipelineTest : public ::testing::Test {
protected:
    void reply(std::string_view text) {
        endpoint.answer_response(ev::response("resp", "completed", ev::Json::array({ev::message_item("m", text)})));
    }

    // The wizard service gets a client and the quality service, with null for its other
    // collaborators, so the quality path must work without them. It lives for one call. The
    // research argument separates absent from empty text, and the two lead to different requests.
    AppResult<EnhancedPrompt> enhance(std::optional<std::string> research = std::nullopt) {
        WizardService service(WizardServiceParts{.wizard = nullptr,
                                                 .settings = nullptr,
                                                 .assistants = nullptr,
                                                 .http_client = quality_service_test_client(),
                                                 .tools = nullptr,
                                                 .quality = quality,
                                                 .router = nullptr,
                                                 .stream_options = std::nullopt,
                                                 .turns = nullptr,
                                                 .context_manager = nullptr});
        return service.enhance_prompt_with_quality("a1", "P", "intent", research, "history", "purpose");
    }

    // Takes the text of the first input message of each request, in the order of arrival: index 0
    // is the edge-case request, 1 the guardrails and 2 the first scoring.
    std::vector<std::string> request_texts() {
        std::vector<std::string> out;
        for (const auto& body : endpoint.response_bodies()) out.push_back(body["input"][0]["content"]);
        return out;
    }

    fakes::FakeModelEndpoint endpoint;
    // Declared after the endpoint, whose address it needs, and before the quality service, so that
    // the model client is built with the variable already set.
    fakes::ScopedEnv env{"OPENAI_API_BASE", endpoint.base_url()};
    std::shared_ptr<QualityService> quality = std::make_shared<QualityService>(
        std::make_shared<infrastructure::ai::OpenAIClientAdapter>(quality_service_test_client()));
};

TEST_F(QualityPipelineTest, PassingPromptMakesThreeRequestsAndAnswersTheAssembledPrompt) {
    reply(kEdgeCases);
    reply(kGuardrails);
    // White space around the verdict is accepted. The scores add up to 43, and 43 / 6 = 7.17 is
    // shown as 7.2. No dimension is below 7, so no rewrite is asked for.
    reply("  \n" + verdict({7, 7, 7, 7, 7, 8}) + "\n ");
    auto enhanced = enhance();
    ASSERT_TRUE(enhanced) << enhanced.error().display();
    EXPECT_EQ(endpoint.response_bodies().size(), 3u);

    const std::string badge = enhanced->quality_score.badge_text();
    EXPECT_EQ(badge, "7.2/10");
    const nlohmann::ordered_json j = dto::EnhancedPromptDTO::from_enhanced_prompt(*enhanced, badge);
    // Comparing the dumped text and not the parsed values also fixes the order of the fields, the
    // blank lines in the prompt, the lower-case names without separators, and the score written in
    // single precision as 7.1666665.
    EXPECT_EQ(
        j.dump(),
        R"({"finalPrompt":"P\n\n## Edge Cases\n\nHandle these scenarios explicitly:\n\n1. **S**\n   H\n\n\n### Additional Considerations\n\n- M: N\n\n\n## Scope\n\nYou are designed to:\n\n- A\n\n## Do Not\n\n- B\n\nAvoid providing advice on: C\n\n## Out of Scope Responses\n\nWhen a request is outside your scope, respond with:\n\n> D\n",)"
        R"("edgeCases":[{"category":"inputboundary","scenario":"S","recommendedHandling":"H","severity":"critical"},{"category":"domainexception","scenario":"M","recommendedHandling":"N","severity":"minor"}],)"
        R"("guardrails":{"coreScope":["A"],"doNotList":["B"],"adjacentAreas":["C"],"declineTemplate":"D"},)"
        R"("qualityScore":{"overallScore":7.1666665,"passes":true,"dimensions":[{"dimension":"completeness","score":7,"reason":"r0"},{"dimension":"clarity","score":7,"reason":"r1"},{"dimension":"specificity","score":7,"reason":"r2"},{"dimension":"edgecasecoverage","score":7,"reason":"r3"},{"dimension":"guardrailpresence","score":7,"reason":"r4"},{"dimension":"intentconsistency","score":8,"reason":"r5"}]},)"
        R"("verificationStatus":"passed","blockingAreas":null,"qualityBadge":"7.2/10"})");

    // The scorer saw the assembled prompt; no domain context section without research.
    const auto texts = request_texts();
    // The text sent for scoring ends with the final prompt, so the prompt handed to the user is
    // the one that was judged, with its added sections.
    EXPECT_TRUE(texts[2].ends_with("\n## Prompt to Evaluate\n" + enhanced->final_prompt));
    EXPECT_EQ(texts[2].find("## Domain Context"), std::string::npos);
    EXPECT_NE(texts[0].find("(No domain research available - focus on general input boundaries)"), std::string::npos);
    // The log is kept under "wizard-" followed by the assistant id, here a1. A prompt that passes
    // at once leaves a single record.
    const auto logs = quality->verification_log().logs("wizard-a1");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].stage, VerificationStage::InitialScoring);
    EXPECT_TRUE(logs[0].result.passed);
    EXPECT_EQ(logs[0].result.message, "Passed quality verification");
}

// The fifth request is the second scoring, and nothing follows it: a rewrite that still fails goes
// back to the user as needs_input and is not rewritten again.
TEST_F(QualityPipelineTest, FailingPromptIsRefinedOnceWithFiveRequests) {
    struct Case {
        std::string name;
        // The scores of the second scoring, the one answer that differs between the cases.
        std::vector<int> second;
        std::string status;
        std::string badge;
        std::optional<std::vector<std::string>> blocking;
        std::vector<VerificationStage> stages;
    };
    const std::vector<Case> cases = {
        {"rewrite passes",
         {9, 9, 9, 9, 9, 9},
         "refined",
         "9.0/10",
         std::nullopt,
         {VerificationStage::InitialScoring, VerificationStage::RefinementPassing}},
        {"rewrite still fails",
         {10, 10, 10, 5, 4, 10},
         "needs_input",
         "8.2/10 - Needs improvement",
         std::vector<std::string>{"Handles unusual scenarios and boundary conditions",
                                  "Includes appropriate boundaries and out-of-scope handling"},
         {VerificationStage::InitialScoring, VerificationStage::RefinementFailing, VerificationStage::Escalation}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new endpoint for each case starts the request count at zero and cannot hold answers
        // left by the case before. The fixture's own endpoint is not used in this test.
        fakes::FakeModelEndpoint fresh;
        fakes::ScopedEnv base{"OPENAI_API_BASE", fresh.base_url()};
        // Built again after the variable is changed, so that the client is set up for the new
        // endpoint. The log is new as well; both cases write under the same key, and the stages of
        // the first would otherwise show up in the second.
        quality = std::make_shared<QualityService>(
            std::make_shared<infrastructure::ai::OpenAIClientAdapter>(quality_service_test_client()));
        const auto say = [&](std::string_view text) {
            fresh.answer_response(ev::response("resp", "completed", ev::Json::array({ev::message_item("m", text)})));
        };
        say("```json\n" + std::string(kEdgeCases) + "\n```");  // a fenced answer: no edge cases
        say("not json");                                       // default guardrails
        // The scores add up to 56, an average of 9.3, but the single 6 is below the mark and sends
        // the prompt to the rewrite.
        say(verdict({10, 10, 10, 10, 10, 6}));
        say("```markdown\nBetter prompt\n```");
        say(verdict(c.second));
        // The research is present but empty. The scoring request then keeps its Domain Context
        // heading with nothing under it, while the rewrite request puts a placeholder there.
        auto enhanced = enhance(std::string());
        ASSERT_TRUE(enhanced) << enhanced.error().display();

        const auto bodies = fresh.response_bodies();
        ASSERT_EQ(bodies.size(), 5u);
        const std::string first_scoring = bodies[2]["input"][0]["content"];
        // With no edge cases and default guardrails, the sections for edge cases, scope and
        // prohibitions are left out altogether, and the default decline text is the one addition
        // to "P".
        const std::string assembled =
            "P\n\n## Out of Scope Responses\n\nWhen a request is outside your scope, respond with:\n\n> I'm not able "
            "to help with that request.\n";
        EXPECT_TRUE(first_scoring.ends_with("## User Intent\nintent\n\n## Domain Context\n\n\n## Prompt to Evaluate\n" +
                                            assembled));
        const std::string refinement = bodies[3]["input"][0]["content"];
        // The rewrite request names the failed dimension by its description, with the scorer's
        // reason and score, so r5 and 6 must arrive together.
        EXPECT_NE(refinement.find("- Aligns with user's stated goals and requirements: r5 (scored 6/10)"),
                  std::string::npos);
        EXPECT_NE(refinement.find("(No additional domain context available)"), std::string::npos);
        // The second scoring sees the rewrite without its markdown fence, and the same cleaned
        // text becomes the final prompt in both cases, even where it fails.
        EXPECT_TRUE(std::string(bodies[4]["input"][0]["content"]).ends_with("## Prompt to Evaluate\nBetter prompt"));

        EXPECT_TRUE(enhanced->edge_cases.empty());
        EXPECT_EQ(enhanced->final_prompt, "Better prompt");
        EXPECT_EQ(enhanced->verification_status, c.status);
        EXPECT_EQ(enhanced->quality_score.badge_text(), c.badge);
        EXPECT_EQ(enhanced->blocking_areas, c.blocking);
        std::vector<VerificationStage> stages;
        for (const auto& log : quality->verification_log().logs("wizard-a1")) stages.push_back(log.stage);
        EXPECT_EQ(stages, c.stages);
    }
}

// An unreadable answer from the first two steps is replaced by a default, but there is no default
// verdict: without a score the run ends with an error. The fence alone is enough to make the
// verdict unreadable.
TEST_F(QualityPipelineTest, FirstScoringThatCannotBeReadFailsTheRun) {
    reply(kEdgeCases);
    reply(kGuardrails);
    reply("```json\n" + verdict({9, 9, 9, 9, 9, 9}) + "\n```");
    auto enhanced = enhance();
    ASSERT_FALSE(enhanced);
    const CommandError error(enhanced.error());
    EXPECT_EQ(error.type_name(), "Internal");
    EXPECT_TRUE(error.message().starts_with("Invalid state: Failed to parse quality evaluation response: "))
        << error.message();
    // The closing fence can be left off here, because the verdict itself is longer than the 200
    // bytes that the message quotes.
    const std::string answer = "```json\n" + verdict({9, 9, 9, 9, 9, 9});
    EXPECT_TRUE(error.message().ends_with(". Response was: " + std::string(std::string_view(answer).substr(0, 200))));
    // The run stops at the scoring; no rewrite is requested.
    EXPECT_EQ(endpoint.response_bodies().size(), 3u);
}

// Scores have to be whole numbers from 0 to 255 to be read at all. Those that are read are then
// brought into the range 1 to 10, so 256 is refused while 15 counts as 10.
TEST(QualityVerdictTest, OnlyOneExactBareObjectIsAVerdict) {
    const std::string good = verdict({7, 7, 7, 7, 7, 7});
    // Changes one thing in a good verdict, so that a refusal can be put down to that change alone.
    const auto changed = [&](const std::function<void(nlohmann::ordered_json&)>& change) {
        auto j = nlohmann::ordered_json::parse(good);
        change(j);
        return j.dump();
    };
    struct Case {
        std::string name;
        std::string answer;
    };
    // The duplicate key is spliced in as text, since a parsed JSON object holds one value per key.
    // Dropping the first character of the good verdict removes its opening brace, and the new
    // start supplies another.
    const std::vector<Case> refused = {
        {"fenced", "```json\n" + good + "\n```"},
        {"text after", good + " Thanks!"},
        {"duplicate key", R"({"clarity":{"score":9,"reason":"x"},)" + std::string(std::string_view(good).substr(1))},
        {"fraction", changed([](auto& j) { j["completeness"]["score"] = 7.5; })},
        {"text score", changed([](auto& j) { j["completeness"]["score"] = "7"; })},
        {"negative", changed([](auto& j) { j["completeness"]["score"] = -1; })},
        {"over 255", changed([](auto& j) { j["completeness"]["score"] = 256; })},
        {"missing feedback", changed([](auto& j) { j.erase("overall_feedback"); })},
        {"missing dimension", changed([](auto& j) { j.erase("clarity"); })},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto score = LlmQualityScorer::parse_evaluation(c.answer);
        ASSERT_FALSE(score);
        EXPECT_TRUE(score.error().display().starts_with("Invalid state: Failed to parse quality evaluation response: "))
            << score.error().display();
    }

    auto sevens = LlmQualityScorer::parse_evaluation(" \n" + good + "\n");
    ASSERT_TRUE(sevens);
    EXPECT_TRUE(sevens->passes);
    EXPECT_EQ(sevens->badge_text(), "7.0/10");
    // A 0 is raised to 1 and a 15 is lowered to 10. The lowered score does not block, so
    // completeness is the one blocking area.
    auto clamped = LlmQualityScorer::parse_evaluation(verdict({0, 15, 10, 10, 10, 10}));
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->dimensions[0].score, 1);
    EXPECT_EQ(clamped->dimensions[1].score, 10);
    EXPECT_EQ(clamped->blocking_areas, std::vector{domain::QualityDimension::Completeness});
    auto one_six = LlmQualityScorer::parse_evaluation(verdict({10, 10, 10, 10, 10, 6}));
    ASSERT_TRUE(one_six);
    EXPECT_FALSE(one_six->passes);
    // Compared exactly, in single precision: the average is the plain sum 56 divided by 6, with no
    // rounding before the badge text is made.
    EXPECT_EQ(one_six->overall_score, 56.0F / 6.0F);
    EXPECT_EQ(one_six->badge_text(), "9.3/10 - Needs improvement");

    // A long answer is quoted by its first 200 bytes, never splitting a character.
    const std::string long_answer = std::string(199, 'x') + "é" + std::string(5000, 'y');
    auto quoted = LlmQualityScorer::parse_evaluation(long_answer);
    ASSERT_FALSE(quoted);
    EXPECT_TRUE(quoted.error().display().ends_with(". Response was: " + std::string(199, 'x')));
}

TEST(QualityTextsTest, RefinerCleaningAndTheFormattedSections) {
    struct Case {
        std::string answer;
        std::string cleaned;
    };
    // An opening fence is removed together with a markdown tag, but another word after it, such as
    // prompt, stays as text. A closing fence without an opening one is part of the prompt, two
    // backticks are no fence, and a lone fence leaves an empty prompt.
    const std::vector<Case> cases = {
        {"```markdown\nOne sentence.\n```", "One sentence."},
        {"```prompt\nText\n```", "prompt\nText"},
        {"```", ""},
        {"``", "``"},
        {"Text\n```", "Text\n```"},
        {"  plain  ", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(PromptRefiner::clean_prompt_output(c.answer), c.cleaned) << c.answer;

    using domain::EdgeCaseCategory;
    using domain::EdgeCaseSeverity;
    // With no critical case there is no numbered list, and the text starts directly with the
    // additional considerations. An empty list gives empty text, which lets the assembled prompt
    // go without the section.
    EXPECT_EQ(QualityService::format_edge_cases_for_prompt(
                  {{"a", "b", EdgeCaseCategory::InputBoundary, EdgeCaseSeverity::Minor}}),
              "### Additional Considerations\n\n- a: b\n");
    EXPECT_EQ(QualityService::format_edge_cases_for_prompt({}), "");
    // A blank decline template is replaced, while the rest of the answer counts as read. The text
    // used here differs from the one used when the whole guardrail answer is unreadable.
    EXPECT_EQ(GuardrailGenerator::parse_generation(
                  R"({"core_scope":[],"do_not_list":[],"adjacent_areas":[],"decline_template":"  "})")
                  ->decline_template,
              "I understand you're asking about [topic]. That's outside my area of focus. I'd recommend consulting "
              "a specialist for that question.");
    // Empty lists are accepted, but a missing key is not: adjacent_areas is absent here, and
    // complexity_assessment in the next answer.
    EXPECT_FALSE(GuardrailGenerator::parse_generation(R"({"core_scope":[],"do_not_list":[],"decline_template":"x"})"));
    EXPECT_FALSE(EdgeCaseExtractor::parse_extraction(R"({"input_boundaries":[],"domain_exceptions":[]})"));
    // The flag is the text "yes" and not a JSON boolean; one ill-typed field refuses the whole
    // extraction.
    EXPECT_FALSE(EdgeCaseExtractor::parse_extraction(
        R"({"input_boundaries":[{"scenario":"s","handling":"h","is_critical":"yes"}],"domain_exceptions":[],"complexity_assessment":"c"})"));
}

}  // namespace
}  // namespace lanternix::application
