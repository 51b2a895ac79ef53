/*
 * Keeps test cases and their recorded runs in SQLite; the reads and writes are fixed SQL
 * statements run on a connection that `run_operation` supplies for `db_path_`. Values go out
 * through bound arguments and come back through `row_to_test_case` and `row_to_test_run`, which
 * read columns by number, so the column macros, the placeholders and the mappers have to change
 * together. The list queries leave out rows that cannot be read back, while the single lookups use
 * `query_optional` without that filter. The tables must exist before an operation runs, which is
 * what `initialize_database` is for.
 */
#include "infrastructure/repositories/sqlite_test_case_repository.hpp"

#include <string>

#include "common/logging.hpp"
#include "infrastructure/repositories/library_schema.hpp"
#include "infrastructure/repositories/readable_rows.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::repositories {

using domain::TestCase;
using domain::TestCaseId;
using domain::TestRun;
using domain::TestRunId;
using namespace storage;

namespace {

spdlog::logger& sqlite_test_case_repository_log() {
    // The static holds the logger for the life of the process, which keeps the returned reference
    // valid; C++ initialises it once even when several threads arrive together.
    static const auto logger =
        common::logging::get("lanternix_lib::infrastructure::repositories::sqlite_test_case_repository");
    return *logger;
}

// The order here is the contract for the whole file: `row_to_test_case` reads these as columns 0
// to 10, and `upsert_case` binds its arguments in the same order. A macro is used because adjacent
// string literals join at compile time, which a `string_view` constant cannot do.
#define LX_CASE_COLUMNS                                                                                        \
    "id, name, description, prompt_id, flow_id, input_context, expected_behavior, mock_response, created_at, " \
    "updated_at, change_hash"
// Columns 0 to 5 of `row_to_test_run`, and the bind order in `save_test_run`.
#define LX_RUN_COLUMNS "id, test_case_id, status, actual_output, executed_at, duration_ms"

// Sorting is on the stored time text, so it follows real time only as long as `store_time` writes
// texts that sort chronologically. The same holds for every other time comparison below.
constexpr std::string_view kListCases = "SELECT " LX_CASE_COLUMNS " FROM test_cases ORDER BY updated_at DESC";
constexpr std::string_view kGetCase = "SELECT " LX_CASE_COLUMNS " FROM test_cases WHERE id = ?";
constexpr std::string_view kCasesByPrompt =
    "SELECT " LX_CASE_COLUMNS " FROM test_cases WHERE prompt_id = ? ORDER BY updated_at DESC";
constexpr std::string_view kCasesByFlow =
    "SELECT " LX_CASE_COLUMNS " FROM test_cases WHERE flow_id = ? ORDER BY updated_at DESC";
// The comparison is strict: a case whose `updated_at` equals the given time is not returned, so a
// caller that passes the newest time it has seen does not get that case again.
constexpr std::string_view kCasesModifiedSince =
    "SELECT " LX_CASE_COLUMNS " FROM test_cases WHERE updated_at > ? ORDER BY updated_at ASC";
// An upsert rather than INSERT OR REPLACE, because REPLACE deletes the old row first, and that
// would reach the runs hanging on it. `created_at` is missing from the update list, so the value
// of the first insert survives later saves.
constexpr std::string_view kUpsertCase =
    "INSERT INTO test_cases (" LX_CASE_COLUMNS
    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, description = excluded.description, "
    "prompt_id = excluded.prompt_id, flow_id = excluded.flow_id, input_context = excluded.input_context, "
    "expected_behavior = excluded.expected_behavior, mock_response = excluded.mock_response, "
    "updated_at = excluded.updated_at, change_hash = excluded.change_hash";
// Names only `test_cases`; the runs follow through the foreign key, which SQLite enforces per
// connection. That is why the operations here pass `kPragmasWithForeignKeys`.
constexpr std::string_view kDeleteCase = "DELETE FROM test_cases WHERE id = ?";

constexpr std::string_view kRunsOfCase =
    "SELECT " LX_RUN_COLUMNS " FROM test_runs WHERE test_case_id = ? ORDER BY executed_at DESC";
constexpr std::string_view kGetRun = "SELECT " LX_RUN_COLUMNS " FROM test_runs WHERE id = ?";
// Runs with the same `executed_at` have no second sort key, so which of them counts as the latest
// is not defined.
constexpr std::string_view kLatestRun =
    "SELECT " LX_RUN_COLUMNS " FROM test_runs WHERE test_case_id = ? ORDER BY executed_at DESC LIMIT 1";
// `test_case_id` and `executed_at` are fixed by the first insert. A run saved with 10:00 and saved
// again under the same id with 10:05 keeps 10:00 and its first test case.
constexpr std::string_view kUpsertRun =
    "INSERT INTO test_runs (" LX_RUN_COLUMNS
    ") VALUES (?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET status = excluded.status, actual_output = excluded.actual_output, "
    "duration_ms = excluded.duration_ms";
constexpr std::string_view kDeleteOldRuns = "DELETE FROM test_runs WHERE executed_at < ?";

#undef LX_CASE_COLUMNS
#undef LX_RUN_COLUMNS

std::string test_case_schema_batch() {
    std::string batch(kSchemaPragmasWithForeignKeys);
    batch += schema::kCreateTestCases;
    batch += schema::kCreateTestRuns;
    batch += schema::kCreateTestIndexes;
    return batch;
}

// A missing id stays an empty optional instead of becoming an empty text, so
// `test_case_optional_id` can tell the two apart when the row is read back.
template <class Id>
std::optional<std::string> test_case_id_text(const std::optional<Id>& id) {
    if (!id) return std::nullopt;
    return id->as_str();
}

// Shared by `save_test_case` and `bulk_upsert`, so both write a case the same way. The returned
// number is the count of rows changed, which `bulk_upsert` uses for its total.
SqlResult<std::int64_t> upsert_case(Connection& c, const TestCase& t) {
    return c.execute(kUpsertCase, t.id().as_str(), t.name(), t.description(), test_case_id_text(t.prompt_id()),
                     test_case_id_text(t.flow_id()), t.input_context(), t.expected_behavior(), t.mock_response(),
                     store_time(t.created_at()), store_time(t.updated_at()), t.change_hash());
}

// The test cases of a statement; a row that cannot be read back is left out.
template <class... Params>
SqlResult<std::vector<TestCase>> read_cases(Connection& c, std::string_view sql, const Params&... params) {
    return query_readable_rows(c, sqlite_test_case_repository_log(), "test case", sql,
                               SqliteTestCaseRepository::row_to_test_case, params...);
}

// A NULL column is a valid "no id". A text that the id type rejects is recorded in the reader
// instead, and makes the whole row fail at the later `c.ok()` check.
template <class Id>
std::optional<Id> test_case_optional_id(ColumnReader& c, const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return c.take(checked(Id::from_string(*text)));
}

}  // namespace

InfraResult<std::shared_ptr<SqliteTestCaseRepository>> SqliteTestCaseRepository::create() {
    return build_store<SqliteTestCaseRepository>(store_file_in_data_root(kPromptsDbName));
}

InfraResult<std::shared_ptr<SqliteTestCaseRepository>> SqliteTestCaseRepository::with_user_dir(
    std::filesystem::path dir) {
    return build_store<SqliteTestCaseRepository>(store_file_in_dir(dir, kPromptsDbName));
}

InfraResult<void> SqliteTestCaseRepository::initialize_database(const std::filesystem::path& db_path) {
    return run_schema_batch(db_path, test_case_schema_batch());
}

// The reader collects failures, so the columns are read and converted in one run and checked once.
// Until `c.ok()` has been asked, none of the values may be relied on.
SqlResult<TestCase> SqliteTestCaseRepository::row_to_test_case(const Row& row) {
    ColumnReader c(row);
    auto id = c.text(0);
    auto name = c.text(1);
    auto description = c.optional_text(2);
    auto prompt_id = c.optional_text(3);
    auto flow_id = c.optional_text(4);
    auto input_context = c.text(5);
    auto expected_behavior = c.text(6);
    auto mock_response = c.text(7);
    auto created_at = c.text(8);
    auto updated_at = c.text(9);
    auto change_hash = c.text(10);
    auto case_id = c.take(checked(TestCaseId::from_string(id)));
    auto prompt = test_case_optional_id<domain::LocalPromptId>(c, prompt_id);
    auto flow = test_case_optional_id<domain::FlowId>(c, flow_id);
    auto created = c.take(parse_datetime(created_at));
    auto updated = c.take(parse_datetime(updated_at));
    if (!c.ok()) return std::unexpected(c.take_error());
    // `reconstruct` can still refuse values that converted well one by one; `checked` turns that
    // refusal into the SQL result type. The change hash is the stored one and is not computed
    // again here.
    return checked(TestCase::reconstruct(std::move(case_id), name, description, std::move(prompt), std::move(flow),
                                         std::move(input_context), std::move(expected_behavior),
                                         std::move(mock_response), created, updated, std::move(change_hash)));
}

SqlResult<TestRun> SqliteTestCaseRepository::row_to_test_run(const Row& row) {
    ColumnReader c(row);
    auto id = c.text(0);
    auto test_case_id = c.text(1);
    auto status = c.text(2);
    auto actual_output = c.text(3);
    auto executed_at = c.text(4);
    auto duration_ms = c.u64(5);
    // Filled field by field, but handed out only after the check below, so a half-read run never
    // leaves this function.
    TestRun run;
    run.id = c.take(checked(TestRunId::from_string(id)));
    run.test_case_id = c.take(checked(TestCaseId::from_string(test_case_id)));
    run.status = c.take(checked(domain::test_status_from_str(status)));
    run.executed_at = c.take(parse_datetime(executed_at));
    if (!c.ok()) return std::unexpected(c.take_error());
    run.actual_output = std::move(actual_output);
    run.duration_ms = duration_ms;
    return run;
}

DomainResult<std::vector<TestCase>> SqliteTestCaseRepository::list_test_cases() {
    return run_operation(db_path_, kPragmasWithForeignKeys, [](Connection& c) { return read_cases(c, kListCases); });
}

// An unknown id gives an empty optional, not an error.
DomainResult<std::optional<TestCase>> SqliteTestCaseRepository::get_test_case(const TestCaseId& id) {
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [&](Connection& c) { return c.query_optional(kGetCase, row_to_test_case, id.as_str()); });
}

DomainResult<void> SqliteTestCaseRepository::save_test_case(const TestCase& test_case) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<void> {
        auto r = upsert_case(c, test_case);
        if (!r) return std::unexpected(std::move(r).error());
        return {};
    });
}

DomainResult<void> SqliteTestCaseRepository::delete_test_case(const TestCaseId& id) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<void> {
        // Deleting an id that is not stored changes no row and still counts as success, since the
        // row count is not looked at.
        auto r = c.execute(kDeleteCase, id.as_str());
        if (!r) return std::unexpected(std::move(r).error());
        return {};
    });
}

DomainResult<std::vector<TestCase>> SqliteTestCaseRepository::find_by_prompt(const domain::LocalPromptId& prompt_id) {
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [&](Connection& c) { return read_cases(c, kCasesByPrompt, prompt_id.as_str()); });
}

DomainResult<std::vector<TestCase>> SqliteTestCaseRepository::find_by_flow(const domain::FlowId& flow_id) {
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [&](Connection& c) { return read_cases(c, kCasesByFlow, flow_id.as_str()); });
}

DomainResult<std::vector<TestRun>> SqliteTestCaseRepository::get_test_runs(const TestCaseId& test_case_id) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) {
        // Runs get the same treatment as cases in `read_cases`: an unreadable one shortens the
        // list instead of failing the call.
        return query_readable_rows(c, sqlite_test_case_repository_log(), "test run", kRunsOfCase, row_to_test_run,
                                   test_case_id.as_str());
    });
}

DomainResult<std::optional<TestRun>> SqliteTestCaseRepository::get_test_run(const TestRunId& id) {
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [&](Connection& c) { return c.query_optional(kGetRun, row_to_test_run, id.as_str()); });
}

DomainResult<std::optional<TestRun>> SqliteTestCaseRepository::get_latest_run(const TestCaseId& test_case_id) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) {
        // LIMIT 1 picks the row before the mapper sees it, so an unreadable newest run is not
        // passed over in favour of the next older one.
        return c.query_optional(kLatestRun, row_to_test_run, test_case_id.as_str());
    });
}

DomainResult<void> SqliteTestCaseRepository::save_test_run(const TestRun& run) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<void> {
        // The duration is an unsigned count kept in a signed 64-bit column.
        auto r = c.execute(kUpsertRun, run.id.as_str(), run.test_case_id.as_str(), domain::to_string(run.status),
                           run.actual_output, store_time(run.executed_at), static_cast<std::int64_t>(run.duration_ms));
        if (!r) return std::unexpected(std::move(r).error());
        return {};
    });
}

DomainResult<std::size_t> SqliteTestCaseRepository::delete_old_runs(common::Timestamp cutoff) {
    const std::string cutoff_text = store_time(cutoff);
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<std::size_t> {
        // The result is the number of rows deleted: with runs on 1, 2 and 3 May and a cutoff equal
        // to the second one's time, one run goes and 1 is returned.
        auto r = c.execute(kDeleteOldRuns, cutoff_text);
        if (!r) return std::unexpected(std::move(r).error());
        return static_cast<std::size_t>(*r);
    });
}

DomainResult<std::size_t> SqliteTestCaseRepository::bulk_upsert(const std::vector<TestCase>& test_cases) {
    // Nothing to write, so neither a connection nor a transaction is asked for.
    if (test_cases.empty()) return std::size_t{0};
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<std::size_t> {
        // Every early return below leaves the transaction uncommitted, so a failure at the third
        // case also undoes the first two.
        auto tx = Transaction::begin_deferred(c);
        if (!tx) return std::unexpected(std::move(tx).error());
        std::size_t written = 0;
        for (const auto& t : test_cases) {
            auto changed = upsert_case(c, t);
            if (!changed) return std::unexpected(std::move(changed).error());
            // Counts writes, not distinct ids: three cases of which two share an id give 3,
            // although only two rows result and the later one wins.
            if (*changed > 0) ++written;
        }
        // The count is returned only once the commit has succeeded; a failed commit is reported as
        // an error.
        if (auto r = tx->commit(); !r) return std::unexpected(std::move(r).error());
        return written;
    });
}

DomainResult<std::vector<TestCase>> SqliteTestCaseRepository::get_modified_since(common::Timestamp since) {
    const std::string since_text = store_time(since);
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [&](Connection& c) { return read_cases(c, kCasesModifiedSince, since_text); });
}

}  // namespace lanternix::infrastructure::repositories
