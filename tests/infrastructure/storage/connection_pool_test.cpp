#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "infrastructure/storage/paths.hpp"
#include "infrastructure/storage/store_frame.hpp"
#include "infrastructure/storage/temp_home.hpp"
#include "infrastructure/storage/write_batch.hpp"

namespace lanternix::infrastructure::storage {
namespace {

namespace fs = std::filesystem;
using lanternix::testing::TempHome;

// The files below `dir` this process has open, as /proc/self/fd shows them.
std::vector<fs::path> open_files_below(const fs::path& dir) {
    std::vector<fs::path> found;
    const std::string prefix = fs::weakly_canonical(dir).string() + "/";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        const auto target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.string().starts_with(prefix)) found.push_back(target);
    }
    return found;
}

sqlite3* handle_of(const DatabaseFile& file) {
    return *with_connection(file, kPragmasWithForeignKeys,
                            [](Connection& c) -> SqlResult<sqlite3*> { return c.handle(); });
}

class ConnectionPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto p = store_file_in_data_root("pool.db");
        ASSERT_TRUE(p);
        path = *p;
        ASSERT_TRUE(
            run_schema_batch(path, "PRAGMA journal_mode=WAL;\nCREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"));
    }

    std::int64_t rows(const DatabaseFile& file) {
        return with_connection(file, kPragmasWithForeignKeys,
                               [](Connection& c) { return c.query_integer("SELECT COUNT(*) FROM t"); })
            ->value_or(-1);
    }

    TempHome home;
    fs::path path;
};

TEST_F(ConnectionPoolTest, OperationsKeepTheirConnectionUntilTheLastCopyOfTheFileGoes) {
    {
        DatabaseFile file(path);
        sqlite3* first = handle_of(file);
        EXPECT_EQ(handle_of(file), first);  // kept, not reopened
        DatabaseFile copy = file;
        EXPECT_EQ(handle_of(copy), first);  // copies share it
        EXPECT_EQ(file.pool().idle_count(), 1u);

        // The pragma batch ran when the connection was opened and still holds.
        EXPECT_EQ(*with_connection(file, kPragmasWithForeignKeys,
                                   [](Connection& c) { return c.query_integer("PRAGMA foreign_keys"); }),
                  std::optional<std::int64_t>(1));
        // Another batch gets a connection of its own.
        EXPECT_EQ(*with_connection(file, kPragmasWithoutForeignKeys,
                                   [](Connection& c) { return c.query_integer("PRAGMA foreign_keys"); }),
                  std::optional<std::int64_t>(0));
        EXPECT_EQ(file.pool().idle_count(), 2u);
        EXPECT_FALSE(open_files_below(path.parent_path()).empty());
    }
    EXPECT_EQ(open_files_below(path.parent_path()), std::vector<fs::path>{});

    // A bare path is a file of its own: its connection closes after the operation.
    EXPECT_EQ(rows(path), 0);
    EXPECT_EQ(open_files_below(path.parent_path()), std::vector<fs::path>{});
}

TEST_F(ConnectionPoolTest, AFailedOrUnfinishedJobLeavesNothingToTheNextOperation) {
    DatabaseFile file(path);
    ASSERT_TRUE(run_operation(file, kPragmasWithForeignKeys, [](Connection& c) -> SqlResult<void> {
        auto r = c.execute("INSERT INTO t (id, v) VALUES (1, 'one')");
        if (!r) return std::unexpected(r.error());
        return {};
    }));
    ASSERT_EQ(file.pool().idle_count(), 1u);

    // A failing statement: the connection is closed, not kept.
    auto duplicate = run_operation(file, kPragmasWithForeignKeys, [](Connection& c) -> SqlResult<void> {
        auto tx = Transaction::begin_immediate(c);
        if (!tx) return std::unexpected(tx.error());
        auto r = c.execute("INSERT INTO t (id, v) VALUES (1, 'again')");
        if (!r) return std::unexpected(r.error());
        return tx->commit();
    });
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().display(),
              "Business rule violated: Storage error: Database error: SQLite error: UNIQUE constraint failed: "
              "t.id");
    EXPECT_EQ(file.pool().idle_count(), 0u);

    // A job that throws: closed as well.
    EXPECT_FALSE(run_operation(file, kPragmasWithForeignKeys,
                               [](Connection&) -> SqlResult<int> { throw std::runtime_error("gave up"); }));
    EXPECT_EQ(file.pool().idle_count(), 0u);

    // A job that succeeds inside a transaction it never ends: rolled back as a close would.
    ASSERT_TRUE(with_connection(file, kPragmasWithForeignKeys, [](Connection& c) -> SqlResult<void> {
        if (auto r = c.execute_batch("BEGIN IMMEDIATE; INSERT INTO t (id, v) VALUES (2, 'two');"); !r) return r;
        return {};
    }));
    EXPECT_EQ(rows(file), 1);
    // ... and the file is not left locked for other connections.
    EXPECT_EQ(rows(path), 1);
    ASSERT_TRUE(run_operation(path, kPragmasWithForeignKeys, [](Connection& c) -> SqlResult<void> {
        auto r = c.execute("INSERT INTO t (id, v) VALUES (3, 'three')");
        if (!r) return std::unexpected(r.error());
        return {};
    }));
    EXPECT_EQ(rows(file), 2);
}

TEST_F(ConnectionPoolTest, ConcurrentOperationsEachGetAConnectionAndFewStayOpen) {
    DatabaseFile file(path);
    constexpr int kThreads = 8;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                auto r = run_operation(file, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<void> {
                    const int now = ++inside;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {}
                    auto x = c.execute("INSERT INTO t (v) VALUES (?)", std::to_string(t));
                    --inside;
                    if (!x) return std::unexpected(x.error());
                    return {};
                });
                EXPECT_TRUE(r) << r.error().display();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(rows(file), kThreads * 25);
    EXPECT_LE(file.pool().idle_count(), ConnectionPool::kMaxIdle);
    EXPECT_GE(file.pool().idle_count(), 1u);
}

// Operations on one file use the statements their connection kept from earlier operations; a
// connection closed after a failure takes its statements with it.
TEST_F(ConnectionPoolTest, OperationsReuseTheStatementsTheirConnectionKept) {
    DatabaseFile file(path);
    auto operation = [&](int id) {
        return with_connection(file, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<std::uint64_t> {
            if (auto r = c.execute("INSERT INTO t (id, v) VALUES (?, 'x')", id); !r) return std::unexpected(r.error());
            auto v = c.query_optional(
                "SELECT v FROM t WHERE id = ?", [](const Row& row) { return row.text(0); }, id);
            if (!v) return std::unexpected(v.error());
            if (*v != std::optional<std::string>("x"))
                return std::unexpected(SqliteError::engine(SQLITE_ERROR, "lost"));
            return c.statements_prepared();
        });
    };
    auto prepared = [&](int id) -> std::uint64_t {
        auto r = operation(id);
        EXPECT_TRUE(r) << r.error().display();
        return r ? *r : 0;
    };
    const std::uint64_t first = prepared(1);
    EXPECT_GT(first, 0u);
    for (int id = 2; id <= 4; ++id) EXPECT_EQ(prepared(id), first);

    EXPECT_FALSE(operation(4));  // a duplicate: the connection closes
    EXPECT_EQ(file.pool().idle_count(), 0u);
    EXPECT_EQ(prepared(5), first);  // a new connection prepares its statements anew
}

// A write batch runs with a large page cache and its savepoints' copies in memory, and gives its
// connection back to the pool with the connection's own settings; an item undone inside it and
// the items kept behave as before.
TEST_F(ConnectionPoolTest, AWriteBatchGivesItsConnectionBackWithItsOwnSettings) {
    DatabaseFile file(path);
    auto settings = [&] {
        return with_connection(file, kPragmasWithForeignKeys, [](Connection& c) -> SqlResult<std::string> {
            auto cache = c.query_integer("PRAGMA cache_size");
            auto temp = c.query_integer("PRAGMA temp_store");
            if (!cache || !temp) return std::unexpected(SqliteError::engine(SQLITE_ERROR, "unread"));
            return std::to_string(cache->value_or(0)) + " " + std::to_string(temp->value_or(-1));
        });
    };
    auto insert = [&](int id) {
        return with_connection(file, kPragmasWithForeignKeys,
                               [&](Connection& c) { return c.execute("INSERT INTO t (id, v) VALUES (?, 'x')", id); });
    };
    const auto own = settings();
    ASSERT_TRUE(own);
    sqlite3* const connection = handle_of(file);
    {
        auto batch = join_write_batch(file, kPragmasWithForeignKeys);
        ASSERT_TRUE(batch) << batch.error().display();
        EXPECT_EQ(settings().value_or(""), "-65536 2");
        for (int id = 1; id <= 3; ++id) {
            ASSERT_TRUE((*batch)->begin_item());
            ASSERT_TRUE(insert(id));
            ASSERT_TRUE((*batch)->end_item(id != 2));
        }
        ASSERT_TRUE((*batch)->commit());
    }
    EXPECT_EQ(rows(file), 2);
    EXPECT_EQ(settings().value_or(""), *own);
    EXPECT_EQ(handle_of(file), connection);
}

// A statement held past the end of its connection is handed back safely; the file closes then.
TEST_F(ConnectionPoolTest, AStatementMayOutliveItsConnection) {
    const fs::path dir = path.parent_path() / "outlived";
    fs::create_directories(dir);
    std::optional<Statement> held;
    {
        auto c = Connection::open(dir / "o.db");
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->execute_batch("CREATE TABLE o (v TEXT); INSERT INTO o VALUES ('a'), ('b');"));
        auto s = c->prepare("SELECT v FROM o");
        ASSERT_TRUE(s);
        ASSERT_TRUE(*s->step());
        held.emplace(std::move(*s));
    }
    EXPECT_FALSE(open_files_below(dir).empty());
    held.reset();
    EXPECT_EQ(open_files_below(dir), std::vector<fs::path>{});
}

// Two threads on one store at once, one saving assistants and one reading them: every operation
// succeeds and every read sees a whole, growing list.
TEST(KeptConnectionStoreTest, TwoThreadsReadAndWriteOneStoreAtOnce) {
    TempHome home;
    auto made = repositories::SqliteAssistantRepository::create();
    ASSERT_TRUE(made) << made.error().display();
    auto store = std::move(*made);
    constexpr int kAssistants = 150;

    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; i < kAssistants; ++i) {
            auto a = domain::Assistant::new_standalone("Assistant " + std::to_string(i), std::string("d"));
            ASSERT_TRUE(a);
            auto saved = store->save_assistant(*a);
            EXPECT_TRUE(saved) << saved.error().display();
            auto back = store->get_assistant(a->id());
            ASSERT_TRUE(back) << back.error().display();
            EXPECT_TRUE(back->has_value());
        }
        writing = false;
    });
    std::size_t last = 0;
    int reads = 0;
    while (writing || reads == 0) {
        auto list = store->list_assistants();
        ASSERT_TRUE(list) << list.error().display();
        EXPECT_GE(list->size(), last);
        last = list->size();
        auto named = store->get_assistant_by_name("Assistant 0");
        ASSERT_TRUE(named) << named.error().display();
        ++reads;
    }
    writer.join();
    EXPECT_EQ(store->list_assistants()->size(), static_cast<std::size_t>(kAssistants));

    const auto dir = store->db_path().parent_path();
    EXPECT_FALSE(open_files_below(dir).empty());
    store.reset();
    EXPECT_EQ(open_files_below(dir), std::vector<fs::path>{});
}

}  // namespace
}  // namespace lanternix::infrastructure::storage
