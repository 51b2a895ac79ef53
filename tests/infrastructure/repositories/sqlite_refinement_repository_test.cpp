/*
 * Runs the SQLite store for refinement sessions, in which a prompt has at most one session and a
 * session owns an ordered list of messages. Helpers build sessions with fixed times and computed
 * hashes; tests save them, append to them or alter rows with raw SQL, then compare what the store
 * loads. A full save replaces the prompt's session and numbers its messages from 0, while an
 * append takes the next position and stamps the session with the current time. Tests that depend
 * on that stamp install a fixed clock first. The sync tests also go through two small adapters
 * that share the store.
 */
#include "infrastructure/repositories/sqlite_refinement_repository.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "infrastructure/repositories/session_stores_test_support.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

using namespace std::chrono_literals;
using domain::RefinementMessage;
using domain::RefinementRole;
using domain::RefinementSession;
using domain::RefinementSessionId;
using lanternix::testing::TempHome;
using namespace lanternix::testing::session_stores;

// The hash is computed first because the id and content are moved away in the next statement. The
// result is dereferenced unchecked, so callers must pass values that the message type accepts.
RefinementMessage refinement_message(std::string id, RefinementRole role, std::string content, common::Timestamp t) {
    auto hash = RefinementMessage::generate_change_hash(id, role, content, t);
    return *RefinementMessage::reconstruct(std::move(id), role, std::move(content), t, std::move(hash));
}

// Fills the fields directly, so a test can choose ids and times freely. The creation time is the
// base time and the update time is an hour later unless given. The last response id stays unset.
// The hash must be made from the same update time, or a loaded session would not compare equal.
RefinementSession sqlite_refinement_repository_session(std::string id, std::string prompt_id,
                                                       std::vector<RefinementMessage> messages,
                                                       common::Timestamp updated = at(1h)) {
    RefinementSession s;
    s.id = std::move(id);
    s.prompt_id = std::move(prompt_id);
    s.messages = std::move(messages);
    s.created_at = at();
    s.updated_at = updated;
    s.change_hash = RefinementSession::generate_change_hash(s.id, s.prompt_id, updated);
    return s;
}

// Keeps the order of the messages, so a comparison checks both which messages are there and how
// they are sorted.
std::vector<std::string> message_ids(const RefinementSession& s) {
    std::vector<std::string> out;
    for (const auto& m : s.messages) out.push_back(m.id);
    return out;
}

class RefinementStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = SqliteRefinementRepository::create();
        ASSERT_TRUE(s) << s.error().display();
        store = *s;
        db = store->db_path();
    }

    // Loads the session of a prompt that is expected to have one. If the read fails or finds
    // nothing, the failure is recorded and an empty session is returned, so the caller's
    // comparisons can go on without dereferencing a missing value.
    RefinementSession stored(const std::string& prompt_id) {
        auto s = store->get_session(prompt_id);
        EXPECT_TRUE(s) << s.error().display();
        EXPECT_TRUE(s && s->has_value()) << prompt_id;
        return s && *s ? **s : RefinementSession{};
    }

    // The order of the members matters on teardown: the store goes first, then the home with the
    // file in it.
    TempHome home;
    std::shared_ptr<SqliteRefinementRepository> store;
    std::filesystem::path db;
};

TEST_F(RefinementStoreTest, SchemaAndReopening) {
    EXPECT_EQ(db, home.data_root() / "refinement.db");
    // There is no column for a change hash; the store computes it again when it loads a session.
    EXPECT_EQ(columns(db, "refinement_sessions"),
              (std::vector<std::string>{"id TEXT PK1", "prompt_id TEXT NOT NULL", "created_at TEXT NOT NULL",
                                        "updated_at TEXT NOT NULL", "last_response_id TEXT"}));
    // Origin 'u' picks indexes made by a UNIQUE constraint and leaves out the one behind the
    // primary key. The one found belongs to prompt_id and holds a prompt to a single session.
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM pragma_index_list('refinement_sessions') WHERE origin = 'u'"), 1);
    EXPECT_EQ(
        columns(db, "refinement_messages"),
        (std::vector<std::string>{"id TEXT PK1", "session_id TEXT NOT NULL", "role TEXT NOT NULL",
                                  "content TEXT NOT NULL", "timestamp TEXT NOT NULL", "position INTEGER NOT NULL"}));
    // The cascade is what removes the messages when a session row is deleted.
    EXPECT_EQ(foreign_keys(db, "refinement_messages"),
              (std::vector<std::string>{"session_id -> refinement_sessions.id ON DELETE CASCADE"}));
    EXPECT_EQ(index_columns(db, "idx_refinement_messages_session"), (std::vector<std::string>{"session_id"}));
    EXPECT_EQ(index_columns(db, "idx_refinement_messages_position"),
              (std::vector<std::string>{"session_id", "position"}));

    ASSERT_TRUE(store->save_session(sqlite_refinement_repository_session(
        "session_a", "p1", {refinement_message("m1", RefinementRole::User, "Hi", at())})));
    // Creating the store again on the same file must leave the saved session in place.
    auto again = SqliteRefinementRepository::create();
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(stored("p1").messages.size(), 1u);

    auto user = SqliteRefinementRepository::with_user_dir(home.data_root() / "users" / "u1");
    ASSERT_TRUE(user) << user.error().display();
    EXPECT_EQ((*user)->db_path(), home.data_root() / "users" / "u1" / "refinement.db");
    // The user's store has a file of its own, so the session saved for p1 in the shared one is not
    // found there.
    auto none = (*user)->get_session("p1");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

TEST_F(RefinementStoreTest, SaveAndLoadRoundTrip) {
    auto s = sqlite_refinement_repository_session(
        "session_a", "p1",
        {refinement_message("m1", RefinementRole::User, "Make it shorter", at(1s)),
         refinement_message("m2", RefinementRole::Assistant, "Here it is", at(2s + 500ms)),
         refinement_message("m3", RefinementRole::System, "Note", at(3s))});
    s.last_response_id = "resp_1";
    ASSERT_TRUE(store->save_session(s));

    auto loaded = stored("p1");
    EXPECT_EQ(loaded, s);  // every field, the change hashes recomputed at load included
    auto by_id = store->get_session_by_id(RefinementSessionId("session_a"));
    ASSERT_TRUE(by_id && *by_id);
    EXPECT_EQ(**by_id, s);
    // A fraction is written just where there is one: 2.5 s gives ".500", while whole seconds have
    // no decimals.
    EXPECT_EQ(texts(db, "SELECT timestamp FROM refinement_messages ORDER BY position"),
              (std::vector<std::string>{"2025-03-01T09:30:01+00:00", "2025-03-01T09:30:02.500+00:00",
                                        "2025-03-01T09:30:03+00:00"}));
    // Positions follow the order in the saved list and start at 0.
    EXPECT_EQ(texts(db, "SELECT CAST(position AS TEXT) FROM refinement_messages ORDER BY id"),
              (std::vector<std::string>{"0", "1", "2"}));

    // The session's hash depends on id, prompt and update time, not on the messages.
    raw_exec(db, "DELETE FROM refinement_messages WHERE id = 'm2'");
    EXPECT_EQ(stored("p1").change_hash, s.change_hash);

    // A prompt without a session is a successful answer with nothing in it.
    auto missing = store->get_session("p2");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
    auto exists = store->session_exists("p1");
    ASSERT_TRUE(exists);
    EXPECT_TRUE(*exists);
}

TEST_F(RefinementStoreTest, SaveReplacesThePromptsSessionAndRewritesPositions) {
    ASSERT_TRUE(store->save_session(
        sqlite_refinement_repository_session("session_old", "p1",
                                             {refinement_message("o1", RefinementRole::User, "a", at()),
                                              refinement_message("o2", RefinementRole::Assistant, "b", at())})));
    // Added through the other write path, so the replacement below has to remove appended messages
    // as well as those from the first save.
    ASSERT_TRUE(store->add_message(RefinementSessionId("session_old"),
                                   refinement_message("o3", RefinementRole::User, "c", at())));

    // Another session id for the same prompt. The old session must make room, or the rule of one
    // session per prompt would refuse this one, and its messages o1 to o3 must go with it.
    ASSERT_TRUE(store->save_session(sqlite_refinement_repository_session(
        "session_new", "p1", {refinement_message("n1", RefinementRole::User, "x", at())})));
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM refinement_sessions"), 1);
    EXPECT_EQ(texts(db, "SELECT id FROM refinement_messages"), (std::vector<std::string>{"n1"}));
    EXPECT_EQ(stored("p1").id, "session_new");

    // The same session saved again with its messages in another order.
    auto s = sqlite_refinement_repository_session("session_new", "p1",
                                                  {refinement_message("n2", RefinementRole::User, "y", at()),
                                                   refinement_message("n1", RefinementRole::User, "x", at())});
    ASSERT_TRUE(store->save_session(s));
    EXPECT_EQ(message_ids(stored("p1")), (std::vector<std::string>{"n2", "n1"}));
    // n1 was at position 0 and is now at 1, behind the new n2. Positions are written afresh on
    // each save, not kept per message.
    EXPECT_EQ(texts(db, "SELECT id || ':' || position FROM refinement_messages ORDER BY id"),
              (std::vector<std::string>{"n1:1", "n2:0"}));
}

// A failure in the middle of a save leaves the previous session and all its messages in place.
TEST_F(RefinementStoreTest, FailedSaveLeavesThePreviousSessionIntact) {
    auto before =
        sqlite_refinement_repository_session("session_a", "p1",
                                             {refinement_message("m1", RefinementRole::User, "one", at()),
                                              refinement_message("m2", RefinementRole::Assistant, "two", at())});
    before.last_response_id = "resp_1";
    ASSERT_TRUE(store->save_session(before));
    // Supplies the ids session_b and b1, with which two of the cases below collide.
    ASSERT_TRUE(store->save_session(sqlite_refinement_repository_session(
        "session_b", "p2", {refinement_message("b1", RefinementRole::User, "other", at())})));

    struct Case {
        std::string name;
        RefinementSession next;
        std::string expected;
    };
    // Set up after the good saves. It goes by the content "boom", so the other two cases get past
    // it and fail on their own constraints.
    inject_insert_failure(db, "refinement_messages", "content", "boom");
    // The cases fail at different depths. In the first, two messages are acceptable and the third
    // is refused; in the second, a new session would take the place of session_a before its second
    // message clashes; in the third, the session row itself is refused. Undoing the message
    // inserts alone would not be enough for the second case.
    const std::vector<Case> cases{
        {"injected failure on the third message",
         sqlite_refinement_repository_session("session_a", "p1",
                                              {refinement_message("m1", RefinementRole::User, "one", at()),
                                               refinement_message("m2", RefinementRole::Assistant, "two", at()),
                                               refinement_message("m3", RefinementRole::User, "boom", at())},
                                              at(2h)),
         "injected failure"},
        {"a new session id whose second message id belongs to another session",
         sqlite_refinement_repository_session("session_c", "p1",
                                              {refinement_message("c1", RefinementRole::User, "x", at()),
                                               refinement_message("b1", RefinementRole::User, "y", at())}),
         "UNIQUE constraint failed: refinement_messages.id"},
        {"a session id that another prompt holds",
         sqlite_refinement_repository_session("session_b", "p1",
                                              {refinement_message("z1", RefinementRole::User, "z", at())}),
         "UNIQUE constraint failed: refinement_sessions.id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = store->save_session(c.next);
        ASSERT_FALSE(r);
        EXPECT_EQ(rule_of(r.error()), "Storage error: Database error: SQLite error: " + c.expected);
        // The comparison covers the whole session, last response id included. Since a failed save
        // changes nothing, the next case needs no reset.
        EXPECT_EQ(stored("p1"), before);
        EXPECT_EQ(message_ids(stored("p2")), (std::vector<std::string>{"b1"}));
    }
}

TEST_F(RefinementStoreTest, NewestHundredInTheSessionValueButNoLimitInTheStore) {
    common::ScopedClock clock(std::make_shared<common::FixedClock>(at(2h)));
    auto s = RefinementSession::create("p1");
    // Ids run from m1000 to m1149 and all have the same time, so order depends on insertion alone.
    // The session value keeps the newest 100 and drops the first 50, which leaves m1050 to m1149.
    for (int i = 0; i < 150; ++i) {
        s.add_message(refinement_message(fmt::format("m{}", 1000 + i), RefinementRole::User, "text", at()));
    }
    ASSERT_EQ(s.messages.size(), 100u);
    ASSERT_TRUE(store->save_session(s));
    auto loaded = stored("p1");
    ASSERT_EQ(loaded.messages.size(), 100u);
    EXPECT_EQ(loaded.messages.front().id, "m1050");
    EXPECT_EQ(loaded.messages.back().id, "m1149");

    // Appended through the store, every message stays.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(
            store->add_message(RefinementSessionId(s.id),
                               refinement_message(fmt::format("x{}", 1000 + i), RefinementRole::User, "more", at())));
    }
    loaded = stored("p1");
    ASSERT_EQ(loaded.messages.size(), 150u);
    EXPECT_EQ(loaded.messages[100].id, "x1000");
    EXPECT_EQ(loaded.messages.back().id, "x1049");
}

TEST_F(RefinementStoreTest, AddMessageAppendsAfterTheHighestPositionAndStampsTheSession) {
    // Saved without messages, because the rows below need positions that a save would not produce.
    ASSERT_TRUE(store->save_session(sqlite_refinement_repository_session("session_a", "p1", {}, at())));
    // Positions 0, 1 and 5 tell two rules apart: counting rows would give the next message
    // position 3, the highest plus one gives 6.
    raw_exec(db,
             "INSERT INTO refinement_messages VALUES ('a', 'session_a', 'user', 'x', '2025-03-01T09:30:00+00:00', 0);"
             "INSERT INTO refinement_messages VALUES ('b', 'session_a', 'user', 'x', '2025-03-01T09:30:00+00:00', 1);"
             "INSERT INTO refinement_messages VALUES ('c', 'session_a', 'user', 'x', '2025-03-01T09:30:00+00:00', 5);");
    common::ScopedClock clock(std::make_shared<common::FixedClock>(at(3h + 250ms)));
    // The message's own time is earlier: the session takes the time of the insert.
    ASSERT_TRUE(store->add_message(RefinementSessionId("session_a"),
                                   refinement_message("d", RefinementRole::User, "y", at(1s))));
    EXPECT_EQ(texts(db, "SELECT CAST(position AS TEXT) FROM refinement_messages WHERE id = 'd'"),
              (std::vector<std::string>{"6"}));
    // The fixed clock is 3 hours and 250 ms past 09:30, hence 12:30:00.250.
    EXPECT_EQ(texts(db, "SELECT updated_at FROM refinement_sessions"),
              (std::vector<std::string>{"2025-03-01T12:30:00.250+00:00"}));
    EXPECT_EQ(message_ids(stored("p1")), (std::vector<std::string>{"a", "b", "c", "d"}));

    // The foreign key refuses a message for a session that is not stored; appending does not
    // create the session.
    auto orphan =
        store->add_message(RefinementSessionId("session_x"), refinement_message("e", RefinementRole::User, "z", at()));
    ASSERT_FALSE(orphan);
    EXPECT_EQ(rule_of(orphan.error()),
              "Storage error: Database error: SQLite error: FOREIGN KEY constraint failed");
    auto duplicate =
        store->add_message(RefinementSessionId("session_a"), refinement_message("d", RefinementRole::User, "z", at()));
    ASSERT_FALSE(duplicate);
    EXPECT_NE(rule_of(duplicate.error()).find("UNIQUE constraint failed: refinement_messages.id"), std::string::npos);
    // Still a, b, c and d: neither refused append left a row behind.
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM refinement_messages"), 4);
}

TEST_F(RefinementStoreTest, ConcurrentAppendsGetDistinctPositions) {
    ASSERT_TRUE(store->save_session(sqlite_refinement_repository_session("session_a", "p1", {})));
    constexpr int kThreads = 4;
    constexpr int kEach = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // All threads share one store. The thread number is captured by value because the loop
        // goes on changing it, and it makes each message id unique, so a failure here would not
        // come from a repeated id.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto r = store->add_message(
                    RefinementSessionId("session_a"),
                    refinement_message(fmt::format("t{}-{}", t, i), RefinementRole::User, "x", at()));
                EXPECT_TRUE(r) << r.error().display();
            }
        });
    }
    // The threads refer to locals of this test and must have finished before the rows are counted.
    for (auto& th : threads) th.join();
    // 40 different positions with a highest of 39 can only be 0 to 39, each used once. Two appends
    // that read the same highest position would break this.
    EXPECT_EQ(raw_count(db, "SELECT COUNT(DISTINCT position) FROM refinement_messages"), kThreads * kEach);
    EXPECT_EQ(raw_count(db, "SELECT MAX(position) FROM refinement_messages"), kThreads * kEach - 1);
}

TEST_F(RefinementStoreTest, StoredRowsThatDoNotLoad) {
    ASSERT_TRUE(store->save_session(sqlite_refinement_repository_session(
        "session_a", "p1", {refinement_message("m1", RefinementRole::User, "x", at())})));
    // Role texts are read without regard to case; unknown ones are user messages.
    raw_exec(
        db,
        "INSERT INTO refinement_messages VALUES ('m2', 'session_a', 'ASSISTANT', 'y', '2025-03-01T11:30:00+02:00', 1);"
        "INSERT INTO refinement_messages VALUES ('m3', 'session_a', 'tool', 'z', '2025-03-01T09:30:00Z', 2);");
    // m2 was written as 11:30 at +02:00, which is 09:30 UTC, and m3 uses the Z form. Both are
    // accepted beside the form the store writes itself.
    auto loaded = stored("p1");
    ASSERT_EQ(loaded.messages.size(), 3u);
    EXPECT_EQ(loaded.messages[1].role, RefinementRole::Assistant);
    EXPECT_EQ(loaded.messages[1].timestamp, at());
    EXPECT_EQ(loaded.messages[2].role, RefinementRole::User);

    struct Case {
        std::string name;
        std::string meddle;
        std::string expected_start;
    };
    // Each case spoils one value of an otherwise sound session. The printf call repeats the letter
    // 100,001 times, one byte more than the limit. Bad message values are reported as conversion
    // errors, bad session values with messages of their own. Unlike an unknown role, none of these
    // is replaced by a default.
    const std::vector<Case> cases{
        {"content over 100,000 bytes",
         "UPDATE refinement_messages SET content = printf('%.*c', 100001, 'a') WHERE id = 'm1'",
         "Storage error: Database error: SQLite error: Conversion error from type Text at index: 0, "},
        {"empty message id", "UPDATE refinement_messages SET id = '' WHERE id = 'm1'",
         "Storage error: Database error: SQLite error: Conversion error from type Text at index: 0, "},
        {"message time", "UPDATE refinement_messages SET timestamp = 'soon' WHERE id = 'm1'",
         "Storage error: Database error: SQLite error: Conversion error from type Text at index: 0, "},
        {"session time", "UPDATE refinement_sessions SET updated_at = 'later'",
         "Storage error: Database error: Invalid datetime: "},
        {"empty session id", "UPDATE refinement_sessions SET id = ''",
         "Storage error: Database error: Invalid session ID: Invalid input for 'session_id': Session ID "
         "cannot be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        raw_exec(db, c.meddle);
        auto r = store->get_session("p1");
        ASSERT_FALSE(r);
        // Cuts the actual text to the length of the expected start; the full text is printed on
        // failure.
        EXPECT_EQ(rule_of(r.error()).substr(0, c.expected_start.size()), c.expected_start) << rule_of(r.error());
        // Both tables are emptied by name. After the case with the empty session id, the message
        // still refers to session_a, so removing the session row would not take it along.
        raw_exec(db, "DELETE FROM refinement_sessions; DELETE FROM refinement_messages;");
        ASSERT_TRUE(store->save_session(sqlite_refinement_repository_session(
            "session_a", "p1", {refinement_message("m1", RefinementRole::User, "x", at())})));
    }
}

TEST_F(RefinementStoreTest, DeleteAndLastResponseId) {
    ASSERT_TRUE(store->save_session(sqlite_refinement_repository_session(
        "session_a", "p1", {refinement_message("m1", RefinementRole::User, "x", at())})));
    common::ScopedClock clock(std::make_shared<common::FixedClock>(at(5h)));
    // Also moves the session's update time to the fixed clock, so the change counts as a
    // modification.
    ASSERT_TRUE(store->update_last_response_id(RefinementSessionId("session_a"), "resp_9"));
    auto s = stored("p1");
    EXPECT_EQ(s.last_response_id, "resp_9");
    EXPECT_EQ(s.updated_at, at(5h));
    // An unknown session is not an error here; there is just nothing to update. Appending a
    // message to one, in contrast, is refused.
    ASSERT_TRUE(store->update_last_response_id(RefinementSessionId("nobody"), "resp_0"));

    ASSERT_TRUE(store->delete_session("p1"));
    // Counts the raw rows, because messages left without a session would not show in a read by
    // prompt.
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM refinement_messages"), 0);
    EXPECT_FALSE(*store->session_exists("p1"));
    // A second deletion finds nothing and still succeeds.
    ASSERT_TRUE(store->delete_session("p1"));
}

TEST_F(RefinementStoreTest, SyncPullWritesOnlyLaterSessionsAllOrNothing) {
    // An empty pull does not even open the file.
    SqliteRefinementRepository unopenable(home.path() / "missing" / "dir" / "refinement.db");
    EXPECT_EQ(unopenable.bulk_upsert_sessions({}).value(), 0u);
    ASSERT_TRUE(store->save_session(sqlite_refinement_repository_session(
        "session_a", "p1", {refinement_message("m1", RefinementRole::User, "x", at())}, at(1h))));

    // Equal time: skipped; one nanosecond later: replaced with its messages.
    std::vector<RefinementSession> pull{sqlite_refinement_repository_session(
        "session_a", "p1", {refinement_message("n1", RefinementRole::User, "y", at())}, at(1h))};
    // The returned count covers sessions written, so a skipped one counts as 0 and its message n1
    // must not appear.
    EXPECT_EQ(store->bulk_upsert_sessions(pull).value(), 0u);
    EXPECT_EQ(message_ids(stored("p1")), (std::vector<std::string>{"m1"}));
    // One nanosecond decides here, so the stored update time has to keep that precision for the
    // comparison to come out right.
    pull[0] = sqlite_refinement_repository_session(
        "session_a", "p1", {refinement_message("n1", RefinementRole::User, "y", at())}, at(1h + 1ns));
    EXPECT_EQ(store->bulk_upsert_sessions(pull).value(), 1u);
    EXPECT_EQ(message_ids(stored("p1")), (std::vector<std::string>{"n1"}));

    // A bad session among good ones: nothing of the call is kept.
    std::vector<RefinementSession> bad{
        sqlite_refinement_repository_session("session_b", "p2",
                                             {refinement_message("b1", RefinementRole::User, "b", at())}),
        sqlite_refinement_repository_session(
            "session_c", "p1",
            {refinement_message("c1", RefinementRole::User, "c", at())}),  // p1 already has session_a
    };
    auto r = store->bulk_upsert_sessions(bad);
    ASSERT_FALSE(r);
    EXPECT_NE(rule_of(r.error()).find("UNIQUE constraint failed: refinement_sessions.prompt_id"), std::string::npos);
    EXPECT_FALSE(*store->session_exists("p2"));

    // Messages have their position within a session, so this adapter refuses to write them singly.
    // Even an empty batch is an error here, while the session batch accepts one and returns 0.
    SqliteRefinementMessageSync message_sync(store);
    auto messages = message_sync.bulk_upsert({});
    ASSERT_FALSE(messages);
    EXPECT_EQ(rule_of(messages.error()), "Cannot bulk upsert individual messages - must sync via session");
}

TEST_F(RefinementStoreTest, ModifiedSinceIsStrictAndOrdered) {
    // The later session is saved first, so the order expected below must come from the update
    // times.
    ASSERT_TRUE(store->save_session(sqlite_refinement_repository_session(
        "session_b", "p2", {refinement_message("b1", RefinementRole::User, "b", at(2s))}, at(2h))));
    ASSERT_TRUE(store->save_session(sqlite_refinement_repository_session(
        "session_a", "p1", {refinement_message("a1", RefinementRole::User, "a", at(1s))}, at(1h))));

    SqliteRefinementSessionSync session_sync(store);
    SqliteRefinementMessageSync message_sync(store);
    // The bound equals session_a's update time, which is therefore left out. The session that is
    // found comes with its messages loaded.
    auto sessions = session_sync.get_modified_since(at(1h));
    ASSERT_TRUE(sessions);
    ASSERT_EQ(sessions->size(), 1u);
    EXPECT_EQ((*sessions)[0].id, "session_b");
    EXPECT_EQ((*sessions)[0].messages.size(), 1u);
    sessions = session_sync.get_modified_since(at());
    ASSERT_TRUE(sessions);
    ASSERT_EQ(sessions->size(), 2u);
    EXPECT_EQ((*sessions)[0].id, "session_a");

    // Messages are picked by their own time across all sessions, not by that of their session: a1
    // at 1 s equals the bound and is left out, b1 at 2 s is returned.
    auto messages = message_sync.get_modified_since(at(1s));
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ((*messages)[0].id, "b1");
}

}  // namespace
}  // namespace lanternix::infrastructure::repositories
