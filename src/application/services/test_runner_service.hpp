#pragma once
// `TestRunnerService`: the test cases of the library's prompts and flows and their recorded runs.
// A mock run records a given response as the actual output, with the outcome the caller states. A
// model run sends the test case's input context to the model client the service was given and
// records the answer (or the model's failure). Built afresh for every command call on the test-case
// store current at that moment; it keeps no state between calls. Confined to the calling thread (it
// only holds shared handles, which are safe to use from any thread).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/entities/test_case.hpp"
#include "domain/repositories/test_case_repository.hpp"
#include "domain/services/ai_client.hpp"
#include "error.hpp"

namespace lanternix::application {

// One test case with the run just recorded for it.
using TestCaseRun = std::pair<domain::TestCase, domain::TestRun>;

// The fields of a new test case as the interface sends them; the target (prompt or flow) comes apart.
struct NewTestCase {
    std::string name;
    std::optional<std::string> description;
    std::string input_context;
    std::string expected_behavior;
    std::string mock_response;
};

class TestRunnerService {
public:
    // `model` is the client of model runs; without one (as the container builds it) only mock runs
    // are possible.
    explicit TestRunnerService(std::shared_ptr<domain::TestCaseRepository> test_cases,
                               std::shared_ptr<domain::AIClient> model = nullptr);

    [[nodiscard]] AppResult<domain::TestCase> create_test_case_for_prompt(std::string prompt_id, NewTestCase fields);
    [[nodiscard]] AppResult<domain::TestCase> create_test_case_for_flow(std::string flow_id, NewTestCase fields);
    // An unknown id is no error. Its runs go with it.
    [[nodiscard]] AppResult<void> delete_test_case(const std::string& id);

    // Most recently updated first.
    [[nodiscard]] AppResult<std::vector<domain::TestCase>> list_test_cases();
    [[nodiscard]] AppResult<std::optional<domain::TestCase>> get_test_case(const std::string& id);
    // Most recently updated first.
    [[nodiscard]] AppResult<std::vector<domain::TestCase>> find_by_prompt(const std::string& prompt_id);
    [[nodiscard]] AppResult<std::vector<domain::TestCase>> find_by_flow(const std::string& flow_id);

    // Newest first.
    [[nodiscard]] AppResult<std::vector<domain::TestRun>> get_test_runs(const std::string& test_case_id);
    [[nodiscard]] AppResult<std::uint64_t> run_count(const std::string& test_case_id);
    [[nodiscard]] AppResult<std::optional<domain::TestRun>> get_latest_run(const std::string& test_case_id);

    // Records a run of the test case with `mock_response` as its output, passed or failed as
    // `should_pass` says, lasting 0 ms. Not-found: "Test case not found: <id>".
    [[nodiscard]] AppResult<domain::TestRun> run_test_with_mock(const std::string& test_case_id,
                                                                std::string mock_response, bool should_pass);
    // A passed mock run with its own mock response for each test case of the prompt / flow, one
    // after the other; the first failure ends the batch (the runs recorded before it stay).
    [[nodiscard]] AppResult<std::vector<TestCaseRun>> run_all_for_prompt(const std::string& prompt_id);
    [[nodiscard]] AppResult<std::vector<TestCaseRun>> run_all_for_flow(const std::string& flow_id);

    // Sends the test case's input context to the model and records the run with its duration: the
    // answer as the output, passed; or, when the model fails, the failure's text as the output,
    // with the status error. Fails without a model client, for an unknown test case, and when the
    // run cannot be stored.
    [[nodiscard]] AppResult<domain::TestRun> run_test_with_model(const std::string& test_case_id);

private:
    [[nodiscard]] AppResult<domain::TestCase> store_new(NewTestCase fields,
                                                        std::optional<domain::LocalPromptId> prompt_id,
                                                        std::optional<domain::FlowId> flow_id);
    [[nodiscard]] AppResult<domain::TestCase> load(const std::string& test_case_id);
    [[nodiscard]] AppResult<std::vector<TestCaseRun>> run_all(std::vector<domain::TestCase> test_cases);

    std::shared_ptr<domain::TestCaseRepository> test_cases_;
    std::shared_ptr<domain::AIClient> model_;
};

}  // namespace lanternix::application
