#include "infrastructure/storage/write_batch.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lanternix::infrastructure::storage {
namespace {

class FileWriteBatch;

// The batches open on the calling thread, by database file.
struct OpenBatch {
    std::filesystem::path path;
    FileWriteBatch* batch;
};
thread_local std::vector<OpenBatch> open_batches;

// The settings of a batch's connection while the batch is open, each given back when it ends:
//  - a page cache of 64 MiB: a batch writes many pages, and a cache smaller than what it changes
//    has SQLite write dirty pages to the log in the middle of the transaction (some of them again
//    when they change once more), where a cache that holds them writes each once at the commit.
//    The cache grows only as pages are used and SQLite spills again beyond it: memory stays bounded.
//  - temporary storage in memory: each item's savepoint keeps the pages it changes as they were
//    before, to undo the item; in a file that is a write for every page of every item. Held in
//    memory it is dropped as each item ends. (What the transaction writes is unchanged: a process
//    killed half-way still leaves the database as it was.)
struct BatchSetting {
    std::string_view name;
    std::int64_t value;
};
constexpr BatchSetting kBatchSettings[] = {{"cache_size", -64 * 1024}, {"temp_store", 2}};

// Runs a statement kept prepared on `conn`.
SqlResult<void> run_kept(Connection& conn, std::string_view sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt).error());
    return stmt->run();
}

class FileWriteBatch final : public domain::WriteBatch, public std::enable_shared_from_this<FileWriteBatch> {
public:
    // `restore` sets the connection's own settings again when the batch ends.
    FileWriteBatch(DatabaseFile db, std::string pragmas, Connection conn, std::string restore)
        : db_(std::move(db)), pragmas_(std::move(pragmas)), conn_(std::move(conn)), restore_(std::move(restore)) {
        open_batches.push_back({db_.path(), this});
    }
    // Rolls back what was not committed; only a batch that committed hands its connection back,
    // with its own settings again.
    ~FileWriteBatch() override {
        end();
        if (committed_) {
            if (conn_.execute_batch(restore_)) {
                db_.pool().give_back(std::move(conn_), pragmas_);
            }
        } else if (conn_.in_transaction()) {
            (void)conn_.execute_batch("ROLLBACK");
        }
    }
    FileWriteBatch(const FileWriteBatch&) = delete;
    FileWriteBatch& operator=(const FileWriteBatch&) = delete;

    DomainResult<void> begin_item() override { return run("SAVEPOINT lx_item"); }

    DomainResult<void> end_item(bool keep) override {
        if (keep) return run("RELEASE lx_item");
        if (auto r = run("ROLLBACK TO lx_item"); !r) return r;
        return run("RELEASE lx_item");
    }

    DomainResult<void> commit() override {
        auto r = run("COMMIT");
        committed_ = r.has_value();
        end();
        return r;
    }

    Connection& connection() { return conn_; }

private:
    // Runs a statement of the batch's transaction; one that SQLite already ended (it rolls back
    // on its own after some failures) fails rather than writing outside it.
    DomainResult<void> run(std::string_view sql) {
        if (!open_ || !conn_.in_transaction()) {
            return std::unexpected(storage_error(
                map_sql_error(SqliteError::engine(SQLITE_ABORT, "the write batch's transaction has already ended"))));
        }
        // One statement, kept prepared: a batch runs these for every item.
        if (auto r = run_kept(conn_, sql); !r) return std::unexpected(storage_error(map_sql_error(r.error())));
        return {};
    }

    // Stops lending the connection to the stores.
    void end() {
        if (!open_) return;
        open_ = false;
        std::erase_if(open_batches, [this](const OpenBatch& b) { return b.batch == this; });
    }

    DatabaseFile db_;
    std::string pragmas_;
    Connection conn_;
    std::string restore_;
    bool open_ = true;
    bool committed_ = false;
    // Other writers of the file wait for the batch's end, however long it takes.
    LongWriterScope writing_;
};

}  // namespace

Connection* joined_connection(const std::filesystem::path& db_path) {
    for (const auto& open : open_batches) {
        if (open.path == db_path) return &open.batch->connection();
    }
    return nullptr;
}

DomainResult<std::shared_ptr<domain::WriteBatch>> join_write_batch(const DatabaseFile& db, std::string_view pragmas) {
    for (const auto& open : open_batches) {
        if (open.path == db.path()) return std::shared_ptr<domain::WriteBatch>(open.batch->shared_from_this());
    }
    auto conn = db.pool().acquire(pragmas);
    if (!conn) return std::unexpected(storage_error(map_sql_error(conn.error())));
    // The batch's settings, each with the connection's own to give back; one whose value does not
    // read is left as it is.
    std::string restore;
    for (const auto& setting : kBatchSettings) {
        const std::string pragma = "PRAGMA " + std::string(setting.name);
        auto current = conn->query_integer(pragma);
        if (!current || !*current) continue;
        if (!conn->execute_batch(pragma + "=" + std::to_string(setting.value))) continue;
        restore += pragma + "=" + std::to_string(**current) + ";";
    }
    if (auto r = conn->execute_batch("BEGIN IMMEDIATE"); !r) {
        return std::unexpected(storage_error(map_sql_error(r.error())));
    }
    return std::shared_ptr<domain::WriteBatch>(
        std::make_shared<FileWriteBatch>(db, std::string(pragmas), std::move(*conn), std::move(restore)));
}

}  // namespace lanternix::infrastructure::storage
