/*
 * Declares the value type for a test case, the record of one run of it, and the text forms of a
 * run's outcome. The fields of a test case are private and read through const getters; its
 * factories return a DomainResult, so input that fails a check comes back as an error instead of a
 * half-filled object. A run is a plain struct that points back to its test case by id alone, so it
 * can be held and compared without the test case itself.
 */
#pragma once
// Test cases of a prompt or a flow, and the recorded runs of a test case.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "common/time.hpp"
#include "domain/entities/flow.hpp"
#include "domain/entities/prompt.hpp"
#include "domain/entities/text_id.hpp"
#include "error.hpp"

namespace lanternix::domain {

// Both constants are read by TextId::from_string to build its error for an empty text. The tag
// also makes TestCaseId a type of its own, so a TestRunId or FlowId passed in its place does not
// compile.
struct TestCaseIdTag {
    static constexpr std::string_view field = "test_case_id";
    static constexpr std::string_view empty_reason = "Test case ID cannot be empty";
};
using TestCaseId = TextId<TestCaseIdTag>;

struct TestRunIdTag {
    static constexpr std::string_view field = "test_run_id";
    static constexpr std::string_view empty_reason = "Test run ID cannot be empty";
};
using TestRunId = TextId<TestRunIdTag>;

class TestCase {
public:
    static constexpr std::size_t kMaxInputContextChars = 50'000;
    static constexpr std::size_t kMaxExpectedBehaviorChars = 10'000;
    static constexpr std::size_t kMaxMockResponseChars = 100'000;

    // Runs no checks: the id and texts are empty, and prompt and flow are both absent. It gives
    // read_json an object to fill.
    TestCase() = default;

    static DomainResult<TestCase> create(std::string_view name, const std::optional<std::string>& description,
                                         std::optional<LocalPromptId> prompt_id, std::optional<FlowId> flow_id,
                                         std::string input_context, std::string expected_behavior,
                                         std::string mock_response);
    // Rebuilds a stored test case with the checks of `create`, keeping id, times and hash.
    static DomainResult<TestCase> reconstruct(TestCaseId id, std::string_view name,
                                              const std::optional<std::string>& description,
                                              std::optional<LocalPromptId> prompt_id, std::optional<FlowId> flow_id,
                                              std::string input_context, std::string expected_behavior,
                                              std::string mock_response, common::Timestamp created_at,
                                              common::Timestamp updated_at, std::string change_hash);

    // The validators hand back the text to keep, not a yes or no, so callers must store the
    // returned value rather than their argument.
    static DomainResult<std::string> validate_name(std::string_view name);
    static DomainResult<std::optional<std::string>> validate_description(const std::optional<std::string>& description);
    static DomainResult<std::string> validate_input_context(std::string text);
    static DomainResult<std::string> validate_expected_behavior(std::string text);
    static DomainResult<std::string> validate_mock_response(std::string text);

    // Description, input context, expected behavior and mock response are not among the
    // parameters, so an edit to one of them can reach the hash only through a new updated_at.
    static std::string generate_change_hash(const TestCaseId& id, std::string_view name, common::Timestamp updated_at);

    // The getters that return references point into this object, so a reference must not outlive
    // it.
    const TestCaseId& id() const { return id_; }
    const std::string& name() const { return name_; }
    const std::optional<std::string>& description() const { return description_; }
    const std::optional<LocalPromptId>& prompt_id() const { return prompt_id_; }
    const std::optional<FlowId>& flow_id() const { return flow_id_; }
    const std::string& input_context() const { return input_context_; }
    const std::string& expected_behavior() const { return expected_behavior_; }
    const std::string& mock_response() const { return mock_response_; }
    common::Timestamp created_at() const { return created_at_; }
    common::Timestamp updated_at() const { return updated_at_; }
    const std::string& change_hash() const { return change_hash_; }

    // Compares every field, the id, times and hash included, so two cases with the same texts but
    // different ids are unequal.
    bool operator==(const TestCase&) const = default;

    // A friend because it writes the private fields of `out`. An empty optional means success, as
    // with TextId's read_json.
    friend std::optional<common::json::Error> read_json(const common::json::Value& v, TestCase& out);

private:
    // Takes the same arguments as `create`. The stored id, times and hash given to `reconstruct`
    // have no parameter here, so they must be set on the result.
    static DomainResult<TestCase> checked(std::string_view name, const std::optional<std::string>& description,
                                          std::optional<LocalPromptId> prompt_id, std::optional<FlowId> flow_id,
                                          std::string input_context, std::string expected_behavior,
                                          std::string mock_response);

    TestCaseId id_;
    std::string name_;
    std::optional<std::string> description_;
    std::optional<LocalPromptId> prompt_id_;
    std::optional<FlowId> flow_id_;
    std::string input_context_;
    std::string expected_behavior_;
    std::string mock_response_;
    common::Timestamp created_at_{};
    common::Timestamp updated_at_{};
    std::string change_hash_;
};

enum class TestStatus { Passed, Failed, Error };

// "Passed", "Failed", "Error".
std::string_view to_string(TestStatus status);
// The exact text form (case-sensitive); anything else is InvalidInput("status").
DomainResult<TestStatus> test_status_from_str(std::string_view text);

struct TestRun {
    TestRunId id;
    TestCaseId test_case_id;
    // A run built by hand counts as passed until this is set.
    TestStatus status = TestStatus::Passed;
    std::string actual_output;
    common::Timestamp executed_at{};
    std::uint64_t duration_ms = 0;

    // A new run with a fresh id, executed now.
    static TestRun create(TestCaseId test_case_id, TestStatus status, std::string actual_output,
                          std::uint64_t duration_ms);

    bool operator==(const TestRun&) const = default;
};

// Not a friend, so it can read the test case only through its getters. ordered_json keeps keys in
// the order they are inserted.
void to_json(nlohmann::ordered_json& j, const TestCase& test_case);

}  // namespace lanternix::domain
