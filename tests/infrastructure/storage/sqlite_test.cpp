#include "infrastructure/storage/sqlite.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/sign_in.hpp"
#include "infrastructure/storage/temp_home.hpp"

namespace lanternix::infrastructure::storage {
namespace {

class SqliteTest : public ::testing::Test {
public:
    void SetUp() override {
        auto c = Connection::open(home.path() / "t.db");
        ASSERT_TRUE(c) << c.error().message();
        conn.emplace(std::move(*c));
        ASSERT_TRUE(
            conn->execute_batch("CREATE TABLE v (t TEXT, i INTEGER, r REAL, n TEXT, b BLOB);"
                                "INSERT INTO v VALUES ('hello', 7, 2.5, NULL, x'00');"));
    }

    // Reads one expression through `read`, e.g. read_with("-1", &Row::u32).
    template <class T>
    SqlResult<T> read_with(std::string_view expr, SqlResult<T> (Row::*read)(int) const) {
        auto r = conn->query_optional("SELECT " + std::string(expr) + " AS col FROM v",
                                      [&](const Row& row) { return (row.*read)(0); });
        if (!r) return std::unexpected(r.error());
        return std::move(**r);
    }

    lanternix::testing::TempHome home;
    std::optional<Connection> conn;
};

TEST_F(SqliteTest, ColumnReadsCheckTheStorageClass) {
    EXPECT_EQ(*read_with("t", &Row::text), "hello");
    EXPECT_EQ(*read_with("n", &Row::optional_text), std::nullopt);
    EXPECT_EQ(*read_with("i", &Row::u32), 7u);
    EXPECT_EQ(*read_with("4294967295", &Row::u32), 4294967295u);
    EXPECT_EQ(*read_with("i", &Row::f64), 7.0);  // INTEGER widens to a float
    EXPECT_EQ(*read_with("r", &Row::f32), 2.5f);
    EXPECT_EQ(*read_with("2", &Row::boolean), true);
    EXPECT_EQ(*read_with("0", &Row::boolean), false);
    EXPECT_EQ(*read_with("n", &Row::optional_u32), std::nullopt);

    struct Refused {
        std::string_view expr;
        SqlResult<bool> (*read)(SqliteTest&, std::string_view);
        std::string_view message;
    };
    auto as_text = [](SqliteTest& t, std::string_view e) -> SqlResult<bool> {
        auto r = t.read_with(e, &Row::text);
        if (!r) return std::unexpected(r.error());
        return true;
    };
    auto as_opt_text = [](SqliteTest& t, std::string_view e) -> SqlResult<bool> {
        auto r = t.read_with(e, &Row::optional_text);
        if (!r) return std::unexpected(r.error());
        return true;
    };
    auto as_u32 = [](SqliteTest& t, std::string_view e) -> SqlResult<bool> {
        auto r = t.read_with(e, &Row::u32);
        if (!r) return std::unexpected(r.error());
        return true;
    };
    auto as_bool = [](SqliteTest& t, std::string_view e) -> SqlResult<bool> { return t.read_with(e, &Row::boolean); };
    auto as_i64 = [](SqliteTest& t, std::string_view e) -> SqlResult<bool> {
        auto r = t.read_with(e, &Row::i64);
        if (!r) return std::unexpected(r.error());
        return true;
    };
    const std::vector<Refused> refused = {
        {"n", as_text, "Invalid column type Null at index: 0, name: col"},
        {"i", as_text, "Invalid column type Integer at index: 0, name: col"},
        {"b", as_opt_text, "Invalid column type Blob at index: 0, name: col"},
        {"-1", as_u32, "Integer -1 out of range at index 0"},
        {"4294967296", as_u32, "Integer 4294967296 out of range at index 0"},
        {"r", as_bool, "Invalid column type Real at index: 0, name: col"},
        {"n", as_bool, "Invalid column type Null at index: 0, name: col"},
        {"'1'", as_i64, "Invalid column type Text at index: 0, name: col"},
        {"CAST(x'ff' AS TEXT)", as_text, "Conversion error from type Text at index: 0, invalid utf-8 sequence"},
    };
    for (const auto& c : refused) {
        auto r = c.read(*this, c.expr);
        ASSERT_FALSE(r) << c.expr;
        EXPECT_EQ(r.error().message(), c.message) << c.expr;
    }
}

TEST_F(SqliteTest, TextMustBeWellFormedUtf8AnywhereInTheValue) {
    // Long ASCII runs around the sequences, so that words of eight bytes are checked at once too.
    const std::string pad = "6162636465666768696a6b6c6d6e6f70";  // "abcdefghijklmnop"
    struct Case {
        std::string hex;
        bool valid;
    };
    const std::vector<Case> cases = {
        {pad, true},
        {pad + "c3a9" + pad, true},             // é
        {pad + "e282ac" + pad, true},           // €
        {"f09f9a80" + pad + "f48fbfbf", true},  // U+1F680, U+10FFFF
        {"efbbbf", true},                       // U+FEFF
        {pad + "ff", false},
        {pad + "80" + pad, false},  // a lone continuation byte
        {pad + "c0af", false},      // overlong
        {"e080af" + pad, false},    // overlong, three bytes
        {pad + "eda080", false},    // a surrogate
        {pad + "f4908080", false},  // above U+10FFFF
        {pad + "e282", false},      // cut short at the end
        {pad + "e2" + pad, false},  // cut short inside
    };
    for (const auto& c : cases) {
        auto r = read_with("CAST(x'" + c.hex + "' AS TEXT)", &Row::text);
        EXPECT_EQ(r.has_value(), c.valid) << c.hex;
        if (!c.valid && !r) {
            EXPECT_EQ(r.error().message(), "Conversion error from type Text at index: 0, invalid utf-8 sequence");
        }
    }
}

TEST_F(SqliteTest, NewDatabaseFilesAndTheirJournalsAreTheOwnersOnly) {
    const mode_t old_mask = ::umask(022);
    const auto path = home.path() / "private.db";
    {
        auto c = Connection::open(path);
        ASSERT_TRUE(c) << c.error().message();
        ASSERT_TRUE(c->execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat st {};
            ASSERT_EQ(::stat((path.string() + suffix).c_str(), &st), 0) << suffix;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
        }
    }
    // A file that exists keeps its mode.
    const auto shared = home.path() / "shared.db";
    std::filesystem::copy_file(path, shared);
    ::chmod(shared.c_str(), 0644);
    ASSERT_TRUE(Connection::open(shared));
    struct stat st {};
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ::umask(old_mask);
}

TEST_F(SqliteTest, ColumnReaderKeepsTheFirstFailure) {
    auto r = conn->query_optional("SELECT t, n, i FROM v", [](const Row& row) -> SqlResult<std::string> {
        ColumnReader c(row);
        auto t = c.text(0);
        auto n = c.text(1);  // fails first
        auto i = c.text(2);  // would fail too
        if (!c.ok()) return std::unexpected(c.take_error());
        return t + n + i;
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Invalid column type Null at index: 1, name: n");
}

TEST_F(SqliteTest, BindsEveryKindOfValueByPosition) {
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE p (a, b, c, d, e)"));
    std::optional<std::string> none;
    std::optional<std::string> some = "x";
    ASSERT_TRUE(conn->execute("INSERT INTO p VALUES (?, ?, ?, ?, ?)", std::string("it's; DROP TABLE p"), 3.25, true,
                              none, some));
    auto row = conn->query_optional(
        "SELECT a, typeof(b), c, typeof(d), e FROM p", [](const Row& row) -> SqlResult<std::string> {
            ColumnReader c(row);
            auto out = c.text(0) + "|" + c.text(1) + "|" + std::to_string(c.i64(2)) + "|" + c.text(3) + "|" + c.text(4);
            if (!c.ok()) return std::unexpected(c.take_error());
            return out;
        });
    ASSERT_TRUE(row);
    EXPECT_EQ(**row, "it's; DROP TABLE p|real|1|null|x");

    auto too_many = conn->execute("INSERT INTO p (a) VALUES (?)", 1, 2);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().code(), SQLITE_RANGE);
}

TEST_F(SqliteTest, EngineFailuresCarrySqlitesMessageAndExtendedCode) {
    auto r = conn->execute("INSERT INTO missing VALUES (1)");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), SqliteError::Kind::Engine);
    EXPECT_EQ(r.error().message(), "no such table: missing");

    auto bad_open = Connection::open(home.path() / "no" / "such" / "dir" / "x.db");
    ASSERT_FALSE(bad_open);
    EXPECT_EQ(bad_open.error().message(), "unable to open database file");
    EXPECT_EQ(bad_open.error().code() & 0xff, SQLITE_CANTOPEN);
}

// ------------------------------------------------------------------------------ kept statements

SqlResult<std::string> first_text(const Row& row) { return row.text(0); }

TEST_F(SqliteTest, StatementsAreKeptPreparedAndOneInUseIsNeverShared) {
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE k (id INTEGER PRIMARY KEY, v TEXT);"));
    const std::uint64_t base = conn->statements_prepared();
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(conn->execute("INSERT INTO k (id, v) VALUES (?, ?)", i, "v" + std::to_string(i)));
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(conn->query_integer("SELECT COUNT(*) FROM k")->value_or(-1), 3);
    EXPECT_EQ(conn->statements_prepared(), base + 2);  // the INSERT and the SELECT, once each

    // A nested use of a text that is in use gets a statement of its own; each reads its own rows.
    constexpr std::string_view kFrom = "SELECT v FROM k WHERE id >= ? ORDER BY id";
    auto outer = conn->prepare(kFrom);
    ASSERT_TRUE(outer);
    EXPECT_TRUE(outer->is_cached());
    ASSERT_TRUE(outer->bind_all(2));
    ASSERT_TRUE(*outer->step());
    {
        auto inner = conn->prepare(kFrom);
        ASSERT_TRUE(inner);
        EXPECT_FALSE(inner->is_cached());
        ASSERT_TRUE(inner->bind_all(1));
        ASSERT_TRUE(*inner->step());
        EXPECT_EQ(*inner->row().text(0), "v1");
    }
    EXPECT_EQ(*outer->row().text(0), "v2");
    ASSERT_TRUE(*outer->step());
    EXPECT_EQ(*outer->row().text(0), "v3");
    outer = std::move(*conn->prepare("SELECT 1"));  // hands the first one back
    EXPECT_EQ(*conn->query_all(kFrom, first_text, 3), std::vector<std::string>{"v3"});
    EXPECT_EQ(conn->statements_prepared(), base + 5);

    // The cache is bounded: the statement unused for longest makes room.
    for (std::size_t i = 0; i < Connection::kCachedStatements + 5; ++i) {
        ASSERT_TRUE(conn->query_integer("SELECT " + std::to_string(i)));
    }
    EXPECT_EQ(conn->cached_statements(), Connection::kCachedStatements);
    const std::uint64_t before = conn->statements_prepared();
    ASSERT_TRUE(conn->query_integer("SELECT " + std::to_string(Connection::kCachedStatements + 4)));  // kept
    EXPECT_EQ(conn->statements_prepared(), before);
    ASSERT_TRUE(conn->query_integer("SELECT COUNT(*) FROM k"));  // made room for others long ago
    EXPECT_EQ(conn->statements_prepared(), before + 1);
}

// A kept statement left in the middle of its rows (a first-row query, a mapper that failed, an
// early return) or with values bound goes to its next user reset, unbound and holding no read
// snapshot: what another connection wrote meanwhile is seen.
TEST_F(SqliteTest, AStatementLeftMidwayStartsAfreshForItsNextUser) {
    ASSERT_TRUE(
        conn->execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE k (id INTEGER PRIMARY KEY, v TEXT);"
                            "INSERT INTO k VALUES (1, 'v1'), (2, 'v2'), (3, 'v3');"));
    constexpr std::string_view kAll = "SELECT v FROM k ORDER BY id";
    constexpr std::string_view kOne = "SELECT v FROM k WHERE id = ?";

    EXPECT_EQ(**conn->query_optional(kAll, first_text), "v1");
    int seen = 0;
    auto failed = conn->query_all(kAll, [&](const Row& row) -> SqlResult<std::string> {
        if (++seen == 2) return std::unexpected(SqliteError::conversion(0, "Text", "refused"));
        return row.text(0);
    });
    ASSERT_FALSE(failed);
    {
        auto early = conn->prepare(kOne);
        ASSERT_TRUE(early->bind_all(2));
        ASSERT_TRUE(*early->step());
    }
    {
        auto unbound = conn->prepare(kOne);
        ASSERT_TRUE(unbound->is_cached());
        EXPECT_FALSE(*unbound->step());  // "id = NULL": the earlier value is gone
    }

    auto other = Connection::open(home.path() / "t.db");
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->execute("INSERT INTO k VALUES (4, 'v4')"));
    EXPECT_EQ(*conn->query_all(kAll, first_text), (std::vector<std::string>{"v1", "v2", "v3", "v4"}));
    EXPECT_EQ(**conn->query_optional(kOne, first_text, 4), "v4");
}

// A kept statement follows a change of the schema made after it was prepared, on its own
// connection or on another: it is compiled again for its next use, never run on the old shape.
TEST_F(SqliteTest, AKeptStatementFollowsAChangeOfTheSchema) {
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE s (a TEXT); INSERT INTO s VALUES ('x');"));
    constexpr std::string_view kAll = "SELECT * FROM s";
    auto columns = [&]() -> int {
        auto st = conn->prepare(kAll);
        EXPECT_TRUE(st && st->is_cached());
        if (!st || !*st->step()) return -1;
        return sqlite3_column_count(st->handle());
    };
    EXPECT_EQ(columns(), 1);
    ASSERT_TRUE(conn->execute_batch("ALTER TABLE s ADD COLUMN b TEXT DEFAULT 'y';"));
    EXPECT_EQ(columns(), 2);

    auto other = Connection::open(home.path() / "t.db");
    ASSERT_TRUE(other);
    ASSERT_TRUE(
        other->execute_batch("DROP TABLE s; CREATE TABLE s (a TEXT, b TEXT, c TEXT);"
                             "INSERT INTO s VALUES ('1', '2', '3');"));
    EXPECT_EQ(columns(), 3);
    EXPECT_EQ(**conn->query_optional("SELECT c FROM s", first_text), "3");

    // A table gone: the kept statement fails with SQLite's message and stays usable afterwards.
    ASSERT_TRUE(other->execute_batch("DROP TABLE s;"));
    auto gone = conn->query_all(kAll, first_text);
    ASSERT_FALSE(gone);
    EXPECT_NE(gone.error().display().find("no such table: s"), std::string::npos) << gone.error().display();
    ASSERT_TRUE(other->execute_batch("CREATE TABLE s (a TEXT); INSERT INTO s VALUES ('back');"));
    EXPECT_EQ(*conn->query_all(kAll, first_text), std::vector<std::string>{"back"});
}

// A write of work whose sign-in has ended does not stand, wherever the end found it: a transaction
// begun before the end rolls back at its commit, and a single statement after it writes nothing.
// Work of a sign-in in progress, or of none (what changes who is signed in), writes.
TEST_F(SqliteTest, AWriteOfAnEndedSignInRollsBackAtItsCommit) {
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE w (t TEXT);"));
    auto sign_in = std::make_shared<common::SignIn>();
    const common::SignInScope scope(sign_in);
    ASSERT_TRUE(conn->execute("INSERT INTO w VALUES ('before the end')"));
    auto begun = Transaction::begin_immediate(*conn);
    ASSERT_TRUE(begun);
    ASSERT_TRUE(conn->execute("INSERT INTO w VALUES ('begun before the end')"));
    sign_in->end();
    const auto committed = begun->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().code(), SQLITE_CONSTRAINT_COMMITHOOK);
    EXPECT_FALSE(conn->in_transaction());
    EXPECT_FALSE(conn->execute("INSERT INTO w VALUES ('after the end')"));
    {
        const common::SignInScope nobody(nullptr);
        ASSERT_TRUE(conn->execute("INSERT INTO w VALUES ('of nobody')"));
    }
    EXPECT_EQ(*conn->query_all("SELECT t FROM w ORDER BY rowid", first_text),
              (std::vector<std::string>{"before the end", "of nobody"}));
}

// A connection that finds its file busy waits, counted in the steps it is given: for the busy
// time-out, for as long as a long writer holds on (bounded), and after a long writer's end for the
// busy time-out again, whatever it waited before (the writes queued behind an import take the file
// one after the other once it commits). A new wait starts afresh.
TEST(BusyWaitTest, TheBusyTimeOutCountsFromTheLongWritersEnd) {
    struct Case {
        const char* what;
        std::int64_t long_writer_ms;  // how long, in the wait's steps, a long writer holds on
        std::int64_t total_min;       // the whole wait's bounds
        std::int64_t total_max;
        std::int64_t after_min;  // the wait after the long writer's end
        std::int64_t after_max;
    };
    const Case cases[] = {
        {"no long writer", 0, kBusyTimeoutMs - 100, kBusyTimeoutMs, kBusyTimeoutMs - 100, kBusyTimeoutMs},
        {"a short long writer", 1000, 1000 + kBusyTimeoutMs - 100, 1100 + kBusyTimeoutMs, kBusyTimeoutMs - 100,
         kBusyTimeoutMs},
        {"a long writer past the busy time-out", 3 * kBusyTimeoutMs, 4 * kBusyTimeoutMs - 100, 4 * kBusyTimeoutMs + 100,
         kBusyTimeoutMs - 100, kBusyTimeoutMs},
        {"a long writer past the long time-out", 2 * kLongBusyTimeoutMs, kLongBusyTimeoutMs - 100, kLongBusyTimeoutMs,
         0, 0},
    };
    BusyWait wait;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Twice in a row: the second wait owes nothing to the first.
        for (int round = 0; round < 2; ++round) {
            std::int64_t total = 0;
            std::int64_t after = 0;
            for (int attempts = 0;; ++attempts) {
                ASSERT_LT(attempts, 10'000) << "the wait never ends";
                const bool behind = total < c.long_writer_ms;
                const int step = wait.next(attempts, behind);
                if (step == 0) break;
                ASSERT_GT(step, 0);
                total += step;
                if (!behind) after += step;
            }
            EXPECT_GE(total, c.total_min);
            EXPECT_LE(total, c.total_max);
            EXPECT_GE(after, c.after_min);
            EXPECT_LE(after, c.after_max);
        }
    }
}

}  // namespace
}  // namespace lanternix::infrastructure::storage
