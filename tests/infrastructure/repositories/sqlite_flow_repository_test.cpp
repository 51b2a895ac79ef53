/*
 * Runs the SQLite flow store against a real database file in a temporary home, so stored rows are
 * checked as well as returned values. SetUp builds the store through its factory and keeps the
 * path of its file; raw SQL helpers open that same file beside the store to look at rows or to
 * damage them. A typical test saves through the store, reads or meddles underneath it, and then
 * reads back through the store. Results wrap a value or an error, which is why lookups are
 * dereferenced once for the result and a second time for the optional inside it.
 */
#include "infrastructure/repositories/sqlite_flow_repository.hpp"

#include <gtest/gtest.h>

#include "infrastructure/repositories/store_test_support.hpp"
#include "infrastructure/storage/paths.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

using namespace std::chrono_literals;
using domain::FlowId;
using domain::FlowStep;
using domain::LocalPromptId;
using domain::PromptFlow;
using lanternix::testing::at;
using lanternix::testing::make_flow;
using lanternix::testing::raw_count;
using lanternix::testing::raw_exec;
using lanternix::testing::rule_of;

class FlowStoreTest : public ::testing::Test {
protected:
    // The fatal assertion stops here when creation fails, before the result is dereferenced, and
    // the test framework then skips the test body.
    void SetUp() override {
        auto s = SqliteFlowRepository::create();
        ASSERT_TRUE(s) << s.error().display();
        store = *s;
        db = store->db_path();
    }

    // Returns the flow as built in memory, not as read back, so a later comparison with the
    // store's answer tests the whole round trip. A refused save is recorded as a failure but does
    // not stop the test.
    PromptFlow saved(std::string_view name, const std::vector<std::string>& prompts, common::Timestamp updated = at()) {
        auto f = make_flow(name, prompts, updated);
        auto r = store->save_flow(f);
        EXPECT_TRUE(r) << r.error().display();
        return f;
    }

    // Reads the rows past the store, in step order, as "order:prompt": step 1 with prompt y gives
    // "1:y". The version is not part of the text. A failed query gives the single entry "<error>",
    // so it cannot pass for a flow without steps.
    std::vector<std::string> stored_steps(const FlowId& id) {
        auto c = lanternix::testing::raw_connection(db);
        auto rows = c.query_all(
            "SELECT step_order || ':' || prompt_id FROM flow_steps WHERE flow_id = ? ORDER BY step_order",
            [](const storage::Row& r) { return r.text(0); }, id.as_str());
        return rows ? *rows : std::vector<std::string>{"<error>"};
    }

    // Declared before the store and therefore destroyed after it: the fixture lets go of the
    // database before the temporary home goes away.
    lanternix::testing::TempHome home;
    std::shared_ptr<SqliteFlowRepository> store;
    std::filesystem::path db;
};

TEST_F(FlowStoreTest, SchemaOfFlowsAndSteps) {
    EXPECT_EQ(db, home.data_root() / "prompts.db");
    EXPECT_EQ(
        lanternix::testing::table_info(db, "prompt_flows"),
        (std::vector<std::string>{"id TEXT PK1", "name TEXT NOT NULL", "description TEXT", "created_at TEXT NOT NULL",
                                  "updated_at TEXT NOT NULL", "change_hash TEXT NOT NULL"}));
    // PK1 and PK2 are places in one composite key. A flow can hold one row per step order, while
    // the same prompt may appear at several orders.
    EXPECT_EQ(lanternix::testing::table_info(db, "flow_steps"),
              (std::vector<std::string>{"flow_id TEXT NOT NULL PK1", "step_order INTEGER NOT NULL PK2",
                                        "prompt_id TEXT NOT NULL", "version_id TEXT"}));
    EXPECT_EQ(lanternix::testing::index_sql(db, "idx_flow_steps_flow_id"),
              "CREATE INDEX idx_flow_steps_flow_id ON flow_steps(flow_id)");
    EXPECT_EQ(lanternix::testing::index_sql(db, "idx_flow_steps_prompt_id"),
              "CREATE INDEX idx_flow_steps_prompt_id ON flow_steps(prompt_id)");
}

TEST_F(FlowStoreTest, SavesReadsAndListsWithSteps) {
    EXPECT_TRUE(store->list_flows()->empty());
    auto older = saved("Older", {"p1", "p2"}, at(1s));
    auto newer = saved("Newer", {"p3"}, at(2s));
    // The later update time comes first, the reverse of the order in which the two were saved.
    EXPECT_EQ(*store->list_flows(), (std::vector<PromptFlow>{newer, older}));
    EXPECT_EQ(*store->get_flow(older.id()), older);
    // An unknown id is a successful answer without a flow, not an error.
    EXPECT_EQ(*store->get_flow(FlowId::generate()), std::nullopt);
    EXPECT_EQ(*store->get_flow_by_name("older"), older);

    // The second argument names a flow to leave out of the search, so a flow may keep its own name
    // when edited. Case is ignored, but a leading space makes a different name.
    EXPECT_TRUE(*store->name_exists("OLDER", std::nullopt));
    EXPECT_FALSE(*store->name_exists("Older", older.id()));
    EXPECT_TRUE(*store->name_exists("Older", newer.id()));
    EXPECT_FALSE(*store->name_exists(" Older", std::nullopt));

    // This flow is not the stored "Newer" but collides with it by name. The error quotes the name
    // as given, in capitals, instead of passing on the database's constraint text.
    auto dup = store->save_flow(make_flow("NEWER", {"p9"}));
    ASSERT_FALSE(dup);
    EXPECT_EQ(rule_of(dup.error()), "Flow name 'NEWER' already exists");
}

TEST_F(FlowStoreTest, ASaveReplacesTheStepsAndKeepsTheCreationTime) {
    auto flow = saved("Five", {"a", "b", "c", "d", "e"});
    // Carries a creation time of 99 s, which the save must ignore, and an update time of 5 s,
    // which it must take. Two steps replace five.
    auto shorter = *PromptFlow::from_stored(flow.id(), "Five", std::nullopt, at(99s), at(5s), "h2")
                        .with_steps({FlowStep{0, "x", std::nullopt}, FlowStep{1, "y", std::string("v1")}});
    ASSERT_TRUE(store->save_flow(shorter));
    // Checked on the raw rows, where leftovers at orders 2 to 4 would show.
    EXPECT_EQ(stored_steps(flow.id()), (std::vector<std::string>{"0:x", "1:y"}));
    auto back = **store->get_flow(flow.id());
    EXPECT_EQ(back.created_at(), at());
    EXPECT_EQ(back.updated_at(), at(5s));
    EXPECT_EQ(back.steps(), shorter.steps());
}

TEST_F(FlowStoreTest, StoredStepOrdersAreReadInOrderAndRenumbered) {
    auto flow = saved("Gaps", {"a"});
    // Orders 7, 0 and 5 go in unsorted and with gaps. The read sorts them to 0, 5, 7 and numbers
    // them 0, 1, 2, so p5 becomes step 1 and keeps its version.
    raw_exec(db,
             "DELETE FROM flow_steps;"
             "INSERT INTO flow_steps VALUES ('" +
                 flow.id().as_str() +
                 "', 7, 'p7', NULL);"
                 "INSERT INTO flow_steps VALUES ('" +
                 flow.id().as_str() +
                 "', 0, 'p0', NULL);"
                 "INSERT INTO flow_steps VALUES ('" +
                 flow.id().as_str() + "', 5, 'p5', 'v5');");
    auto back = **store->get_flow(flow.id());
    EXPECT_EQ(back.steps(), (std::vector<FlowStep>{{0, "p0", std::nullopt}, {1, "p5", "v5"}, {2, "p7", std::nullopt}}));
    EXPECT_EQ(raw_count(db, "SELECT MAX(step_order) FROM flow_steps"), 7);  // the read rewrites nothing
}

TEST_F(FlowStoreTest, FindsEachFlowThatUsesAPromptOnce) {
    // Uses the prompt at steps 0 and 2, so a search that answered once per matching step would
    // list this flow twice.
    auto both = saved("Both", {"shared", "other", "shared"});
    auto once = saved("Once", {"shared"});
    saved("None", {"other"});
    // A step row whose flow row is gone (only possible with foreign keys off) is ignored.
    raw_exec(db, "INSERT INTO flow_steps VALUES ('ghost', 0, 'shared', NULL)");

    auto found = *store->find_flows_by_prompt(LocalPromptId(std::string("shared")));
    ASSERT_EQ(found.size(), 2u);
    // Both flows have the same update time, so either order is accepted.
    EXPECT_TRUE((found[0] == both && found[1] == once) || (found[0] == once && found[1] == both));
    EXPECT_TRUE(store->find_flows_by_prompt(LocalPromptId(std::string("unused")))->empty());
}

TEST_F(FlowStoreTest, DeletingAFlowTakesItsSteps) {
    auto flow = saved("Doomed", {"a", "b"});
    ASSERT_TRUE(store->delete_flow(flow.id()));
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM flow_steps"), 0);
    // Deleting a flow that is already gone succeeds.
    EXPECT_TRUE(store->delete_flow(flow.id()));
}

TEST_F(FlowStoreTest, AStoredFlowThatCannotBeReadIsReportedAloneAndLeftOutOfLists) {
    // The damaged flow has the later update time, so it would head the newest-first list if it
    // were not left out.
    auto flow = saved("Broken", {"a"}, at(2s));
    auto good = saved("Good", {"a"}, at(1s));
    const std::string id = flow.id().as_str();
    // An empty rule means that the error text is not compared for that case; lists, count and
    // deletion are still checked.
    struct Case {
        std::string meddle;
        std::string rule;
    };
    const std::vector<Case> cases = {
        {"UPDATE flow_steps SET prompt_id = '' WHERE flow_id = '" + id + "'",
         "Storage error: Database error: SQLite error: Conversion error from type Text at index: 0, "
         "Invalid input for 'prompt_id': Prompt ID cannot be empty"},
        {"UPDATE flow_steps SET version_id = '' WHERE flow_id = '" + id + "'",
         "Storage error: Database error: SQLite error: Conversion error from type Text at index: 0, "
         "Invalid input for 'version_id': Version ID cannot be empty"},
        {"DELETE FROM flow_steps WHERE flow_id = '" + id + "'",
         "Storage error: Database error: Failed to construct flow: "
         "Invalid input for 'steps': Flow must have at least one step"},
        {"UPDATE flow_steps SET step_order = -1 WHERE flow_id = '" + id + "'",
         "Storage error: Database error: SQLite error: Integer -1 out of range at index 0"},
        {"UPDATE prompt_flows SET updated_at = 'yesterday' WHERE id = '" + id + "'", ""},
    };
    for (const auto& c : cases) {
        // The previous round deleted the flow, so each case starts from sound rows and has just
        // its own damage.
        ASSERT_TRUE(store->save_flow(flow));
        raw_exec(db, c.meddle);
        // Every list still answers, with the other flow only.
        for (const auto& list : {store->list_flows(), store->find_flows_by_prompt(LocalPromptId(std::string("a"))),
                                 store->get_modified_since(at(0s))}) {
            ASSERT_TRUE(list) << c.meddle << ": " << list.error().display();
            ASSERT_EQ(list->size(), 1u) << c.meddle;
            EXPECT_EQ(list->front().id(), good.id());
        }
        // Two flow rows are stored at this point, but the count agrees with the lists and leaves
        // out the one that does not load.
        EXPECT_EQ(store->count().value(), 1u);
        // The flow itself reports what is wrong with it, and can still be deleted.
        if (!c.rule.empty()) {
            auto one = store->get_flow(flow.id());
            ASSERT_FALSE(one);
            EXPECT_EQ(rule_of(one.error()), c.rule);
        }
        // Deletion works on a flow that cannot be read, and it clears the way for the next case.
        ASSERT_TRUE(store->delete_flow(flow.id()));
    }
}

TEST_F(FlowStoreTest, AFailingStepInsertLeavesTheStoredFlowAsItWas) {
    auto flow = saved("Stable", {"a", "b", "c"}, at(1s));
    // ABORT undoes just the failing statement in SQLite, not the ones before it in the
    // transaction. Getting the old flow back therefore depends on the store rolling back the whole
    // save.
    raw_exec(db,
             "CREATE TRIGGER refuse_step BEFORE INSERT ON flow_steps WHEN NEW.prompt_id = 'boom' "
             "BEGIN SELECT RAISE(ABORT, 'step refused'); END;");
    // Name, update time and steps all differ from the stored flow, so a partly kept save would
    // show in the comparison below.
    auto changed = *PromptFlow::from_stored(flow.id(), "Stable renamed", std::nullopt, at(), at(2s), "h2")
                        .with_steps({FlowStep{0, "x", std::nullopt}, FlowStep{1, "boom", std::nullopt}});
    auto r = store->save_flow(changed);
    ASSERT_FALSE(r);
    EXPECT_EQ(rule_of(r.error()), "Storage error: Database error: SQLite error: step refused");
    EXPECT_EQ(*store->get_flow(flow.id()), flow);
    EXPECT_EQ(store->list_flows()->size(), 1u);
}

TEST_F(FlowStoreTest, BulkUpsertIsAllOrNothing) {
    // The parent directory does not exist. Neither building this store nor giving it an empty
    // batch may touch the disk.
    SqliteFlowRepository nowhere(home.path() / "never" / "prompts.db");
    EXPECT_EQ(*nowhere.bulk_upsert({}), 0u);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "never"));

    std::vector<PromptFlow> two = {make_flow("One", {"a"}, at(1s)), make_flow("Two", {"b", "c"}, at(2s))};
    EXPECT_EQ(*store->bulk_upsert(two), 2u);
    EXPECT_EQ(*store->list_flows(), (std::vector<PromptFlow>{two[1], two[0]}));

    // "one" clashes with the stored "One", since case is ignored. "Three" stands before it in the
    // batch and must not survive, neither its flow row nor its steps.
    std::vector<PromptFlow> clash = {make_flow("Three", {"d"}), make_flow("one", {"e"})};
    auto r = store->bulk_upsert(clash);
    ASSERT_FALSE(r);
    EXPECT_EQ(*store->get_flow(clash[0].id()), std::nullopt);
    EXPECT_EQ(stored_steps(clash[0].id()), std::vector<std::string>{});
}

TEST_F(FlowStoreTest, ModifiedSinceIsStrictlyLaterOldestFirst) {
    auto a = saved("A", {"p"}, at(1s));
    auto c = saved("C", {"p"}, at(3s));
    // Saved after C though earlier in time, so insertion order cannot pass for the order by update
    // time.
    auto b = saved("B", {"p"}, at(2s));
    EXPECT_EQ(*store->get_modified_since(at(1s)), (std::vector<PromptFlow>{b, c}));
    // Moving the bound back by one millisecond brings in A, which the strict comparison left out
    // when the bound equalled its time.
    EXPECT_EQ(*store->get_modified_since(at(1s - 1ms)), (std::vector<PromptFlow>{a, b, c}));
}

}  // namespace
}  // namespace lanternix::infrastructure::repositories
