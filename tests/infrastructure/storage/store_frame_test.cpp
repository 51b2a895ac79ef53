#include "infrastructure/storage/store_frame.hpp"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "infrastructure/storage/paths.hpp"
#include "infrastructure/storage/temp_home.hpp"

namespace lanternix::infrastructure::storage {
namespace {

using lanternix::testing::TempHome;
using namespace std::chrono;

// WAL mode is stored in the database file and outlives this batch, while foreign_keys holds only
// for the connection that sets it. NOCASE on the unique name makes "Alpha" and "ALPHA" the same
// name.
constexpr std::string_view kSchema =
    "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\nPRAGMA foreign_keys=ON;\n"
    "CREATE TABLE IF NOT EXISTS parents (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE);"
    "CREATE TABLE IF NOT EXISTS children (id TEXT PRIMARY KEY, parent_id TEXT NOT NULL,"
    " FOREIGN KEY (parent_id) REFERENCES parents(id) ON DELETE CASCADE);";

class StoreFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto p = store_file_in_data_root("frame.db");
        // Stops the test before the result is dereferenced; a fatal failure in SetUp also keeps
        // the test body from running.
        ASSERT_TRUE(p);
        db = *p;
        ASSERT_TRUE(run_schema_batch(db, kSchema));
    }

    // Built before SetUp runs, so HOME already points at the temporary directory when the data
    // root is looked up.
    TempHome home;
    std::filesystem::path db;
};

TEST_F(StoreFrameTest, DataRootIsCreatedPrivateAndTheFileLiesInIt) {
    EXPECT_EQ(db, home.data_root() / "frame.db");
    struct stat st {};
    ASSERT_EQ(::stat(home.data_root().c_str(), &st), 0);
    // The mask drops the file type but keeps setuid, setgid and sticky along with the permission
    // bits, so a stray special bit would fail the comparison too.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(db));
}

TEST_F(StoreFrameTest, EachConnectionRunsItsPragmaBatch) {
    struct Case {
        std::string_view pragmas;
        std::int64_t foreign_keys;
    };
    for (const auto& c :
         {Case{kPragmasWithForeignKeys, 1}, Case{kPragmasWithoutForeignKeys, 0}, Case{kPragmasForeignKeysOnly, 1}}) {
        auto r =
            with_connection(db, c.pragmas, [](Connection& conn) -> SqlResult<std::pair<std::int64_t, std::string>> {
                // There are two layers here: the outer result carries an SQL failure, the inner
                // optional a missing value. The fallback of -1 matches neither 0 nor 1, so a
                // missing value cannot pass for a setting.
                auto fk = conn.query_integer("PRAGMA foreign_keys");
                if (!fk) return std::unexpected(fk.error());
                auto mode = conn.query_optional("PRAGMA journal_mode", [](const Row& row) { return row.text(0); });
                if (!mode) return std::unexpected(mode.error());
                return std::pair{fk->value_or(-1), mode->value_or("")};
            });
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->first, c.foreign_keys) << c.pragmas;
        EXPECT_EQ(r->second, "wal");  // a property of the file once set
    }
}

TEST_F(StoreFrameTest, ForeignKeysCascadeOnlyWhenTheBatchTurnsThemOn) {
    auto insert = [](Connection& c) -> SqlResult<void> {
        if (auto r = c.execute("INSERT INTO parents (id, name) VALUES (?, ?)", "p1", "Parent"); !r) {
            return std::unexpected(r.error());
        }
        if (auto r = c.execute("INSERT INTO children (id, parent_id) VALUES (?, ?)", "c1", "p1"); !r) {
            return std::unexpected(r.error());
        }
        return {};
    };
    auto delete_and_count = [](Connection& c) -> SqlResult<std::int64_t> {
        // Deleting and counting share one connection, so the foreign_keys setting under test
        // governs the delete whose effect is counted.
        if (auto r = c.execute("DELETE FROM parents WHERE id = ?", "p1"); !r) return std::unexpected(r.error());
        auto n = c.query_integer("SELECT COUNT(*) FROM children");
        if (!n) return std::unexpected(n.error());
        return n->value_or(-1);
    };
    ASSERT_TRUE(with_connection(db, kPragmasWithForeignKeys, insert));
    EXPECT_EQ(*with_connection(db, kPragmasWithForeignKeys, delete_and_count), 0);

    // Reusing the ids p1 and c1 works only because the cascade above emptied both tables; a
    // leftover row would break the primary key here.
    ASSERT_TRUE(with_connection(db, kPragmasWithoutForeignKeys, insert));
    // With enforcement off the parent goes and c1 stays behind as an orphan, hence 1.
    EXPECT_EQ(*with_connection(db, kPragmasWithoutForeignKeys, delete_and_count), 1);
}

TEST_F(StoreFrameTest, FailuresTravelTheStorageChainWithSqlitesOwnText) {
    auto save = [](std::string id, std::string name) {
        // The returned callback captures copies of both strings, so it does not depend on the
        // parameters of save, which are gone by the time it runs.
        return [id, name](Connection& c) -> SqlResult<void> {
            auto r = c.execute("INSERT INTO parents (id, name) VALUES (?, ?)", id, name);
            if (!r) return std::unexpected(r.error());
            return {};
        };
    };
    ASSERT_TRUE(run_operation(db, kPragmasWithForeignKeys, save("p1", "Alpha")));
    // The id p2 is new, so only the name can clash, and it does so through NOCASE.
    auto dup = run_operation(db, kPragmasWithForeignKeys, save("p2", "ALPHA"));
    ASSERT_FALSE(dup);
    const auto* rule = dup.error().get_if<DomainError::BusinessRuleViolation>();
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->rule,
              "Storage error: Database error: SQLite error: UNIQUE constraint failed: parents.name");

    // The extended result code is kept on the wrapper's error.
    auto raw = with_connection(db, kPragmasWithForeignKeys, [](Connection& c) -> SqlResult<int> {
        auto r = c.execute("INSERT INTO children (id, parent_id) VALUES (?, ?)", "c1", "missing");
        // The code is handed out as a successful value, so the outer result stays good and can be
        // read below. A 0 would mean the insert went through despite the missing parent.
        if (r) return 0;
        return r.error().code();
    });
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, SQLITE_CONSTRAINT_FOREIGNKEY);

    // An exception thrown in the callback comes back as an error value instead of escaping
    // run_operation. Here display() is compared, which puts "Business rule violated: " before the
    // text held in the rule field.
    auto thrown = run_operation(db, kPragmasWithForeignKeys,
                                [](Connection&) -> SqlResult<int> { throw std::runtime_error("worker gave up"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().display(),
              "Business rule violated: Storage error: Database error: Blocking task failed: worker gave up");

    // A callback may also fail with an infrastructure error of its own; that text gains only the
    // "Storage error: " prefix, without the "Database error: " layer seen above.
    auto own = run_operation(db, kPragmasWithForeignKeys, [](Connection&) -> InfraResult<int> {
        return std::unexpected(InfrastructureError::keychain("own text"));
    });
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error().get_if<DomainError::BusinessRuleViolation>()->rule,
              "Storage error: Keychain access failed: own text");
}

TEST_F(StoreFrameTest, ASchemaInADirectoryThatIsAFileFailsWithSqlitesText) {
    const auto file = home.path() / "not-a-dir";
    // The temporary stream closes at the end of the statement, so a regular file is in place
    // before it is used as a directory.
    std::ofstream(file) << "x";
    auto path = store_file_in_dir(file, "prompts.db");
    ASSERT_TRUE(path);  // the existing path is accepted as it is
    auto r = run_schema_batch(*path, kSchema);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Database error: SQLite error: unable to open database file");
}

TEST_F(StoreFrameTest, TransactionsRollBackUnlessCommitted) {
    // Counts through a separate with_connection call, after the writing call has returned, so it
    // shows what was really committed.
    auto count = [&] {
        return with_connection(db, kPragmasWithForeignKeys,
                               [](Connection& c) { return c.query_integer("SELECT COUNT(*) FROM parents"); })
            ->value_or(-1);
    };
    ASSERT_TRUE(with_connection(db, kPragmasWithForeignKeys, [](Connection& c) -> SqlResult<void> {
        // The transaction is a local of the callback and ends when the callback returns. A
        // successful return alone does not commit it.
        auto tx = Transaction::begin_deferred(c);
        if (!tx) return std::unexpected(tx.error());
        if (auto r = c.execute("INSERT INTO parents (id, name) VALUES ('a', 'A')"); !r)
            return std::unexpected(r.error());
        return {};  // dropped without commit
    }));
    EXPECT_EQ(count(), 0);
    ASSERT_TRUE(with_connection(db, kPragmasWithForeignKeys, [](Connection& c) -> SqlResult<void> {
        auto tx = Transaction::begin_deferred(c);
        if (!tx) return std::unexpected(tx.error());
        // The same id and name as in the first round: had that insert survived, this one would
        // fail on the primary key.
        if (auto r = c.execute("INSERT INTO parents (id, name) VALUES ('a', 'A')"); !r)
            return std::unexpected(r.error());
        // Returning the commit's own result lets a failed commit fail the assertion around the
        // call.
        return tx->commit();
    }));
    EXPECT_EQ(count(), 1);
}

TEST_F(StoreFrameTest, ConcurrentWritersOnTheSameFileBothSucceed) {
    constexpr int kPerThread = 20;
    auto writer = [&](std::string prefix) {
        for (int i = 0; i < kPerThread; ++i) {
            auto r = run_operation(db, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<void> {
                // The prefixes keep the threads' rows apart (a0 to a19 with names a-0 to a-19, and
                // likewise for b), so a failure here cannot come from a unique clash.
                auto x = c.execute("INSERT INTO parents (id, name) VALUES (?, ?)", prefix + std::to_string(i),
                                   prefix + "-" + std::to_string(i));
                if (!x) return std::unexpected(x.error());
                return {};
            });
            EXPECT_TRUE(r) << r.error().display();
        }
    };
    std::thread a(writer, "a"), b(writer, "b");
    // Both threads must finish before the count, and before the locals they capture by reference
    // go away.
    a.join();
    b.join();
    auto n = with_connection(db, kPragmasWithForeignKeys,
                             [](Connection& c) { return c.query_integer("SELECT COUNT(*) FROM parents"); });
    EXPECT_EQ(n->value_or(-1), 2 * kPerThread);
}

TEST(StoreTimeTest, ParsesAnyOffsetAndRefusesOtherText) {
    const auto t = common::Timestamp(sys_days(2025y / March / 1) + 9h + 30min);
    EXPECT_EQ(store_time(t), "2025-03-01T09:30:00+00:00");
    // A fraction is written only when there is one: the whole second above has none.
    EXPECT_EQ(store_time(t + 250ms), "2025-03-01T09:30:00.250+00:00");
    // 10:30 at one hour ahead of UTC is 09:30 UTC, the same instant as t.
    EXPECT_EQ(*parse_datetime("2025-03-01T10:30:00+01:00"), t);
    EXPECT_EQ(*parse_datetime("2025-03-01T09:30:00Z"), t);
    auto bad = parse_datetime("yesterday");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), SqliteError::Kind::Conversion);
    EXPECT_TRUE(bad.error().message().starts_with("Conversion error from type Text at index: 0, "))
        << bad.error().message();
}

}  // namespace
}  // namespace lanternix::infrastructure::storage
