// Golden JSON of the library and settings records.
#include <gtest/gtest.h>

#include "application/dto/response.hpp"
#include "fakes/test_time.hpp"

namespace lanternix::application::dto {
namespace {

using namespace std::chrono_literals;

using ::lanternix::fakes::at;

// Converts through ordered_json because it keeps keys in the order they were written. The default
// json type sorts them by name, which would hide a change of member order from the golden strings.
template <class T>
std::string dump(const T& record) {
    nlohmann::ordered_json j = record;
    return j.dump();
}

// Pins the current time for each test, so timestamps taken while the domain objects are created
// can be written into the expected text. The clock has to be declared before the guard: members
// are initialised in declaration order, and the guard is built from the clock.
struct LibraryRecordsTest : ::testing::Test {
    std::shared_ptr<common::FixedClock> clock = std::make_shared<common::FixedClock>(at("2025-03-01T09:30:00.250Z"));
    common::ScopedClock guard{clock};
};

TEST_F(LibraryRecordsTest, PromptAndVersion) {
    // The id is not known in advance, so the expected strings here splice in the one the object
    // reports. The missing description leaves no key in the output.
    auto p = *domain::Prompt::create("Summariser", std::nullopt);
    EXPECT_EQ(
        dump(PromptResponse::from_prompt(p)),
        R"({"id":")" + p.id().as_str() +
            R"(","name":"Summariser","createdAt":"2025-03-01T09:30:00.250Z","updatedAt":"2025-03-01T09:30:00.250Z"})");
    // With a description present the key has to appear, and its place is between name and
    // createdAt. Only the key names are compared, as the values were covered by the check above.
    auto described = *domain::Prompt::create("Summariser", std::string("Short notes"));
    auto keys = nlohmann::ordered_json(PromptResponse::from_prompt(described));
    std::vector<std::string> names;
    for (const auto& [k, v] : keys.items()) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"id", "name", "description", "createdAt", "updatedAt"}));

    // The double braces are literal prompt text, since nothing formats this string, and they must
    // reach the content unchanged. The id and the hash are taken from the version itself, so the
    // test fixes where they are written and not how they are computed.
    auto v = *domain::PromptVersion::create(p.id(), 3, "Summarise {{text}}");
    EXPECT_EQ(dump(PromptVersionResponse::from_version(v)),
              R"({"id":")" + v.id().as_str() + R"(","promptId":")" + p.id().as_str() +
                  R"(","versionNumber":3,"content":"Summarise {{text}}","createdAt":"2025-03-01T09:30:00.250Z",)"
                  R"("changeHash":")" +
                  v.change_hash() + R"("})");
}

TEST_F(LibraryRecordsTest, FlowSteps) {
    // The first step names no version and so has no versionId key, while the second one does. Each
    // step writes its own order number next to its prompt.
    auto flow =
        *domain::PromptFlow::create("Pipeline", std::nullopt, {{0, "p1", std::nullopt}, {1, "p2", std::string("v2")}});
    EXPECT_EQ(
        dump(FlowResponse::from_flow(flow)),
        R"({"id":")" + flow.id().as_str() +
            R"(","name":"Pipeline","steps":[{"order":0,"promptId":"p1"},{"order":1,"promptId":"p2","versionId":"v2"}],)"
            R"("createdAt":"2025-03-01T09:30:00.250Z","updatedAt":"2025-03-01T09:30:00.250Z"})");
    // A list is treated differently from an optional value: with no steps the key stays and holds
    // an empty array, so a reader can iterate without checking for it.
    FlowResponse empty;
    EXPECT_NE(dump(empty).find(R"("steps":[])"), std::string::npos);
}

TEST_F(LibraryRecordsTest, TestCaseRunAndBatch) {
    // Both missing values are left out of the JSON: there is no description key and no key for a
    // prompt version.
    auto tc = *domain::TestCase::create("Greets", std::nullopt, domain::LocalPromptId("p1"), std::nullopt, "Hello",
                                        "Greets back", "Hi!");
    EXPECT_EQ(dump(TestCaseResponse::from_test_case(tc)),
              R"({"id":")" + tc.id().as_str() +
                  R"(","name":"Greets","promptId":"p1","inputContext":"Hello","expectedBehavior":"Greets back",)"
                  R"("mockResponse":"Hi!","createdAt":"2025-03-01T09:30:00.250Z"})");

    // Pairs each status with the lowercase text it must have in the JSON. Renaming one of these
    // texts changes what readers of the record compare against.
    const std::pair<domain::TestStatus, std::string> statuses[] = {{domain::TestStatus::Passed, "passed"},
                                                                   {domain::TestStatus::Failed, "failed"},
                                                                   {domain::TestStatus::Error, "error"}};
    for (const auto& [status, text] : statuses) {
        // The run takes its execution time from the pinned clock, which is why executedAt equals
        // the creation time of the test case.
        auto run = domain::TestRun::create(tc.id(), status, "out", 1234);
        EXPECT_EQ(dump(TestRunResponse::from_test_run(run)),
                  R"({"id":")" + run.id.as_str() + R"(","testCaseId":")" + tc.id().as_str() + R"(","status":")" + text +
                      R"(","actualOutput":"out","executedAt":"2025-03-01T09:30:00.250Z","durationMs":1234})");
    }
    // The expected text embeds the dump of the same run, so this check covers the wrapper: the
    // case id, the case name and the nested run. The form of a run with empty output and zero
    // duration is not pinned here, because both sides would change together.
    auto run = domain::TestRun::create(tc.id(), domain::TestStatus::Passed, "", 0);
    EXPECT_EQ(dump(BatchTestResultResponse::from_test_case_and_run(tc, run)),
              R"({"testCaseId":")" + tc.id().as_str() + R"(","testCaseName":"Greets","run":)" +
                  dump(TestRunResponse::from_test_run(run)) + "}");
}

TEST_F(LibraryRecordsTest, StandaloneAssistant) {
    // Pins the defaults of a new assistant as well as the key order. Unset values such as the
    // model leave no key, and that also holds inside contextStrategy, where maxContextTokens is
    // missing. The flags and the strategy object are written even though nothing set them.
    auto a = *domain::Assistant::new_standalone("Helper", std::nullopt);
    EXPECT_EQ(dump(AssistantResponse::from_assistant(a)),
              R"({"id":")" + a.id().as_str() +
                  R"(","name":"Helper","isDefault":false,"isFavorite":false,"enableContextInjection":true,)"
                  R"("enableWebSearch":false,"contextStrategy":{"strategy":"sliding_window","minRecentMessages":4,)"
                  R"("summarizationThresholdPercent":70.0,"recentMessagesToKeep":6},)"
                  R"("createdAt":"2025-03-01T09:30:00.250Z","updatedAt":"2025-03-01T09:30:00.250Z"})");
}

TEST_F(LibraryRecordsTest, AssistantWithEveryValue) {
    // Here context injection is expected to be off, while the standalone assistant above has it
    // on. The marketplace keys follow contextStrategy and come before the two timestamps.
    auto a = *domain::Assistant::new_from_marketplace("Shared", std::string("Be brief."), "mk-1", "FORK", "inst-1", 7);
    // Each setter consumes the moved object and returns the changed one, so the result must be
    // assigned back. The setters with a leading star return a wrapper that has to be unwrapped
    // first.
    a = std::move(a).set_prompt(domain::LocalPromptId("p1"), domain::VersionId("v1"));
    a = std::move(a).set_model(std::string("gpt-4o"));
    a = *std::move(a).set_temperature(1.0);
    a = *std::move(a).set_max_tokens(2048);
    // The threshold is a float. Widened directly to double, 0.7F would print as 0.699999988079071,
    // so the expected 0.7 requires the record to keep the short decimal form. The 70.0 of the
    // default strategy is exact in both types and would not show the difference.
    a = std::move(a).set_context_strategy(
        domain::ContextStrategyConfig{domain::ContextStrategy::AISummarization, 8000, 2, 0.7F, 3});
    a = *std::move(a).set_description(std::string("From the marketplace"));
    EXPECT_EQ(dump(AssistantResponse::from_assistant(a)),
              R"({"id":")" + a.id().as_str() +
                  R"(","name":"Shared","description":"From the marketplace","promptId":"p1","promptVersionId":"v1",)"
                  R"("model":"gpt-4o","systemPrompt":"Be brief.","temperature":1.0,"maxTokens":2048,"isDefault":false,)"
                  R"("isFavorite":false,"enableContextInjection":false,"enableWebSearch":false,)"
                  R"("contextStrategy":{"strategy":"ai_summarization","maxContextTokens":8000,"minRecentMessages":2,)"
                  R"("summarizationThresholdPercent":0.7,"recentMessagesToKeep":3},"marketplaceId":"mk-1",)"
                  R"("installType":"FORK","installRecordId":"inst-1","marketplaceVersionNumber":7,)"
                  R"("createdAt":"2025-03-01T09:30:00.250Z","updatedAt":"2025-03-01T09:30:00.250Z"})");
}

TEST_F(LibraryRecordsTest, Settings) {
    domain::Settings s;
    s.updated_at = at("2025-03-01T09:30:00.250Z");
    // The blank prompt is written exactly as stored, without trimming, and these settings still
    // count as incomplete. The time ends in +00:00 here, whereas the library records above end in
    // Z.
    s.system_prompt = "   ";
    EXPECT_EQ(dump(SettingsResponse::from_settings(s)),
              R"({"hasAssistantId":false,"isComplete":false,"hasPromptId":false,"systemPrompt":"   ",)"
              R"("showTestPanels":false,"updatedAt":"2025-03-01T09:30:00.250+00:00"})");

    // An assistant id is enough for isComplete, with no model or prompt. The id itself is not
    // written; readers only learn from hasAssistantId that there is one.
    domain::Settings with_assistant;
    with_assistant.assistant_id = *domain::AssistantId::create("asst_12345");
    with_assistant.updated_at = at("2025-03-01T09:30:00Z");
    EXPECT_EQ(dump(SettingsResponse::from_settings(with_assistant)),
              R"({"hasAssistantId":true,"isComplete":true,"hasPromptId":false,"showTestPanels":false,)"
              R"("updatedAt":"2025-03-01T09:30:00+00:00"})");

    // Completeness without an assistant: a prompt id is set along with a model and the other
    // values. As with the assistant, only a flag tells that the prompt id exists. The display
    // name, locale and change hash get keys only because they are set here.
    domain::Settings full;
    full.prompt_id = *domain::PromptId::create("prompt_123");
    full.model = "gpt-4o-mini";
    full.system_prompt = "Be kind";
    full.temperature = *domain::Temperature::create(0.7);
    full.max_tokens = *domain::MaxTokens::create(1024);
    full.show_test_panels = true;
    full.display_name = "Ada";
    full.locale = "de";
    full.updated_at = at("2025-03-01T09:30:00Z");
    full.change_hash = "c0ffee";
    EXPECT_EQ(
        dump(SettingsResponse::from_settings(full)),
        R"({"hasAssistantId":false,"isComplete":true,"hasPromptId":true,"model":"gpt-4o-mini",)"
        R"("systemPrompt":"Be kind","temperature":0.7,"maxTokens":1024,"showTestPanels":true,"displayName":"Ada",)"
        R"("locale":"de","updatedAt":"2025-03-01T09:30:00+00:00","changeHash":"c0ffee"})");

    // A model and a temperature do not make the settings complete when there is neither an
    // assistant nor any prompt.
    domain::Settings model_only;
    model_only.model = "gpt-4o";
    model_only.temperature = *domain::Temperature::create(1.0);
    EXPECT_FALSE(SettingsResponse::from_settings(model_only).is_complete);
}

}  // namespace
}  // namespace lanternix::application::dto
