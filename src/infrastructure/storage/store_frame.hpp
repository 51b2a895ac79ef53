#pragma once
// What every SQLite store shares: the pragma texts of each database, the constructor steps (data
// root or a user's directory, directory creation, the schema batch), the connections each store
// keeps on its file, the stored time form, and the chain by which failures reach the caller:
//
//   SQLite failure      -> InfrastructureError::StoreFailure   "SQLite error: " + SQLite's text
//   failed operation    -> DomainError::BusinessRuleViolation  "Storage error: " + that display
//
// so a duplicate name reads "Business rule violated: Storage error: Database error: SQLite error:
// UNIQUE constraint failed: prompts.name" when displayed.

#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/time.hpp"
#include "error.hpp"
#include "infrastructure/storage/sqlite.hpp"

namespace lanternix::infrastructure::storage {

// The batch run once on each connection an operation uses, when it is opened.
// "prompts.db" (prompt, flow, test-case, assistant stores), "wizard.db", "refinement.db":
inline constexpr std::string_view kPragmasWithForeignKeys =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;";
// "settings.db", "sync_metadata.db":
inline constexpr std::string_view kPragmasWithoutForeignKeys = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
// "prompts.db" as the support store opens it:
inline constexpr std::string_view kPragmasForeignKeysOnly = "PRAGMA foreign_keys=ON;";

// The heads of the schema batches run at construction: the same pragmas, one per line.
inline constexpr std::string_view kSchemaPragmasWithForeignKeys =
    "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\nPRAGMA foreign_keys=ON;\n";
inline constexpr std::string_view kSchemaPragmasWithoutForeignKeys =
    "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n";

inline constexpr std::string_view kPromptsDbName = "prompts.db";
inline constexpr std::string_view kWizardDbName = "wizard.db";
inline constexpr std::string_view kRefinementDbName = "refinement.db";
inline constexpr std::string_view kSettingsDbName = "settings.db";
inline constexpr std::string_view kSyncMetadataDbName = "sync_metadata.db";

// StoreFailure with "SQLite error: " and the failure's text.
InfrastructureError map_sql_error(const SqliteError& error);

// BusinessRuleViolation with "Storage error: " and the display text of the infrastructure error.
DomainError storage_error(const InfrastructureError& error);

// The one form of every time the stores write: RFC 3339, UTC, "+00:00", fraction only when not zero.
inline std::string store_time(common::Timestamp t) { return common::format_store_time(t); }

// Stored time text (any offset) to UTC; text that is not RFC 3339 is the conversion failure of
// column 0 from type Text carrying the parser's reason, whatever column it came from.
SqlResult<common::Timestamp> parse_datetime(std::string_view text);

// A value refused by the domain while a row is read: the conversion failure of column 0 from type
// Text carrying the domain error's display text.
SqliteError domain_conversion_error(const DomainError& error);

// A value checked by the domain while a row is read: its error becomes `domain_conversion_error`.
template <class T>
SqlResult<T> checked(DomainResult<T> r) {
    if (!r) return std::unexpected(domain_conversion_error(r.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

// A wrapper result inside a job that reports failures of its own: SQLite failures go through
// `map_sql_error`.
template <class T>
InfraResult<T> lift(SqlResult<T> r) {
    if (!r) return std::unexpected(map_sql_error(r.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

// Constructor steps. The file in the data root: resolve the home directory, ensure the data root,
// join the file name. The file in a given directory: ensure it, join the file name.
InfraResult<std::filesystem::path> store_file_in_data_root(std::string_view file_name);
InfraResult<std::filesystem::path> store_file_in_dir(const std::filesystem::path& dir, std::string_view file_name);

// The last constructor steps shared by every store: run `Store::initialize_database` on the file
// and build the store on it. `db_path` comes from one of the two functions above.
template <class Store>
InfraResult<std::shared_ptr<Store>> build_store(InfraResult<std::filesystem::path> db_path) {
    if (!db_path) return std::unexpected(std::move(db_path).error());
    if (auto r = Store::initialize_database(*db_path); !r) return std::unexpected(std::move(r).error());
    return std::make_shared<Store>(std::move(*db_path));
}

// Opens one connection on `db_path`, runs the store's whole schema batch and closes.
InfraResult<void> run_schema_batch(const std::filesystem::path& db_path, std::string_view schema_batch);

// Opens a connection and runs the pragma batch.
SqlResult<Connection> open_with_pragmas(const std::filesystem::path& db_path, std::string_view pragmas);

// The connections kept open on one database file. An operation takes an idle connection opened
// with its pragma batch, or opens a new one (running the batch then), and hands it back when the
// job succeeded; a job that failed or threw closes its connection, so nothing a failure left
// behind reaches a later operation. At most `kMaxIdle` connections stay open while idle, one for
// each thread that used the file at the same time; the rest close. Closing the pool closes them
// all. Shared between threads; a connection is used by one operation at a time.
class ConnectionPool {
public:
    static constexpr std::size_t kMaxIdle = 4;

    explicit ConnectionPool(std::filesystem::path path) : path_(std::move(path)) {}
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    const std::filesystem::path& path() const { return path_; }

    SqlResult<Connection> acquire(std::string_view pragmas);
    // A connection taken with `pragmas` whose job succeeded. One left inside a transaction is
    // rolled back first, as closing it would have done.
    void give_back(Connection conn, std::string_view pragmas);
    std::size_t idle_count() const;

private:
    struct Idle {
        std::string pragmas;
        Connection conn;
    };
    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::vector<Idle> idle_;
};

// A store's database file with the connections kept on it for the store's life. Copies share the
// connections and the last copy to go closes them, so a store that is released (a user switch)
// leaves no connection to its file open. A bare path converts to a file of its own whose
// connections close with it: one connection per operation, as for a one-off job.
// Shared between threads.
class DatabaseFile {
public:
    DatabaseFile(std::filesystem::path path)  // NOLINT(google-explicit-constructor)
        : pool_(std::make_shared<ConnectionPool>(std::move(path))) {}

    const std::filesystem::path& path() const { return pool_->path(); }
    operator const std::filesystem::path&() const { return path(); }  // NOLINT(google-explicit-constructor)
    ConnectionPool& pool() const { return *pool_; }

private:
    std::shared_ptr<ConnectionPool> pool_;
};

// The connection of the write batch that the calling thread holds open on this file, if any
// (write_batch.hpp): store operations on the file run on it, inside the batch's transaction.
Connection* joined_connection(const std::filesystem::path& db_path);

namespace detail {

template <class R>
struct JobResultTraits;
template <class T>
struct JobResultTraits<std::expected<T, SqliteError>> {
    using Value = T;
    static InfraResult<T> to_infra(std::expected<T, SqliteError>&& r) {
        if (!r) return std::unexpected(map_sql_error(r.error()));
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*r);
        }
    }
};
template <class T>
struct JobResultTraits<std::expected<T, InfrastructureError>> {
    using Value = T;
    static InfraResult<T> to_infra(std::expected<T, InfrastructureError>&& r) { return std::move(r); }
};
// A job may return the project's own result type as well.
template <class T, class E>
struct JobResultTraits<common::Result<T, E>> : JobResultTraits<std::expected<T, E>> {};

}  // namespace detail

// The outcome of one job: the job's own result, or the text of a job that did not complete.
template <class T>
using JobOutcome = std::expected<InfraResult<T>, std::string>;

// Runs one job: takes a connection on `db` with the pragma batch applied, hands it to `job` (a
// callable `SqlResult<T>(Connection&)` or `InfraResult<T>(Connection&)`) and gives it back when the
// job succeeded (it is closed otherwise). Inside a write batch of the calling thread on that file the
// job runs on the batch's connection instead. SQLite failures become `map_sql_error`. A job that
// throws did not complete: the outer error holds the exception's text. Runs on the calling thread
// (command bodies already run on worker threads).
template <class Job>
auto run_job(const DatabaseFile& db, std::string_view pragmas, Job&& job)
    -> JobOutcome<typename detail::JobResultTraits<std::invoke_result_t<Job, Connection&>>::Value> {
    using Traits = detail::JobResultTraits<std::invoke_result_t<Job, Connection&>>;
    using T = typename Traits::Value;
    try {
        if (Connection* joined = joined_connection(db.path())) {
            if (!joined->in_transaction()) {
                return InfraResult<T>(std::unexpected(map_sql_error(
                    SqliteError::engine(SQLITE_ABORT, "the write batch's transaction has already ended"))));
            }
            return Traits::to_infra(job(*joined));
        }
        auto conn = db.pool().acquire(pragmas);
        if (!conn) return InfraResult<T>(std::unexpected(map_sql_error(conn.error())));
        auto result = job(*conn);
        if (result) db.pool().give_back(std::move(*conn), pragmas);
        return Traits::to_infra(std::move(result));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("unknown failure"));
    }
}

// `run_job` with a job that did not complete reported as StoreFailure "Blocking task failed: ".
template <class Job>
auto with_connection(const DatabaseFile& db_path, std::string_view pragmas, Job&& job)
    -> InfraResult<typename detail::JobResultTraits<std::invoke_result_t<Job, Connection&>>::Value> {
    auto outcome = run_job(db_path, pragmas, std::forward<Job>(job));
    if (!outcome)
        return std::unexpected(InfrastructureError::store_failure("Blocking task failed: " + outcome.error()));
    return std::move(*outcome);
}

// One repository operation: `with_connection`, with any failure turned into the storage error.
template <class Job>
auto run_operation(const DatabaseFile& db_path, std::string_view pragmas, Job&& job)
    -> DomainResult<typename detail::JobResultTraits<std::invoke_result_t<Job, Connection&>>::Value> {
    auto r = with_connection(db_path, pragmas, std::forward<Job>(job));
    if (!r) return std::unexpected(storage_error(r.error()));
    if constexpr (std::is_void_v<typename detail::JobResultTraits<std::invoke_result_t<Job, Connection&>>::Value>) {
        return {};
    } else {
        return std::move(*r);
    }
}

}  // namespace lanternix::infrastructure::storage
