/*
 * Runs the assistant store against real SQLite files in a temporary home and covers its schema,
 * migration, reads, writes and links. Tests reach the same file by two ways: through the
 * repository, and through raw SQL helpers that plant rows the repository would not write or check
 * what it stored. The prompt and flow stores work on that file too, which is what lets the foreign
 * keys between their tables be tested. Errors are compared by text, including the part that comes
 * from SQLite.
 */
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"

#include <gtest/gtest.h>

#include "infrastructure/repositories/sqlite_flow_repository.hpp"
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"
#include "infrastructure/repositories/store_test_support.hpp"
#include "infrastructure/storage/paths.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

using namespace std::chrono_literals;
using domain::Assistant;
using domain::ContextStrategy;
using domain::LocalAssistantId;
using lanternix::testing::AssistantSpec;
using lanternix::testing::at;
using lanternix::testing::make_assistant;
using lanternix::testing::raw_count;
using lanternix::testing::raw_exec;
using lanternix::testing::rule_of;

// The order counts. A migrated table has the same 26 columns, but `is_favorite` stands at position
// 14 there instead of 11; from position 15 on both layouts agree. A new column therefore belongs
// at the end, and the migration test compares that tail with this list.
const std::vector<std::string> kFreshColumns = {
    "id TEXT PK1",
    "name TEXT NOT NULL",
    "description TEXT",
    "prompt_id TEXT",
    "prompt_version_id TEXT",
    "flow_id TEXT",
    "model TEXT",
    "system_prompt TEXT",
    "temperature REAL",
    "max_tokens INTEGER",
    "is_default INTEGER NOT NULL DEFAULT 0",
    "is_favorite INTEGER NOT NULL DEFAULT 0",
    "created_at TEXT NOT NULL",
    "updated_at TEXT NOT NULL",
    "change_hash TEXT NOT NULL",
    "enable_context_injection INTEGER NOT NULL DEFAULT 1",
    "enable_web_search INTEGER NOT NULL DEFAULT 0",
    "context_strategy_type TEXT NOT NULL DEFAULT 'sliding_window'",
    "context_strategy_max_tokens INTEGER",
    "context_strategy_min_recent INTEGER NOT NULL DEFAULT 4",
    "context_strategy_summarization_threshold REAL NOT NULL DEFAULT 70.0",
    "context_strategy_recent_to_keep INTEGER NOT NULL DEFAULT 6",
    "marketplace_id TEXT",
    "install_type TEXT",
    "install_record_id TEXT",
    "marketplace_version_number INTEGER",
};

// `home` is a member, so it is in place before `SetUp` calls `create()`, which is given no path.
// It is also declared before `store`, and members are destroyed in reverse order, so the fixture
// lets go of its store before the directory goes.
class AssistantStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = SqliteAssistantRepository::create();
        ASSERT_TRUE(s) << s.error().display();
        store = *s;
        db = store->db_path();
    }

    // Returns the object that was built, not one read back, so tests can compare it with what the
    // store returns. It uses EXPECT because the ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    Assistant saved(AssistantSpec spec) {
        auto a = make_assistant(spec);
        auto r = store->save_assistant(a);
        EXPECT_TRUE(r) << r.error().display();
        return a;
    }

    // A failed query is recorded as a test failure and then gives an empty list, so the test can
    // go on without reading a missing value.
    std::vector<std::string> names(const DomainResult<std::vector<Assistant>>& list) {
        EXPECT_TRUE(list) << list.error().display();
        std::vector<std::string> out;
        if (list) {
            for (const auto& a : *list) out.push_back(a.name());
        }
        return out;
    }

    lanternix::testing::TempHome home;
    std::shared_ptr<SqliteAssistantRepository> store;
    std::filesystem::path db;
};

TEST_F(AssistantStoreTest, FreshSchemaEndsWithTheMigratedColumns) {
    EXPECT_EQ(lanternix::testing::table_info(db, "assistants"), kFreshColumns);
    for (const char* index : {"idx_assistants_prompt_id", "idx_assistants_flow_id", "idx_assistants_is_default",
                              "idx_assistants_name", "idx_assistants_is_favorite"}) {
        EXPECT_FALSE(lanternix::testing::index_sql(db, index).empty()) << index;
    }
    // The index has the same case-blind collation as the name column, so lookups that ignore case
    // can use it.
    EXPECT_EQ(lanternix::testing::index_sql(db, "idx_assistants_name"),
              "CREATE INDEX idx_assistants_name ON assistants(name COLLATE NOCASE)");
    // The tables the foreign keys point to exist too, as the prompt and flow stores define them.
    EXPECT_EQ(lanternix::testing::table_info(db, "prompts").size(), 6u);
    EXPECT_EQ(lanternix::testing::table_info(db, "prompt_versions").size(), 6u);
    EXPECT_EQ(lanternix::testing::table_info(db, "prompt_flows").size(), 6u);

    // A second construction changes nothing.
    ASSERT_TRUE(SqliteAssistantRepository::initialize_database(db));
    EXPECT_EQ(lanternix::testing::table_info(db, "assistants"), kFreshColumns);
}

// The old table has 14 columns and opening it adds 12, which makes 26. The row planted beforehand
// shows that existing data survives and that the new columns get usable values.
TEST(AssistantMigrationTest, ADatabaseInTheOldShapeIsMigratedOnOpen) {
    lanternix::testing::TempHome home;
    const auto dir = home.data_root() / "users" / "old";
    std::filesystem::create_directories(dir);
    const auto db = dir / "prompts.db";
    // The INSERT names no columns, so its 14 values have to follow the order of the CREATE TABLE
    // above it.
    raw_exec(db,
             "CREATE TABLE assistants (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE, description TEXT,"
             " prompt_id TEXT, prompt_version_id TEXT, flow_id TEXT, model TEXT, system_prompt TEXT, temperature REAL,"
             " max_tokens INTEGER, is_default INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL,"
             " updated_at TEXT NOT NULL, change_hash TEXT NOT NULL);"
             "INSERT INTO assistants VALUES ('a-old', 'Veteran', NULL, NULL, NULL, NULL, 'gpt-4o', NULL, 0.5, 100, 1,"
             " '2024-01-02T03:04:05+00:00', '2024-01-02T03:04:05+00:00', 'abc');");

    auto store = SqliteAssistantRepository::with_user_dir(dir);
    ASSERT_TRUE(store) << store.error().display();
    auto cols = lanternix::testing::table_info(db, "assistants");
    ASSERT_EQ(cols.size(), 26u);
    EXPECT_EQ(cols[10], "is_default INTEGER NOT NULL DEFAULT 0");
    // SQLite appends added columns at the end. Position 11 is thus `created_at` in a migrated
    // table but `is_favorite` in a fresh one, so a query must name its columns and not rely on
    // their place in the table.
    EXPECT_EQ(cols[14], "is_favorite INTEGER NOT NULL DEFAULT 0");  // appended after change_hash
    EXPECT_EQ(std::vector<std::string>(cols.begin() + 15, cols.end()),
              std::vector<std::string>(kFreshColumns.begin() + 15, kFreshColumns.end()));
    EXPECT_FALSE(lanternix::testing::index_sql(db, "idx_assistants_is_favorite").empty());

    auto veteran = (*store)->get_assistant(LocalAssistantId(std::string("a-old")));
    ASSERT_TRUE(veteran && *veteran) << (veteran ? "absent" : veteran.error().display());
    const Assistant& a = **veteran;
    EXPECT_EQ(a.name(), "Veteran");
    EXPECT_TRUE(a.is_default());
    // From here the values come from the column defaults, as the old row had none: context
    // injection is on because its default is 1, web search off because its default is 0.
    EXPECT_FALSE(a.is_favorite());
    EXPECT_TRUE(a.enable_context_injection());
    EXPECT_FALSE(a.enable_web_search());
    // The defaults in the schema and those of the domain type have to agree. Changing one alone
    // would give migrated rows another strategy than new assistants.
    EXPECT_EQ(a.context_strategy(), domain::ContextStrategyConfig{});
    EXPECT_EQ(a.marketplace_id(), std::nullopt);
    // The stored hash is handed out as it is; it is not computed anew from the other fields on
    // reading.
    EXPECT_EQ(a.change_hash(), "abc");

    // Opening again runs only the probes.
    ASSERT_TRUE(SqliteAssistantRepository::with_user_dir(dir));
    EXPECT_EQ(lanternix::testing::table_info(db, "assistants"), cols);
}

// The table already has `context_strategy_max_tokens` but not `context_strategy_type`, the first
// column of its group. The probe finds the first one missing and adds the whole group, so SQLite
// stops at the duplicate and the open fails.
TEST(AssistantMigrationTest, AGroupIsProbedByItsFirstColumnOnly) {
    lanternix::testing::TempHome home;
    const auto dir = home.path() / "odd";
    std::filesystem::create_directories(dir);
    raw_exec(dir / "prompts.db",
             "CREATE TABLE assistants (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE, description TEXT,"
             " prompt_id TEXT, prompt_version_id TEXT, flow_id TEXT, model TEXT, system_prompt TEXT, temperature REAL,"
             " max_tokens INTEGER, is_default INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL,"
             " updated_at TEXT NOT NULL, change_hash TEXT NOT NULL, context_strategy_max_tokens INTEGER);");
    auto store = SqliteAssistantRepository::with_user_dir(dir);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().display(),
              "Database error: SQLite error: duplicate column name: context_strategy_max_tokens");
}

TEST_F(AssistantStoreTest, ListsByNameWithoutRegardToCaseAndFindsByName) {
    EXPECT_TRUE(store->list_assistants()->empty());
    saved({.name = "beta"});
    auto alpha = saved({.name = "Alpha"});
    saved({.name = "gamma"});
    EXPECT_EQ(names(store->list_assistants()), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    EXPECT_EQ(*store->get_assistant(alpha.id()), alpha);
    EXPECT_EQ(*store->get_assistant_by_name("ALPHA"), alpha);
    // Case is ignored but spaces are not: "Alpha " with a trailing space is another name.
    EXPECT_EQ(*store->get_assistant_by_name("Alpha "), std::nullopt);

    // The second argument is an id to leave out of the search, so an assistant being edited does
    // not collide with its own name. With alpha's id "Alpha" is free; with any other id, or none,
    // it is taken.
    EXPECT_TRUE(*store->name_exists("ALPHA", std::nullopt));
    EXPECT_FALSE(*store->name_exists("Alpha", alpha.id()));
    EXPECT_TRUE(*store->name_exists("Alpha", LocalAssistantId::generate()));
    EXPECT_FALSE(*store->name_exists(" Alpha", std::nullopt));

    // This assistant has an id of its own, so the save is an insert and not an update. The table's
    // case-blind UNIQUE rule refuses "GAMMA" beside "gamma".
    auto dup = store->save_assistant(make_assistant({.name = "GAMMA"}));
    ASSERT_FALSE(dup);
    EXPECT_EQ(rule_of(dup.error()),
              "Storage error: Database error: SQLite error: UNIQUE constraint failed: assistants.name");
}

// Saving under a known id updates the row but leaves `created_at` alone: the second save brings
// 50s and 60s, and the row ends up with 1s and 60s.
TEST_F(AssistantStoreTest, ASecondSaveKeepsTheFirstCreationTime) {
    auto a = saved({.name = "First", .created = at(1s), .updated = at(1s)});
    auto b = make_assistant({.name = "Renamed", .created = at(50s), .updated = at(60s), .id = a.id()});
    ASSERT_TRUE(store->save_assistant(b));
    auto back = **store->get_assistant(a.id());
    EXPECT_EQ(back.name(), "Renamed");
    EXPECT_EQ(back.created_at(), at(1s));
    EXPECT_EQ(back.updated_at(), at(60s));
    ASSERT_TRUE(store->delete_assistant(a.id()));
    EXPECT_EQ(*store->get_assistant(a.id()), std::nullopt);
    // Deleting an id that is no longer there succeeds, so a repeated delete is not an error.
    EXPECT_TRUE(store->delete_assistant(a.id()));
}

TEST_F(AssistantStoreTest, EveryFieldRoundTripsThroughTheRow) {
    // Each value differs from its column default (4, 70.0 and 6 among them), so a field left out
    // of the save or the read would show. 72.5 is exact in binary and compares equal after the
    // trip through a REAL column.
    domain::ContextStrategyConfig strategy{ContextStrategy::AISummarization, 12000u, 3u, 72.5F, 9u};
    auto base = make_assistant({.name = "Full", .created = at(1ms), .updated = at(2us), .strategy = strategy});
    // 4294967295 is the largest 32-bit unsigned value, and the version number is negative to show
    // that its sign is kept.
    auto full =
        *Assistant::from_stored(base.id(), base.name(), base.description(), base.prompt_id(), base.prompt_version_id(),
                                base.flow_id(), base.model(), base.system_prompt(), 0.25, 4294967295u, true, true,
                                false, true, strategy, base.created_at(), base.updated_at(), base.change_hash(),
                                std::string("mk-1"), std::string("fork"), std::string("rec-9"), std::int64_t{-3});
    ASSERT_TRUE(store->save_assistant(full));
    EXPECT_EQ(*store->get_assistant(full.id()), full);
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM assistants WHERE context_strategy_type = 'ai_summarization'"), 1);
    // The fraction is written only as long as needed: 1 ms gives three digits, 2 us gives six. The
    // offset is always spelled "+00:00" here, never "Z".
    EXPECT_EQ(raw_count(db,
                        "SELECT COUNT(*) FROM assistants WHERE created_at = '2025-03-01T09:30:00.001+00:00'"
                        " AND updated_at = '2025-03-01T09:30:00.000002+00:00'"),
              1);
}

// Some odd values are tolerated and others refuse the read. An unknown strategy falls back to the
// sliding window, while numbers out of range, wrong types, empty ids and bad times are errors.
TEST_F(AssistantStoreTest, StoredValuesAreReadByTheRowRules) {
    auto a = saved({.name = "Probe"});
    const std::string where = " WHERE id = '" + a.id().as_str() + "'";
    auto strategy_after = [&](std::string_view text) {
        raw_exec(db, "UPDATE assistants SET context_strategy_type = '" + std::string(text) + "'" + where);
        return (**store->get_assistant(a.id())).context_strategy().strategy;
    };
    EXPECT_EQ(strategy_after("none"), ContextStrategy::None);
    EXPECT_EQ(strategy_after("ai_summarization"), ContextStrategy::AISummarization);
    // The match is exact, so another spelling or other capitals of a known name are treated like
    // an unknown word.
    EXPECT_EQ(strategy_after("a_i_summarization"), ContextStrategy::SlidingWindow);
    EXPECT_EQ(strategy_after("Ai_Summarization"), ContextStrategy::SlidingWindow);
    EXPECT_EQ(strategy_after("foo"), ContextStrategy::SlidingWindow);

    // The REAL column turns the integer 1 into 1.0, and any flag that is not zero reads as true,
    // hence 2.
    raw_exec(db, "UPDATE assistants SET temperature = 1, is_favorite = 2" + where);
    auto read = **store->get_assistant(a.id());
    EXPECT_EQ(read.temperature(), 1.0);
    EXPECT_TRUE(read.is_favorite());

    const std::string prefix = "Storage error: Database error: SQLite error: ";
    struct Case {
        std::string set;
        std::string rule;
    };
    // -1 and 4294967296 lie just outside the 32-bit unsigned range on either side. 'yes' stays
    // text in an INTEGER column, since SQLite converts only what looks like a number.
    const std::vector<Case> refused = {
        {"max_tokens = -1", prefix + "Integer -1 out of range at index 9"},
        {"max_tokens = 4294967296", prefix + "Integer 4294967296 out of range at index 9"},
        {"prompt_id = ''", prefix + "Conversion error from type Text at index: 0, "
                                    "Invalid input for 'prompt_id': Prompt ID cannot be empty"},
        {"is_default = 'yes'", prefix + "Invalid column type Text at index: 10, name: is_default"},
        {"created_at = 'then'", prefix + "Conversion error from type Text at index: 0, "},
    };
    for (const auto& c : refused) {  // the created_at case last: a save does not restore it
        // Saving overwrites the bad column of the case before, so each case has only its own bad
        // value in the row.
        ASSERT_TRUE(store->save_assistant(a));
        raw_exec(db, "UPDATE assistants SET " + c.set + where);
        auto list = store->list_assistants();
        // One unreadable row fails the whole list; it is not skipped.
        ASSERT_FALSE(list) << c.set;
        // Only the start is compared, because the `created_at` case leaves the detail of the time
        // error open.
        EXPECT_TRUE(rule_of(list.error()).starts_with(c.rule)) << rule_of(list.error());
    }
}

TEST_F(AssistantStoreTest, SetDefaultKeepsTheFlagUniqueAndRollsBackOnAnUnknownId) {
    EXPECT_EQ(*store->get_default(), std::nullopt);
    EXPECT_TRUE(store->clear_default());
    auto a = saved({.name = "A"});
    auto b = saved({.name = "B"});
    ASSERT_TRUE(store->set_default(a.id()));
    EXPECT_EQ((**store->get_default()).id(), a.id());
    ASSERT_TRUE(store->set_default(b.id()));
    EXPECT_EQ((**store->get_default()).id(), b.id());
    // Counts the rows directly: `get_default` returns one assistant and could not reveal a second
    // flag.
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM assistants WHERE is_default = 1"), 1);

    auto unknown = store->set_default(LocalAssistantId(std::string("nobody")));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(rule_of(unknown.error()), "Storage error: Database error: Assistant with id nobody not found");
    // A failed change leaves the previous default in force, so an unknown id does not end with no
    // default at all.
    EXPECT_EQ((**store->get_default()).id(), b.id());

    ASSERT_TRUE(store->clear_default());
    EXPECT_EQ(*store->get_default(), std::nullopt);
}

TEST_F(AssistantStoreTest, LinksFollowThePromptAndFlowStoresOfTheSameFile) {
    auto prompts = *SqlitePromptRepository::create();
    auto flows = *SqliteFlowRepository::create();
    // Foreign keys work only within one database file, so everything below depends on this.
    ASSERT_EQ(prompts->db_path(), db);
    auto prompt = lanternix::testing::make_prompt("Linked prompt");
    ASSERT_TRUE(prompts->save_prompt(prompt));
    auto version = lanternix::testing::make_version(prompt, 1);
    ASSERT_TRUE(prompts->save_version(version));
    auto flow = lanternix::testing::make_flow("Linked flow", {prompt.id().as_str()});
    ASSERT_TRUE(flows->save_flow(flow));

    // The prompt, its version and the flow were saved first, because a link to a row that does not
    // exist is refused, as the dangling case below shows.
    auto by_prompt = saved({.name = "By prompt", .prompt_id = prompt.id(), .version_id = version.id()});
    auto by_flow = saved({.name = "By flow", .flow_id = flow.id()});
    saved({.name = "Alone"});
    EXPECT_EQ(names(store->find_by_prompt(prompt.id())), std::vector<std::string>{"By prompt"});
    EXPECT_EQ(names(store->find_by_flow(flow.id())), std::vector<std::string>{"By flow"});

    auto dangling =
        store->save_assistant(make_assistant({.name = "Dangling", .prompt_id = domain::LocalPromptId::generate()}));
    ASSERT_FALSE(dangling);
    EXPECT_EQ(rule_of(dangling.error()),
              "Storage error: Database error: SQLite error: FOREIGN KEY constraint failed");

    // Deleting the prompt empties both the prompt link and the version link, and the assistant
    // itself stays.
    ASSERT_TRUE(prompts->delete_prompt(prompt.id()));
    ASSERT_TRUE(flows->delete_flow(flow.id()));
    auto unlinked = **store->get_assistant(by_prompt.id());
    EXPECT_EQ(unlinked.prompt_id(), std::nullopt);
    EXPECT_EQ(unlinked.prompt_version_id(), std::nullopt);
    // Losing a link is not an edit of the assistant: neither its time nor its hash changes, so
    // `get_modified_since` does not report it on that account.
    EXPECT_EQ(unlinked.updated_at(), by_prompt.updated_at());
    EXPECT_EQ(unlinked.change_hash(), by_prompt.change_hash());
    EXPECT_EQ((**store->get_assistant(by_flow.id())).flow_id(), std::nullopt);
}

TEST_F(AssistantStoreTest, BulkUpsertIsAllOrNothing) {
    // Constructing the repository from a path touches no file, and an empty batch returns before
    // anything is opened. That is why the directory still does not exist afterwards.
    SqliteAssistantRepository nowhere(home.path() / "never" / "prompts.db");
    EXPECT_EQ(*nowhere.bulk_upsert({}), 0u);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "never"));

    auto first = make_assistant({.name = "One", .is_default = true});
    auto again = make_assistant({.name = "One again", .is_default = true, .id = first.id()});
    auto other = make_assistant({.name = "Two", .is_default = true});
    // The result counts the items handled, not the rows: three items go in, two of them share an
    // id, and two rows come out. The later item with the same id wins.
    EXPECT_EQ(*store->bulk_upsert(std::vector<Assistant>{first, again, other}), 3u);
    EXPECT_EQ(names(store->list_assistants()), (std::vector<std::string>{"One again", "Two"}));
    // A batch stores the default flags as given. Only `set_default` keeps the flag unique, so a
    // caller that needs one default has to see to it.
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM assistants WHERE is_default = 1"), 2);

    // The clash comes last on purpose: "Three" and "Four" are accepted before "TWO" collides with
    // "Two", so a count of 2 afterwards proves that they were rolled back.
    std::vector<Assistant> clash = {make_assistant({.name = "Three"}), make_assistant({.name = "Four"}),
                                    make_assistant({.name = "TWO"})};
    ASSERT_FALSE(store->bulk_upsert(clash));
    EXPECT_EQ(store->list_assistants()->size(), 2u);
}

// The rows are saved as A, C, B, so the expected order can only come from sorting by time and not
// from the order of insertion.
TEST_F(AssistantStoreTest, ModifiedSinceIsStrictlyLaterOldestFirst) {
    saved({.name = "A", .updated = at(1s)});
    saved({.name = "C", .updated = at(3s)});
    saved({.name = "B", .updated = at(2s)});
    EXPECT_EQ(names(store->get_modified_since(at(1s))), (std::vector<std::string>{"B", "C"}));
    // One nanosecond before A's time is enough to include A. Rounding the limit up to a coarser
    // unit would make it equal to 1s and drop A.
    EXPECT_EQ(names(store->get_modified_since(at(1s - 1ns))), (std::vector<std::string>{"A", "B", "C"}));
}

}  // namespace
}  // namespace lanternix::infrastructure::repositories
