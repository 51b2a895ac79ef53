#include "infrastructure/storage/store_frame.hpp"

#include <iterator>
#include <utility>

#include "infrastructure/storage/paths.hpp"

namespace lanternix::infrastructure::storage {

InfrastructureError map_sql_error(const SqliteError& error) {
    return InfrastructureError::keychain("SQLite error: " + error.display());
}

DomainError storage_error(const InfrastructureError& error) {
    return DomainError::business_rule("Storage error: " + error.display());
}

SqlResult<common::Timestamp> parse_datetime(std::string_view text) {
    auto t = common::parse_rfc3339(text);
    if (!t) return std::unexpected(SqliteError::conversion(0, "Text", std::move(t).error()));
    return *t;
}

SqliteError domain_conversion_error(const DomainError& error) {
    return SqliteError::conversion(0, "Text", error.display());
}

InfraResult<std::filesystem::path> store_file_in_data_root(std::string_view file_name) {
    auto root = data_root();
    if (!root) return std::unexpected(std::move(root).error());
    return store_file_in_dir(*root, file_name);
}

InfraResult<std::filesystem::path> store_file_in_dir(const std::filesystem::path& dir, std::string_view file_name) {
    if (auto r = ensure_dir_exists(dir); !r) return std::unexpected(std::move(r).error());
    return dir / file_name;
}

SqlResult<Connection> open_with_pragmas(const std::filesystem::path& db_path, std::string_view pragmas) {
    auto conn = Connection::open(db_path);
    if (!conn) return conn;
    // On failure the half-configured connection closes on return and never reaches a caller.
    if (auto r = conn->execute_batch(pragmas); !r) return std::unexpected(std::move(r).error());
    return conn;
}

SqlResult<Connection> ConnectionPool::acquire(std::string_view pragmas) {
    {
        std::lock_guard lock(mutex_);
        // Searches from the back, so the matching connection returned last is reused first.
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if (it->pragmas != pragmas) continue;
            Connection conn = std::move(it->conn);
            // A reverse iterator's base lies one past its element, hence the step: for a match at
            // index 1, it.base() is index 2 and next(it).base() is index 1.
            idle_.erase(std::next(it).base());
            return conn;
        }
    }
    return open_with_pragmas(path_, pragmas);
}

void ConnectionPool::give_back(Connection conn, std::string_view pragmas) {
    if (conn.in_transaction()) {
        (void)conn.execute_batch("ROLLBACK");
        // A connection whose rollback did not take effect is closed here instead of pooled.
        if (conn.in_transaction()) return;
    }
    std::unique_lock lock(mutex_);
    if (idle_.size() >= kMaxIdle) {
        lock.unlock();
        return;  // closed here, outside the lock
    }
    idle_.push_back(Idle{std::string(pragmas), std::move(conn)});
}

std::size_t ConnectionPool::idle_count() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

InfraResult<void> run_schema_batch(const std::filesystem::path& db_path, std::string_view schema_batch) {
    auto conn = Connection::open(db_path);
    if (!conn) return std::unexpected(map_sql_error(conn.error()));
    if (auto r = conn->execute_batch(schema_batch); !r) return std::unexpected(map_sql_error(r.error()));
    return {};
}

}  // namespace lanternix::infrastructure::storage
