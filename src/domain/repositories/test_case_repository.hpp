#pragma once
// The store of test cases and their recorded runs.

#include <optional>
#include <vector>

#include "common/time.hpp"
#include "domain/entities/flow.hpp"
#include "domain/entities/prompt.hpp"
#include "domain/entities/test_case.hpp"
#include "error.hpp"

namespace lanternix::domain {

class TestCaseRepository {
public:
    virtual ~TestCaseRepository() = default;

    // Most recently updated first.
    virtual DomainResult<std::vector<TestCase>> list_test_cases() = 0;
    virtual DomainResult<std::optional<TestCase>> get_test_case(const TestCaseId& id) = 0;
    // Inserts, or replaces the stored test case with the same id.
    virtual DomainResult<void> save_test_case(const TestCase& test_case) = 0;
    // Its runs are deleted with it.
    virtual DomainResult<void> delete_test_case(const TestCaseId& id) = 0;

    DomainResult<bool> exists(const TestCaseId& id) {
        auto found = get_test_case(id);
        if (!found) return std::unexpected(std::move(found.error()));
        return found->has_value();
    }

    // Most recently updated first.
    virtual DomainResult<std::vector<TestCase>> find_by_prompt(const LocalPromptId& prompt_id) = 0;
    // Most recently updated first.
    virtual DomainResult<std::vector<TestCase>> find_by_flow(const FlowId& flow_id) = 0;

    DomainResult<std::size_t> count() {
        auto all = list_test_cases();
        if (!all) return std::unexpected(std::move(all.error()));
        return all->size();
    }

    // Most recently executed first.
    virtual DomainResult<std::vector<TestRun>> get_test_runs(const TestCaseId& test_case_id) = 0;
    virtual DomainResult<std::optional<TestRun>> get_test_run(const TestRunId& id) = 0;
    // The most recently executed run.
    virtual DomainResult<std::optional<TestRun>> get_latest_run(const TestCaseId& test_case_id) = 0;
    // Inserts; for an existing id status, output and duration are replaced.
    virtual DomainResult<void> save_test_run(const TestRun& run) = 0;
    // Removes the runs of every test case executed before the time; gives how many were removed.
    virtual DomainResult<std::size_t> delete_old_runs(common::Timestamp before) = 0;

    DomainResult<std::size_t> run_count(const TestCaseId& test_case_id) {
        auto runs = get_test_runs(test_case_id);
        if (!runs) return std::unexpected(std::move(runs.error()));
        return runs->size();
    }
};

}  // namespace lanternix::domain
