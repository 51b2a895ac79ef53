#pragma once
// A thin RAII layer over the SQLite C API: connections opened with fixed flags, extended result
// codes and a busy time-out; statements with positional parameters only, kept prepared by their
// connection for the next use of the same text; typed column reads that refuse a value of the
// wrong storage class; transactions that roll back unless committed.
//
// Every failure is a `SqliteError` value whose text is SQLite's own message (for engine failures)
// or a conversion message of this layer (for column reads).

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lanternix::infrastructure::storage {

// Read-write, create, URI file names, no internal mutex: 0x2 | 0x4 | 0x40 | 0x8000.
inline constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);
inline constexpr int kBusyTimeoutMs = 5000;
// The longest a connection waits for a file that a long writer of this process holds.
inline constexpr int kLongBusyTimeoutMs = 600'000;

// A writer of this process that holds a database file for longer than a statement (a write batch,
// an import): while one lives, a connection of this process that finds a file busy waits for its
// turn however long that takes (at most `kLongBusyTimeoutMs`) instead of the busy time-out, unless
// the work it does belongs to a sign-in that has ended. Such a wait is a long wait of its thread
// (common/work_lane.hpp): the thread's pool starts another for the work queued behind it.
class LongWriterScope {
public:
    LongWriterScope();
    ~LongWriterScope();
    LongWriterScope(const LongWriterScope&) = delete;
    LongWriterScope& operator=(const LongWriterScope&) = delete;
};

// How long a connection that finds its database file busy waits before it tries again, by the
// tries of the wait so far: in short steps, as SQLite's own time-out does, for up to the busy
// time-out; while a long writer of this process is alive, for up to `kLongBusyTimeoutMs`. Once the
// long writer has ended, the busy time-out counts from the last try that saw it: the writes that
// waited for it then take the file one after the other, and each has the whole busy time-out for
// that, however long it waited before. The time is counted in the steps it gives, not read from a
// clock.
class BusyWait {
public:
    // The milliseconds to wait before the next try, or 0 to give up. `attempts` counts the tries
    // of this wait made so far (0 begins a new wait); `behind_long_writer` tells whether a long
    // writer of this process is alive now.
    int next(int attempts, bool behind_long_writer);

private:
    // The time waited, in steps, up to the next try after the last step given behind a long writer.
    std::int64_t long_writer_seen_ = 0;
};

class SqliteError {
public:
    enum class Kind {
        Engine,             // a failure reported by SQLite itself
        InvalidColumnType,  // a column holds a value of another storage class
        IntegerOutOfRange,  // an INTEGER that does not fit the field
        Conversion,         // a value that does not convert (bad UTF-8, bad time, refused id, ...)
    };

    // `code` is the extended result code; `message` SQLite's text for it.
    static SqliteError engine(int code, std::string message);
    static SqliteError invalid_column_type(int index, std::string column_name, std::string_view storage_class);
    static SqliteError out_of_range(int index, std::int64_t value);
    // "Conversion error from type <from_type> at index: <index>, <reason>"
    static SqliteError conversion(int index, std::string_view from_type, std::string reason);

    Kind kind() const { return kind_; }
    // The extended result code of an engine failure, 0 for this layer's own failures.
    int code() const { return code_; }
    // The text of the failure: SQLite's message, or this layer's conversion message.
    const std::string& message() const { return message_; }
    std::string display() const { return message_; }
    // Whether SQLite refused a row because another row holds its value of `column` ("prompts.name")
    // under a UNIQUE constraint.
    bool is_unique_violation(std::string_view column) const;

private:
    SqliteError(Kind kind, int code, std::string message) : kind_(kind), code_(code), message_(std::move(message)) {}
    Kind kind_;
    int code_;
    std::string message_;
};

template <class T>
using SqlResult = std::expected<T, SqliteError>;

// A value bound to a positional parameter.
struct SqlNull {};
class SqlValue {
public:
    using Variant = std::variant<SqlNull, std::int64_t, double, std::string>;

    SqlValue() : value_(SqlNull{}) {}
    SqlValue(std::nullopt_t) : value_(SqlNull{}) {}                      // NOLINT
    SqlValue(SqlNull) : value_(SqlNull{}) {}                             // NOLINT
    SqlValue(std::int64_t v) : value_(v) {}                              // NOLINT
    SqlValue(int v) : value_(static_cast<std::int64_t>(v)) {}            // NOLINT
    SqlValue(std::uint32_t v) : value_(static_cast<std::int64_t>(v)) {}  // NOLINT
    SqlValue(bool v) : value_(static_cast<std::int64_t>(v ? 1 : 0)) {}   // NOLINT
    SqlValue(double v) : value_(v) {}                                    // NOLINT
    SqlValue(std::string v) : value_(std::move(v)) {}                    // NOLINT
    SqlValue(std::string_view v) : value_(std::string(v)) {}             // NOLINT
    SqlValue(const char* v) : value_(std::string(v)) {}                  // NOLINT
    template <class T>
    SqlValue(const std::optional<T>& v) : value_(SqlNull{}) {  // NOLINT
        if (v) *this = SqlValue(*v);
    }

    const Variant& value() const { return value_; }
    bool is_null() const { return std::holds_alternative<SqlNull>(value_); }

private:
    Variant value_;
};

// One result row of a stepped statement. Valid until the statement is stepped, reset or dropped.
// Each read checks the storage class like this: a required value refuses NULL, a text refuses
// every class but TEXT (and text that is not UTF-8), an integer refuses every class but INTEGER,
// a float takes REAL or INTEGER.
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

    int column_count() const;
    std::string column_name(int index) const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int column_type(int index) const;

    SqlResult<std::string> text(int index) const;
    SqlResult<std::optional<std::string>> optional_text(int index) const;
    SqlResult<std::int64_t> i64(int index) const;
    SqlResult<std::optional<std::int64_t>> optional_i64(int index) const;
    SqlResult<std::uint32_t> u32(int index) const;
    SqlResult<std::optional<std::uint32_t>> optional_u32(int index) const;
    SqlResult<std::uint64_t> u64(int index) const;
    SqlResult<double> f64(int index) const;
    SqlResult<std::optional<double>> optional_f64(int index) const;
    SqlResult<float> f32(int index) const;
    // INTEGER only; any non-zero value is true.
    SqlResult<bool> boolean(int index) const;

private:
    SqliteError invalid_type(int index) const;
    sqlite3_stmt* stmt_;
};

// Reads columns one after the other and keeps the first failure: once a read has failed, every
// later read returns a default value and leaves the failure in place. Row mappers read all their
// columns and then check `ok()` once.
class ColumnReader {
public:
    explicit ColumnReader(const Row& row) : row_(row) {}

    std::string text(int index) { return take(row_.text(index)); }
    std::optional<std::string> optional_text(int index) { return take(row_.optional_text(index)); }
    std::int64_t i64(int index) { return take(row_.i64(index)); }
    std::optional<std::int64_t> optional_i64(int index) { return take(row_.optional_i64(index)); }
    std::uint32_t u32(int index) { return take(row_.u32(index)); }
    std::optional<std::uint32_t> optional_u32(int index) { return take(row_.optional_u32(index)); }
    std::uint64_t u64(int index) { return take(row_.u64(index)); }
    double f64(int index) { return take(row_.f64(index)); }
    std::optional<double> optional_f64(int index) { return take(row_.optional_f64(index)); }
    float f32(int index) { return take(row_.f32(index)); }
    bool boolean(int index) { return take(row_.boolean(index)); }

    // Any further check of the mapper (an id, a time) goes through here too, so that only the
    // first failure of the row is reported.
    template <class T>
    T take(SqlResult<T> r) {
        if (error_) return T{};
        if (!r) {
            error_ = std::move(r).error();
            return T{};
        }
        return std::move(*r);
    }

    bool ok() const { return !error_.has_value(); }
    const SqliteError& error() const { return *error_; }
    SqliteError take_error() { return std::move(*error_); }

private:
    const Row& row_;
    std::optional<SqliteError> error_;
};

class Connection;

namespace detail {
class StatementCache;
struct CachedStatement;
}  // namespace detail

// A prepared statement. One that `Connection::prepare` took from its connection's cache goes back
// there when dropped, reset and with its bindings cleared, so that a statement left in the middle
// of its rows (an early return, a failure) holds no read lock and starts afresh for its next user;
// any other statement is finalized. Confined to one thread at a time, as its connection is.
class Statement {
public:
    Statement(Statement&& other) noexcept
        : db_(other.db_),
          stmt_(std::exchange(other.stmt_, nullptr)),
          cache_(std::move(other.cache_)),
          entry_(std::exchange(other.entry_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { release(); }

    // Positions count from 1, as in SQL.
    SqlResult<void> bind(int position, const SqlValue& value);
    template <class... Params>
    SqlResult<void> bind_all(const Params&... params) {
        [[maybe_unused]] int position = 0;
        SqlResult<void> result;
        [[maybe_unused]] auto one = [&](const SqlValue& value) {
            if (result) result = bind(++position, value);
        };
        (one(SqlValue(params)), ...);
        return result;
    }
    int parameter_count() const;

    // True when a row is available, false when the statement has run to completion.
    SqlResult<bool> step();
    Row row() const { return Row(stmt_); }
    // Makes the statement ready to run again; bindings are cleared too.
    void reset();

    // Runs a statement that yields no rows (stepping through any that it does yield).
    SqlResult<void> run();

    sqlite3_stmt* handle() const { return stmt_; }
    // True when the statement belongs to its connection's cache and returns there when dropped.
    bool is_cached() const { return entry_ != nullptr; }

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<detail::StatementCache> cache,
              detail::CachedStatement* entry)
        : db_(db), stmt_(stmt), cache_(std::move(cache)), entry_(entry) {}
    SqliteError last_error(int rc) const;
    // Finalizes the statement, or hands it back to the cache it came from.
    void release() noexcept;

    sqlite3* db_;
    sqlite3_stmt* stmt_;
    // Kept alive by every statement taken from it, so that one outliving its connection is still
    // handed back safely (SQLite closes the connection once the last statement is finalized).
    std::shared_ptr<detail::StatementCache> cache_;
    detail::CachedStatement* entry_ = nullptr;
};

// A connection and the statements it keeps prepared. Confined to one thread at a time.
class Connection {
public:
    // Statements kept prepared at most; beyond it the one unused for longest is finalized.
    static constexpr std::size_t kCachedStatements = 64;

    // Opens the database file with `flags`, switches on extended result codes and sets the busy
    // time-out of 5000 ms (longer while a long writer of this process holds a file, see
    // `LongWriterScope`; none for work of a sign-in that has ended). With SQLITE_OPEN_CREATE a
    // missing file is created with mode 0600 (its journal files follow that mode).
    static SqlResult<Connection> open(const std::filesystem::path& path, int flags = kOpenFlags);

    Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Finalizes the kept statements and closes the connection; an error while closing is ignored.
    ~Connection();

    // Runs a text of several statements separated by semicolons, without parameters. Nothing of it
    // is kept prepared.
    SqlResult<void> execute_batch(std::string_view sql);
    // The statement of the text (its first statement only), kept prepared by this connection: the
    // first `prepare` of a text prepares it for keeping, later ones take it again. While one user
    // holds it, another `prepare` of the same text (a nested query) gets a statement of its own.
    SqlResult<Statement> prepare(std::string_view sql);
    // Statements `prepare` has compiled on this connection since it was opened; a statement taken
    // again from the cache does not count.
    std::uint64_t statements_prepared() const;
    // Statements the connection keeps prepared now.
    std::size_t cached_statements() const;

    // Runs one statement with positional parameters; gives the number of rows it changed.
    template <class... Params>
    SqlResult<std::int64_t> execute(std::string_view sql, const Params&... params) {
        auto stmt = prepare(sql);
        if (!stmt) return std::unexpected(std::move(stmt).error());
        if (auto b = stmt->bind_all(params...); !b) return std::unexpected(std::move(b).error());
        if (auto r = stmt->run(); !r) return std::unexpected(std::move(r).error());
        return changes();
    }

    // The first row mapped by `mapper` (a callable `SqlResult<T>(const Row&)`), or nothing when
    // the statement yields no row. Further rows are not read.
    template <class Mapper, class... Params>
    auto query_optional(std::string_view sql, Mapper&& mapper, const Params&... params)
        -> SqlResult<std::optional<typename std::invoke_result_t<Mapper, const Row&>::value_type>> {
        using T = typename std::invoke_result_t<Mapper, const Row&>::value_type;
        auto stmt = prepare(sql);
        if (!stmt) return std::unexpected(std::move(stmt).error());
        if (auto b = stmt->bind_all(params...); !b) return std::unexpected(std::move(b).error());
        auto has_row = stmt->step();
        if (!has_row) return std::unexpected(std::move(has_row).error());
        if (!*has_row) return std::optional<T>{};
        auto mapped = mapper(stmt->row());
        if (!mapped) return std::unexpected(std::move(mapped).error());
        return std::optional<T>(std::move(*mapped));
    }

    // Every row mapped in result order; the first row that fails to map fails the whole query.
    template <class Mapper, class... Params>
    auto query_all(std::string_view sql, Mapper&& mapper, const Params&... params)
        -> SqlResult<std::vector<typename std::invoke_result_t<Mapper, const Row&>::value_type>> {
        using T = typename std::invoke_result_t<Mapper, const Row&>::value_type;
        auto stmt = prepare(sql);
        if (!stmt) return std::unexpected(std::move(stmt).error());
        if (auto b = stmt->bind_all(params...); !b) return std::unexpected(std::move(b).error());
        std::vector<T> out;
        for (;;) {
            auto has_row = stmt->step();
            if (!has_row) return std::unexpected(std::move(has_row).error());
            if (!*has_row) break;
            auto mapped = mapper(stmt->row());
            if (!mapped) return std::unexpected(std::move(mapped).error());
            out.push_back(std::move(*mapped));
        }
        return out;
    }

    // The INTEGER in the first column of the first row (COUNT(*), MAX(...) and the like); a NULL
    // or a missing row gives nothing.
    template <class... Params>
    SqlResult<std::optional<std::int64_t>> query_integer(std::string_view sql, const Params&... params) {
        auto r = query_optional(
            sql, [](const Row& row) { return row.optional_i64(0); }, params...);
        if (!r) return std::unexpected(std::move(r).error());
        if (!*r) return std::optional<std::int64_t>{};
        return **r;
    }

    // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
    std::int64_t changes() const;
    bool in_transaction() const;
    sqlite3* handle() const { return db_; }

private:
    explicit Connection(sqlite3* db);
    SqliteError last_error(int rc) const;
    void close() noexcept;

    sqlite3* db_;
    std::shared_ptr<detail::StatementCache> cache_;
};

// A transaction begun with "BEGIN DEFERRED" or "BEGIN IMMEDIATE". Dropping it without a successful
// `commit` rolls it back; a failed "COMMIT" rolls back as well. Begun on a connection that is
// already inside a transaction (a write batch), it is a savepoint of that one instead: committing
// releases it, rolling back undoes its writes only.
class Transaction {
public:
    static SqlResult<Transaction> begin_deferred(Connection& conn);
    // Takes the write lock at once (waiting up to the busy time-out), so that what the transaction
    // reads cannot change before it writes: for read-then-write steps such as "next position".
    static SqlResult<Transaction> begin_immediate(Connection& conn);

    Transaction(Transaction&& other) noexcept
        : conn_(std::exchange(other.conn_, nullptr)), nested_(other.nested_) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() { rollback(); }

    SqlResult<void> commit();
    // "ROLLBACK"; errors are ignored (there may be nothing left to roll back).
    void rollback();

private:
    explicit Transaction(Connection* conn, bool nested = false) : conn_(conn), nested_(nested) {}
    static SqlResult<Transaction> begin(Connection& conn, std::string_view sql);
    Connection* conn_;
    bool nested_;
};

}  // namespace lanternix::infrastructure::storage
