#pragma once
// Test cases and their recorded runs in the tables `test_cases` and `test_runs` of "prompts.db".
// Holds its database file with the connections kept on it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/time.hpp"
#include "domain/entities/test_case.hpp"
#include "domain/repositories/sync_repository.hpp"
#include "domain/repositories/test_case_repository.hpp"
#include "error.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::repositories {

class SqliteTestCaseRepository final : public domain::TestCaseRepository,
                                       public domain::SyncRepository<domain::TestCase, domain::TestCaseId> {
public:
    static InfraResult<std::shared_ptr<SqliteTestCaseRepository>> create();
    static InfraResult<std::shared_ptr<SqliteTestCaseRepository>> with_user_dir(std::filesystem::path dir);
    // Both tables and their four indexes, created when missing.
    static InfraResult<void> initialize_database(const std::filesystem::path& db_path);

    explicit SqliteTestCaseRepository(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}
    const std::filesystem::path& db_path() const { return db_path_; }

    // Most recently changed first.
    DomainResult<std::vector<domain::TestCase>> list_test_cases() override;
    DomainResult<std::optional<domain::TestCase>> get_test_case(const domain::TestCaseId& id) override;
    // Inserts, or replaces every column but `created_at`; the runs stay.
    DomainResult<void> save_test_case(const domain::TestCase& test_case) override;
    // Its runs go with it.
    DomainResult<void> delete_test_case(const domain::TestCaseId& id) override;
    DomainResult<std::vector<domain::TestCase>> find_by_prompt(const domain::LocalPromptId& prompt_id) override;
    DomainResult<std::vector<domain::TestCase>> find_by_flow(const domain::FlowId& flow_id) override;
    // Newest first.
    DomainResult<std::vector<domain::TestRun>> get_test_runs(const domain::TestCaseId& test_case_id) override;
    DomainResult<std::optional<domain::TestRun>> get_test_run(const domain::TestRunId& id) override;
    DomainResult<std::optional<domain::TestRun>> get_latest_run(const domain::TestCaseId& test_case_id) override;
    // Inserts, or replaces status, output and duration of the stored run.
    DomainResult<void> save_test_run(const domain::TestRun& run) override;
    // Deletes every run executed before the cutoff (a run at the cutoff stays); the count deleted.
    DomainResult<std::size_t> delete_old_runs(common::Timestamp cutoff) override;

    // Sync: all or nothing in one transaction; the count of test cases written.
    DomainResult<std::size_t> bulk_upsert(const std::vector<domain::TestCase>& test_cases) override;
    // Sync: test cases whose `updated_at` text sorts strictly after the time's, oldest first.
    DomainResult<std::vector<domain::TestCase>> get_modified_since(common::Timestamp since) override;

    // Row mappers over the eleven `test_cases` columns and the six `test_runs` columns, in table order.
    static storage::SqlResult<domain::TestCase> row_to_test_case(const storage::Row& row);
    static storage::SqlResult<domain::TestRun> row_to_test_run(const storage::Row& row);

private:
    storage::DatabaseFile db_path_;
};

}  // namespace lanternix::infrastructure::repositories
