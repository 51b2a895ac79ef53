/*
 * Creates, restores, writes and reads test cases, and records the outcome of running them.
 * create() and reconstruct() both pass their input through checked(), which applies the field
 * rules and requires exactly one target, a prompt or a flow. They differ in what they add
 * afterwards: create() makes a new id, times and hash, while reconstruct() takes over the given
 * ones. JSON goes through to_json() and read_json(), and test statuses are converted to and from
 * text by one shared table.
 */
#include "domain/entities/test_case.hpp"

#include <array>

#include "common/siphash.hpp"
#include "domain/entities/json_support.hpp"
#include "domain/entities/text_rules.hpp"

namespace lanternix::domain {

DomainResult<std::string> TestCase::validate_name(std::string_view name) {
    return rules::name(name, "Test case name cannot be empty");
}

DomainResult<std::optional<std::string>> TestCase::validate_description(const std::optional<std::string>& description) {
    return rules::description(description);
}

// Takes the text by value and hands the same text back unchanged when it fits, so a long input can
// be moved through the check without a copy. The other two text validators work the same way with
// their own limits.
DomainResult<std::string> TestCase::validate_input_context(std::string text) {
    if (auto e = rules::char_length(text, "input_context", kMaxInputContextChars))
        return std::unexpected(std::move(*e));
    return text;
}

DomainResult<std::string> TestCase::validate_expected_behavior(std::string text) {
    if (auto e = rules::char_length(text, "expected_behavior", kMaxExpectedBehaviorChars)) {
        return std::unexpected(std::move(*e));
    }
    return text;
}

DomainResult<std::string> TestCase::validate_mock_response(std::string text) {
    if (auto e = rules::char_length(text, "mock_response", kMaxMockResponseChars))
        return std::unexpected(std::move(*e));
    return text;
}

// Stops at the first failure, so a caller sees one error at a time: name, description, target,
// ids, then the three long texts. The result is still incomplete, because id, times and hash keep
// their default values until create() or reconstruct() sets them.
DomainResult<TestCase> TestCase::checked(std::string_view name, const std::optional<std::string>& description,
                                         std::optional<LocalPromptId> prompt_id, std::optional<FlowId> flow_id,
                                         std::string input_context, std::string expected_behavior,
                                         std::string mock_response) {
    auto checked_name = validate_name(name);
    if (!checked_name) return std::unexpected(std::move(checked_name.error()));
    auto checked_description = validate_description(description);
    if (!checked_description) return std::unexpected(std::move(checked_description.error()));
    // Together with the next check this leaves exactly one target: neither and both are refused,
    // each with its own message.
    if (!prompt_id && !flow_id) {
        return std::unexpected(
            DomainError::invalid_input("target", "Test case must reference either a prompt or a flow"));
    }
    if (prompt_id && flow_id) {
        return std::unexpected(
            DomainError::invalid_input("target", "Test case cannot reference both a prompt and a flow"));
    }
    // An empty id could be stored but never read back.
    if (prompt_id) {
        // Runs the id through its own parser only to learn whether it is valid. The parsed copy is
        // dropped and the original id is stored below.
        if (auto id = LocalPromptId::from_string(prompt_id->as_str()); !id)
            return std::unexpected(std::move(id).error());
    }
    if (flow_id) {
        if (auto id = FlowId::from_string(flow_id->as_str()); !id) return std::unexpected(std::move(id).error());
    }
    auto input = validate_input_context(std::move(input_context));
    if (!input) return std::unexpected(std::move(input.error()));
    auto expected = validate_expected_behavior(std::move(expected_behavior));
    if (!expected) return std::unexpected(std::move(expected.error()));
    auto mock = validate_mock_response(std::move(mock_response));
    if (!mock) return std::unexpected(std::move(mock.error()));

    TestCase t;
    t.name_ = std::move(*checked_name);
    t.description_ = std::move(*checked_description);
    t.prompt_id_ = std::move(prompt_id);
    t.flow_id_ = std::move(flow_id);
    t.input_context_ = std::move(*input);
    t.expected_behavior_ = std::move(*expected);
    t.mock_response_ = std::move(*mock);
    return t;
}

DomainResult<TestCase> TestCase::create(std::string_view name, const std::optional<std::string>& description,
                                        std::optional<LocalPromptId> prompt_id, std::optional<FlowId> flow_id,
                                        std::string input_context, std::string expected_behavior,
                                        std::string mock_response) {
    auto t = checked(name, description, std::move(prompt_id), std::move(flow_id), std::move(input_context),
                     std::move(expected_behavior), std::move(mock_response));
    if (!t) return t;
    t->created_at_ = common::now();
    // Copied from created_at_ instead of asking the clock again, so a new test case has two equal
    // times.
    t->updated_at_ = t->created_at_;
    t->id_ = TestCaseId::generate();
    // Must come after the id and updated_at_ are set, because both go into the hash.
    t->change_hash_ = generate_change_hash(t->id_, t->name_, t->updated_at_);
    return t;
}

// Applies the same field rules as create(), so stored data that breaks them comes back as an
// error. The id, times and hash are taken as given, and the hash is not compared with the other
// fields.
DomainResult<TestCase> TestCase::reconstruct(TestCaseId id, std::string_view name,
                                             const std::optional<std::string>& description,
                                             std::optional<LocalPromptId> prompt_id, std::optional<FlowId> flow_id,
                                             std::string input_context, std::string expected_behavior,
                                             std::string mock_response, common::Timestamp created_at,
                                             common::Timestamp updated_at, std::string change_hash) {
    auto t = checked(name, description, std::move(prompt_id), std::move(flow_id), std::move(input_context),
                     std::move(expected_behavior), std::move(mock_response));
    if (!t) return t;
    t->id_ = std::move(id);
    t->created_at_ = created_at;
    t->updated_at_ = updated_at;
    t->change_hash_ = std::move(change_hash);
    return t;
}

// Covers the id, the name and updated_at, not the other texts. An edit to the input context, for
// example, changes the hash only through a new updated_at, so the time has to be set before the
// hash is made.
std::string TestCase::generate_change_hash(const TestCaseId& id, std::string_view name, common::Timestamp updated_at) {
    return common::ChangeHasher().text(id.as_str()).text(name).time(updated_at).hex();
}

void to_json(nlohmann::ordered_json& j, const TestCase& t) {
    using json_support::nullable;
    using json_support::nullable_id;
    // Starting from a fresh object drops whatever `j` held before. The ordered type keeps the keys
    // in the order they are assigned here, and each key is written whether or not its value is
    // set.
    j = nlohmann::ordered_json::object();
    j["id"] = t.id().as_str();
    j["name"] = t.name();
    j["description"] = nullable(t.description());
    j["prompt_id"] = nullable_id(t.prompt_id());
    j["flow_id"] = nullable_id(t.flow_id());
    j["input_context"] = t.input_context();
    j["expected_behavior"] = t.expected_behavior();
    j["mock_response"] = t.mock_response();
    j["created_at"] = common::format_json_time(t.created_at());
    j["updated_at"] = common::format_json_time(t.updated_at());
    j["change_hash"] = t.change_hash();
}

// Fills the members directly instead of going through checked(). The description and the two
// target ids may be missing; the other members are required, and the stored change hash is taken
// over, not computed again.
std::optional<common::json::Error> read_json(const common::json::Value& v, TestCase& out) {
    return common::json::ObjectReader(v, "TestCase")
        .required("id", out.id_)
        .required("name", out.name_)
        .optional("description", out.description_)
        .optional("prompt_id", out.prompt_id_)
        .optional("flow_id", out.flow_id_)
        .required("input_context", out.input_context_)
        .required("expected_behavior", out.expected_behavior_)
        .required("mock_response", out.mock_response_)
        .required("created_at", out.created_at_)
        .required("updated_at", out.updated_at_)
        .required("change_hash", out.change_hash_)
        .finish();
}

// ---------------------------------------------------------------------------------- TestRun

namespace {
// Serves both directions, so a text written by to_string() is read back as the same status. A new
// status needs a row here; without one, to_string() would report it as "Error" and its name could
// not be parsed.
constexpr std::array<std::pair<TestStatus, std::string_view>, 3> kTestStatuses = {{
    {TestStatus::Passed, "Passed"},
    {TestStatus::Failed, "Failed"},
    {TestStatus::Error, "Error"},
}};
}  // namespace

std::string_view to_string(TestStatus status) {
    for (const auto& [value, text] : kTestStatuses) {
        if (value == status) return text;
    }
    return "Error";
}

// The match is exact, including case: "Passed" is accepted, "passed" is an error that quotes the
// text.
DomainResult<TestStatus> test_status_from_str(std::string_view text) {
    for (const auto& [value, name] : kTestStatuses) {
        if (name == text) return value;
    }
    return std::unexpected(DomainError::invalid_input("status", "Invalid test status: " + std::string(text)));
}

// Gives the run a new id and checks nothing, which is why it returns a plain TestRun and not a
// result.
TestRun TestRun::create(TestCaseId test_case_id, TestStatus status, std::string actual_output,
                        std::uint64_t duration_ms) {
    TestRun run;
    run.id = TestRunId::generate();
    run.test_case_id = std::move(test_case_id);
    run.status = status;
    run.actual_output = std::move(actual_output);
    // The output and duration are already known at this point, so this is the moment the result is
    // recorded and not the start of the run.
    run.executed_at = common::now();
    run.duration_ms = duration_ms;
    return run;
}

}  // namespace lanternix::domain
