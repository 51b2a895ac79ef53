/*
 * Records when each entity type was last synced, together with one device identifier per database
 * file. The identifier is made the first time it is needed and then reused; setting a sync time
 * fetches it first and stores a copy in the type's row. Reads work in two steps: columns are
 * copied into a raw row inside the query, then the type key and the time are checked and
 * converted. SQL errors and conversion errors both end as infrastructure errors.
 */
#include "infrastructure/repositories/sqlite_sync_metadata_repository.hpp"

#include <utility>

#include "common/ids.hpp"
#include "infrastructure/storage/sqlite.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

using domain::EntityType;
using domain::SyncMetadata;
using storage::Connection;
using storage::Row;
using storage::SqlResult;

// Neither table declares a foreign key, so these connections have nothing to enforce.
constexpr std::string_view kSyncMetadataPragmas = storage::kPragmasWithoutForeignKeys;

// The primary key on `entity_type` allows one row per type and is the conflict target of the
// upsert. In `device_info`, the primary key together with CHECK (id = 1) limits the table to a
// single row.
constexpr std::string_view kSyncMetadataSchema =
    "PRAGMA journal_mode=WAL;\n"
    "PRAGMA synchronous=NORMAL;\n"
    "CREATE TABLE IF NOT EXISTS sync_metadata (\n"
    "    entity_type TEXT PRIMARY KEY,\n"
    "    last_sync_time TEXT NOT NULL,\n"
    "    pending_count INTEGER NOT NULL DEFAULT 0,\n"
    "    device_id TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS device_info (\n"
    "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    device_id TEXT NOT NULL UNIQUE\n"
    ");\n";

constexpr std::string_view kSelectDeviceId = "SELECT device_id FROM device_info WHERE id = 1";
// A second writer that comes too late leaves the first one's identifier in place.
constexpr std::string_view kInsertDeviceId =
    "INSERT INTO device_info (id, device_id) VALUES (1, ?) ON CONFLICT DO NOTHING";

// The 0 applies only to a new row. On conflict `pending_count` is not in the SET list, so a row
// with a count of 5 still has 5 after a new sync time is written. `excluded` is the row that the
// INSERT tried to add.
constexpr std::string_view kSyncMetadataUpsert =
    "INSERT INTO sync_metadata (entity_type, last_sync_time, pending_count, device_id)\n"
    "VALUES (?, ?, 0, ?)\n"
    "ON CONFLICT(entity_type) DO UPDATE SET\n"
    "last_sync_time = excluded.last_sync_time,\n"
    "device_id = excluded.device_id";

// The columns of one row as stored; checked after the query.
struct RawRow {
    std::string entity_type;
    std::string last_sync_time;
    std::uint32_t pending_count = 0;
    std::string device_id;
};

// There is no fallback for a bad text: the parser's message is passed on inside a store failure.
InfraResult<common::Timestamp> parse_time(const std::string& text) {
    auto t = common::parse_rfc3339(text);
    if (!t) return std::unexpected(InfrastructureError::store_failure("Invalid timestamp in database: " + t.error()));
    return *t;
}

// Checks the type before the time, so a row with both wrong reports the type.
InfraResult<SyncMetadata> to_metadata(RawRow raw) {
    auto type = SqliteSyncMetadataRepository::string_to_entity_type(raw.entity_type);
    if (!type) return std::unexpected(std::move(type).error());
    auto time = parse_time(raw.last_sync_time);
    if (!time) return std::unexpected(std::move(time).error());
    return SyncMetadata{*type, *time, raw.pending_count, std::move(raw.device_id)};
}

// Read, insert, read again. If two connections both find no row, one inserts X and the other's
// insert of Y does nothing; the second read then gives X to both. Returning the new UUID directly
// would hand out a Y that was never stored.
SqlResult<std::string> device_id_on(Connection& conn) {
    auto text_of = [](const Row& r) { return r.text(0); };
    auto existing = conn.query_optional(kSelectDeviceId, text_of);
    if (!existing) return std::unexpected(std::move(existing).error());
    // The outer level is the query's success, the inner one whether a row was found; hence the two
    // dereferences.
    if (*existing) return std::move(**existing);
    if (auto inserted = conn.execute(kInsertDeviceId, common::new_uuid_v4()); !inserted) {
        return std::unexpected(std::move(inserted).error());
    }
    // Whoever inserted first, this is the file's identifier from now on.
    auto stored = conn.query_optional(kSelectDeviceId, text_of);
    if (!stored) return std::unexpected(std::move(stored).error());
    // A row still absent after the insert is reported as an error; no further identifier is tried.
    if (!*stored) return std::unexpected(storage::SqliteError::engine(SQLITE_NOTFOUND, "Query returned no rows"));
    return std::move(**stored);
}

}  // namespace

// Differs from `with_user_dir` only in the directory; both use the same file name and pass the
// located file to `build_store`.
InfraResult<std::shared_ptr<SqliteSyncMetadataRepository>> SqliteSyncMetadataRepository::create() {
    return storage::build_store<SqliteSyncMetadataRepository>(
        storage::store_file_in_data_root(storage::kSyncMetadataDbName));
}

InfraResult<std::shared_ptr<SqliteSyncMetadataRepository>> SqliteSyncMetadataRepository::with_user_dir(
    const std::filesystem::path& dir) {
    return storage::build_store<SqliteSyncMetadataRepository>(
        storage::store_file_in_dir(dir, storage::kSyncMetadataDbName));
}

// Can run again on an existing file: IF NOT EXISTS leaves tables and rows as they are.
InfraResult<void> SqliteSyncMetadataRepository::initialize_database(const std::filesystem::path& db_path) {
    return storage::run_schema_batch(db_path, kSyncMetadataSchema);
}

// The result is the stored primary key. If a type's key text changed, rows under the old key would
// no longer be found, and `get_all_metadata` would fail on them.
std::string SqliteSyncMetadataRepository::entity_type_to_string(EntityType type) {
    return std::string(domain::entity_type_key(type));
}

// Searches with the same `entity_type_key` that writes the key, so there is no second table of
// names to keep in step. A type absent from `kAllEntityTypes` could be written but not read back.
InfraResult<EntityType> SqliteSyncMetadataRepository::string_to_entity_type(std::string_view key) {
    for (const EntityType type : domain::kAllEntityTypes) {
        if (domain::entity_type_key(type) == key) return type;
    }
    return std::unexpected(InfrastructureError::store_failure("Invalid entity type: " + std::string(key)));
}

// Rows come in no set order, as the query has no ORDER BY.
InfraResult<std::vector<SyncMetadata>> SqliteSyncMetadataRepository::get_all_metadata() {
    return storage::with_connection(
        db_path_, kSyncMetadataPragmas, [](Connection& conn) -> InfraResult<std::vector<SyncMetadata>> {
            auto rows =
                conn.query_all("SELECT entity_type, last_sync_time, pending_count, device_id FROM sync_metadata",
                               [](const Row& r) -> SqlResult<RawRow> {
                                   storage::ColumnReader c(r);
                                   RawRow raw{c.text(0), c.text(1), c.u32(2), c.text(3)};
                                   if (!c.ok()) return std::unexpected(c.take_error());
                                   return raw;
                               });
            if (!rows) return std::unexpected(storage::map_sql_error(rows.error()));
            std::vector<SyncMetadata> out;
            out.reserve(rows->size());
            // Conversion waits until the query is done because it yields infrastructure errors,
            // while the row mapper has to return SQL errors. One row with an unknown type or a bad
            // time fails the whole call; no partial list is returned.
            for (auto& raw : *rows) {
                auto metadata = to_metadata(std::move(raw));
                if (!metadata) return std::unexpected(std::move(metadata).error());
                out.push_back(std::move(*metadata));
            }
            return out;
        });
}

InfraResult<std::optional<SyncMetadata>> SqliteSyncMetadataRepository::get_metadata(EntityType type) {
    const std::string key = entity_type_to_string(type);
    return storage::with_connection(
        db_path_, kSyncMetadataPragmas, [&key](Connection& conn) -> InfraResult<std::optional<SyncMetadata>> {
            auto row = conn.query_optional(
                "SELECT last_sync_time, pending_count, device_id FROM sync_metadata WHERE entity_type = ?",
                [&key](const Row& r) -> SqlResult<RawRow> {
                    storage::ColumnReader c(r);
                    // The type is the filter and is not selected, so the key is filled in from the
                    // argument and the other columns sit one position lower than in
                    // `get_all_metadata`.
                    RawRow raw{key, c.text(0), c.u32(1), c.text(2)};
                    if (!c.ok()) return std::unexpected(c.take_error());
                    return raw;
                },
                key);
            if (!row) return std::unexpected(storage::map_sql_error(row.error()));
            // A type that has no row yet is a success with an empty value, not an error.
            if (!*row) return std::optional<SyncMetadata>{};
            auto metadata = to_metadata(std::move(**row));
            if (!metadata) return std::unexpected(std::move(metadata).error());
            return std::optional<SyncMetadata>(std::move(*metadata));
        });
}

// Converts the whole row through `get_metadata`, so the result is an error, empty when the type
// has no row, or the time.
InfraResult<std::optional<common::Timestamp>> SqliteSyncMetadataRepository::get_last_sync_time(EntityType type) {
    auto metadata = get_metadata(type);
    if (!metadata) return std::unexpected(std::move(metadata).error());
    if (!*metadata) return std::optional<common::Timestamp>{};
    return (*metadata)->last_sync_time;
}

InfraResult<void> SqliteSyncMetadataRepository::set_last_sync_time(EntityType type, common::Timestamp time) {
    // Comes first because the row's `device_id` is NOT NULL. It uses a `with_connection` call of
    // its own, finished before the one below starts. An identifier created here stays in the file
    // even if the upsert then fails.
    auto device_id = get_or_create_device_id();
    if (!device_id) return std::unexpected(std::move(device_id).error());
    const std::string key = entity_type_to_string(type);
    const std::string text = storage::store_time(time);
    return storage::with_connection(db_path_, kSyncMetadataPragmas, [&](Connection& conn) -> SqlResult<void> {
        // Stores the given time without comparing it to the old one, so an earlier time replaces a
        // later one.
        auto r = conn.execute(kSyncMetadataUpsert, key, text, *device_id);
        if (!r) return std::unexpected(std::move(r).error());
        return {};
    });
}

// Can write to the file on the first call; later calls find the row and return after one SELECT.
InfraResult<std::string> SqliteSyncMetadataRepository::get_or_create_device_id() {
    return storage::with_connection(db_path_, kSyncMetadataPragmas,
                                    [](Connection& conn) { return device_id_on(conn); });
}

}  // namespace lanternix::infrastructure::repositories
