/*
 * Checks the store for support sessions and their messages, which shares the file prompts.db with
 * the prompt store. The tests open the two stores in either order, then follow sessions through
 * creation, messages, updates and deletion. Session order depends on updated_at, which a new
 * message sets from its own time and the update methods set from the clock, so the tests choose
 * these times carefully. Raw SQL confirms what was stored and inserts rows that the store must
 * refuse to read.
 */
#include "infrastructure/repositories/sqlite_support_repository.hpp"

#include <gtest/gtest.h>

#include "infrastructure/repositories/session_stores_test_support.hpp"
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

using namespace std::chrono_literals;
using domain::MessageRole;
using domain::SupportMessage;
using domain::SupportSession;
using lanternix::testing::TempHome;
using namespace lanternix::testing::session_stores;

// Both times start equal, so a later change to updated_at can only come from the store.
SupportSession support_session(std::string id, common::Timestamp t, std::optional<std::string> title = std::nullopt) {
    return SupportSession{std::move(id), std::move(title), t, t, std::nullopt};
}

SupportMessage support_message(std::string id, std::string session_id, MessageRole role, common::Timestamp t,
                               std::string content = "text") {
    return SupportMessage{std::move(id), std::move(session_id), role, std::move(content), t};
}

// Keeps the order of the input, so comparing the result checks the sorting as well as which
// sessions are present.
std::vector<std::string> session_ids(const std::vector<SupportSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) out.push_back(s.id);
    return out;
}

class SupportStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = SqliteSupportRepository::create();
        ASSERT_TRUE(s) << s.error().display();
        store = *s;
        db = store->db_path();
    }

    // A failed listing marks the test as failed and yields an empty vector, so callers can compare
    // the result without checking it first.
    std::vector<std::string> listed() {
        auto r = store->list_sessions();
        EXPECT_TRUE(r) << r.error().display();
        return r ? session_ids(*r) : std::vector<std::string>{};
    }

    TempHome home;
    std::shared_ptr<SqliteSupportRepository> store;
    std::filesystem::path db;
};

// Either store may create the shared file, so each must add its own tables without disturbing the
// other's.
TEST_F(SupportStoreTest, SchemaInTheSharedFileWhicheverStoreOpensItFirst) {
    EXPECT_EQ(db, home.data_root() / "prompts.db");
    EXPECT_EQ(columns(db, "support_sessions"),
              (std::vector<std::string>{"id TEXT PK1", "title TEXT", "created_at TEXT NOT NULL",
                                        "updated_at TEXT NOT NULL", "last_response_id TEXT"}));
    EXPECT_EQ(columns(db, "support_messages"),
              (std::vector<std::string>{"id TEXT PK1", "session_id TEXT NOT NULL", "role TEXT NOT NULL",
                                        "content TEXT NOT NULL", "created_at TEXT NOT NULL"}));
    EXPECT_EQ(foreign_keys(db, "support_messages"),
              (std::vector<std::string>{"session_id -> support_sessions.id ON DELETE CASCADE"}));
    EXPECT_EQ(index_columns(db, "idx_support_messages_session_id"), (std::vector<std::string>{"session_id"}));
    EXPECT_EQ(index_columns(db, "idx_support_sessions_updated_at"), (std::vector<std::string>{"updated_at"}));
    // WAL mode is recorded in the database file, so a query from outside the store sees it too.
    EXPECT_EQ(texts(db, "PRAGMA journal_mode"), (std::vector<std::string>{"wal"}));

    // The prompt store opens the file afterwards; reopening (the column addition now failing) keeps both.
    ASSERT_TRUE(store->create_session(support_session("s1", at())));
    auto prompts = SqlitePromptRepository::create();
    ASSERT_TRUE(prompts) << prompts.error().display();
    EXPECT_EQ((*prompts)->db_path(), db);
    // This row would vanish if opening either store again recreated the tables, so the count after
    // both reopenings guards against that.
    raw_exec(db,
             "INSERT INTO prompts (id, name, created_at, updated_at, change_hash) "
             "VALUES ('p1', 'Prompt', '2025-03-01T09:30:00+00:00', '2025-03-01T09:30:00+00:00', 'h')");
    auto again = SqliteSupportRepository::create();
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(listed(), (std::vector<std::string>{"s1"}));
    EXPECT_TRUE(SqlitePromptRepository::create());
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM prompts"), 1);

    // A user's file where the prompt store came first, with support tables of the old layout.
    const auto user_dir = home.data_root() / "users" / "u1";
    // The file now exists but has no support tables, and the SQL below adds only the sessions
    // table, without last_response_id. The support store then has to add the missing column and
    // create the messages table.
    ASSERT_TRUE(SqlitePromptRepository::with_user_dir(user_dir));
    raw_exec(user_dir / "prompts.db",
             "CREATE TABLE support_sessions (id TEXT PRIMARY KEY, title TEXT, created_at TEXT NOT NULL, "
             "updated_at TEXT NOT NULL);"
             "INSERT INTO support_sessions VALUES ('old', 'Old', '2025-03-01T09:30:00+00:00', "
             "'2025-03-01T09:30:00+00:00');");
    auto user = SqliteSupportRepository::with_user_dir(user_dir);
    ASSERT_TRUE(user) << user.error().display();
    EXPECT_EQ(columns(user_dir / "prompts.db", "support_sessions").back(), "last_response_id TEXT");
    auto old = (*user)->find_session_by_id("old");
    ASSERT_TRUE(old && *old);
    EXPECT_EQ(**old, (SupportSession{"old", "Old", at(), at(), std::nullopt}));
    // The setup above never made a messages table, so this insert works only if opening the store
    // created it.
    ASSERT_TRUE((*user)->add_message(support_message("m1", "old", MessageRole::User, at(1s))));
    EXPECT_EQ(raw_count(user_dir / "prompts.db", "SELECT COUNT(*) FROM sqlite_master WHERE name = 'prompt_versions'"),
              1);
}

TEST_F(SupportStoreTest, SessionsMostRecentFirstAndHistoryOldestFirst) {
    auto s1 = support_session("s1", at(), "First");
    // Set on purpose to show that create_session doesn't store it.
    s1.last_response_id = "resp_ignored";
    ASSERT_TRUE(store->create_session(s1));
    ASSERT_TRUE(store->create_session(support_session("s2", at(1s))));
    ASSERT_TRUE(store->create_session(support_session("s3", at(2s))));
    EXPECT_EQ(listed(), (std::vector<std::string>{"s3", "s2", "s1"}));
    auto found = store->find_session_by_id("s1");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->last_response_id, std::nullopt);  // only update_last_response_id fills it
    EXPECT_EQ((*found)->title, "First");

    // A message moves its session first, with the message's own time.
    ASSERT_TRUE(store->add_message(support_message("m2", "s1", MessageRole::Assistant, at(10s + 5ms), "Answer")));
    // Added second but dated earlier than m2. The two orders differ so that the checks below can
    // tell insertion order from time order.
    ASSERT_TRUE(store->add_message(support_message("m1", "s1", MessageRole::User, at(9s), "Question")));
    EXPECT_EQ(listed(), (std::vector<std::string>{"s1", "s3", "s2"}));
    // The session takes the time of the last message added, even when that moves it backwards: m2
    // had set 09:30:10.005, and m1 sets 09:30:09.
    EXPECT_EQ(texts(db, "SELECT updated_at FROM support_sessions WHERE id = 's1'"),
              (std::vector<std::string>{"2025-03-01T09:30:09+00:00"}));

    auto history = store->get_history("s1");
    ASSERT_TRUE(history);
    // History is sorted by message time, so m1 comes first although it was inserted after m2.
    EXPECT_EQ(*history, (std::vector<SupportMessage>{
                            support_message("m1", "s1", MessageRole::User, at(9s), "Question"),
                            support_message("m2", "s1", MessageRole::Assistant, at(10s + 5ms), "Answer")}));

    // A title or response id update stamps the current time.
    common::ScopedClock clock(std::make_shared<common::FixedClock>(at(1h)));
    ASSERT_TRUE(store->update_session_title("s2", "Renamed"));
    EXPECT_EQ(listed().front(), "s2");
    // Replaces the first fixed clock while that one is still in scope. Being declared later, it is
    // also destroyed first, which undoes the two scopes in reverse order.
    common::ScopedClock later(std::make_shared<common::FixedClock>(at(2h)));
    ASSERT_TRUE(store->update_last_response_id("s3", "resp_3"));
    // The times are now 2h for s3, 1h for s2 and 9s for s1, so the update alone put s3 ahead of
    // s2.
    EXPECT_EQ(listed(), (std::vector<std::string>{"s3", "s2", "s1"}));
    auto s3 = store->find_session_by_id("s3");
    ASSERT_TRUE(s3 && *s3);
    EXPECT_EQ((*s3)->last_response_id, "resp_3");
    EXPECT_EQ((*s3)->updated_at, at(2h));

    // Neither creates a session for an unknown id.
    ASSERT_TRUE(store->update_session_title("nobody", "x"));
    ASSERT_TRUE(store->update_last_response_id("nobody", "x"));
    // Updates for an unknown id succeed without effect, so a caller can't use the result to learn
    // whether the session exists.
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM support_sessions"), 3);
}

TEST_F(SupportStoreTest, FailuresAndDeletion) {
    ASSERT_TRUE(store->create_session(support_session("s1", at())));
    ASSERT_TRUE(store->add_message(support_message("m1", "s1", MessageRole::User, at(1s))));

    auto duplicate = store->create_session(support_session("s1", at()));
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(rule_of(duplicate.error()),
              "Storage error: Database error: SQLite error: UNIQUE constraint failed: support_sessions.id");
    // Unlike the update methods, adding a message to an unknown session fails, because the foreign
    // key is enforced on the store's connection. SQLite checks such keys only where they are
    // switched on.
    auto orphan = store->add_message(support_message("m2", "nobody", MessageRole::User, at(2s)));
    ASSERT_FALSE(orphan);
    EXPECT_EQ(rule_of(orphan.error()),
              "Storage error: Database error: SQLite error: FOREIGN KEY constraint failed");
    // Both failed writes must leave nothing behind, so the counts stay at one message and one
    // session.
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM support_messages"), 1);
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM support_sessions"), 1);

    // Both the role and the time are invalid. The role is reported first, so it is corrected below
    // before the time error can show. A single bad row makes the whole history fail instead of
    // being skipped.
    raw_exec(db, "INSERT INTO support_messages VALUES ('m3', 's1', 'bot', 'x', 'not a time')");
    auto history = store->get_history("s1");
    ASSERT_FALSE(history);
    EXPECT_NE(rule_of(history.error()).find("Unknown support message role: bot"), std::string::npos);
    raw_exec(db, "UPDATE support_messages SET role = 'assistant' WHERE id = 'm3'");
    history = store->get_history("s1");
    ASSERT_FALSE(history);
    EXPECT_NE(rule_of(history.error()).find("SQLite error: Conversion error from type Text at index: 0, "),
              std::string::npos);

    ASSERT_TRUE(store->delete_session("s1"));
    // The cascade removes m1 and also m3, whose time can't be parsed. An unreadable history
    // therefore doesn't prevent its session from being deleted.
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM support_messages"), 0);
    // An unknown session has an empty history and not an error, so this result alone doesn't tell
    // a deleted session from one without messages.
    EXPECT_TRUE(store->get_history("s1")->empty());
    EXPECT_FALSE(store->find_session_by_id("s1")->has_value());
    // Deleting again succeeds, so callers may repeat a delete without checking first.
    ASSERT_TRUE(store->delete_session("s1"));
}

}  // namespace
}  // namespace lanternix::infrastructure::repositories
