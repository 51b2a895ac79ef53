/*
 * Builds domain entities for store tests and reaches into the same SQLite file behind the store's
 * back. Times left out fall back on at(), so they are equal between entities, and a test needs to
 * state only the offsets it cares about. Ids left out are generated, while a given id lets two
 * builds stand for two states of one record. The database helpers get a new connection from
 * raw_connection on each call, so they share no session state. Helpers that return a value report
 * failures with EXPECT macros, because ASSERT macros need a function returning void.
 */
#pragma once
// Helpers for the library store tests: entities with chosen times, and direct looks into a
// database file (schema, raw rows) on a connection of the test's own.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/time.hpp"
#include "domain/entities/assistant.hpp"
#include "domain/entities/flow.hpp"
#include "domain/entities/prompt.hpp"
#include "domain/entities/test_case.hpp"
#include "infrastructure/storage/sqlite.hpp"
#include "infrastructure/storage/store_frame.hpp"
#include "infrastructure/storage/temp_home.hpp"

namespace lanternix::testing {

namespace storage = lanternix::infrastructure::storage;

// 2025-03-01T09:30:00Z plus the given offset.
inline common::Timestamp at(std::chrono::nanoseconds offset = {}) {
    using namespace std::chrono;
    return common::Timestamp(sys_days(2025y / March / 1) + 9h + 30min) + offset;
}

// Creation is fixed at at(), so the updated argument moves only the update time.
inline domain::Prompt make_prompt(std::string_view name, common::Timestamp updated = at(),
                                  std::optional<std::string> description = std::nullopt,
                                  std::optional<domain::LocalPromptId> id = std::nullopt) {
    auto pid = id.value_or(domain::LocalPromptId::generate());
    // The hash covers the id, so the id is settled first and the same one goes into both calls.
    auto hash = domain::Prompt::generate_change_hash(pid, name, description, updated);
    return *domain::Prompt::reconstruct(pid, name, description, at(), updated, hash);
}

// Only the id is taken from the prompt; the number is the caller's to choose, and nothing here
// compares it with other versions.
inline domain::PromptVersion make_version(const domain::Prompt& prompt, std::uint32_t number,
                                          common::Timestamp created = at(), std::string content = "Content",
                                          std::optional<domain::VersionId> id = std::nullopt) {
    auto vid = id.value_or(domain::VersionId::generate());
    auto hash = domain::PromptVersion::generate_change_hash(vid, prompt.id(), number, content, created);
    return *domain::PromptVersion::reconstruct(vid, prompt.id(), number, content, created, hash);
}

// A flow whose steps name the given prompts in order.
inline domain::PromptFlow make_flow(std::string_view name, const std::vector<std::string>& prompt_ids,
                                    common::Timestamp updated = at(), std::optional<domain::FlowId> id = std::nullopt) {
    std::vector<domain::FlowStep> steps;
    for (std::size_t i = 0; i < prompt_ids.size(); ++i) {
        // Positions count from 0: the ids {"a", "b"} become step 0 for "a" and step 1 for "b". An
        // id given twice makes two steps, and no ids make an empty list.
        steps.push_back(domain::FlowStep{static_cast<std::uint32_t>(i), prompt_ids[i], std::nullopt});
    }
    auto fid = id.value_or(domain::FlowId::generate());
    // The hash handed over is the literal "h", not one computed from the content as for prompts
    // and versions.
    auto flow = domain::PromptFlow::from_stored(fid, std::string(name), std::nullopt, at(), updated, "h");
    // The flow is moved into with_steps and must not be used afterwards; the result is what
    // carries the steps.
    auto with = std::move(flow).with_steps(std::move(steps));
    EXPECT_TRUE(with) << with.error().display();
    return std::move(*with);
}

// Meant for designated initialisers, which must follow the order of the fields. Unlike the other
// builders' arguments, it lets a test choose the creation time too.
struct AssistantSpec {
    std::string name;
    std::optional<domain::LocalPromptId> prompt_id = std::nullopt;
    std::optional<domain::VersionId> version_id = std::nullopt;
    std::optional<domain::FlowId> flow_id = std::nullopt;
    bool is_default = false;
    common::Timestamp created = at();
    common::Timestamp updated = at();
    std::optional<domain::LocalAssistantId> id = std::nullopt;
    domain::ContextStrategyConfig strategy = {};
};

inline domain::Assistant make_assistant(const AssistantSpec& s) {
    auto id = s.id.value_or(domain::LocalAssistantId::generate());
    // Description and hash follow from the name alone: "Coder" gives "About Coder" and
    // "hash-Coder". Two specs that differ only in other fields therefore hand over the same hash.
    auto a = domain::Assistant::from_stored(id, s.name, std::string("About ") + s.name, s.prompt_id, s.version_id,
                                            s.flow_id, std::string("gpt-4o"), std::string("Be brief."), 0.7, 2048u,
                                            s.is_default, false, true, false, s.strategy, s.created, s.updated,
                                            "hash-" + s.name, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(a) << a.error().display();
    return std::move(*a);
}

inline domain::TestCase make_test_case(std::string_view name, std::optional<domain::LocalPromptId> prompt_id,
                                       std::optional<domain::FlowId> flow_id, common::Timestamp updated = at(),
                                       std::optional<domain::TestCaseId> id = std::nullopt) {
    auto tid = id.value_or(domain::TestCaseId::generate());
    // Arguments are evaluated in no fixed order, so the hash call must read nothing that is moved
    // from here; it uses only the id, name and update time.
    auto tc = domain::TestCase::reconstruct(tid, name, std::nullopt, std::move(prompt_id), std::move(flow_id), "input",
                                            "expected", "mock", at(), updated,
                                            domain::TestCase::generate_change_hash(tid, name, updated));
    EXPECT_TRUE(tc) << tc.error().display();
    return std::move(*tc);
}

// A connection of the test's own, with foreign keys off unless asked, for looking and meddling.
inline storage::Connection raw_connection(const std::filesystem::path& db, bool foreign_keys = false) {
    auto c = storage::Connection::open(db);
    EXPECT_TRUE(c) << c.error().message();
    if (foreign_keys) {
        // SQLite keeps this setting per connection, so the store's own connection is not affected.
        EXPECT_TRUE(c->execute_batch("PRAGMA foreign_keys=ON;"));
    }
    return std::move(*c);
}

inline void raw_exec(const std::filesystem::path& db, std::string_view sql) {
    auto c = raw_connection(db);
    auto r = c.execute_batch(sql);
    // A fatal failure leaves only this function; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(r) << r.error().message() << "\n" << sql;
}

inline std::int64_t raw_count(const std::filesystem::path& db, std::string_view sql) {
    auto c = raw_connection(db);
    auto n = c.query_integer(sql);
    EXPECT_TRUE(n) << n.error().message();
    // Gives -1 both for a failed query, which also fails the test, and for one without a value. A
    // COUNT over an empty table gives 0, so the two stay apart.
    return n ? n->value_or(-1) : -1;
}

// "name TYPE notnull pk dflt" per column, in `PRAGMA table_info` order.
inline std::vector<std::string> table_info(const std::filesystem::path& db, std::string_view table) {
    auto c = raw_connection(db);
    auto rows =
        c.query_all(fmt::format("SELECT name, type, \"notnull\", pk, dflt_value FROM pragma_table_info('{}')", table),
                    [](const storage::Row& row) -> storage::SqlResult<std::string> {
                        storage::ColumnReader r(row);
                        auto name = r.text(0);
                        auto type = r.text(1);
                        auto notnull = r.i64(2);
                        auto pk = r.i64(3);
                        auto dflt = r.optional_text(4);
                        // The reader is asked once, after all columns are read, and the values are
                        // used only if it is ok.
                        if (!r.ok()) return std::unexpected(r.take_error());
                        // pk is the column's place in the primary key counted from 1, or 0 outside
                        // it, so the second column of a composite key shows PK2. The default is
                        // SQL text with its quotes, as in "state TEXT NOT NULL DEFAULT 'new'".
                        return fmt::format("{} {}{}{}{}", name, type, notnull ? " NOT NULL" : "",
                                           pk ? fmt::format(" PK{}", pk) : "", dflt ? " DEFAULT " + *dflt : "");
                    });
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : std::vector<std::string>{};
}

// The SQL text of an index as SQLite keeps it.
inline std::string index_sql(const std::filesystem::path& db, std::string_view index) {
    auto c = raw_connection(db);
    // SQLite stores no SQL text for the indexes it creates itself for UNIQUE or PRIMARY KEY, so
    // ask for one made by CREATE INDEX.
    auto r = c.query_optional(
        "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?",
        [](const storage::Row& row) { return row.text(0); }, index);
    EXPECT_TRUE(r) << r.error().message();
    // The first test is for a query that worked, the second for a row found; a missing index gives
    // "" without failing the test.
    return r && *r ? **r : std::string();
}

// The rule text of a store failure, or "" with a test failure when it is another error.
inline std::string rule_of(const DomainError& e) {
    const auto* rule = e.get_if<DomainError::BusinessRuleViolation>();
    EXPECT_NE(rule, nullptr) << e.display();
    // EXPECT_NE does not stop the function, so the pointer is checked again before use.
    return rule != nullptr ? rule->rule : std::string();
}

}  // namespace lanternix::testing
