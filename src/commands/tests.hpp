#pragma once
// The test-case commands of the library: test cases of a prompt or a flow, mock runs (a given
// response recorded as the output, with the outcome the caller states), batches of runs and the
// recorded runs.
//
// Changes need a signed-in user (Unauthorized "User not authenticated" otherwise); reads answer
// null, an empty list or 0 while nobody is signed in, so that nothing of the last user's library is
// shown or changed after a sign-out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "application/dto/response.hpp"
#include "application/services/test_runner_service.hpp"
#include "commands/context.hpp"
#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

// What the test-case commands use of the core. Shared between threads.
class TestCaseContext : public SignInState {
public:
    // A new test runner on the test-case store current at this moment.
    virtual application::TestRunnerService create_test_runner_service() const = 0;
};

CommandResult<application::dto::TestCaseResponse> create_test_case_for_prompt(
    TestCaseContext& context, std::string name, std::optional<std::string> description, std::string prompt_id,
    std::string input_context, std::string expected_behavior, std::string mock_response);
CommandResult<application::dto::TestCaseResponse> create_test_case_for_flow(
    TestCaseContext& context, std::string name, std::optional<std::string> description, std::string flow_id,
    std::string input_context, std::string expected_behavior, std::string mock_response);
CommandResult<void> delete_test_case(TestCaseContext& context, std::string id);
CommandResult<std::vector<application::dto::TestCaseResponse>> list_test_cases(TestCaseContext& context);
CommandResult<std::optional<application::dto::TestCaseResponse>> get_test_case(TestCaseContext& context,
                                                                               std::string id);
CommandResult<std::vector<application::dto::TestCaseResponse>> find_test_cases_by_prompt(TestCaseContext& context,
                                                                                         std::string prompt_id);
CommandResult<std::vector<application::dto::TestCaseResponse>> find_test_cases_by_flow(TestCaseContext& context,
                                                                                       std::string flow_id);
CommandResult<std::vector<application::dto::TestRunResponse>> get_test_runs(TestCaseContext& context,
                                                                            std::string test_case_id);
CommandResult<std::uint64_t> test_run_count(TestCaseContext& context, std::string test_case_id);
CommandResult<std::optional<application::dto::TestRunResponse>> get_latest_test_run(TestCaseContext& context,
                                                                                    std::string test_case_id);
CommandResult<application::dto::TestRunResponse> run_test_with_mock(TestCaseContext& context, std::string test_case_id,
                                                                    std::string mock_response, bool should_pass);
CommandResult<std::vector<application::dto::BatchTestResultResponse>> run_all_tests_for_prompt(TestCaseContext& context,
                                                                                               std::string prompt_id);
CommandResult<std::vector<application::dto::BatchTestResultResponse>> run_all_tests_for_flow(TestCaseContext& context,
                                                                                             std::string flow_id);

void register_test_case_commands(lib::CommandRegistry& registry);

}  // namespace lanternix::commands
