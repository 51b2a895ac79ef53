#pragma once
// The bookkeeping of cloud sync in "sync_metadata.db": for each synchronised entity kind the time
// of its last sync, and one device identifier for the file. Keeps its connections to the file for
// its life, like the library's stores; any number of instances may share a file.
//
// Failures are `InfrastructureError::StoreFailure` throughout: "SQLite error: " and the engine's
// text, "Invalid entity type: " and a stored key that names no kind, "Invalid timestamp in
// database: " and the parser's reason, "Blocking task failed: " for a job that did not complete.
//
// Thread rules: shared between threads; each operation uses a connection of its own, and SQLite's
// file locking orders the connections.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.hpp"
#include "domain/entities/sync.hpp"
#include "domain/entities/syncable.hpp"
#include "error.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::repositories {

class SqliteSyncMetadataRepository {
public:
    // The store on "sync_metadata.db" in the data root / in the given directory (a user's
    // directory), made with mode 0700 when missing. Creates the two tables when missing.
    static InfraResult<std::shared_ptr<SqliteSyncMetadataRepository>> create();
    static InfraResult<std::shared_ptr<SqliteSyncMetadataRepository>> with_user_dir(const std::filesystem::path& dir);
    static InfraResult<void> initialize_database(const std::filesystem::path& db_path);

    // Takes the path as it is; `create` and `with_user_dir` are the checked ways in.
    explicit SqliteSyncMetadataRepository(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}
    const std::filesystem::path& db_path() const { return db_path_.path(); }

    // The kind's storage key: "prompt", "prompt_version", ...
    static std::string entity_type_to_string(domain::EntityType type);
    // The kind of a key, compared byte for byte; anything else (names such as "Prompt" included)
    // fails with "Invalid entity type: " and the text.
    static InfraResult<domain::EntityType> string_to_entity_type(std::string_view key);

    // Every stored row, in no particular order; the first row that does not read fails the call.
    InfraResult<std::vector<domain::SyncMetadata>> get_all_metadata();
    // The kind's row, or none.
    InfraResult<std::optional<domain::SyncMetadata>> get_metadata(domain::EntityType type);
    InfraResult<std::optional<common::Timestamp>> get_last_sync_time(domain::EntityType type);
    // Stores the time as given (also when earlier than the stored one) with the device identifier;
    // a new row starts with a pending count of 0, an existing one keeps its count.
    InfraResult<void> set_last_sync_time(domain::EntityType type, common::Timestamp time);
    // The file's device identifier, made on first use: a random UUID version 4. Made exactly once
    // per file, also when several callers ask at the same time.
    InfraResult<std::string> get_or_create_device_id();

private:
    storage::DatabaseFile db_path_;
};

}  // namespace lanternix::infrastructure::repositories
