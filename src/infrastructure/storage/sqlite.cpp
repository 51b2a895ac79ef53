#include "infrastructure/storage/sqlite.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "common/sign_in.hpp"
#include "common/work_lane.hpp"

namespace lanternix::infrastructure::storage {
namespace {

std::string_view storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

// The long writers of this process alive now (`LongWriterScope`).
std::atomic<int> long_writers{0};

// The busy handler of every connection: waits as `BusyWait` says, not at all once the work of this
// thread belongs to a sign-in that has ended, and no longer once it ends: the statement then gives
// up where it stands, before the next try could find the file free (the long writer it waited for,
// an import of that sign-in, ends with it) and write for a user who is no longer signed in. A wait
// behind a long writer is a long wait of the thread (common/work_lane.hpp): its pool lends its place
// to the work queued behind it until the statement that waited returns (`LongWaitEnds`). SQLite
// calls the handler of one wait on the thread that runs the statement, with the tries counted from
// 0, so the state of the wait is the thread's.
int wait_for_busy_file(void* /*context*/, int attempts) {
    thread_local BusyWait wait;
    const std::shared_ptr<const common::SignIn>& sign_in = common::current_sign_in();
    if (sign_in != nullptr && sign_in->ended()) return 0;
    const bool behind_long_writer = long_writers.load() > 0;
    const int step = wait.next(attempts, behind_long_writer);
    if (step == 0) return 0;
    if (behind_long_writer) common::begin_long_wait();
    if (sign_in == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
        return 1;
    }
    std::mutex mutex;
    std::condition_variable_any ends;
    std::unique_lock lock(mutex);
    ends.wait_for(lock, sign_in->ending(), std::chrono::milliseconds(step), [] { return false; });
    return sign_in->ended() ? 0 : 1;
}

// The commit hook of every connection: a write of work whose sign-in has ended rolls back at its
// commit rather than stand in the library of a user who is no longer signed in. A write that ran
// past every earlier check (it took the file as the import it waited for ended with that sign-in)
// is stopped here, the one step every write passes; an import's commit holds the end off
// (`SignIn::hold_end`) and so is never refused here. Reads commit nothing and are not asked.
int refuse_commit_of_ended_sign_in(void* /*context*/) { return common::sign_in_ended() ? 1 : 0; }

// Ends the long wait that a call into SQLite may have begun in the busy handler, once it returns.
struct LongWaitEnds {
    LongWaitEnds() = default;
    LongWaitEnds(const LongWaitEnds&) = delete;
    LongWaitEnds& operator=(const LongWaitEnds&) = delete;
    ~LongWaitEnds() { common::end_long_wait(); }
};

// SQLite's message for a result code on a handle, falling back to the generic text of the code.
std::string handle_message(sqlite3* db, int rc) {
    if (db != nullptr) {
        const char* msg = sqlite3_errmsg(db);
        if (msg != nullptr && *msg != '\0') return msg;
    }
    return sqlite3_errstr(rc);
}

// True when the bytes are well-formed UTF-8. Runs of ASCII are passed eight bytes at a time; a
// multi-byte sequence is checked against the ranges of RFC 3629 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool valid_utf8(const unsigned char* p, std::size_t n) {
    const unsigned char* end = p + n;
    for (;;) {
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ull) != 0) break;
            p += 8;
        }
        while (p < end && *p < 0x80) ++p;
        if (p == end) return true;
        const unsigned char c = *p;
        const auto left = static_cast<std::size_t>(end - p);
        auto cont = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
        if (c >= 0xC2 && c <= 0xDF) {
            if (left < 2 || !cont(p[1])) return false;
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
            if (left < 3 || p[1] < lo || p[1] > hi || !cont(p[2])) return false;
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
            const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
            if (left < 4 || p[1] < lo || p[1] > hi || !cont(p[2]) || !cont(p[3])) return false;
            p += 4;
        } else {
            return false;
        }
    }
}

// A database file that does not exist yet is created here, readable and writable by its owner
// only, before SQLite opens it; SQLite gives the journal files it makes beside it the same mode.
// Names SQLite reads otherwise (memory databases, URIs) and existing files are left alone.
void create_private_file(const std::filesystem::path& path) {
    const std::string& name = path.native();
    if (name.empty() || name == ":memory:" || name.starts_with("file:")) return;
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

// --------------------------------------------------------------------------- StatementCache

namespace detail {

struct CachedStatement {
    sqlite3_stmt* stmt;
    bool in_use;
    std::uint64_t last_use;
};

// The statements one connection keeps prepared, by their SQL text. Confined to the connection's
// thread; outlives the connection while a statement taken from it is still held.
class StatementCache {
public:
    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache() {
        for (auto& [sql, entry] : entries_) sqlite3_finalize(entry.stmt);
    }

    // The idle kept statement of the text, marked in use; null when there is none (not kept, or
    // held by another user).
    CachedStatement* take(std::string_view sql, bool& held) {
        const auto it = entries_.find(sql);
        held = it != entries_.end() && it->second.in_use;
        if (it == entries_.end() || held) return nullptr;
        it->second.in_use = true;
        it->second.last_use = ++clock_;
        return &it->second;
    }

    // Keeps a freshly prepared statement, marked in use; makes room by finalizing the idle one
    // unused for longest when the cache is full.
    CachedStatement* keep(std::string_view sql, sqlite3_stmt* stmt) {
        if (entries_.size() >= Connection::kCachedStatements) {
            auto oldest = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (!it->second.in_use && (oldest == entries_.end() || it->second.last_use < oldest->second.last_use)) {
                    oldest = it;
                }
            }
            if (oldest != entries_.end()) {
                sqlite3_finalize(oldest->second.stmt);
                entries_.erase(oldest);
            }
        }
        // Element addresses stay put as the map grows, so the entry may be held by a statement.
        auto [it, inserted] = entries_.emplace(std::string(sql), CachedStatement{stmt, true, ++clock_});
        (void)inserted;  // `take` found no entry for the text
        return &it->second;
    }

    std::size_t size() const { return entries_.size(); }
    std::uint64_t prepared = 0;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, CachedStatement, Hash, std::equal_to<>> entries_;
    std::uint64_t clock_ = 0;
};

}  // namespace detail

// ------------------------------------------------------------------------------- SqliteError

SqliteError SqliteError::engine(int code, std::string message) {
    return SqliteError(Kind::Engine, code, std::move(message));
}

bool SqliteError::is_unique_violation(std::string_view column) const {
    constexpr std::string_view kPrefix = "UNIQUE constraint failed: ";
    const std::string_view text = message_;
    return kind_ == Kind::Engine && code_ == SQLITE_CONSTRAINT_UNIQUE && text.starts_with(kPrefix) &&
           text.substr(kPrefix.size()) == column;
}

SqliteError SqliteError::invalid_column_type(int index, std::string column_name, std::string_view storage_class) {
    return SqliteError(Kind::InvalidColumnType, 0,
                       fmt::format("Invalid column type {} at index: {}, name: {}", storage_class, index, column_name));
}

SqliteError SqliteError::out_of_range(int index, std::int64_t value) {
    return SqliteError(Kind::IntegerOutOfRange, 0, fmt::format("Integer {} out of range at index {}", value, index));
}

SqliteError SqliteError::conversion(int index, std::string_view from_type, std::string reason) {
    return SqliteError(Kind::Conversion, 0,
                       fmt::format("Conversion error from type {} at index: {}, {}", from_type, index, reason));
}

// --------------------------------------------------------------------------------------- Row

int Row::column_count() const { return sqlite3_column_count(stmt_); }

std::string Row::column_name(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return name != nullptr ? name : "";
}

int Row::column_type(int index) const { return sqlite3_column_type(stmt_, index); }

SqliteError Row::invalid_type(int index) const {
    return SqliteError::invalid_column_type(index, column_name(index), storage_class_name(column_type(index)));
}

SqlResult<std::string> Row::text(int index) const {
    if (index < 0 || index >= column_count()) {
        return std::unexpected(SqliteError::engine(SQLITE_RANGE, fmt::format("Invalid column index: {}", index)));
    }
    if (column_type(index) != SQLITE_TEXT) return std::unexpected(invalid_type(index));
    const auto* bytes = sqlite3_column_text(stmt_, index);
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
    if (bytes == nullptr) return std::string();
    if (!valid_utf8(bytes, size)) {
        return std::unexpected(SqliteError::conversion(index, "Text", "invalid utf-8 sequence"));
    }
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

SqlResult<std::optional<std::string>> Row::optional_text(int index) const {
    if (index >= 0 && index < column_count() && column_type(index) == SQLITE_NULL) return std::optional<std::string>{};
    auto t = text(index);
    if (!t) return std::unexpected(std::move(t).error());
    return std::optional<std::string>(std::move(*t));
}

SqlResult<std::int64_t> Row::i64(int index) const {
    if (index < 0 || index >= column_count()) {
        return std::unexpected(SqliteError::engine(SQLITE_RANGE, fmt::format("Invalid column index: {}", index)));
    }
    if (column_type(index) != SQLITE_INTEGER) return std::unexpected(invalid_type(index));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

SqlResult<std::optional<std::int64_t>> Row::optional_i64(int index) const {
    if (index >= 0 && index < column_count() && column_type(index) == SQLITE_NULL) {
        return std::optional<std::int64_t>{};
    }
    auto v = i64(index);
    if (!v) return std::unexpected(std::move(v).error());
    return std::optional<std::int64_t>(*v);
}

SqlResult<std::uint32_t> Row::u32(int index) const {
    auto v = i64(index);
    if (!v) return std::unexpected(std::move(v).error());
    if (*v < 0 || *v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
        return std::unexpected(SqliteError::out_of_range(index, *v));
    }
    return static_cast<std::uint32_t>(*v);
}

SqlResult<std::optional<std::uint32_t>> Row::optional_u32(int index) const {
    if (index >= 0 && index < column_count() && column_type(index) == SQLITE_NULL) {
        return std::optional<std::uint32_t>{};
    }
    auto v = u32(index);
    if (!v) return std::unexpected(std::move(v).error());
    return std::optional<std::uint32_t>(*v);
}

SqlResult<std::uint64_t> Row::u64(int index) const {
    auto v = i64(index);
    if (!v) return std::unexpected(std::move(v).error());
    if (*v < 0) return std::unexpected(SqliteError::out_of_range(index, *v));
    return static_cast<std::uint64_t>(*v);
}

SqlResult<double> Row::f64(int index) const {
    if (index < 0 || index >= column_count()) {
        return std::unexpected(SqliteError::engine(SQLITE_RANGE, fmt::format("Invalid column index: {}", index)));
    }
    const int type = column_type(index);
    if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, index);
    if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, index));
    return std::unexpected(invalid_type(index));
}

SqlResult<std::optional<double>> Row::optional_f64(int index) const {
    if (index >= 0 && index < column_count() && column_type(index) == SQLITE_NULL) return std::optional<double>{};
    auto v = f64(index);
    if (!v) return std::unexpected(std::move(v).error());
    return std::optional<double>(*v);
}

SqlResult<float> Row::f32(int index) const {
    auto v = f64(index);
    if (!v) return std::unexpected(std::move(v).error());
    return static_cast<float>(*v);
}

SqlResult<bool> Row::boolean(int index) const {
    auto v = i64(index);
    if (!v) return std::unexpected(std::move(v).error());
    return *v != 0;
}

// --------------------------------------------------------------------------------- Statement

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
        cache_ = std::move(other.cache_);
        entry_ = std::exchange(other.entry_, nullptr);
    }
    return *this;
}

void Statement::release() noexcept {
    if (stmt_ == nullptr) return;
    if (entry_ != nullptr) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        entry_->in_use = false;
        entry_ = nullptr;
        cache_.reset();  // the last holder of a closed connection's cache finalizes its statements
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
}

SqliteError Statement::last_error(int rc) const {
    return SqliteError::engine(db_ != nullptr ? sqlite3_extended_errcode(db_) : rc, handle_message(db_, rc));
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

SqlResult<void> Statement::bind(int position, const SqlValue& value) {
    int rc = SQLITE_OK;
    if (position < 1 || position > parameter_count()) {
        return std::unexpected(SqliteError::engine(
            SQLITE_RANGE, fmt::format("Invalid parameter index {} (statement takes {})", position, parameter_count())));
    }
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, SqlNull>) {
                rc = sqlite3_bind_null(stmt_, position);
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                rc = sqlite3_bind_int64(stmt_, position, static_cast<sqlite3_int64>(v));
            } else if constexpr (std::is_same_v<V, double>) {
                rc = sqlite3_bind_double(stmt_, position, v);
            } else {
                rc = sqlite3_bind_text64(stmt_, position, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            }
        },
        value.value());
    if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
    return {};
}

SqlResult<bool> Statement::step() {
    const LongWaitEnds waited;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(last_error(rc));
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

SqlResult<void> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(std::move(r).error());
        if (!*r) return {};
    }
}

// -------------------------------------------------------------------------------- Connection

SqlResult<Connection> Connection::open(const std::filesystem::path& path, int flags) {
    if ((flags & SQLITE_OPEN_CREATE) != 0) create_private_file(path);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        SqliteError err =
            SqliteError::engine(db != nullptr ? sqlite3_extended_errcode(db) : rc, handle_message(db, rc));
        sqlite3_close_v2(db);
        return std::unexpected(std::move(err));
    }
    Connection conn(db);
    sqlite3_extended_result_codes(db, 1);
    if (const int brc = sqlite3_busy_handler(db, &wait_for_busy_file, nullptr); brc != SQLITE_OK) {
        return std::unexpected(conn.last_error(brc));
    }
    sqlite3_commit_hook(db, &refuse_commit_of_ended_sign_in, nullptr);
    return conn;
}

int BusyWait::next(int attempts, bool behind_long_writer) {
    static constexpr std::array<int, 12> kSteps{1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    const auto n = static_cast<std::size_t>(std::max(attempts, 0));
    if (n == 0) long_writer_seen_ = 0;
    std::int64_t waited = 0;
    for (std::size_t i = 0; i < std::min(n, kSteps.size()); ++i) waited += kSteps[i];
    if (n > kSteps.size()) waited += static_cast<std::int64_t>(n - kSteps.size()) * kSteps.back();
    const int step = kSteps[std::min(n, kSteps.size() - 1)];
    if (behind_long_writer) {
        if (waited + step > kLongBusyTimeoutMs) return 0;
        long_writer_seen_ = waited + step;
        return step;
    }
    if (waited + step - long_writer_seen_ > kBusyTimeoutMs) return 0;
    return step;
}

LongWriterScope::LongWriterScope() { ++long_writers; }
LongWriterScope::~LongWriterScope() { --long_writers; }

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_shared<detail::StatementCache>()) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
    // The kept statements first: sqlite3_close_v2 waits for every statement to be finalized, and
    // one still held by a user is finalized when it is handed back.
    cache_.reset();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

SqliteError Connection::last_error(int rc) const {
    return SqliteError::engine(db_ != nullptr ? sqlite3_extended_errcode(db_) : rc, handle_message(db_, rc));
}

SqlResult<void> Connection::execute_batch(std::string_view sql) {
    // Statement by statement rather than sqlite3_exec, so that the text may hold any bytes and the
    // error is SQLite's message for the statement that failed.
    const char* tail = sql.data();
    const char* end = sql.data() + sql.size();
    while (tail < end) {
        sqlite3_stmt* raw = nullptr;
        const char* next = nullptr;
        const LongWaitEnds waited;
        const int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &raw, &next);
        if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
        if (raw == nullptr) break;  // only white space or comments left
        Statement stmt(db_, raw);
        if (auto r = stmt.run(); !r) return std::unexpected(std::move(r).error());
        tail = next;
    }
    return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
    bool held = false;
    if (detail::CachedStatement* entry = cache_->take(sql, held)) return Statement(db_, entry->stmt, cache_, entry);
    // A text held by another user gets a statement of its own, finalized after that use.
    sqlite3_stmt* raw = nullptr;
    const LongWaitEnds waited;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      held ? 0u : static_cast<unsigned>(SQLITE_PREPARE_PERSISTENT), &raw, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
    if (raw == nullptr) return std::unexpected(SqliteError::engine(SQLITE_MISUSE, "Empty statement"));
    ++cache_->prepared;
    if (held) return Statement(db_, raw);
    return Statement(db_, raw, cache_, cache_->keep(sql, raw));
}

std::uint64_t Connection::statements_prepared() const { return cache_ ? cache_->prepared : 0; }

std::size_t Connection::cached_statements() const { return cache_ ? cache_->size() : 0; }

std::int64_t Connection::changes() const { return static_cast<std::int64_t>(sqlite3_changes64(db_)); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ------------------------------------------------------------------------------- Transaction

// The transaction statements are kept prepared like any other; inside a transaction a nested one is a
// savepoint, so that its work stands or falls on its own within the outer one.
SqlResult<Transaction> Transaction::begin(Connection& conn, std::string_view sql) {
    const bool nested = conn.in_transaction();
    if (auto r = conn.execute(nested ? "SAVEPOINT lx_nested" : sql); !r) return std::unexpected(std::move(r).error());
    return Transaction(&conn, nested);
}

SqlResult<Transaction> Transaction::begin_deferred(Connection& conn) { return begin(conn, "BEGIN DEFERRED"); }

SqlResult<Transaction> Transaction::begin_immediate(Connection& conn) { return begin(conn, "BEGIN IMMEDIATE"); }

SqlResult<void> Transaction::commit() {
    if (conn_ == nullptr) return std::unexpected(SqliteError::engine(SQLITE_MISUSE, "No transaction is active"));
    auto r = conn_->execute(nested_ ? "RELEASE lx_nested" : "COMMIT");
    if (!r) {
        rollback();
        return std::unexpected(std::move(r).error());
    }
    conn_ = nullptr;
    return {};
}

void Transaction::rollback() {
    if (conn_ == nullptr) return;
    if (conn_->in_transaction()) {
        if (nested_) {
            (void)conn_->execute("ROLLBACK TO lx_nested");
            (void)conn_->execute("RELEASE lx_nested");
        } else {
            (void)conn_->execute("ROLLBACK");
        }
    }
    conn_ = nullptr;
}

}  // namespace lanternix::infrastructure::storage
