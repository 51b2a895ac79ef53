#pragma once
// The save of a prompt or a flow whose name another one holds. The stores keep names unique without
// regard to letter case through a UNIQUE constraint; when it refuses a save, the caller is told the
// name is taken, in the words the assistants' check uses ("Prompt name 'Notes' already exists"),
// rather than SQLite's text behind the stores' generic failure.

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/excerpt.hpp"
#include "error.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::repositories {

// "<Kind> name '<name>' already exists", the name quoted by its start when it is long.
inline DomainError name_taken(std::string_view kind, std::string_view name) {
    return DomainError::business_rule(
        fmt::format("{} name {} already exists", kind, common::quoted_excerpt(name, "'")));
}

// Runs `job` as one repository operation (`storage::run_operation`); a failure of the UNIQUE
// constraint on `column` ("prompts.name") is `name_taken(kind, name)`, any other failure the
// storage error as always.
template <class Job>
DomainResult<void> save_named(const storage::DatabaseFile& db, std::string_view pragmas, std::string_view column,
                              std::string_view kind, std::string_view name, Job&& job) {
    bool taken = false;
    auto saved = storage::run_operation(db, pragmas, [&](storage::Connection& c) -> storage::SqlResult<void> {
        auto r = job(c);
        if (!r && r.error().is_unique_violation(column)) taken = true;
        return r;
    });
    if (!saved && taken) return std::unexpected(name_taken(kind, name));
    return saved;
}

}  // namespace lanternix::infrastructure::repositories
