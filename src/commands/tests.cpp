/*
 * Offers test cases and their runs as commands, each one a short call on a test runner service
 * made for that call. Signed-out callers meet two rules: commands that create, delete or run are
 * refused with an error, while the readers succeed with an empty answer. The service's result then
 * goes through respond, together with a converter to the response type where one is needed,
 * wrapped in each for lists and in if_present for optional values. The registration at the end
 * ties the command names to these functions and sets the limits of their text arguments.
 */
#include "commands/tests.hpp"

#include "commands/results.hpp"
#include "commands/text_bounds.hpp"

namespace lanternix::commands {
namespace {

using application::dto::BatchTestResultResponse;
using application::dto::TestCaseResponse;
using application::dto::TestRunResponse;

// A batch run yields pairs of a test case and its run, and the answer needs both in one item. It
// is a function of its own so that each can apply it to the elements of the list.
BatchTestResultResponse batch_result(const application::TestCaseRun& result) {
    return BatchTestResultResponse::from_test_case_and_run(result.first, result.second);
}

}  // namespace

CommandResult<TestCaseResponse> create_test_case_for_prompt(TestCaseContext& context, std::string name,
                                                            std::optional<std::string> description,
                                                            std::string prompt_id, std::string input_context,
                                                            std::string expected_behavior, std::string mock_response) {
    // The check yields the error itself when the caller is refused and nothing otherwise. It
    // stands before the arguments are moved and the service is made.
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    // Filled by position: name, description, input context, expected behavior, mock response. The
    // last three are plain strings, so swapping two of them would compile and store the texts in
    // the wrong places.
    application::NewTestCase fields{std::move(name), std::move(description), std::move(input_context),
                                    std::move(expected_behavior), std::move(mock_response)};
    return respond(
        context.create_test_runner_service().create_test_case_for_prompt(std::move(prompt_id), std::move(fields)),
        TestCaseResponse::from_test_case);
}

// The twin of the command for prompts, differing in the owner: the flow id goes to the service
// beside the fields, not among them. A change to the fields has to be made in both.
CommandResult<TestCaseResponse> create_test_case_for_flow(TestCaseContext& context, std::string name,
                                                          std::optional<std::string> description, std::string flow_id,
                                                          std::string input_context, std::string expected_behavior,
                                                          std::string mock_response) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    application::NewTestCase fields{std::move(name), std::move(description), std::move(input_context),
                                    std::move(expected_behavior), std::move(mock_response)};
    return respond(
        context.create_test_runner_service().create_test_case_for_flow(std::move(flow_id), std::move(fields)),
        TestCaseResponse::from_test_case);
}

CommandResult<void> delete_test_case(TestCaseContext& context, std::string id) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    // Needs no converter, as success carries no value.
    return respond(context.create_test_runner_service().delete_test_case(id));
}

CommandResult<std::vector<TestCaseResponse>> list_test_cases(TestCaseContext& context) {
    // Being signed out is not an error for a reader. The caller gets a successful empty list,
    // which looks the same as having no test cases, and the service is not made.
    if (!context.is_user_authenticated()) return std::vector<TestCaseResponse>{};
    return respond(context.create_test_runner_service().list_test_cases(), each(TestCaseResponse::from_test_case));
}

CommandResult<std::optional<TestCaseResponse>> get_test_case(TestCaseContext& context, std::string id) {
    // This is a successful answer without a value, not an error.
    if (!context.is_user_authenticated()) return std::nullopt;
    return respond(context.create_test_runner_service().get_test_case(id),
                   if_present(TestCaseResponse::from_test_case));
}

CommandResult<std::vector<TestCaseResponse>> find_test_cases_by_prompt(TestCaseContext& context,
                                                                       std::string prompt_id) {
    if (!context.is_user_authenticated()) return std::vector<TestCaseResponse>{};
    return respond(context.create_test_runner_service().find_by_prompt(prompt_id),
                   each(TestCaseResponse::from_test_case));
}

CommandResult<std::vector<TestCaseResponse>> find_test_cases_by_flow(TestCaseContext& context, std::string flow_id) {
    if (!context.is_user_authenticated()) return std::vector<TestCaseResponse>{};
    return respond(context.create_test_runner_service().find_by_flow(flow_id), each(TestCaseResponse::from_test_case));
}

CommandResult<std::vector<TestRunResponse>> get_test_runs(TestCaseContext& context, std::string test_case_id) {
    // To the caller this looks like a test case that has not been run yet.
    if (!context.is_user_authenticated()) return std::vector<TestRunResponse>{};
    return respond(context.create_test_runner_service().get_test_runs(test_case_id),
                   each(TestRunResponse::from_test_run));
}

CommandResult<std::uint64_t> test_run_count(TestCaseContext& context, std::string test_case_id) {
    // Signed out, the count is 0 and no error. Below, the service's number is passed on without a
    // converter.
    if (!context.is_user_authenticated()) return std::uint64_t{0};
    return respond(context.create_test_runner_service().run_count(test_case_id));
}

CommandResult<std::optional<TestRunResponse>> get_latest_test_run(TestCaseContext& context, std::string test_case_id) {
    if (!context.is_user_authenticated()) return std::nullopt;
    return respond(context.create_test_runner_service().get_latest_run(test_case_id),
                   if_present(TestRunResponse::from_test_run));
}

// The response text and should_pass come with the call. A run is refused when signed out, unlike
// the readers of runs above, because there is no empty run to answer with.
CommandResult<TestRunResponse> run_test_with_mock(TestCaseContext& context, std::string test_case_id,
                                                  std::string mock_response, bool should_pass) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    return respond(
        context.create_test_runner_service().run_test_with_mock(test_case_id, std::move(mock_response), should_pass),
        TestRunResponse::from_test_run);
}

CommandResult<std::vector<BatchTestResultResponse>> run_all_tests_for_prompt(TestCaseContext& context,
                                                                             std::string prompt_id) {
    // Refused rather than answered with an empty list, which would read as a prompt that has no
    // test cases.
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    return respond(context.create_test_runner_service().run_all_for_prompt(prompt_id), each(batch_result));
}

CommandResult<std::vector<BatchTestResultResponse>> run_all_tests_for_flow(TestCaseContext& context,
                                                                           std::string flow_id) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    return respond(context.create_test_runner_service().run_all_for_flow(flow_id), each(batch_result));
}

void register_test_case_commands(lib::CommandRegistry& registry) {
    // The argument names are listed in the order of the function's parameters after the context.
    // Several of those are plain strings, so a swapped pair of names would not be caught by the
    // compiler. The names given to bounded must be spelled as in this list.
    registry
        .add<&create_test_case_for_flow>("create_test_case_for_flow", "name", "description", "flowId", "inputContext",
                                         "expectedBehavior", "mockResponse")
        .unordered()
        .bounded("name", kName)
        .bounded("description", kDescription)
        .bounded("flowId", kId)
        .bounded("inputContext", kTestInput)
        .bounded("expectedBehavior", kTestExpectation)
        .bounded("mockResponse", kTestResponse);
    // The limits are the same as for flows, with promptId in place of flowId; keep the two in
    // step.
    registry
        .add<&create_test_case_for_prompt>("create_test_case_for_prompt", "name", "description", "promptId",
                                           "inputContext", "expectedBehavior", "mockResponse")
        .unordered()
        .bounded("name", kName)
        .bounded("description", kDescription)
        .bounded("promptId", kId)
        .bounded("inputContext", kTestInput)
        .bounded("expectedBehavior", kTestExpectation)
        .bounded("mockResponse", kTestResponse);
    // Deleting and the single run with a mock are the two commands marked as changing a test case,
    // and both name the argument that holds its id: "id" here, "testCaseId" there. The create
    // commands have no such argument, as their test case does not exist yet.
    registry.add<&delete_test_case>("delete_test_case", "id").changes(lib::ItemKind::TestCase, "id").bounded("id", kId);
    registry.add<&find_test_cases_by_flow>("find_test_cases_by_flow", "flowId").unordered().bounded("flowId", kId);
    registry.add<&find_test_cases_by_prompt>("find_test_cases_by_prompt", "promptId")
        .unordered()
        .bounded("promptId", kId);
    registry.add<&get_latest_test_run>("get_latest_test_run", "testCaseId").unordered().bounded("testCaseId", kId);
    registry.add<&get_test_case>("get_test_case", "id").unordered().bounded("id", kId);
    registry.add<&get_test_runs>("get_test_runs", "testCaseId").unordered().bounded("testCaseId", kId);
    registry.add<&list_test_cases>("list_test_cases");
    // Each runs every test case of its flow or prompt: runs of several items, in no order among them.
    registry.add<&run_all_tests_for_flow>("run_all_tests_for_flow", "flowId")
        .unordered()
        .waits_on_network()
        .bounded("flowId", kId);
    registry.add<&run_all_tests_for_prompt>("run_all_tests_for_prompt", "promptId")
        .unordered()
        .waits_on_network()
        .bounded("promptId", kId);
    // The response has its own limit here, kRunResponse, while the mockResponse stored with a test
    // case is held to kTestResponse. The argument name is the same, so a change to one limit does
    // not reach the other.
    registry.add<&run_test_with_mock>("run_test_with_mock", "testCaseId", "mockResponse", "shouldPass")
        .changes(lib::ItemKind::TestCase, "testCaseId")
        .bounded("testCaseId", kId)
        .bounded("mockResponse", kRunResponse);
    registry.add<&test_run_count>("test_run_count", "testCaseId").unordered().bounded("testCaseId", kId);
}

}  // namespace lanternix::commands
