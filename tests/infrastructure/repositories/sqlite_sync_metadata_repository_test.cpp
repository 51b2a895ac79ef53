/*
 * Checks the SQLite store that keeps a last sync time and a pending count per entity type, and one
 * device identifier shared by its rows. The fixture points the store at a temporary home; the
 * tests then write through one route and read through another, store methods against raw SQL on
 * the same file. Order matters inside a test, since later statements work on rows the earlier ones
 * left. Failures are compared by their displayed text, so those messages are pinned here too.
 */
#include "infrastructure/repositories/sqlite_sync_metadata_repository.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "infrastructure/repositories/store_test_support.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

using namespace std::chrono_literals;
using domain::EntityType;
using lanternix::testing::at;
using lanternix::testing::raw_exec;
using lanternix::testing::TempHome;

class SyncMetadataStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = SqliteSyncMetadataRepository::create();
        ASSERT_TRUE(s) << s.error().display();
        store = *s;
    }

    std::string stored_time(std::string_view key) {
        auto c = lanternix::testing::raw_connection(store->db_path());
        auto r = c.query_optional(
            "SELECT last_sync_time FROM sync_metadata WHERE entity_type = ?",
            [](const storage::Row& row) { return row.text(0); }, key);
        return r && *r ? **r : std::string("<none>");
    }

    // Declared before the store, so it is built first and destroyed last: the directory has to be
    // there for as long as the store may use its file.
    TempHome home;
    std::shared_ptr<SqliteSyncMetadataRepository> store;
};

TEST(SyncMetadataKeysTest, KeysConvertBackAndNamesAreRefused) {
    const std::pair<EntityType, std::string_view> keys[] = {
        {EntityType::Prompt, "prompt"},
        {EntityType::PromptVersion, "prompt_version"},
        {EntityType::PromptFlow, "prompt_flow"},
        {EntityType::TestCase, "test_case"},
        {EntityType::Assistant, "assistant"},
        {EntityType::RefinementSession, "refinement_session"},
        {EntityType::RefinementMessage, "refinement_message"},
    };
    for (const auto& [type, key] : keys) {
        EXPECT_EQ(SqliteSyncMetadataRepository::entity_type_to_string(type), key);
        EXPECT_EQ(SqliteSyncMetadataRepository::string_to_entity_type(key).value(), type);
        const std::string name(domain::as_str(type));
        auto refused = SqliteSyncMetadataRepository::string_to_entity_type(name);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().display(), "Database error: Invalid entity type: " + name);
    }
    // Matching is exact: no trimming of a space or line break, no case folding, and empty text is
    // no key.
    for (const std::string text : {"Prompt ", "PROMPT", "", "prompt\n"}) {
        EXPECT_FALSE(SqliteSyncMetadataRepository::string_to_entity_type(text)) << text;
    }
}

TEST_F(SyncMetadataStoreTest, FreshFileHasNoRowsAndTheSchema) {
    EXPECT_EQ(store->db_path(), home.data_root() / "sync_metadata.db");
    EXPECT_TRUE(store->get_all_metadata().value().empty());
    for (const EntityType type : domain::kAllEntityTypes) {
        EXPECT_FALSE(store->get_last_sync_time(type).value().has_value());
    }
    EXPECT_EQ(lanternix::testing::table_info(store->db_path(), "sync_metadata"),
              (std::vector<std::string>{"entity_type TEXT PK1", "last_sync_time TEXT NOT NULL",
                                        "pending_count INTEGER NOT NULL DEFAULT 0", "device_id TEXT NOT NULL"}));
    EXPECT_EQ(lanternix::testing::table_info(store->db_path(), "device_info"),
              (std::vector<std::string>{"id INTEGER PK1", "device_id TEXT NOT NULL"}));
}

TEST_F(SyncMetadataStoreTest, SetTimesKeepOneDeviceIdAndTheGivenTime) {
    ASSERT_TRUE(store->set_last_sync_time(EntityType::Prompt, at()));
    ASSERT_TRUE(store->set_last_sync_time(EntityType::Assistant, at(250ms)));
    // at() is 09:30:00 UTC. Whole seconds are written without a fraction, 250 ms as .250, and the
    // offset is spelled +00:00 rather than Z.
    EXPECT_EQ(stored_time("prompt"), "2025-03-01T09:30:00+00:00");
    EXPECT_EQ(stored_time("assistant"), "2025-03-01T09:30:00.250+00:00");

    auto rows = store->get_all_metadata().value();
    ASSERT_EQ(rows.size(), 2u);
    const std::string device = rows[0].device_id;
    // Lower-case UUID text: 32 hex digits and 4 hyphens make 36. In the 8-4-4-4-12 layout index 14
    // (8 + 1 + 4 + 1) opens the third group, where version 4 puts its digit.
    EXPECT_EQ(device.size(), 36u);
    EXPECT_EQ(device[14], '4');
    EXPECT_EQ(device.find_first_not_of("0123456789abcdef-"), std::string::npos);
    for (const auto& row : rows) {
        EXPECT_EQ(row.device_id, device);
        EXPECT_EQ(row.pending_count, 0u);
    }
    EXPECT_EQ(store->get_or_create_device_id().value(), device);

    // The time is stored as given, also when it is earlier than the stored one; the row keeps its
    // pending count.
    raw_exec(store->db_path(), "UPDATE sync_metadata SET pending_count = 3 WHERE entity_type = 'prompt'");
    // 08:30 replaces 09:30. Rewriting the whole row here would put the count back to 0 instead of
    // the planted 3.
    ASSERT_TRUE(store->set_last_sync_time(EntityType::Prompt, at(-1h)));
    auto prompt = store->get_metadata(EntityType::Prompt).value();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->last_sync_time, at(-1h));
    EXPECT_EQ(prompt->pending_count, 3u);
    EXPECT_EQ(prompt->entity_type, EntityType::Prompt);
    EXPECT_FALSE(store->get_metadata(EntityType::TestCase).value().has_value());

    // Opening the file again keeps rows and identifier.
    auto again = SqliteSyncMetadataRepository::create().value();
    EXPECT_EQ(again->get_all_metadata().value().size(), 2u);
    EXPECT_EQ(again->get_or_create_device_id().value(), device);
}

TEST_F(SyncMetadataStoreTest, StoredTimesInOtherFormsAreRead) {
    raw_exec(store->db_path(),
             "INSERT INTO sync_metadata VALUES ('prompt', '2025-03-01 11:30:00+02:00', 0, 'd'),"
             " ('test_case', '2025-03-01t09:30:00.5Z', 0, 'd')");
    // 11:30 at +02:00 is 09:30 UTC. The second row has a lower-case t, a Z and a one-digit
    // fraction, where .5 means 500 ms, not 5.
    EXPECT_EQ(store->get_last_sync_time(EntityType::Prompt).value(), at());
    EXPECT_EQ(store->get_last_sync_time(EntityType::TestCase).value(), at(500ms));
}

TEST_F(SyncMetadataStoreTest, UnreadableRowsFailTheRead) {
    raw_exec(store->db_path(), "INSERT INTO sync_metadata VALUES ('prompt', '2025-03-01T09:30:00+00:00', 0, 'd')");
    raw_exec(store->db_path(), "INSERT INTO sync_metadata VALUES ('Prompt', '2025-03-01T09:30:00+00:00', 0, 'd')");
    // The two keys differ in case, so the primary key admits both rows. One unknown key fails the
    // whole list, though the other row is readable.
    auto all = store->get_all_metadata();
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().display(), "Database error: Invalid entity type: Prompt");

    raw_exec(store->db_path(), "DELETE FROM sync_metadata WHERE entity_type = 'Prompt'");
    raw_exec(store->db_path(), "UPDATE sync_metadata SET last_sync_time = 'yesterday'");
    auto bad_time = store->get_last_sync_time(EntityType::Prompt);
    ASSERT_FALSE(bad_time);
    EXPECT_TRUE(bad_time.error().display().starts_with("Database error: Invalid timestamp in database: "))
        << bad_time.error().display();

    // The time is made readable again so that the count alone is wrong; -1 has to be refused and
    // must not wrap to a huge unsigned number.
    raw_exec(store->db_path(), "UPDATE sync_metadata SET last_sync_time = '2025-03-01T09:30:00Z', pending_count = -1");
    auto negative = store->get_all_metadata();
    ASSERT_FALSE(negative);
    EXPECT_TRUE(negative.error().display().starts_with("Database error: SQLite error: "))
        << negative.error().display();
}

TEST_F(SyncMetadataStoreTest, FirstUsesAtTheSameTimeMakeOneDeviceId) {
    for (int round = 0; round < 5; ++round) {
        TempHome fresh;
        // The schema is in place before the threads start, so they race for the identifier alone.
        // A fresh home per round is needed because a file has just one first use.
        auto first = SqliteSyncMetadataRepository::create().value();
        // Sized up front: each thread writes its own element, so no lock is needed and nothing is
        // reallocated. A failed call leaves its slot empty.
        std::vector<std::string> ids(8);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            threads.emplace_back([&, i] {
                // Each caller on its own instance, as the container and a sync may be.
                auto own = std::make_shared<SqliteSyncMetadataRepository>(first->db_path());
                auto id = own->get_or_create_device_id();
                EXPECT_TRUE(id) << id.error().display();
                if (id) ids[i] = *id;
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u) << "round " << round;
        EXPECT_EQ(lanternix::testing::raw_count(first->db_path(), "SELECT COUNT(*) FROM device_info"), 1);
    }
}

TEST(SyncMetadataConstructionTest, DirectoriesAndMissingHome) {
    TempHome home;
    const auto dir = home.path() / "users" / "u1";
    auto store = SqliteSyncMetadataRepository::with_user_dir(dir);
    ASSERT_TRUE(store) << store.error().display();
    EXPECT_EQ((*store)->db_path(), dir / "sync_metadata.db");
    // perms::all masks the nine rwx bits, so this demands 0700: nothing for group or others.
    EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // A file where the directory belongs.
    std::ofstream(home.path() / "blocked") << "x";
    auto blocked = SqliteSyncMetadataRepository::with_user_dir(home.path() / "blocked");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().display().starts_with("Database error: SQLite error: "))
        << blocked.error().display();
}

}  // namespace
}  // namespace lanternix::infrastructure::repositories
