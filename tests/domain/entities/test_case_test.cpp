/*
 * Checks how test cases are validated, hashed, given a status and exchanged as JSON. Most tests
 * start from a valid input with a few fields replaced and pass it to the checking factory; others
 * rebuild stored cases with chosen ids, times and hashes, so that the results can be compared
 * exactly. A fixed clock is held wherever an expected time or hash depends on the current moment.
 * Creating, rebuilding and reading JSON apply different amounts of checking, and the tests pin
 * down those differences.
 */
#include "domain/entities/test_case.hpp"

#include <gtest/gtest.h>

#include "entity_test_support.hpp"

namespace lanternix::domain {
namespace {

using namespace std::chrono_literals;
using testing::FixedTime;
using testing::HashBytes;
using testing::kT0Millis;
using testing::repeat;

// The defaults form a valid case, so a table row names just the fields it changes. Designated
// initializers must follow the declaration order here. Because prompt_id is set by default, a row
// that wants a flow alone has to clear it, or both targets would be present.
struct Input {
    std::string name = "Case";
    std::optional<std::string> description = std::nullopt;
    std::optional<LocalPromptId> prompt_id = LocalPromptId("p");
    std::optional<FlowId> flow_id = std::nullopt;
    std::string input_context = "in";
    std::string expected_behavior = "expect";
    std::string mock_response = "mock";
};

// Takes the input by value, so the moves use up a copy and the constant table row stays intact.
DomainResult<TestCase> make(Input in) {
    return TestCase::create(in.name, in.description, std::move(in.prompt_id), std::move(in.flow_id),
                            std::move(in.input_context), std::move(in.expected_behavior), std::move(in.mock_response));
}

TEST(TestCaseTest, ValidationTableInCheckOrder) {
    const DomainError no_target =
        DomainError::invalid_input("target", "Test case must reference either a prompt or a flow");
    struct Case {
        const char* name;
        Input input;
        std::optional<DomainError> error;
    };
    // Name and description are limited in bytes, the three longer texts in characters. So 34
    // three-byte characters make a 102-byte name and are refused, while 50,000 four-byte
    // characters, 200,000 bytes, are an acceptable input context. Rows with two faults fix the
    // order of checks: name first, then target, then texts. Changing that order changes which
    // error a caller sees.
    const Case cases[] = {
        {"valid", {}, std::nullopt},
        {"flow only", {.prompt_id = std::nullopt, .flow_id = FlowId("f")}, std::nullopt},
        {"100-byte name", {.name = repeat("n", 100)}, std::nullopt},
        {"101-byte name", {.name = repeat("n", 101)}, DomainError::invalid_length("name", 1, 100, 101)},
        {"34 three-byte characters",
         {.name = repeat("\xE2\x82\xAC", 34)},
         DomainError::invalid_length("name", 1, 100, 102)},
        {"blank name", {.name = "   "}, DomainError::invalid_input("name", "Test case name cannot be empty")},
        {"name before target",
         {.name = "", .prompt_id = std::nullopt},
         DomainError::invalid_input("name", "Test case name cannot be empty")},
        {"500-byte description", {.description = repeat("d", 500)}, std::nullopt},
        {"501-byte description",
         {.description = repeat("d", 501)},
         DomainError::invalid_length("description", std::nullopt, 500, 501)},
        {"no target", {.prompt_id = std::nullopt}, no_target},
        {"both targets",
         {.flow_id = FlowId("f")},
         DomainError::invalid_input("target", "Test case cannot reference both a prompt and a flow")},
        {"target before texts", {.prompt_id = std::nullopt, .input_context = ""}, no_target},
        {"empty prompt id",
         {.prompt_id = LocalPromptId("")},
         DomainError::invalid_input("prompt_id", "Prompt ID cannot be empty")},
        {"empty flow id",
         {.prompt_id = std::nullopt, .flow_id = FlowId("")},
         DomainError::invalid_input("flow_id", "Flow ID cannot be empty")},
        {"empty input", {.input_context = ""}, DomainError::invalid_length("input_context", 1, 50000, 0)},
        {"50,000 four-byte characters", {.input_context = repeat("\xF0\x9F\x98\x80", 50000)}, std::nullopt},
        {"50,001 characters",
         {.input_context = repeat("x", 50001)},
         DomainError::invalid_length("input_context", 1, 50000, 50001)},
        {"empty expectation", {.expected_behavior = ""}, DomainError::invalid_length("expected_behavior", 1, 10000, 0)},
        {"10,001-character expectation",
         {.expected_behavior = repeat("x", 10001)},
         DomainError::invalid_length("expected_behavior", 1, 10000, 10001)},
        {"empty mock", {.mock_response = ""}, DomainError::invalid_length("mock_response", 1, 100000, 0)},
        {"100,001-character mock",
         {.mock_response = repeat("x", 100001)},
         DomainError::invalid_length("mock_response", 1, 100000, 100001)},
        {"100,000-character mock", {.mock_response = repeat("\xC3\xA9", 100000)}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = make(c.input);
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), *c.error) << c.name << ": " << r.error().display();
        } else {
            // The streamed operands are evaluated only when the expectation fails, so error() is
            // not called on a result that holds a value.
            EXPECT_TRUE(r) << c.name << ": " << r.error().display();
        }
    }

    // The name is trimmed and a blank description becomes absent, but the input context keeps its
    // spaces. Two spaces count as two characters and so satisfy the minimum of 1.
    auto kept = make({.name = "  Spaced  ", .description = std::string(" \t "), .input_context = "  "});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->name(), "Spaced");
    EXPECT_FALSE(kept->description());
    EXPECT_EQ(kept->input_context(), "  ");
}

TEST(TestCaseTest, ChangeHashCoversOnlyIdNameAndUpdateTime) {
    // Keeps creation at the fixed time, so the hash expected below can be computed from a known
    // millisecond value.
    FixedTime clock;
    auto a = make({.name = " Case "});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->created_at(), testing::t0());
    // The hash is rebuilt from its parts: id, name and update time in milliseconds. It takes the
    // trimmed name, Case, not the text as passed in with its spaces.
    EXPECT_EQ(a->change_hash(), HashBytes().text(a->id().as_str()).text("Case").millis(kT0Millis).hex());

    // Shares id, name and update time with the first case and differs in description, target,
    // texts and creation time. The stored hash is kept as given; computing it afresh from the
    // three shared values yields the first case's hash again.
    auto b = TestCase::reconstruct(a->id(), "Case", std::string("other"), std::nullopt, FlowId("f"), "different", "x",
                                   "y", testing::t0() - 24h, a->updated_at(), "stale");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->change_hash(), "stale");
    EXPECT_EQ(b->created_at(), testing::t0() - 24h);
    EXPECT_EQ(TestCase::generate_change_hash(b->id(), b->name(), b->updated_at()), a->change_hash());

    // Rebuilding trusts the stored hash but still enforces the target rule, so a case with neither
    // prompt nor flow is refused.
    auto refused = TestCase::reconstruct(a->id(), "Case", std::nullopt, std::nullopt, std::nullopt, "i", "e", "m",
                                         testing::t0(), testing::t0(), "h");
    ASSERT_FALSE(refused);
    // std::get throws if the error is of another kind, which gtest also reports as a failure.
    EXPECT_EQ(std::get<DomainError::InvalidInput>(refused.error().value()).field, "target");
}

TEST(TestCaseTest, StatusTextsAndRuns) {
    for (auto status : {TestStatus::Passed, TestStatus::Failed, TestStatus::Error}) {
        auto back = test_status_from_str(to_string(status));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, status);
    }
    // Matching is exact: no trimming, no case folding and no shortened forms. Error is a valid
    // status while error is not, and the message repeats the refused text unchanged.
    for (const char* bad : {"error", "Pass", " Passed", "PASSED", ""}) {
        auto r = test_status_from_str(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), DomainError::invalid_input("status", std::string("Invalid test status: ") + bad));
    }

    FixedTime clock;
    // Creating a run returns the run itself, not a result to be tested first. The id length of 36
    // is that of a UUID: 32 digits and 4 hyphens.
    const auto run = TestRun::create(TestCaseId("tc"), TestStatus::Failed, "", 0);
    EXPECT_EQ(run.id.as_str().size(), 36u);
    EXPECT_EQ(run.test_case_id, TestCaseId("tc"));
    EXPECT_EQ(run.executed_at, testing::t0());
    EXPECT_EQ(run.status, TestStatus::Failed);
}

TEST(TestCaseTest, JsonForms) {
    // Rebuilding instead of creating gives a fixed id and hash, so the whole JSON text can be
    // compared, key order and explicit nulls included.
    auto t = TestCase::reconstruct(TestCaseId("t1"), "Case", std::nullopt, LocalPromptId("p1"), std::nullopt, "in",
                                   "exp", "mock", testing::t0(), testing::t0(), "h");
    ASSERT_TRUE(t);
    const auto text = testing::dump(*t);
    EXPECT_EQ(text,
              R"({"id":"t1","name":"Case","description":null,"prompt_id":"p1","flow_id":null,"input_context":"in",)"
              R"("expected_behavior":"exp","mock_response":"mock","created_at":"2024-05-06T07:08:09.123456789Z",)"
              R"("updated_at":"2024-05-06T07:08:09.123456789Z","change_hash":"h"})");
    auto back = testing::read<TestCase>(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, *t);

    // Reading does not apply the length rules of create: an empty name and empty texts are
    // accepted. The optional description and flow_id may be missing, and the unknown key extra is
    // ignored.
    auto loose = testing::read<TestCase>(
        R"({"id":"t","name":"","prompt_id":"p","input_context":"","expected_behavior":"","mock_response":"",)"
        R"("created_at":"2024-05-06T07:08:09Z","updated_at":"2024-05-06T07:08:09Z","change_hash":"h","extra":true})");
    ASSERT_TRUE(loose) << loose.error().text();
    EXPECT_EQ(loose->prompt_id(), LocalPromptId("p"));
    EXPECT_FALSE(loose->flow_id());

    // A repeated key is an error even for an optional field, and a date without a time is no valid
    // timestamp. The array form needs its 11 elements; this one stops before change_hash.
    testing::expect_refusals<TestCase>({
        {R"({"id":"t","name":"n","input_context":"","expected_behavior":"","created_at":"2024-05-06T07:08:09Z","updated_at":"2024-05-06T07:08:09Z","change_hash":"h"})",
         "missing field `mock_response`"},
        {R"({"id":"t","name":"n","flow_id":"f","flow_id":"g","input_context":"","expected_behavior":"","mock_response":"","created_at":"2024-05-06T07:08:09Z","updated_at":"2024-05-06T07:08:09Z","change_hash":"h"})",
         "duplicate field `flow_id`"},
        {R"({"id":"t","name":"n","input_context":"","expected_behavior":"","mock_response":"","created_at":"2024-05-06","updated_at":"2024-05-06T07:08:09Z","change_hash":"h"})",
         ""},
        {R"(["t","n",null,"p",null,"i","e","m","2024-05-06T07:08:09Z","2024-05-06T07:08:09Z"])",
         "invalid length 10, expected struct TestCase with 11 elements"},
    });
}

}  // namespace
}  // namespace lanternix::domain
