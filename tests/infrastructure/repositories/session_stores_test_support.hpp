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
#include "infrastructure/repositories/store_test_support.hpp"
#include "infrastructure/storage/sqlite.hpp"
#include "infrastructure/storage/temp_home.hpp"

namespace lanternix::testing::session_stores {

namespace storage = lanternix::infrastructure::storage;

// Shared with the library store tests.
using lanternix::testing::at;
using lanternix::testing::raw_connection;
using lanternix::testing::raw_count;
using lanternix::testing::raw_exec;
using lanternix::testing::rule_of;

// The texts of the first column of every row, NULL as "NULL" (cast other classes in the SQL).
inline std::vector<std::string> texts(const std::filesystem::path& db, std::string_view sql) {
    auto c = raw_connection(db);
    auto rows = c.query_all(sql, [](const storage::Row& row) -> storage::SqlResult<std::string> {
        if (row.column_type(0) == SQLITE_NULL) return std::string("NULL");
        return row.text(0);
    });
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : std::vector<std::string>{};
}

// "name TYPE NOT NULL PKn" per column, in declaration order.
inline std::vector<std::string> columns(const std::filesystem::path& db, std::string_view table) {
    auto c = raw_connection(db);
    auto rows = c.query_all(fmt::format("SELECT name, type, \"notnull\", pk FROM pragma_table_info('{}')", table),
                            [](const storage::Row& row) -> storage::SqlResult<std::string> {
                                storage::ColumnReader r(row);
                                auto name = r.text(0);
                                auto type = r.text(1);
                                auto notnull = r.i64(2);
                                auto pk = r.i64(3);
                                if (!r.ok()) return std::unexpected(r.take_error());
                                return fmt::format("{} {}{}{}", name, type, notnull ? " NOT NULL" : "",
                                                   pk ? fmt::format(" PK{}", pk) : "");
                            });
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : std::vector<std::string>{};
}

// "table.from -> parent.to ON DELETE action" per foreign key of the table.
inline std::vector<std::string> foreign_keys(const std::filesystem::path& db, std::string_view table) {
    auto c = raw_connection(db);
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
    auto c = raw_connection(db);
    auto rows =
        c.query_all(fmt::format("SELECT name, desc FROM pragma_index_xinfo('{}') WHERE key = 1 ORDER BY seqno", index),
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
    raw_exec(db, fmt::format("CREATE TRIGGER inject_failure BEFORE INSERT ON {0} WHEN NEW.{1} = '{2}' "
                             "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;",
                             table, column, value));
}

}  // namespace lanternix::testing::session_stores
