#include "infrastructure/storage/sqlite.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lanternix::infrastructure::storage
