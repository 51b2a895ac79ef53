/*
 * Runs the SQLite prompt store, which keeps prompts and their versions in one file, against a user
 * directory in a temporary home. Prompts must be stored before their versions, because a foreign
 * key refuses a version whose prompt is missing; deleting a prompt takes its versions along. Tests
 * build values in memory, save them and compare them with what the store reads back, using raw SQL
 * where a row is needed that the store would not write. Single saves, batches and the two sync
 * interfaces all end in the same tables, and the tests pin where their rules differ, such as the
 * error for a taken name.
 */
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "infrastructure/repositories/store_test_support.hpp"
#include "infrastructure/storage/paths.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

using namespace std::chrono_literals;
using domain::LocalPromptId;
using domain::Prompt;
using domain::PromptVersion;
using lanternix::testing::at;
using lanternix::testing::make_prompt;
using lanternix::testing::make_version;
using lanternix::testing::rule_of;

class PromptStoreTest : public ::testing::Test {
protected:
    // The user directory comes from the path helper, so the store lands under the temporary home
    // in users/user-1. Each result is asserted before it is dereferenced; a failure ends the setup
    // and the test body does not run.
    void SetUp() override {
        auto user = storage::UserDataPath::create("user-1");
        ASSERT_TRUE(user);
        auto s = SqlitePromptRepository::with_user_dir(user->user_dir());
        ASSERT_TRUE(s) << s.error().display();
        store = *s;
    }

    // The caller gets the prompt it saved, not a copy read from the database, and can use it as
    // the expected value. The default time is the shared base, 2025-03-01 09:30 UTC.
    Prompt saved(std::string_view name, common::Timestamp updated = at()) {
        auto p = make_prompt(name, updated);
        auto r = store->save_prompt(p);
        EXPECT_TRUE(r) << r.error().display();
        return p;
    }

    // Members are destroyed in reverse order, so the store is released before the home that holds
    // its file.
    lanternix::testing::TempHome home;
    std::shared_ptr<SqlitePromptRepository> store;
};

TEST_F(PromptStoreTest, SchemaOfBothTablesAndIndexes) {
    const auto& db = store->db_path();
    EXPECT_EQ(db, home.data_root() / "users" / "user-1" / "prompts.db");
    struct stat st {};
    ASSERT_EQ(::stat(db.parent_path().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner has full access to
    // the user directory, group and others have none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(
        lanternix::testing::table_info(db, "prompts"),
        (std::vector<std::string>{"id TEXT PK1", "name TEXT NOT NULL", "description TEXT", "created_at TEXT NOT NULL",
                                  "updated_at TEXT NOT NULL", "change_hash TEXT NOT NULL"}));
    EXPECT_EQ(
        lanternix::testing::table_info(db, "prompt_versions"),
        (std::vector<std::string>{"id TEXT PK1", "prompt_id TEXT NOT NULL", "version_number INTEGER NOT NULL",
                                  "content TEXT NOT NULL", "created_at TEXT NOT NULL", "change_hash TEXT NOT NULL"}));
    // The index runs by prompt and then by falling version number, which matches reads that want a
    // prompt's newest version first.
    EXPECT_EQ(lanternix::testing::index_sql(db, "idx_prompt_versions_version_number"),
              "CREATE INDEX idx_prompt_versions_version_number ON prompt_versions(prompt_id, version_number DESC)");
    EXPECT_FALSE(lanternix::testing::index_sql(db, "idx_prompt_versions_prompt_id").empty());

    // Building the store again on the same directory keeps the data.
    auto p = saved("Kept");
    // The first store is still open here. Setting up the schema a second time must accept the
    // tables that exist and leave their rows alone.
    auto again = SqlitePromptRepository::with_user_dir(db.parent_path());
    ASSERT_TRUE(again);
    EXPECT_EQ(*(*again)->get_prompt(p.id()), p);
}

TEST_F(PromptStoreTest, SavesReadsAndListsMostRecentlyUpdatedFirst) {
    auto older = saved("Older", at(1s));
    auto newest = saved("Newest", at(3s + 250ms));
    auto middle = saved("Middle", at(2s));
    // Saved in the order older, newest, middle, so the result has to come from sorting by update
    // time. The 250 ms on the newest one must survive storage for the values to be equal.
    EXPECT_EQ(*store->list_prompts(), (std::vector<Prompt>{newest, middle, older}));

    EXPECT_EQ(*store->get_prompt(middle.id()), middle);
    // A prompt that is not stored is a successful answer holding nothing.
    EXPECT_EQ(*store->get_prompt(LocalPromptId::generate()), std::nullopt);
    EXPECT_EQ(*store->get_prompt_by_name("NEWEST"), newest);
    EXPECT_EQ(*store->get_prompt_by_name(" Newest"), std::nullopt);  // not trimmed

    // Times are stored in the one text form.
    EXPECT_EQ(lanternix::testing::raw_count(
                  store->db_path(), "SELECT COUNT(*) FROM prompts WHERE updated_at = '2025-03-01T09:30:03.250+00:00'"),
              1);

    // A second save keeps the first creation time.
    auto changed =
        *Prompt::reconstruct(middle.id(), "Middle renamed", std::string("now described"), at(10s), at(11s), "h2");
    ASSERT_TRUE(store->save_prompt(changed));
    auto back = **store->get_prompt(middle.id());
    EXPECT_EQ(back.name(), "Middle renamed");
    EXPECT_EQ(back.description(), "now described");
    // The second save brought a creation time of 10 s, which was dropped; its name, description,
    // update time and hash were all taken.
    EXPECT_EQ(back.created_at(), at());
    EXPECT_EQ(back.updated_at(), at(11s));
    EXPECT_EQ(back.change_hash(), "h2");
}

TEST_F(PromptStoreTest, NamesCollideWithoutRegardToAsciiCaseOnly) {
    auto tutor = saved("Tutor");
    // A taken name is told as such, on a save alone and with a version; nothing of either is kept.
    auto dup = store->save_prompt(make_prompt("TUTOR"));
    ASSERT_FALSE(dup);
    EXPECT_EQ(rule_of(dup.error()), "Prompt name 'TUTOR' already exists");
    // A new prompt with its own id: it clashes by name alone. Saving under the id of the stored
    // prompt would count as an update.
    const auto again = make_prompt("tutor");
    auto dup_with_version = store->save_prompt_with_version(again, make_version(again, 1));
    ASSERT_FALSE(dup_with_version);
    EXPECT_EQ(rule_of(dup_with_version.error()), "Prompt name 'tutor' already exists");
    EXPECT_EQ(*store->get_prompt(again.id()), std::nullopt);
    EXPECT_TRUE(store->save_prompt(make_prompt("Émile")));
    EXPECT_TRUE(store->save_prompt(make_prompt("émile")));  // NOCASE folds A-Z only

    struct Case {
        std::string name;
        std::optional<LocalPromptId> exclude;
        bool exists;
    };
    // The excluded id lets a prompt keep its own name: "Tutor" is free for the tutor itself but
    // taken for any other id. A leading space makes a different name, as names are not trimmed.
    const std::vector<Case> cases = {
        {"tutor", std::nullopt, true},   {"Tutor", tutor.id(), false},    {"Tutor", LocalPromptId::generate(), true},
        {" Tutor", std::nullopt, false}, {"Nobody", std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(*store->name_exists(c.name, c.exclude), c.exists) << c.name;
}

TEST_F(PromptStoreTest, VersionNumbersAreTheHighestStoredPlusOne) {
    auto p = saved("Versions");
    EXPECT_EQ(*store->get_next_version_number(p.id()), 1u);
    // A prompt the store does not know gets 1, just like a known prompt without versions; it is
    // not an error.
    EXPECT_EQ(*store->get_next_version_number(LocalPromptId::generate()), 1u);
    std::vector<PromptVersion> v;
    for (std::uint32_t n = 1; n <= 3; ++n) {
        v.push_back(make_version(p, n, at(std::chrono::seconds(n))));
        ASSERT_TRUE(store->save_version(v.back()));
    }
    EXPECT_EQ(*store->get_next_version_number(p.id()), 4u);
    // The versions come back with the highest number first, the reverse of the order in which they
    // were saved.
    EXPECT_EQ(*store->get_versions(p.id()), (std::vector<PromptVersion>{v[2], v[1], v[0]}));
    EXPECT_EQ(*store->get_latest_version(p.id()), v[2]);

    // With 1 and 3 left, the next number is still 4, so the gap at 2 is not filled. Once 3 is
    // deleted too, the highest is 1 and the next number is 2: numbers at the top end can be given
    // out again.
    ASSERT_TRUE(store->delete_version(v[1].id()));
    EXPECT_EQ(*store->get_next_version_number(p.id()), 4u);
    ASSERT_TRUE(store->delete_version(v[2].id()));
    EXPECT_EQ(*store->get_next_version_number(p.id()), 2u);

    // A number the prompt already has, and a version of a prompt that is not stored, are refused.
    auto clash = store->save_version(make_version(p, 1));
    // The refused version has an id of its own. It fails on the pair of prompt and number, because
    // version 1 is still stored.
    ASSERT_FALSE(clash);
    EXPECT_EQ(
        rule_of(clash.error()),
        "Storage error: Database error: SQLite error: UNIQUE constraint failed: prompt_versions.prompt_id, "
        "prompt_versions.version_number");
    auto orphan = store->save_version(make_version(make_prompt("Unsaved"), 1));
    ASSERT_FALSE(orphan);
    EXPECT_EQ(rule_of(orphan.error()),
              "Storage error: Database error: SQLite error: FOREIGN KEY constraint failed");
}

TEST_F(PromptStoreTest, SavingAVersionAgainChangesOnlyContentAndHash) {
    auto p = saved("P");
    auto v = make_version(p, 1, at(1s), "first");
    ASSERT_TRUE(store->save_version(v));
    // Has the same id as the stored version but a different number, content, time and hash. The
    // number 9 and the time of 9 s must be ignored, so a version keeps its place in the history.
    auto other = *PromptVersion::reconstruct(v.id(), p.id(), 9, "second", at(9s), "h9");
    ASSERT_TRUE(store->save_version(other));
    auto back = **store->get_version(v.id());
    EXPECT_EQ(back.content(), "second");
    EXPECT_EQ(back.change_hash(), "h9");
    EXPECT_EQ(back.version_number(), 1u);
    EXPECT_EQ(back.created_at(), at(1s));
}

TEST_F(PromptStoreTest, DeletingAPromptTakesItsVersions) {
    auto p = saved("Doomed");
    ASSERT_TRUE(store->save_version(make_version(p, 1)));
    ASSERT_TRUE(store->save_version(make_version(p, 2)));
    ASSERT_TRUE(store->delete_prompt(p.id()));
    EXPECT_EQ(*store->get_prompt(p.id()), std::nullopt);
    // Asking for the versions of a prompt that is gone gives an empty list, not an error.
    EXPECT_TRUE(store->get_versions(p.id())->empty());
    EXPECT_TRUE(store->delete_prompt(p.id()));  // nothing there: still fine
}

TEST_F(PromptStoreTest, StoredRowsThatTheEntityRefusesFailTheWholeRead) {
    // One sound row, which shows that a single bad row makes the list fail as a whole. The flow
    // store differs: it leaves out the flow it cannot read.
    saved("Fine");
    const auto& db = store->db_path();
    // Another offset reads as the same instant in UTC.
    lanternix::testing::raw_exec(db,
                                 "INSERT INTO prompts VALUES ('p-offset', 'Offset', NULL, "
                                 "'2025-03-01T10:30:00+01:00', '2025-03-01T10:30:00+01:00', 'h')");
    auto offset = **store->get_prompt(LocalPromptId(std::string("p-offset")));
    // 10:30 at an offset of +01:00 is 09:30 UTC, the base time.
    EXPECT_EQ(offset.updated_at(), at());

    lanternix::testing::raw_exec(db, "INSERT INTO prompts VALUES ('p-bad', 'Bad', NULL, 'yesterday', 'today', 'h')");
    auto list = store->list_prompts();
    ASSERT_FALSE(list);
    // Just the start is compared, since the rest of the message describes the unreadable time.
    EXPECT_TRUE(
        rule_of(list.error())
            .starts_with(
                "Storage error: Database error: SQLite error: Conversion error from type Text at index: 0, "))
        << rule_of(list.error());

    // After both statements the times can be read and the id is empty, so the error that follows
    // can be put down to the id alone.
    lanternix::testing::raw_exec(db,
                                 "UPDATE prompts SET created_at = updated_at WHERE id = 'p-bad';"
                                 "UPDATE prompts SET id = '', created_at = '2025-03-01T09:30:00+00:00', "
                                 "updated_at = '2025-03-01T09:30:00+00:00' WHERE id = 'p-bad'");
    auto empty_id = store->list_prompts();
    ASSERT_FALSE(empty_id);
    EXPECT_EQ(rule_of(empty_id.error()),
              "Storage error: Database error: SQLite error: Conversion error from type Text at index: 0, "
              "Invalid input for 'prompt_id': Prompt ID cannot be empty");
}

TEST_F(PromptStoreTest, BulkUpsertIsAllOrNothing) {
    // An empty batch does not open the file at all.
    SqlitePromptRepository nowhere(home.path() / "never" / "prompts.db");
    EXPECT_EQ(*nowhere.bulk_upsert_prompts({}), 0u);
    EXPECT_EQ(*nowhere.bulk_upsert_versions({}), 0u);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "never"));

    auto stored = saved("Stored", at(5s));
    std::vector<Prompt> three = {make_prompt("A", at(1s)), make_prompt("B", at(2s)), make_prompt("C", at(3s))};
    EXPECT_EQ(*store->bulk_upsert_prompts(three), 3u);
    // The same batch again also reports 3: the result counts prompts written, not prompts added.
    // The table still has these three and "Stored", four in all.
    EXPECT_EQ(*store->bulk_upsert_prompts(three), 3u);
    EXPECT_EQ(store->list_prompts()->size(), 4u);

    // The third of four names clashes with "Stored". D and E, which stand before it, must be
    // undone. Unlike a single save, a batch reports the plain constraint error and does not name
    // the prompt.
    std::vector<Prompt> clashing = {make_prompt("D"), make_prompt("E"), make_prompt("stored"), make_prompt("F")};
    auto failed = store->bulk_upsert_prompts(clashing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(rule_of(failed.error()),
              "Storage error: Database error: SQLite error: UNIQUE constraint failed: prompts.name");
    EXPECT_EQ(*store->get_prompt(clashing[0].id()), std::nullopt);
    EXPECT_EQ(store->list_prompts()->size(), 4u);

    // An older incoming copy still wins, and the stored creation time stays.
    auto older = *Prompt::reconstruct(stored.id(), "Stored (old)", std::nullopt, at(-10s), at(-5s), "old");
    EXPECT_EQ(*store->bulk_upsert_prompts(std::vector<Prompt>{older}), 1u);
    auto back = **store->get_prompt(stored.id());
    EXPECT_EQ(back.name(), "Stored (old)");
    EXPECT_EQ(back.updated_at(), at(-5s));
    EXPECT_EQ(back.created_at(), at());

    // Versions: a missing prompt fails the whole batch.
    std::vector<PromptVersion> versions = {make_version(stored, 1), make_version(make_prompt("Ghost"), 1)};
    ASSERT_FALSE(store->bulk_upsert_versions(versions));
    EXPECT_TRUE(store->get_versions(stored.id())->empty());
    // The valid version goes in by itself, which shows that its neighbour caused the refusal of
    // the batch.
    EXPECT_EQ(*store->bulk_upsert_versions(std::vector<PromptVersion>{versions[0]}), 1u);
}

TEST_F(PromptStoreTest, ModifiedSinceIsStrictlyLaterOldestFirst) {
    auto a = saved("A", at(1s));
    auto c = saved("C", at(3s));
    auto b = saved("B", at(2s));
    EXPECT_EQ(*store->prompts_modified_since(at(1s)), (std::vector<Prompt>{b, c}));
    // The bound is one microsecond earlier, so the comparison must work on fractions finer than a
    // millisecond for A to be included.
    EXPECT_EQ(*store->prompts_modified_since(at(1s - 1us)), (std::vector<Prompt>{a, b, c}));
    EXPECT_TRUE(store->prompts_modified_since(at(3s))->empty());

    // Versions go by their creation time; a later content change does not bring one back.
    auto v1 = make_version(a, 1, at(1s));
    auto v2 = make_version(a, 2, at(2s));
    // The later version is saved first, so the expected order v1, v2 comes from the times and not
    // from insertion.
    ASSERT_TRUE(store->save_version(v2));
    ASSERT_TRUE(store->save_version(v1));
    EXPECT_EQ(*store->versions_modified_since(at()), (std::vector<PromptVersion>{v1, v2}));
    ASSERT_TRUE(store->save_version(*PromptVersion::reconstruct(v1.id(), a.id(), 1, "changed", at(9s), "h")));
    // The second save of v1 carried 9 s, but its stored creation time stays at 1 s, which is not
    // later than the bound. A sync that relies on this query does not see the changed content.
    EXPECT_EQ(*store->versions_modified_since(at(1s)), (std::vector<PromptVersion>{v2}));
}

TEST_F(PromptStoreTest, ServesTheSyncInterfaceOfBothEntityTypes) {
    // One store object stands behind both pointers. The two interfaces have methods of the same
    // names, and the pointer's type decides whether prompts or versions are meant.
    std::shared_ptr<domain::SyncRepository<Prompt, LocalPromptId>> prompts = store;
    std::shared_ptr<domain::SyncRepository<PromptVersion, domain::VersionId>> versions = store;
    auto p = make_prompt("Synced", at(1s));
    auto v = make_version(p, 1, at(2s));
    EXPECT_EQ(*prompts->bulk_upsert({p}), 1u);
    // Must follow the prompt batch, because the version refers to a prompt that has to be stored
    // already.
    EXPECT_EQ(*versions->bulk_upsert({v}), 1u);
    EXPECT_EQ(*prompts->get_modified_since(at()), std::vector<Prompt>{p});
    EXPECT_EQ(*versions->get_modified_since(at()), std::vector<PromptVersion>{v});
}

}  // namespace
}  // namespace lanternix::infrastructure::repositories
