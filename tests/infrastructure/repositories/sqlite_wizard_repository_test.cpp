/*
 * Checks the SQLite store for wizard sessions, which form a chain: one session per assistant, its
 * ordered messages, and a state per message and suggestion type. The builders make sessions and
 * messages in memory, save_session writes a whole session, and the fixture's helpers read sessions
 * and states back. Foreign keys with cascading deletes join the three tables, so a message has to
 * be stored before its state, and removing a parent removes what hangs on it. Two rules follow: a
 * resave must not drop the states of kept messages, and a failed save must leave the earlier
 * session as it was.
 */
#include "infrastructure/repositories/sqlite_wizard_repository.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "infrastructure/repositories/session_stores_test_support.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

using namespace std::chrono_literals;
using domain::RefinementRole;
using domain::WizardMessage;
using domain::WizardMessageId;
using domain::WizardSession;
using domain::WizardSuggestionState;
using domain::WizardSuggestionType;
using lanternix::testing::TempHome;
using namespace lanternix::testing::session_stores;
using States = std::map<WizardSuggestionType, WizardSuggestionState>;

// The hash is worked out first, while id and content still hold their text; the call below it
// moves both away.
WizardMessage wizard_message(std::string id, RefinementRole role, std::string content, common::Timestamp t = at()) {
    auto hash = WizardMessage::generate_change_hash(id, role, content, t);
    return *WizardMessage::reconstruct(std::move(id), role, std::move(content), t, std::move(hash));
}

// The hash covers id, assistant and update time, not the messages, so a test that changes
// updated_at has to work it out again. Creation is fixed at at(), and last_response_id stays unset
// until a test fills it in.
WizardSession sqlite_wizard_repository_session(std::string id, std::string assistant_id,
                                               std::vector<WizardMessage> messages,
                                               common::Timestamp updated = at(1h)) {
    WizardSession s;
    s.id = std::move(id);
    s.assistant_id = std::move(assistant_id);
    s.messages = std::move(messages);
    s.created_at = at();
    s.updated_at = updated;
    s.change_hash = WizardSession::generate_change_hash(s.id, s.assistant_id, updated);
    return s;
}

std::vector<std::string> wizard_message_ids(const WizardSession& s) {
    std::vector<std::string> out;
    for (const auto& m : s.messages) out.push_back(m.id);
    return out;
}

class WizardStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = SqliteWizardRepository::create();
        ASSERT_TRUE(s) << s.error().display();
        store = *s;
        db = store->db_path();
    }

    // Tells a failed read from a missing session, then falls back to an empty one so that the test
    // can go on to its other checks instead of reading through an empty optional.
    WizardSession stored(const std::string& assistant_id) {
        auto s = store->get_session(assistant_id);
        EXPECT_TRUE(s) << s.error().display();
        EXPECT_TRUE(s && s->has_value()) << assistant_id;
        return s && *s ? **s : WizardSession{};
    }

    // Holds the rows that exist: a message nobody has set a state for gives an empty map, not a
    // set of pending entries.
    States states(const std::string& message_id) {
        auto r = store->get_message_suggestion_states(WizardMessageId(message_id));
        EXPECT_TRUE(r) << r.error().display();
        return r ? *r : States{};
    }

    // ASSERT leaves just this helper, not the calling test, so a failed write is reported here and
    // the test runs on.
    void set(const std::string& message_id, WizardSuggestionType type, WizardSuggestionState state) {
        auto r = store->set_suggestion_state(WizardMessageId(message_id), type, state);
        ASSERT_TRUE(r) << r.error().display();
    }

    TempHome home;
    std::shared_ptr<SqliteWizardRepository> store;
    std::filesystem::path db;
};

TEST_F(WizardStoreTest, SchemaAndTheLegacyStateCleanUp) {
    EXPECT_EQ(db, home.data_root() / "wizard.db");
    EXPECT_EQ(columns(db, "wizard_sessions"),
              (std::vector<std::string>{"id TEXT PK1", "assistant_id TEXT NOT NULL", "created_at TEXT NOT NULL",
                                        "updated_at TEXT NOT NULL", "last_response_id TEXT"}));
    // Origin 'u' marks an index made for a UNIQUE constraint; the one of the text primary key has
    // origin 'pk' and is not counted.
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM pragma_index_list('wizard_sessions') WHERE origin = 'u'"), 1);
    EXPECT_EQ(
        columns(db, "wizard_messages"),
        (std::vector<std::string>{"id TEXT PK1", "session_id TEXT NOT NULL", "role TEXT NOT NULL",
                                  "content TEXT NOT NULL", "timestamp TEXT NOT NULL", "position INTEGER NOT NULL"}));
    // With the matching rule on the states table this makes a chain: deleting a session removes
    // its messages, and each message takes its states along.
    EXPECT_EQ(foreign_keys(db, "wizard_messages"),
              (std::vector<std::string>{"session_id -> wizard_sessions.id ON DELETE CASCADE"}));
    // PK1 and PK2 give the place in a joint key, so there is one state for each pair of message
    // and type.
    EXPECT_EQ(columns(db, "wizard_suggestion_states"),
              (std::vector<std::string>{"message_id TEXT NOT NULL PK1", "suggestion_type TEXT NOT NULL PK2",
                                        "state TEXT NOT NULL", "updated_at TEXT NOT NULL"}));
    EXPECT_EQ(foreign_keys(db, "wizard_suggestion_states"),
              (std::vector<std::string>{"message_id -> wizard_messages.id ON DELETE CASCADE"}));
    EXPECT_EQ(index_columns(db, "idx_wizard_messages_session"), (std::vector<std::string>{"session_id"}));
    EXPECT_EQ(index_columns(db, "idx_wizard_messages_position"), (std::vector<std::string>{"session_id", "position"}));
    EXPECT_EQ(index_columns(db, "idx_wizard_suggestion_states_message"), (std::vector<std::string>{"message_id"}));

    ASSERT_TRUE(store->save_session(
        sqlite_wizard_repository_session("wizard_a", "a1", {wizard_message("m1", RefinementRole::Assistant, "x")})));
    raw_exec(
        db,
        "INSERT INTO wizard_suggestion_states VALUES ('m1', 'system_prompt', 'applied', '2025-03-01T09:30:00+00:00');"
        "INSERT INTO wizard_suggestion_states VALUES ('m1', 'system-prompt', 'applied', '2025-03-01T09:30:00+00:00');");
    // The underscore and the hyphen spelling are different keys, so both rows fit. Reading takes
    // the hyphen one and passes over the other, even before the clean-up.
    EXPECT_EQ(states("m1"), (States{{WizardSuggestionType::SystemPrompt, WizardSuggestionState::Applied}}));

    // Opening the file a second time runs the clean-up: the underscore row goes, while the hyphen
    // row and the session stay.
    auto again = SqliteWizardRepository::create();
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(texts(db, "SELECT suggestion_type FROM wizard_suggestion_states"),
              (std::vector<std::string>{"system-prompt"}));
    EXPECT_EQ(wizard_message_ids(stored("a1")), (std::vector<std::string>{"m1"}));
}

TEST_F(WizardStoreTest, SaveLoadAndResave) {
    auto s = sqlite_wizard_repository_session("wizard_a", "a1",
                                              {wizard_message("m1", RefinementRole::User, "Analyse", at(1s)),
                                               wizard_message("m2", RefinementRole::Assistant, "Done", at(2s)),
                                               wizard_message("m3", RefinementRole::System, "Note", at(3s))});
    s.last_response_id = "resp_1";
    ASSERT_TRUE(store->save_session(s));
    EXPECT_EQ(stored("a1"), s);
    auto by_id = store->get_session_by_id("wizard_a");
    ASSERT_TRUE(by_id && *by_id);
    EXPECT_EQ(**by_id, s);
    EXPECT_FALSE(*store->session_exists("a2"));
    EXPECT_FALSE(store->get_session_by_id("wizard_x")->has_value());

    // Again with a fourth message: positions 0 to 3, no duplicate rows.
    s.messages.push_back(wizard_message("m4", RefinementRole::Assistant, "More", at(4s)));
    s.updated_at = at(2h);
    // wizard_sessions has no hash column, so the hash is not read back as stored; this copy has to
    // follow the new updated_at to match a derived one.
    s.change_hash = WizardSession::generate_change_hash(s.id, s.assistant_id, s.updated_at);
    // An unset id must overwrite the stored resp_1, not leave it standing.
    s.last_response_id.reset();
    ASSERT_TRUE(store->save_session(s));
    EXPECT_EQ(stored("a1"), s);
    // Positions are read raw, since a loaded session shows the order but not the numbers.
    EXPECT_EQ(texts(db, "SELECT id || ':' || position FROM wizard_messages ORDER BY position"),
              (std::vector<std::string>{"m1:0", "m2:1", "m3:2", "m4:3"}));

    // Messages come back by position, not by time; content edited in place.
    s.messages = {wizard_message("m4", RefinementRole::Assistant, "More, edited", at(4s)),
                  wizard_message("m1", RefinementRole::User, "Analyse", at(1s))};
    // m4 takes position 0 and m1 position 1, although m4 is 3 s later; m2 and m3 drop out because
    // a save replaces the whole list.
    ASSERT_TRUE(store->save_session(s));
    EXPECT_EQ(stored("a1"), s);

    s.messages.clear();
    ASSERT_TRUE(store->save_session(s));
    EXPECT_TRUE(stored("a1").messages.empty());
    // Saving no messages empties the session but does not delete it.
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM wizard_sessions"), 1);
}

// The wizard saves the whole session after every message: the states of the messages it keeps
// must come through.
TEST_F(WizardStoreTest, SuggestionStatesSurviveAResave) {
    auto s = sqlite_wizard_repository_session("wizard_a", "a1",
                                              {wizard_message("m1", RefinementRole::User, "Analyse"),
                                               wizard_message("m2", RefinementRole::Assistant, "Suggestions"),
                                               wizard_message("m3", RefinementRole::Assistant, "Gone soon")});
    ASSERT_TRUE(store->save_session(s));
    set("m2", WizardSuggestionType::SystemPrompt, WizardSuggestionState::Applied);
    set("m2", WizardSuggestionType::Parameters, WizardSuggestionState::Skipped);
    set("m3", WizardSuggestionType::Metadata, WizardSuggestionState::Applied);

    s.add_message(wizard_message("m4", RefinementRole::User, "Next"));
    s.messages.erase(s.messages.begin() + 2);  // m3 leaves the session
    // Writing messages by deleting and inserting them again would set off the cascade and lose the
    // states, so kept messages must not be deleted on the way.
    ASSERT_TRUE(store->save_session(s));

    EXPECT_EQ(states("m2"), (States{{WizardSuggestionType::SystemPrompt, WizardSuggestionState::Applied},
                                    {WizardSuggestionType::Parameters, WizardSuggestionState::Skipped}}));
    EXPECT_EQ(store->get_suggestion_state(WizardMessageId("m2"), WizardSuggestionType::SystemPrompt).value(),
              WizardSuggestionState::Applied);
    // m3 was left out of the save, so its row was deleted and the cascade took its state.
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM wizard_suggestion_states WHERE message_id = 'm3'"), 0);
    EXPECT_EQ(wizard_message_ids(stored("a1")), (std::vector<std::string>{"m1", "m2", "m4"}));

    // A new session for the assistant replaces the old one with its messages and their states.
    ASSERT_TRUE(store->save_session(
        sqlite_wizard_repository_session("wizard_b", "a1", {wizard_message("n1", RefinementRole::User, "Again")})));
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM wizard_sessions"), 1);
    EXPECT_EQ(texts(db, "SELECT id FROM wizard_messages"), (std::vector<std::string>{"n1"}));
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM wizard_suggestion_states"), 0);
}

// A failure in the middle of a save leaves the previous session, its messages and their states.
TEST_F(WizardStoreTest, FailedSaveLeavesThePreviousSessionIntact) {
    auto before = sqlite_wizard_repository_session(
        "wizard_a", "a1",
        {wizard_message("m1", RefinementRole::User, "one"), wizard_message("m2", RefinementRole::Assistant, "two")});
    before.last_response_id = "resp_1";
    ASSERT_TRUE(store->save_session(before));
    set("m2", WizardSuggestionType::SystemPrompt, WizardSuggestionState::Applied);
    // A second assistant, whose ids wizard_b and b1 the cases below try to take over.
    ASSERT_TRUE(store->save_session(
        sqlite_wizard_repository_session("wizard_b", "a2", {wizard_message("b1", RefinementRole::User, "other")})));
    // From here on, inserting a message with the content boom fails, which lets a save break
    // part-way through.
    inject_insert_failure(db, "wizard_messages", "content", "boom");

    struct Case {
        std::string name;
        WizardSession next;
        std::string expected;
    };
    // The first entry edits m2, leaves out m1 and fails on m3, so neither the edit nor the removal
    // may show afterwards. The second lists c1 before b1, which belongs to a2: an id held by
    // another session is refused, not overwritten. The third shows that a repeated id within one
    // save is an error, not a second edit. The last has no messages, so it fails on the session
    // row itself.
    const std::vector<Case> cases{
        {"injected failure after the kept messages were rewritten",
         sqlite_wizard_repository_session("wizard_a", "a1",
                                          {wizard_message("m2", RefinementRole::Assistant, "two, edited"),
                                           wizard_message("m3", RefinementRole::User, "boom")},
                                          at(3h)),
         "injected failure"},
        {"a new session whose second message id belongs to another session",
         sqlite_wizard_repository_session(
             "wizard_c", "a1",
             {wizard_message("c1", RefinementRole::User, "x"), wizard_message("b1", RefinementRole::User, "y")}),
         "UNIQUE constraint failed: wizard_messages.id"},
        {"the same message id twice",
         sqlite_wizard_repository_session(
             "wizard_a", "a1",
             {wizard_message("m1", RefinementRole::User, "x"), wizard_message("m1", RefinementRole::User, "y")}),
         "UNIQUE constraint failed: wizard_messages.id"},
        {"a session id that another assistant holds", sqlite_wizard_repository_session("wizard_b", "a1", {}),
         "UNIQUE constraint failed: wizard_sessions.id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = store->save_session(c.next);
        ASSERT_FALSE(r);
        EXPECT_EQ(rule_of(r.error()), "Storage error: Database error: SQLite error: " + c.expected);
        // These checks follow every case: since a failed save changes nothing, the cases can share
        // one database and the next starts from the same rows.
        EXPECT_EQ(stored("a1"), before);
        EXPECT_EQ(states("m2"), (States{{WizardSuggestionType::SystemPrompt, WizardSuggestionState::Applied}}));
        EXPECT_EQ(wizard_message_ids(stored("a2")), (std::vector<std::string>{"b1"}));
    }
}

TEST_F(WizardStoreTest, AddMessageAppendsAndLeavesTheSessionAlone) {
    ASSERT_TRUE(store->save_session(sqlite_wizard_repository_session("wizard_a", "a1", {}, at(1h))));
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(store->add_message("wizard_a", wizard_message(fmt::format("m{}", i), RefinementRole::User, "x")));
    }
    EXPECT_EQ(texts(db, "SELECT CAST(position AS TEXT) FROM wizard_messages WHERE id = 'm5'"),
              (std::vector<std::string>{"5"}));
    EXPECT_EQ(stored("a1").updated_at, at(1h));
    EXPECT_EQ(stored("a1").messages.size(), 6u);

    auto orphan = store->add_message("wizard_x", wizard_message("e", RefinementRole::User, "z"));
    ASSERT_FALSE(orphan);
    EXPECT_EQ(rule_of(orphan.error()),
              "Storage error: Database error: SQLite error: FOREIGN KEY constraint failed");

    // Appends at the same moment each get their own position.
    std::vector<std::thread> threads;
    // Four threads share one store, 8 messages each. Two of them reading the same last position
    // would give a duplicate, and a busy database must be waited out rather than reported as an
    // error.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                auto r = store->add_message("wizard_a",
                                            wizard_message(fmt::format("t{}-{}", t, i), RefinementRole::User, "x"));
                EXPECT_TRUE(r) << r.error().display();
            }
        });
    }
    for (auto& th : threads) th.join();
    // 6 earlier messages and 4 x 8 = 32 new ones make 38 distinct positions; with the highest at
    // 37 they run from 0 without a gap, so the refused append used none up.
    EXPECT_EQ(raw_count(db, "SELECT COUNT(DISTINCT position) FROM wizard_messages"), 38);
    EXPECT_EQ(raw_count(db, "SELECT MAX(position) FROM wizard_messages"), 37);
}

TEST_F(WizardStoreTest, LastResponseIdAndDeletion) {
    auto s = sqlite_wizard_repository_session("wizard_a", "a1", {wizard_message("m1", RefinementRole::Assistant, "x")},
                                              at(1h));
    s.last_response_id = "resp_1";
    ASSERT_TRUE(store->save_session(s));
    ASSERT_TRUE(store->update_last_response_id("wizard_a", "resp_2"));
    EXPECT_EQ(stored("a1").last_response_id, "resp_2");
    ASSERT_TRUE(store->update_last_response_id("wizard_a", std::nullopt));
    EXPECT_EQ(stored("a1").last_response_id, std::nullopt);
    EXPECT_EQ(stored("a1").updated_at, at(1h));
    // An unknown session is no error here: the update matches no row and succeeds, unlike
    // add_message.
    ASSERT_TRUE(store->update_last_response_id("wizard_x", "resp_3"));

    set("m1", WizardSuggestionType::Metadata, WizardSuggestionState::Applied);
    // Takes the assistant id, not the session id. Messages and states go with the session through
    // the cascades, and a second call finds nothing and still succeeds.
    ASSERT_TRUE(store->delete_session("a1"));
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM wizard_messages"), 0);
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM wizard_suggestion_states"), 0);
    ASSERT_TRUE(store->delete_session("a1"));
}

TEST_F(WizardStoreTest, SuggestionStateReadsAndWrites) {
    ASSERT_TRUE(store->save_session(sqlite_wizard_repository_session(
        "wizard_a", "a1",
        {wizard_message("m1", RefinementRole::Assistant, "x"), wizard_message("m2", RefinementRole::Assistant, "y")})));
    // Skipped stands for a failed read, since the calls below expect Pending and cannot match it
    // by accident.
    auto state = [&](const std::string& id, WizardSuggestionType type) {
        auto r = store->get_suggestion_state(WizardMessageId(id), type);
        EXPECT_TRUE(r && r->has_value());
        return r && *r ? **r : WizardSuggestionState::Skipped;
    };
    // No row reads as Pending, and the read does not write one: the map is still empty afterwards.
    EXPECT_EQ(state("m1", WizardSuggestionType::Metadata), WizardSuggestionState::Pending);
    EXPECT_TRUE(states("m1").empty());

    auto fixed = std::make_shared<common::FixedClock>(at(1h));
    // The repository takes updated_at from the shared clock, so fixing it for this scope makes the
    // stored time predictable.
    common::ScopedClock clock(fixed);
    set("m1", WizardSuggestionType::Parameters, WizardSuggestionState::Skipped);
    fixed->set(at(2h));
    set("m1", WizardSuggestionType::Parameters, WizardSuggestionState::Applied);
    // One row, not two: the second write replaces state and time under the same key. 09:30 plus 2h
    // gives 11:30.
    EXPECT_EQ(texts(db, "SELECT state || ' ' || updated_at FROM wizard_suggestion_states"),
              (std::vector<std::string>{"applied 2025-03-01T11:30:00+00:00"}));

    // Only exact texts count; other rows read as pending or are passed over.
    raw_exec(db,
             "INSERT INTO wizard_suggestion_states VALUES ('m2', 'metadata', 'APPLIED', 'x');"
             "INSERT INTO wizard_suggestion_states VALUES ('m2', 'parameters', 'skipped', 'x');"
             "INSERT INTO wizard_suggestion_states VALUES ('m2', 'Parameters', 'applied', 'x');");
    // APPLIED is no known state and reads as Pending, and the time x does not make this read fail.
    EXPECT_EQ(state("m2", WizardSuggestionType::Metadata), WizardSuggestionState::Pending);
    // The row with type Parameters is passed over; taking it for parameters would set applied
    // against skipped.
    EXPECT_EQ(states("m2"), (States{{WizardSuggestionType::Metadata, WizardSuggestionState::Pending},
                                    {WizardSuggestionType::Parameters, WizardSuggestionState::Skipped}}));

    auto orphan = store->set_suggestion_state(WizardMessageId("nope"), WizardSuggestionType::Metadata,
                                              WizardSuggestionState::Applied);
    ASSERT_FALSE(orphan);
    EXPECT_NE(rule_of(orphan.error()).find("FOREIGN KEY constraint failed"), std::string::npos);
}

TEST_F(WizardStoreTest, MarkingOlderSuggestionsSkipped) {
    ASSERT_TRUE(store->save_session(sqlite_wizard_repository_session(
        "wizard_a", "a1",
        {wizard_message("m1", RefinementRole::Assistant, "x"), wizard_message("m2", RefinementRole::Assistant, "y")})));
    set("m2", WizardSuggestionType::Parameters, WizardSuggestionState::Applied);
    set("m2", WizardSuggestionType::SystemPrompt, WizardSuggestionState::Pending);
    set("m2", WizardSuggestionType::Metadata, WizardSuggestionState::Pending);

    // m1 has no rows at all, yet missing means pending, so three rows are written and counted.
    EXPECT_EQ(store->mark_suggestions_as_skipped_counted({WizardMessageId("m1")}).value(), 3u);
    // m2 has two pending rows and one applied; a decision already made is not overwritten, hence
    // 2.
    EXPECT_EQ(store->mark_suggestions_as_skipped_counted({WizardMessageId("m2")}).value(), 2u);
    EXPECT_EQ(store->mark_suggestions_as_skipped_counted({WizardMessageId("m1"), WizardMessageId("m2")}).value(), 0u);
    const States skipped_all{{WizardSuggestionType::SystemPrompt, WizardSuggestionState::Skipped},
                             {WizardSuggestionType::Parameters, WizardSuggestionState::Skipped},
                             {WizardSuggestionType::Metadata, WizardSuggestionState::Skipped}};
    EXPECT_EQ(states("m1"), skipped_all);
    EXPECT_EQ(states("m2"), (States{{WizardSuggestionType::SystemPrompt, WizardSuggestionState::Skipped},
                                    {WizardSuggestionType::Parameters, WizardSuggestionState::Applied},
                                    {WizardSuggestionType::Metadata, WizardSuggestionState::Skipped}}));

    // An unknown message fails the call instead of being passed over.
    auto orphan = store->mark_suggestions_as_skipped({WizardMessageId("nope")});
    ASSERT_FALSE(orphan);
    EXPECT_NE(rule_of(orphan.error()).find("FOREIGN KEY constraint failed"), std::string::npos);

    // An empty list does not even open the file.
    SqliteWizardRepository unopenable(home.path() / "missing" / "dir" / "wizard.db");
    EXPECT_EQ(unopenable.mark_suggestions_as_skipped_counted({}).value(), 0u);
    EXPECT_TRUE(unopenable.mark_suggestions_as_skipped({}));
}

}  // namespace
}  // namespace lanternix::infrastructure::repositories
