/*
 * Stores test cases and records the outcome of running them, through one repository and an
 * optional model client. Creating a case builds the entity first and saves it only if that
 * succeeds. A run looks its test case up first, so an unknown id ends before anything is recorded,
 * then builds the run and saves it. The batches for a prompt or a flow find their cases and send
 * them one by one through the mock path. Repository errors go back to the caller as the error of
 * the result, while a failing model is itself recorded as a run.
 */
#include "application/services/test_runner_service.hpp"

#include <chrono>

#include "common/logging.hpp"
#include "common/utf8.hpp"

namespace lanternix::application {
namespace {

using domain::TestCase;
using domain::TestCaseId;
using domain::TestRun;
using domain::TestStatus;

// The static local is set up once, on the first call, even when several threads arrive together;
// later calls hand out the same logger.
std::shared_ptr<spdlog::logger> test_runner_service_log() {
    static const auto logger = common::logging::get("lanternix_lib::application::services::test_runner_service");
    return logger;
}

}  // namespace

TestRunnerService::TestRunnerService(std::shared_ptr<domain::TestCaseRepository> test_cases,
                                     std::shared_ptr<domain::AIClient> model)
    : test_cases_(std::move(test_cases)), model_(std::move(model)) {}

// Shared end of the two create methods, each of which fills one target id and leaves the other
// empty.
AppResult<TestCase> TestRunnerService::store_new(NewTestCase fields, std::optional<domain::LocalPromptId> prompt_id,
                                                 std::optional<domain::FlowId> flow_id) {
    auto test_case = TestCase::create(fields.name, fields.description, std::move(prompt_id), std::move(flow_id),
                                      std::move(fields.input_context), std::move(fields.expected_behavior),
                                      std::move(fields.mock_response));
    // A refused field returns here, before the repository is touched, so nothing is stored for it.
    if (!test_case) return std::unexpected(std::move(test_case).error());
    if (auto saved = test_cases_->save_test_case(*test_case); !saved) return std::unexpected(std::move(saved).error());
    test_runner_service_log()->info("Created test case: {}", test_case->id().as_str());
    // The dereferenced result is not moved on its own, so without the explicit move the whole test
    // case would be copied. The log line above reads the id first for that reason.
    return std::move(*test_case);
}

AppResult<TestCase> TestRunnerService::create_test_case_for_prompt(std::string prompt_id, NewTestCase fields) {
    test_runner_service_log()->info("Creating test case for prompt: {}", prompt_id);
    // The id is moved away here, so the log line that prints it has to come before.
    return store_new(std::move(fields), domain::LocalPromptId(std::move(prompt_id)), std::nullopt);
}

AppResult<TestCase> TestRunnerService::create_test_case_for_flow(std::string flow_id, NewTestCase fields) {
    test_runner_service_log()->info("Creating test case for flow: {}", flow_id);
    return store_new(std::move(fields), std::nullopt, domain::FlowId(std::move(flow_id)));
}

AppResult<void> TestRunnerService::delete_test_case(const std::string& id) {
    test_runner_service_log()->info("Deleting test case: {}", id);
    if (auto deleted = test_cases_->delete_test_case(TestCaseId(id)); !deleted) {
        return std::unexpected(std::move(deleted).error());
    }
    return {};
}

AppResult<std::vector<TestCase>> TestRunnerService::list_test_cases() {
    test_runner_service_log()->debug("Listing all test cases");
    auto all = test_cases_->list_test_cases();
    if (!all) return std::unexpected(std::move(all).error());
    return std::move(*all);
}

// The result has two layers: an error means the lookup itself failed, while an empty optional is a
// success that found no such test case. `load` is the variant that turns the empty optional into a
// not-found error.
AppResult<std::optional<TestCase>> TestRunnerService::get_test_case(const std::string& id) {
    test_runner_service_log()->debug("Getting test case: {}", id);
    auto found = test_cases_->get_test_case(TestCaseId(id));
    if (!found) return std::unexpected(std::move(found).error());
    return std::move(*found);
}

AppResult<std::vector<TestCase>> TestRunnerService::find_by_prompt(const std::string& prompt_id) {
    test_runner_service_log()->debug("Finding test cases for prompt: {}", prompt_id);
    auto found = test_cases_->find_by_prompt(domain::LocalPromptId(prompt_id));
    if (!found) return std::unexpected(std::move(found).error());
    return std::move(*found);
}

AppResult<std::vector<TestCase>> TestRunnerService::find_by_flow(const std::string& flow_id) {
    test_runner_service_log()->debug("Finding test cases for flow: {}", flow_id);
    auto found = test_cases_->find_by_flow(domain::FlowId(flow_id));
    if (!found) return std::unexpected(std::move(found).error());
    return std::move(*found);
}

AppResult<std::vector<TestRun>> TestRunnerService::get_test_runs(const std::string& test_case_id) {
    test_runner_service_log()->debug("Getting test runs for: {}", test_case_id);
    auto runs = test_cases_->get_test_runs(TestCaseId(test_case_id));
    if (!runs) return std::unexpected(std::move(runs).error());
    return std::move(*runs);
}

AppResult<std::uint64_t> TestRunnerService::run_count(const std::string& test_case_id) {
    auto n = test_cases_->run_count(TestCaseId(test_case_id));
    if (!n) return std::unexpected(std::move(n).error());
    return static_cast<std::uint64_t>(*n);
}

AppResult<std::optional<TestRun>> TestRunnerService::get_latest_run(const std::string& test_case_id) {
    test_runner_service_log()->debug("Getting latest run for: {}", test_case_id);
    auto run = test_cases_->get_latest_run(TestCaseId(test_case_id));
    if (!run) return std::unexpected(std::move(run).error());
    return std::move(*run);
}

// Used by the run methods, which cannot go on without an existing test case.
AppResult<TestCase> TestRunnerService::load(const std::string& test_case_id) {
    auto found = test_cases_->get_test_case(TestCaseId(test_case_id));
    if (!found) return std::unexpected(std::move(found).error());
    if (!*found) return std::unexpected(ApplicationError::not_found("Test case not found: " + test_case_id));
    // The first dereference opens the result and the second the optional; both were checked just
    // above.
    return std::move(**found);
}

// The outcome is taken from `should_pass` alone; the response is not compared with the expected
// behavior. The checks run in the order existence, then length, and either failure leaves no run
// behind.
AppResult<TestRun> TestRunnerService::run_test_with_mock(const std::string& test_case_id, std::string mock_response,
                                                         bool should_pass) {
    test_runner_service_log()->info("Running test case with mock: {}", test_case_id);
    // Loaded only to prove that the test case exists; the entity is dropped again and the run is
    // built from the id.
    if (auto test_case = load(test_case_id); !test_case) return std::unexpected(std::move(test_case).error());
    // The answer carries the output back: a mock answer is held to what a test case's own may be
    // (an empty one included), so that a run neither stores nor sends back megabytes.
    if (const auto chars = common::utf8::char_count(mock_response); chars > TestCase::kMaxMockResponseChars) {
        // The limit is inclusive: a response of exactly `kMaxMockResponseChars` passes and one
        // character more is refused. The error carries both the limit and the measured count.
        return std::unexpected(
            DomainError::invalid_length("mock_response", std::nullopt, TestCase::kMaxMockResponseChars, chars));
    }
    // The response is moved into the run, so its length has to be measured before this point.
    TestRun run = TestRun::create(TestCaseId(test_case_id), should_pass ? TestStatus::Passed : TestStatus::Failed,
                                  std::move(mock_response), 0);
    if (auto saved = test_cases_->save_test_run(run); !saved) return std::unexpected(std::move(saved).error());
    test_runner_service_log()->info("Mock test run complete: {} - {}", run.id.as_str(), domain::to_string(run.status));
    return run;
}

// Takes the vector by value because it moves each test case into the results. A failure returns
// the error without the results gathered so far: if the second of three cases fails, the first run
// is stored, the third is never tried, and the caller gets only the error.
AppResult<std::vector<TestCaseRun>> TestRunnerService::run_all(std::vector<TestCase> test_cases) {
    std::vector<TestCaseRun> results;
    results.reserve(test_cases.size());
    for (auto& test_case : test_cases) {
        // Has to come before the move below, since it reads the test case. It also looks the case
        // up again by id, so one deleted since the batch was gathered ends the batch with
        // not-found.
        auto run = run_test_with_mock(test_case.id().as_str(), test_case.mock_response(), true);
        if (!run) return std::unexpected(std::move(run).error());
        results.emplace_back(std::move(test_case), std::move(*run));
    }
    return results;
}

// A prompt without test cases gives an empty list, not an error.
AppResult<std::vector<TestCaseRun>> TestRunnerService::run_all_for_prompt(const std::string& prompt_id) {
    test_runner_service_log()->info("Running all test cases for prompt: {}", prompt_id);
    auto test_cases = find_by_prompt(prompt_id);
    if (!test_cases) return std::unexpected(std::move(test_cases).error());
    auto results = run_all(std::move(*test_cases));
    if (!results) return results;
    test_runner_service_log()->info("Completed {} test runs for prompt: {}", results->size(), prompt_id);
    return results;
}

AppResult<std::vector<TestCaseRun>> TestRunnerService::run_all_for_flow(const std::string& flow_id) {
    test_runner_service_log()->info("Running all test cases for flow: {}", flow_id);
    auto test_cases = find_by_flow(flow_id);
    if (!test_cases) return std::unexpected(std::move(test_cases).error());
    auto results = run_all(std::move(*test_cases));
    // The check must precede the log line, which reads the size of a vector that a failed result
    // does not hold.
    if (!results) return results;
    test_runner_service_log()->info("Completed {} test runs for flow: {}", results->size(), flow_id);
    return results;
}

// A missing client is reported before the id is looked at. A model failure still returns a
// successful result, holding a run with the status error, so callers have to look at the status as
// well.
AppResult<TestRun> TestRunnerService::run_test_with_model(const std::string& test_case_id) {
    test_runner_service_log()->info("Running test case with the model: {}", test_case_id);
    if (!model_) {
        return std::unexpected(
            ApplicationError(ApplicationError::ServiceNotInitialized{"No model client for test runs"}));
    }
    auto test_case = load(test_case_id);
    if (!test_case) return std::unexpected(std::move(test_case).error());

    // Started after the lookup, so the duration leaves out the time spent in the repository. The
    // steady clock never runs backwards, which keeps the difference from going negative before the
    // casts to unsigned below.
    const auto started = std::chrono::steady_clock::now();
    // Only the input context is sent. The expected behavior plays no part, so any answer counts as
    // passed.
    auto reply = model_->send_message(test_case->input_context(), std::nullopt, std::nullopt);
    // The cast drops fractions: 1.9 ms is recorded as 1, and a reply within the first millisecond
    // as 0.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

    TestRun run = reply ? TestRun::create(test_case->id(), TestStatus::Passed, std::move(reply->text),
                                          static_cast<std::uint64_t>(elapsed.count()))
                        : TestRun::create(test_case->id(), TestStatus::Error, reply.error().display(),
                                          static_cast<std::uint64_t>(elapsed.count()));
    // Moving the text out does not change whether `reply` holds a value, so it can still be tested
    // here; on failure the output is the error text.
    if (!reply) test_runner_service_log()->warn("Model test run of {} failed: {}", test_case_id, run.actual_output);
    // Failed model runs are saved too. If saving fails, the caller gets the store's error and not
    // the model's answer.
    if (auto saved = test_cases_->save_test_run(run); !saved) return std::unexpected(std::move(saved).error());
    test_runner_service_log()->info("Model test run complete: {} - {}", run.id.as_str(), domain::to_string(run.status));
    return run;
}

}  // namespace lanternix::application
