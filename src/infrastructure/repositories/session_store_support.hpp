#pragma once
// Small pieces shared by the session and settings stores' sources: building a store on its file,
// and carrying SQLite failures through job bodies that also report failures of their own.

#include <expected>
#include <filesystem>
#include <memory>
#include <type_traits>

#include "error.hpp"
#include "infrastructure/storage/sqlite.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::repositories::session_stores {

// The last constructor steps: run `Store::initialize_database` on the file and build the store on it.
template <class Store>
InfraResult<std::shared_ptr<Store>> open_store(InfraResult<std::filesystem::path> db_path) {
    if (!db_path) return std::unexpected(std::move(db_path).error());
    if (auto r = Store::initialize_database(*db_path); !r) return std::unexpected(std::move(r).error());
    return std::make_shared<Store>(std::move(*db_path));
}

// An SQLite result inside a job whose own failures are infrastructure errors.
template <class T>
InfraResult<T> sql_to_infra(storage::SqlResult<T> r) {
    if (!r) return std::unexpected(storage::map_sql_error(r.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

// A value refused by the domain while a row is read: the row's conversion failure.
template <class T>
storage::SqlResult<T> domain_to_sql(DomainResult<T> r) {
    if (!r) return std::unexpected(storage::domain_conversion_error(r.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

// The failure of a statement that a store refuses itself with the engine's wording (for example
// a message id that another session already holds).
inline storage::SqliteError constraint_failure(std::string message) {
    return storage::SqliteError::engine(SQLITE_CONSTRAINT_PRIMARYKEY, std::move(message));
}

}  // namespace lanternix::infrastructure::repositories::session_stores
