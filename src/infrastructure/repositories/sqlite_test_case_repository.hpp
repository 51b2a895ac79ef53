#pragma once
// Test cases and their recorded runs in the tables `test_cases` and `test_runs` of "prompts.db".
// Holds only the database path; every operation opens its own connection.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/time.hpp"
#include "domain/entities/test_case.hpp"
#include "error.hpp"
#include "infrastructure/storage/sqlite.hpp"

namespace lanternix::infrastructure::repositories {

class SqliteTestCaseRepository {
public:
    static InfraResult<std::shared_ptr<SqliteTestCaseRepository>> create();
    static InfraResult<std::shared_ptr<SqliteTestCaseRepository>> with_user_dir(std::filesystem::path dir);
    // Both tables and their four indexes, created when missing.
    static InfraResult<void> initialize_database(const std::filesystem::path& db_path);

    explicit SqliteTestCaseRepository(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}
    const std::filesystem::path& db_path() const { return db_path_; }

    // Most recently changed first.
    DomainResult<std::vector<domain::TestCase>> list_test_cases();
    DomainResult<std::optional<domain::TestCase>> get_test_case(const domain::TestCaseId& id);
    // Inserts, or replaces every column but `created_at`; the runs stay.
    DomainResult<void> save_test_case(const domain::TestCase& test_case);
    // Its runs go with it.
    DomainResult<void> delete_test_case(const domain::TestCaseId& id);
    DomainResult<std::vector<domain::TestCase>> find_by_prompt(const domain::LocalPromptId& prompt_id);
    DomainResult<std::vector<domain::TestCase>> find_by_flow(const domain::FlowId& flow_id);
    // Newest first.
    DomainResult<std::vector<domain::TestRun>> get_test_runs(const domain::TestCaseId& test_case_id);
    DomainResult<std::optional<domain::TestRun>> get_test_run(const domain::TestRunId& id);
    DomainResult<std::optional<domain::TestRun>> get_latest_run(const domain::TestCaseId& test_case_id);
    // Inserts, or replaces status, output and duration of the stored run.
    DomainResult<void> save_test_run(const domain::TestRun& run);
    // Deletes every run executed before the cutoff (a run at the cutoff stays); the count deleted.
    DomainResult<std::uint64_t> delete_old_runs(common::Timestamp cutoff);

    // Sync: all or nothing in one transaction; the count of test cases written.
    DomainResult<std::uint32_t> bulk_upsert(std::span<const domain::TestCase> test_cases);
    // Sync: test cases whose `updated_at` text sorts strictly after the time's, oldest first.
    DomainResult<std::vector<domain::TestCase>> get_modified_since(common::Timestamp since);

    // Row mappers over the eleven `test_cases` columns and the six `test_runs` columns, in table order.
    static storage::SqlResult<domain::TestCase> row_to_test_case(const storage::Row& row);
    static storage::SqlResult<domain::TestRun> row_to_test_run(const storage::Row& row);

private:
    std::filesystem::path db_path_;
};

}  // namespace lanternix::infrastructure::repositories
