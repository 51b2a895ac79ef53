#include "infrastructure/storage/write_batch.hpp"

#include <algorithm>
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

class FileWriteBatch final : public domain::WriteBatch, public std::enable_shared_from_this<FileWriteBatch> {
public:
    FileWriteBatch(DatabaseFile db, std::string pragmas, Connection conn)
        : db_(std::move(db)), pragmas_(std::move(pragmas)), conn_(std::move(conn)) {
        open_batches.push_back({db_.path(), this});
    }
    // Rolls back what was not committed; only a batch that committed hands its connection back.
    ~FileWriteBatch() override {
        end();
        if (committed_) {
            db_.pool().give_back(std::move(conn_), pragmas_);
        } else if (conn_.in_transaction()) {
            (void)conn_.execute_batch("ROLLBACK");
        }
    }
    FileWriteBatch(const FileWriteBatch&) = delete;
    FileWriteBatch& operator=(const FileWriteBatch&) = delete;

    DomainResult<void> begin_item() override { return run("SAVEPOINT lx_item"); }

    DomainResult<void> end_item(bool keep) override {
        return run(keep ? "RELEASE lx_item" : "ROLLBACK TO lx_item; RELEASE lx_item");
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
        if (auto r = conn_.execute_batch(sql); !r) return std::unexpected(storage_error(map_sql_error(r.error())));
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
    bool open_ = true;
    bool committed_ = false;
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
    if (auto r = conn->execute_batch("BEGIN IMMEDIATE"); !r) {
        return std::unexpected(storage_error(map_sql_error(r.error())));
    }
    return std::shared_ptr<domain::WriteBatch>(
        std::make_shared<FileWriteBatch>(db, std::string(pragmas), std::move(*conn)));
}

}  // namespace lanternix::infrastructure::storage
