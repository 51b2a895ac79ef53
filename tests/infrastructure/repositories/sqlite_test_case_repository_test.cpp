/*
 * Checks the SQLite store of test cases and their runs: ordering, overwriting, cascading deletes,
 * cutoff times and the handling of damaged rows. Cases are stored through the fixture's saved();
 * runs are built with make_run and saved afterwards, because a run must refer to a stored case.
 * The tests read back through the store and compare objects or single fields, while raw SQL on the
 * same file checks the schema or plants the rows a test needs. Times are offsets from one fixed
 * moment, so the expected order can be read off the numbers.
 */
#include "infrastructure/repositories/sqlite_test_case_repository.hpp"

#include <gtest/gtest.h>

#include "infrastructure/repositories/store_test_support.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

using namespace std::chrono_literals;
using domain::FlowId;
using domain::LocalPromptId;
using domain::TestCase;
using domain::TestCaseId;
using domain::TestRun;
using domain::TestRunId;
using domain::TestStatus;
using lanternix::testing::at;
using lanternix::testing::make_test_case;
using lanternix::testing::raw_count;
using lanternix::testing::raw_exec;
using lanternix::testing::rule_of;

// Builds the run in memory and stores nothing. The case id is taken from tc, so tc has to be saved
// before save_test_run will accept the result.
TestRun make_run(const TestCase& tc, common::Timestamp executed, TestStatus status = TestStatus::Passed,
                 std::optional<TestRunId> id = std::nullopt) {
    return TestRun{id.value_or(TestRunId::generate()), tc.id(), status, "output", executed, 1234};
}

class TestCaseStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = SqliteTestCaseRepository::create();
        ASSERT_TRUE(s) << s.error().display();
        store = *s;
        db = store->db_path();
    }

    // Saves a case and returns the in-memory copy, for comparing with what the store reads back. A
    // flow-only case has to pass nullopt for the prompt, since a case may not name both. EXPECT is
    // used because ASSERT needs a function returning void.
    TestCase saved(std::string_view name, common::Timestamp updated = at(),
                   std::optional<LocalPromptId> prompt = LocalPromptId(std::string("p1")),
                   std::optional<FlowId> flow = std::nullopt) {
        auto tc = make_test_case(name, std::move(prompt), std::move(flow), updated);
        auto r = store->save_test_case(tc);
        EXPECT_TRUE(r) << r.error().display();
        return tc;
    }

    // Comes first so that the store is released before the directory goes.
    lanternix::testing::TempHome home;
    std::shared_ptr<SqliteTestCaseRepository> store;
    std::filesystem::path db;
};

TEST_F(TestCaseStoreTest, SchemaOfCasesRunsAndIndexes) {
    EXPECT_EQ(lanternix::testing::table_info(db, "test_cases"),
              (std::vector<std::string>{
                  "id TEXT PK1", "name TEXT NOT NULL", "description TEXT", "prompt_id TEXT", "flow_id TEXT",
                  "input_context TEXT NOT NULL", "expected_behavior TEXT NOT NULL", "mock_response TEXT NOT NULL",
                  "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL", "change_hash TEXT NOT NULL"}));
    EXPECT_EQ(lanternix::testing::table_info(db, "test_runs"),
              (std::vector<std::string>{"id TEXT PK1", "test_case_id TEXT NOT NULL", "status TEXT NOT NULL",
                                        "actual_output TEXT NOT NULL", "executed_at TEXT NOT NULL",
                                        "duration_ms INTEGER NOT NULL"}));
    // Case id first, then time descending: the order in which one case's runs are listed, so a
    // lookup can follow the index without sorting.
    EXPECT_EQ(lanternix::testing::index_sql(db, "idx_test_runs_executed_at"),
              "CREATE INDEX idx_test_runs_executed_at ON test_runs(test_case_id, executed_at DESC)");
    for (const char* index : {"idx_test_cases_prompt_id", "idx_test_cases_flow_id", "idx_test_runs_test_case_id"}) {
        EXPECT_FALSE(lanternix::testing::index_sql(db, index).empty()) << index;
    }
}

TEST_F(TestCaseStoreTest, AnEmptyStoreAnswersEmpty) {
    EXPECT_TRUE(store->list_test_cases()->empty());
    EXPECT_TRUE(store->find_by_prompt(LocalPromptId(std::string("p1")))->empty());
    EXPECT_TRUE(store->get_test_runs(TestCaseId(std::string("t")))->empty());
    // Absence is not an error: the lookups succeed with nullopt and the lists with nothing.
    EXPECT_EQ(*store->get_test_case(TestCaseId(std::string("t"))), std::nullopt);
    EXPECT_EQ(*store->get_latest_run(TestCaseId(std::string("t"))), std::nullopt);
    EXPECT_EQ(*store->delete_old_runs(at()), 0u);
}

TEST_F(TestCaseStoreTest, SavesListsAndFindsMostRecentlyChangedFirst) {
    auto old_p = saved("Old", at(1s));
    auto new_p = saved("New", at(2s));
    auto flow_only = saved("Flow", at(3s), std::nullopt, FlowId(std::string("f1")));
    EXPECT_EQ(*store->list_test_cases(), (std::vector<TestCase>{flow_only, new_p, old_p}));
    EXPECT_EQ(*store->find_by_prompt(LocalPromptId(std::string("p1"))), (std::vector<TestCase>{new_p, old_p}));
    EXPECT_EQ(*store->find_by_flow(FlowId(std::string("f1"))), std::vector<TestCase>{flow_only});
    // Absent optionals go in as NULL, not as empty text; just the flow-only case has neither
    // value.
    EXPECT_EQ(raw_count(db, "SELECT COUNT(*) FROM test_cases WHERE prompt_id IS NULL AND description IS NULL"), 1);

    // A later save with an earlier update time still overwrites; the creation time stays.
    auto rewritten = *TestCase::reconstruct(old_p.id(), "Old renamed", std::string("d"), std::nullopt,
                                            FlowId(std::string("f2")), "in2", "exp2", "mock2", at(40s), at(-5s), "h2");
    // Carries creation time at(40s), yet the row keeps at() from its first save. The prompt p1 is
    // cleared by this copy, which has none, rather than kept.
    ASSERT_TRUE(store->save_test_case(rewritten));
    auto back = **store->get_test_case(old_p.id());
    EXPECT_EQ(back.name(), "Old renamed");
    EXPECT_EQ(back.flow_id(), FlowId(std::string("f2")));
    EXPECT_EQ(back.prompt_id(), std::nullopt);
    EXPECT_EQ(back.created_at(), at());
    EXPECT_EQ(back.updated_at(), at(-5s));
}

TEST_F(TestCaseStoreTest, RunsNewestFirstAndDeletedWithTheirCase) {
    auto tc = saved("With runs");
    auto r1 = make_run(tc, at(1s));
    auto r3 = make_run(tc, at(3s), TestStatus::Error);
    auto r2 = make_run(tc, at(2s), TestStatus::Failed);
    // Saved out of time order, so listing the latest insert first would give r2, r3, r1 and fail.
    for (const auto& r : {r1, r3, r2}) ASSERT_TRUE(store->save_test_run(r));
    EXPECT_EQ(*store->get_test_runs(tc.id()), (std::vector<TestRun>{r3, r2, r1}));
    EXPECT_EQ(*store->get_latest_run(tc.id()), r3);
    EXPECT_EQ(*store->get_test_run(r2.id), r2);

    // Saving a run again changes only status, output and duration.
    TestRun again{r1.id, TestCaseId(std::string("elsewhere")), TestStatus::Failed, "new output", at(9s), 7};
    // The unknown case "elsewhere" does not make this fail: the update leaves test_case_id and
    // executed_at as they are, so the foreign key is not put to the test.
    ASSERT_TRUE(store->save_test_run(again));
    auto back = **store->get_test_run(r1.id);
    EXPECT_EQ(back.status, TestStatus::Failed);
    EXPECT_EQ(back.actual_output, "new output");
    EXPECT_EQ(back.duration_ms, 7u);
    EXPECT_EQ(back.test_case_id, tc.id());
    EXPECT_EQ(back.executed_at, at(1s));

    // A run of an unknown test case is refused.
    auto orphan =
        store->save_test_run(make_run(make_test_case("Unsaved", LocalPromptId(std::string("p")), std::nullopt), at()));
    // By default SQLite ignores foreign keys until a connection switches them on, so this also
    // shows that they are enforced for the store.
    ASSERT_FALSE(orphan);
    EXPECT_EQ(rule_of(orphan.error()),
              "Storage error: Database error: SQLite error: FOREIGN KEY constraint failed");

    ASSERT_TRUE(store->delete_test_case(tc.id()));
    EXPECT_TRUE(store->get_test_runs(tc.id())->empty());
    // Deleting an id that is already gone succeeds.
    EXPECT_TRUE(store->delete_test_case(tc.id()));
}

TEST_F(TestCaseStoreTest, DeletesRunsStrictlyBeforeTheCutoff) {
    auto a = saved("A");
    auto b = saved("B");
    for (const auto& r : {make_run(a, at(1s)), make_run(a, at(2s)), make_run(b, at(1s)), make_run(b, at(3s))}) {
        ASSERT_TRUE(store->save_test_run(r));
    }
    // Counts over both cases: the two runs at 1s go, the runs at 2s (equal to the cutoff) and 3s
    // stay.
    EXPECT_EQ(*store->delete_old_runs(at(2s)), 2u);
    EXPECT_EQ(store->get_test_runs(a.id())->size(), 1u);  // the run at the cutoff stays
    EXPECT_EQ(store->get_test_runs(b.id())->size(), 1u);
    EXPECT_EQ(store->list_test_cases()->size(), 2u);
}

TEST_F(TestCaseStoreTest, AStoredRowTheDomainRefusesIsReportedAloneAndLeftOutOfLists) {
    // Two cases, so that a list which drops the damaged one still has a survivor to show.
    auto tc = saved("Probe", at(2s));
    auto good = saved("Good", at(1s));
    const auto run = make_run(tc, at(2s));
    const auto good_run = make_run(tc, at(1s));
    const std::string prefix = "Storage error: Database error: SQLite error: ";
    struct Case {
        std::string meddle;
        bool runs;  // the meddling touched a run rather than a test case
        std::string rule;
    };
    // Text the domain refuses is reported at index 0 whatever its column, while the negative
    // duration fails in the integer read with its real index: 5, the sixth column of test_runs.
    // The last entry sets a flow on a case that already has prompt p1, which makes two targets.
    const std::vector<Case> cases = {
        {"UPDATE test_runs SET status = 'passed' WHERE id = '" + run.id.as_str() + "'", true,
         prefix +
             "Conversion error from type Text at index: 0, Invalid input for 'status': Invalid test status: passed"},
        {"UPDATE test_runs SET duration_ms = -1 WHERE id = '" + run.id.as_str() + "'", true,
         prefix + "Integer -1 out of range at index 5"},
        {"UPDATE test_cases SET prompt_id = '' WHERE id = '" + tc.id().as_str() + "'", false,
         prefix +
             "Conversion error from type Text at index: 0, Invalid input for 'prompt_id': Prompt ID cannot be empty"},
        {"UPDATE test_cases SET flow_id = 'f' WHERE id = '" + tc.id().as_str() + "'", false,
         prefix + "Conversion error from type Text at index: 0, Invalid input for 'target': "
                  "Test case cannot reference both a prompt and a flow"},
    };
    for (const auto& c : cases) {
        // Repairs what the previous round damaged, which works because saving again overwrites
        // prompt, flow, status and duration. The case goes first, as the runs refer to it.
        ASSERT_TRUE(store->save_test_case(tc));
        ASSERT_TRUE(store->save_test_run(run));
        ASSERT_TRUE(store->save_test_run(good_run));
        raw_exec(db, c.meddle);
        std::optional<DomainError> failure;
        if (c.runs) {
            auto runs = store->get_test_runs(tc.id());
            ASSERT_TRUE(runs) << c.meddle << ": " << runs.error().display();
            ASSERT_EQ(runs->size(), 1u) << c.meddle;
            EXPECT_EQ(runs->front().id, good_run.id);
            // The list drops the damaged run silently; asking for it by id is what brings the
            // error out.
            if (auto r = store->get_test_run(run.id); !r) failure = r.error();
        } else {
            // The flow_id entry leaves prompt p1 in place, so find_by_prompt meets the damaged row
            // and must skip it; with prompt_id '' the row no longer matches p1 at all.
            for (const auto& list : {store->list_test_cases(), store->find_by_prompt(LocalPromptId(std::string("p1"))),
                                     store->get_modified_since(at(0s))}) {
                ASSERT_TRUE(list) << c.meddle << ": " << list.error().display();
                ASSERT_EQ(list->size(), 1u) << c.meddle;
                EXPECT_EQ(list->front().id(), good.id());
            }
            if (auto r = store->get_test_case(tc.id()); !r) failure = r.error();
        }
        ASSERT_TRUE(failure) << c.meddle;
        EXPECT_EQ(rule_of(*failure), c.rule);
    }
}

TEST_F(TestCaseStoreTest, StoredTimesWithAnotherOffsetReadAsUtc) {
    auto tc = saved("Offset");
    // 04:30 at -05:00 is 09:30 UTC, which is at().
    raw_exec(db, "UPDATE test_cases SET created_at = '2025-03-01T04:30:00-05:00'");
    EXPECT_EQ((**store->get_test_case(tc.id())).created_at(), at());
}

TEST_F(TestCaseStoreTest, BulkUpsertIsAllOrNothing) {
    SqliteTestCaseRepository nowhere(home.path() / "never" / "prompts.db");
    // Empty input returns before the file is opened, so not even the parent directory gets
    // created.
    EXPECT_EQ(*nowhere.bulk_upsert({}), 0u);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "never"));

    auto stored = saved("Stored", at(10s));
    std::vector<TestCase> three = {make_test_case("A", LocalPromptId(std::string("p")), std::nullopt, at(1s)),
                                   make_test_case("B", LocalPromptId(std::string("p")), std::nullopt, at(2s)),
                                   make_test_case("C", LocalPromptId(std::string("p")), std::nullopt, at(3s))};
    EXPECT_EQ(*store->bulk_upsert(three), 3u);
    EXPECT_EQ(store->list_test_cases()->size(), 4u);

    // An incoming older copy replaces the stored one and keeps its creation time.
    auto older = *TestCase::reconstruct(stored.id(), "Older copy", std::nullopt, LocalPromptId(std::string("p")),
                                        std::nullopt, "i", "e", "m", at(-9s), at(-1s), "old");
    // No newest-wins check: at(-1s) replaces at(10s). Its creation time at(-9s) is ignored, as
    // with a single save.
    EXPECT_EQ(*store->bulk_upsert(std::vector<TestCase>{older}), 1u);
    auto back = **store->get_test_case(stored.id());
    EXPECT_EQ(back.name(), "Older copy");
    EXPECT_EQ(back.created_at(), at());

    // The second upsert fails (a trigger stands in for any failure): the first is not kept either.
    raw_exec(db,
             "CREATE TRIGGER refuse_case BEFORE INSERT ON test_cases WHEN NEW.name = 'Refused' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    std::vector<TestCase> failing = {make_test_case("Fine", LocalPromptId(std::string("p")), std::nullopt),
                                     make_test_case("Refused", LocalPromptId(std::string("p")), std::nullopt)};
    auto r = store->bulk_upsert(failing);
    ASSERT_FALSE(r);
    EXPECT_EQ(rule_of(r.error()), "Storage error: Database error: SQLite error: refused");
    // "Fine" comes before the refused case in the batch; its absence shows that the batch was
    // rolled back.
    EXPECT_EQ(*store->get_test_case(failing[0].id()), std::nullopt);
}

TEST_F(TestCaseStoreTest, ModifiedSinceIsStrictlyLaterOldestFirst) {
    auto a = saved("A", at(1s));
    auto c = saved("C", at(3s));
    auto b = saved("B", at(2s));
    // The bound is exclusive: A at exactly 1s is left out, and moving the bound 1 ms earlier
    // brings it in. Order runs by update time ascending, the reverse of list_test_cases.
    EXPECT_EQ(*store->get_modified_since(at(1s)), (std::vector<TestCase>{b, c}));
    EXPECT_EQ(*store->get_modified_since(at(1s - 1ms)), (std::vector<TestCase>{a, b, c}));
}

}  // namespace
}  // namespace lanternix::infrastructure::repositories
