#pragma once
// Lists that outlive one bad row. A row the store cannot read back (a value of another type, an id
// or a time the domain refuses) is left out of a list with a warning naming it, so that the other
// rows stay readable and the bad one can still be fetched alone (which reports it) or deleted.
// Failures of the database itself still fail the list.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "infrastructure/storage/sqlite.hpp"

namespace lanternix::infrastructure::repositories {

// Whether a failure is the row's own (its values), not the database's.
inline bool is_unreadable_row(const storage::SqliteError& error) {
    return error.kind() != storage::SqliteError::Kind::Engine;
}

// Logs a row left out of a list: what it is, the start of its id (first column) and why.
inline void log_skipped_row(spdlog::logger& log, std::string_view what, std::string_view id, std::string_view reason) {
    constexpr std::size_t kShownIdBytes = 64;
    log.warn("Skipped {} {:?}{} in a list: it cannot be read back ({})", what, id.substr(0, kShownIdBytes),
             id.size() > kShownIdBytes ? " (cut)" : "", reason);
}

// Every row of the statement through `mapper`, in result order, except the rows it cannot read.
template <class Mapper, class... Params>
auto query_readable_rows(storage::Connection& c, spdlog::logger& log, std::string_view what, std::string_view sql,
                         Mapper&& mapper, const Params&... params)
    -> storage::SqlResult<std::vector<typename std::invoke_result_t<Mapper, const storage::Row&>::value_type>> {
    using T = typename std::invoke_result_t<Mapper, const storage::Row&>::value_type;
    struct Mapped {
        std::string id;
        storage::SqlResult<T> value;
    };
    auto rows = c.query_all(
        sql,
        [&](const storage::Row& row) -> storage::SqlResult<Mapped> {
            return Mapped{row.text(0).value_or(std::string()), mapper(row)};
        },
        params...);
    if (!rows) return std::unexpected(std::move(rows).error());
    std::vector<T> out;
    out.reserve(rows->size());
    for (Mapped& row : *rows) {
        if (row.value) {
            out.push_back(std::move(*row.value));
        } else if (is_unreadable_row(row.value.error())) {
            log_skipped_row(log, what, row.id, row.value.error().message());
        } else {
            return std::unexpected(std::move(row.value).error());
        }
    }
    return out;
}

}  // namespace lanternix::infrastructure::repositories
