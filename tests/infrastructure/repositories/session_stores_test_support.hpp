#pragma once
// Helpers for the session and settings store tests: fixed times, and direct looks into a database
// file (schema, raw rows, injected failures) on a connection of the test's own.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/time.hpp"
#include "error.hpp"
#include "infrastructure/storage/sqlite.hpp"
#include "infrastructure/storage/temp_home.hpp"

namespace lanternix::testing::session_stores {

namespace storage = lanternix::infrastructure::storage;

// 2025-03-01T09:30:00Z plus the given offset.
inline common::Timestamp at(std::chrono::nanoseconds offset = {}) {
    using namespace std::chrono;
    return common::Timestamp(sys_days(2025y / March / 1) + 9h + 30min) + offset;
}

// A connection of the test's own, with foreign keys off, for looking and meddling.
inline storage::Connection raw(const std::filesystem::path& db) {
    auto c = storage::Connection::open(db);
    EXPECT_TRUE(c) << c.error().message();
    return std::move(*c);
}

inline void exec(const std::filesystem::path& db, std::string_view sql) {
    auto c = raw(db);
    auto r = c.execute_batch(sql);
    ASSERT_TRUE(r) << r.error().message() << "\n" << sql;
}

inline std::int64_t count(const std::filesystem::path& db, std::string_view sql) {
    auto c = raw(db);
    auto n = c.query_integer(sql);
    EXPECT_TRUE(n) << n.error().message();
    return n ? n->value_or(-1) : -1;
}

// The texts of the first column of every row, NULL as "NULL" (cast other classes in the SQL).
inline std::vector<std::string> texts(const std::filesystem::path& db, std::string_view sql) {
    auto c = raw(db);
    auto rows = c.query_all(sql, [](const storage::Row& row) -> storage::SqlResult<std::string> {
        if (row.column_type(0) == SQLITE_NULL) return std::string("NULL");
        return row.text(0);
    });
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : std::vector<std::string>{};
}

// "name TYPE NOT NULL PKn" per column, in declaration order.
inline std::vector<std::string> columns(const std::filesystem::path& db, std::string_view table) {
    auto c = raw(db);
    auto rows = c.query_all(
        fmt::format("SELECT name, type, \"notnull\", pk FROM pragma_table_info('{}')", table),
        [](const storage::Row& row) -> storage::SqlResult<std::string> {
            storage::ColumnReader r(row);
            auto name = r.text(0);
            auto type = r.text(1);
            auto notnull = r.i64(2);
            auto pk = r.i64(3);
            if (!r.ok()) return std::unexpected(r.take_error());
            return fmt::format("{} {}{}{}", name, type, notnull ? " NOT NULL" : "", pk ? fmt::format(" PK{}", pk) : "");
        });
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : std::vector<std::string>{};
}

// "table.from -> parent.to ON DELETE action" per foreign key of the table.
inline std::vector<std::string> foreign_keys(const std::filesystem::path& db, std::string_view table) {
    auto c = raw(db);
    auto rows = c.query_all(
        fmt::format("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list('{}')", table),
        [&](const storage::Row& row) -> storage::SqlResult<std::string> {
            storage::ColumnReader r(row);
            auto from = r.text(0);
            auto parent = r.text(1);
            auto to = r.text(2);
            auto on_delete = r.text(3);
            if (!r.ok()) return std::unexpected(r.take_error());
            return fmt::format("{} -> {}.{} ON DELETE {}", from, parent, to, on_delete);
        });
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : std::vector<std::string>{};
}

// The key columns of an index in order, " DESC" where descending.
inline std::vector<std::string> index_columns(const std::filesystem::path& db, std::string_view index) {
    auto c = raw(db);
    auto rows = c.query_all(
        fmt::format("SELECT name, desc FROM pragma_index_xinfo('{}') WHERE key = 1 ORDER BY seqno", index),
        [](const storage::Row& row) -> storage::SqlResult<std::string> {
            storage::ColumnReader r(row);
            auto name = r.text(0);
            auto desc = r.i64(1);
            if (!r.ok()) return std::unexpected(r.take_error());
            return name + (desc ? " DESC" : "");
        });
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : std::vector<std::string>{};
}

// Makes every INSERT into `table` whose `column` equals `value` fail with "injected failure".
inline void inject_insert_failure(const std::filesystem::path& db, std::string_view table, std::string_view column,
                                  std::string_view value) {
    exec(db, fmt::format("CREATE TRIGGER inject_failure BEFORE INSERT ON {0} WHEN NEW.{1} = '{2}' "
                         "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;",
                         table, column, value));
}

// The rule text of a store failure, or "" with a test failure when it is another error.
inline std::string rule_of(const DomainError& e) {
    const auto* rule = e.get_if<DomainError::BusinessRuleViolation>();
    EXPECT_NE(rule, nullptr) << e.display();
    return rule != nullptr ? rule->rule : std::string();
}

}  // namespace lanternix::testing::session_stores
