/*
 * Stores prompts and their versions as SQLite rows and reads them back as domain objects.
 * Operations pass a lambda with their SQL to run_operation or save_named, which supply the
 * connection and turn its SqlResult into a DomainResult. Single, combined, replacing and bulk
 * writes all end in upsert_prompt and upsert_version, while row_to_prompt and row_to_version
 * rebuild objects by column position. Times are written as text by store_time, and the
 * modified-since queries compare that text. Foreign keys are switched on for the operations
 * because versions depend on their prompt's row.
 */
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"

#include <limits>
#include <string>

#include "infrastructure/repositories/library_schema.hpp"
#include "infrastructure/repositories/name_conflict.hpp"
#include "infrastructure/storage/store_frame.hpp"
#include "infrastructure/storage/write_batch.hpp"

namespace lanternix::infrastructure::repositories {

using domain::LocalPromptId;
using domain::Prompt;
using domain::PromptVersion;
using domain::VersionId;
using namespace storage;

namespace {

// The order is a contract: the SELECT and INSERT texts share this list, row_to_prompt reads it as
// indexes 0 to 5, and upsert_prompt binds in the same order. A new or moved column means changing
// all of them, the count of question marks included. It is a macro so that the literals join at
// compile time.
#define LX_PROMPT_COLUMNS "id, name, description, created_at, updated_at, change_hash"
// The same contract holds between this list, row_to_version and upsert_version.
#define LX_VERSION_COLUMNS "id, prompt_id, version_number, content, created_at, change_hash"

constexpr std::string_view kListPrompts = "SELECT " LX_PROMPT_COLUMNS " FROM prompts ORDER BY updated_at DESC";
constexpr std::string_view kGetPrompt = "SELECT " LX_PROMPT_COLUMNS " FROM prompts WHERE id = ?";
constexpr std::string_view kGetPromptByName = "SELECT " LX_PROMPT_COLUMNS " FROM prompts WHERE name = ? COLLATE NOCASE";
constexpr std::string_view kPromptsModifiedSince =
    "SELECT " LX_PROMPT_COLUMNS " FROM prompts WHERE updated_at > ? ORDER BY updated_at ASC";
// Only a clash on id becomes an update; a name held by another id still fails on the UNIQUE
// constraint. The row is updated in place because INSERT OR REPLACE would delete it first, and its
// versions would go with it.
constexpr std::string_view kUpsertPrompt =
    "INSERT INTO prompts (" LX_PROMPT_COLUMNS
    ") VALUES (?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, description = excluded.description, "
    "updated_at = excluded.updated_at, change_hash = excluded.change_hash";
// Names only the prompt row. The versions follow through the foreign keys, which SQLite enforces
// only on connections that have switched them on, so this must run under kPragmasWithForeignKeys.
constexpr std::string_view kDeletePrompt = "DELETE FROM prompts WHERE id = ?";
constexpr std::string_view kCountPromptName = "SELECT COUNT(*) FROM prompts WHERE name = ? COLLATE NOCASE";
constexpr std::string_view kCountPromptNameExcept =
    "SELECT COUNT(*) FROM prompts WHERE name = ? COLLATE NOCASE AND id != ?";

constexpr std::string_view kGetVersions =
    "SELECT " LX_VERSION_COLUMNS " FROM prompt_versions WHERE prompt_id = ? ORDER BY version_number DESC";
constexpr std::string_view kGetVersion = "SELECT " LX_VERSION_COLUMNS " FROM prompt_versions WHERE id = ?";
// Latest means the highest number, not the newest creation time.
constexpr std::string_view kGetLatestVersion =
    "SELECT " LX_VERSION_COLUMNS " FROM prompt_versions WHERE prompt_id = ? ORDER BY version_number DESC LIMIT 1";
constexpr std::string_view kMaxVersionNumber = "SELECT MAX(version_number) FROM prompt_versions WHERE prompt_id = ?";
constexpr std::string_view kVersionsModifiedSince =
    "SELECT " LX_VERSION_COLUMNS " FROM prompt_versions WHERE created_at > ? ORDER BY created_at ASC";
// On a known id the stored prompt_id, version_number and created_at stay. Saving an id stored as
// number 3 with number 5 changes its content but leaves it at 3.
constexpr std::string_view kUpsertVersion =
    "INSERT INTO prompt_versions (" LX_VERSION_COLUMNS
    ") VALUES (?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET content = excluded.content, change_hash = excluded.change_hash";
constexpr std::string_view kDeleteVersion = "DELETE FROM prompt_versions WHERE id = ?";

// The column whose UNIQUE constraint refuses a name another prompt holds.
constexpr std::string_view kNameColumn = "prompts.name";

#undef LX_PROMPT_COLUMNS
#undef LX_VERSION_COLUMNS

// The indexes come after the tables they are built on, and prompts comes before the versions that
// refer to it.
std::string prompt_schema_batch() {
    std::string batch(kSchemaPragmasWithForeignKeys);
    batch += schema::kCreatePrompts;
    batch += schema::kCreatePromptVersions;
    batch += schema::kCreatePromptVersionIndexes;
    return batch;
}

SqlResult<void> upsert_prompt(Connection& c, const Prompt& p) {
    auto r = c.execute(kUpsertPrompt, p.id().as_str(), p.name(), p.description(), store_time(p.created_at()),
                       store_time(p.updated_at()), p.change_hash());
    if (!r) return std::unexpected(std::move(r).error());
    return {};
}

// Passes on the integer from execute, so callers that return SqlResult<void> have to wrap the
// error anew instead of returning this result directly.
SqlResult<std::int64_t> upsert_version(Connection& c, const PromptVersion& v) {
    return c.execute(kUpsertVersion, v.id().as_str(), v.prompt_id().as_str(), v.version_number(), v.content(),
                     store_time(v.created_at()), v.change_hash());
}

// Writes every entity in one deferred transaction; the first failure rolls all of them back.
template <class Entity, class Upsert>
DomainResult<std::size_t> upsert_all(const DatabaseFile& db, std::span<const Entity> entities, Upsert upsert) {
    // An empty list succeeds without touching the database.
    if (entities.empty()) return std::size_t{0};
    return run_operation(db, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<std::size_t> {
        // Deferred means the write lock is taken by the first upsert, not here. Each early return
        // below leaves without commit, and the rollback relies on tx being destroyed at that
        // point.
        auto tx = Transaction::begin_deferred(c);
        if (!tx) return std::unexpected(std::move(tx).error());
        std::size_t written = 0;
        for (const auto& e : entities) {
            if (auto r = upsert(c, e); !r) return std::unexpected(std::move(r).error());
            // The count belongs to the latest statement, so it must be read before anything else
            // runs on the connection. It counts writes, not distinct rows: a list holding ids a,
            // b, a gives 3 for two rows.
            if (c.changes() > 0) ++written;
        }
        if (auto r = tx->commit(); !r) return std::unexpected(std::move(r).error());
        return written;
    });
}

}  // namespace

InfraResult<std::shared_ptr<SqlitePromptRepository>> SqlitePromptRepository::create() {
    return build_store<SqlitePromptRepository>(store_file_in_data_root(kPromptsDbName));
}

InfraResult<std::shared_ptr<SqlitePromptRepository>> SqlitePromptRepository::with_user_dir(std::filesystem::path dir) {
    return build_store<SqlitePromptRepository>(store_file_in_dir(dir, kPromptsDbName));
}

InfraResult<void> SqlitePromptRepository::initialize_database(const std::filesystem::path& db_path) {
    return run_schema_batch(db_path, prompt_schema_batch());
}

// Columns are read and parsed without a check after each one; the reader keeps a failure until
// ok() is asked. Nothing built from these values may leave the function before that check.
SqlResult<Prompt> SqlitePromptRepository::row_to_prompt(const Row& row) {
    ColumnReader c(row);
    auto id = c.text(0);
    auto name = c.text(1);
    // The one column here that may be NULL.
    auto description = c.optional_text(2);
    auto created_at = c.text(3);
    auto updated_at = c.text(4);
    auto change_hash = c.text(5);
    auto prompt_id = c.take(checked(LocalPromptId::from_string(id)));
    auto created = c.take(parse_datetime(created_at));
    auto updated = c.take(parse_datetime(updated_at));
    if (!c.ok()) return std::unexpected(c.take_error());
    // Values that read well can still be refused by the entity itself; checked turns that refusal
    // into a SqlResult error.
    return checked(
        Prompt::reconstruct(std::move(prompt_id), name, description, created, updated, std::move(change_hash)));
}

SqlResult<PromptVersion> SqlitePromptRepository::row_to_version(const Row& row) {
    ColumnReader c(row);
    auto id = c.text(0);
    auto prompt_id = c.text(1);
    auto number = c.u32(2);
    auto content = c.text(3);
    auto created_at = c.text(4);
    auto change_hash = c.text(5);
    auto version_id = c.take(checked(VersionId::from_string(id)));
    auto owner = c.take(checked(LocalPromptId::from_string(prompt_id)));
    auto created = c.take(parse_datetime(created_at));
    // Has to stand before reconstruct, since after a failed read or parse the locals do not hold
    // stored data.
    if (!c.ok()) return std::unexpected(c.take_error());
    return checked(PromptVersion::reconstruct(std::move(version_id), std::move(owner), number, std::move(content),
                                              created, std::move(change_hash)));
}

DomainResult<std::vector<Prompt>> SqlitePromptRepository::list_prompts() {
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [](Connection& c) { return c.query_all(kListPrompts, row_to_prompt); });
}

// An unknown id is a success with an empty optional, not an error.
DomainResult<std::optional<Prompt>> SqlitePromptRepository::get_prompt(const LocalPromptId& id) {
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [&](Connection& c) { return c.query_optional(kGetPrompt, row_to_prompt, id.as_str()); });
}

DomainResult<std::optional<Prompt>> SqlitePromptRepository::get_prompt_by_name(std::string_view name) {
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [&](Connection& c) { return c.query_optional(kGetPromptByName, row_to_prompt, name); });
}

// save_named gets the column and the name so that a breach of the UNIQUE constraint can be told as
// a conflict over this prompt's name. The constraint has the last word even when name_exists was
// asked before, since another writer may take the name in between.
DomainResult<void> SqlitePromptRepository::save_prompt(const Prompt& prompt) {
    return save_named(db_path_, kPragmasWithForeignKeys, kNameColumn, "Prompt", prompt.name(),
                      [&](Connection& c) { return upsert_prompt(c, prompt); });
}

// Deleting an id that is not stored also succeeds, as the result of execute is checked only for
// failure.
DomainResult<void> SqlitePromptRepository::delete_prompt(const LocalPromptId& id) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<void> {
        auto r = c.execute(kDeletePrompt, id.as_str());
        if (!r) return std::unexpected(std::move(r).error());
        return {};
    });
}

// The excluded id lets a prompt keep its own name. With one prompt "Draft" stored, asking for
// "draft" counts 1 and gives true; excluding that prompt's id counts 0 and gives false.
DomainResult<bool> SqlitePromptRepository::name_exists(std::string_view name,
                                                       const std::optional<LocalPromptId>& exclude_id) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<bool> {
        auto n = exclude_id ? c.query_integer(kCountPromptNameExcept, name, exclude_id->as_str())
                            : c.query_integer(kCountPromptName, name);
        if (!n) return std::unexpected(std::move(n).error());
        return n->value_or(0) > 0;
    });
}

DomainResult<std::vector<PromptVersion>> SqlitePromptRepository::get_versions(const LocalPromptId& prompt_id) {
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [&](Connection& c) { return c.query_all(kGetVersions, row_to_version, prompt_id.as_str()); });
}

DomainResult<std::optional<PromptVersion>> SqlitePromptRepository::get_version(const VersionId& id) {
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [&](Connection& c) { return c.query_optional(kGetVersion, row_to_version, id.as_str()); });
}

DomainResult<std::optional<PromptVersion>> SqlitePromptRepository::get_latest_version(const LocalPromptId& prompt_id) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) {
        return c.query_optional(kGetLatestVersion, row_to_version, prompt_id.as_str());
    });
}

// Only reads; the number is not reserved. Two callers that ask before either saves get the same
// one.
DomainResult<std::uint32_t> SqlitePromptRepository::get_next_version_number(const LocalPromptId& prompt_id) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<std::uint32_t> {
        // MAX over no rows still yields one row, holding NULL. So there are two layers of
        // optional: the outer for the row, the inner for its value. The next step folds both into
        // one.
        auto max = c.query_optional(
            kMaxVersionNumber, [](const Row& row) { return row.optional_u32(0); }, prompt_id.as_str());
        if (!max) return std::unexpected(std::move(max).error());
        const std::optional<std::uint32_t> highest = max->value_or(std::nullopt);
        if (!highest) return 1u;
        // The number after the largest one a version can hold does not exist.
        if (*highest == std::numeric_limits<std::uint32_t>::max()) {
            // The sum is made in 64 bits, so the error carries 4294967296; in 32 bits it would
            // wrap to 0.
            return std::unexpected(SqliteError::out_of_range(0, static_cast<std::int64_t>(*highest) + 1));
        }
        // Gaps are not filled: 1, 2 and 5 give 6. Once 5 is deleted, the next number is 3.
        return *highest + 1;
    });
}

// The prompt must already be stored, because foreign keys are enforced. To write both at once, use
// save_prompt_with_version.
DomainResult<void> SqlitePromptRepository::save_version(const PromptVersion& version) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<void> {
        auto r = upsert_version(c, version);
        if (!r) return std::unexpected(std::move(r).error());
        return {};
    });
}

// The remaining versions keep their numbers.
DomainResult<void> SqlitePromptRepository::delete_version(const VersionId& id) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<void> {
        auto r = c.execute(kDeleteVersion, id.as_str());
        if (!r) return std::unexpected(std::move(r).error());
        return {};
    });
}

DomainResult<void> SqlitePromptRepository::save_prompt_with_version(const Prompt& prompt,
                                                                    const PromptVersion& version) {
    return save_named(db_path_, kPragmasWithForeignKeys, kNameColumn, "Prompt", prompt.name(),
                      [&](Connection& c) -> SqlResult<void> {
                          auto tx = Transaction::begin_deferred(c);
                          if (!tx) return std::unexpected(std::move(tx).error());
                          // The prompt goes first because the version refers to its row.
                          if (auto r = upsert_prompt(c, prompt); !r) return r;
                          if (auto r = upsert_version(c, version); !r) return std::unexpected(std::move(r).error());
                          return tx->commit();
                      });
}

DomainResult<void> SqlitePromptRepository::replace_prompt(const std::optional<LocalPromptId>& replaced,
                                                          const Prompt& prompt,
                                                          std::span<const PromptVersion> versions) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<void> {
        // Immediate takes the write lock before the delete, so a competing writer is met here and
        // not halfway through the replacement.
        auto tx = Transaction::begin_immediate(c);
        if (!tx) return std::unexpected(std::move(tx).error());
        // The delete must precede the upsert: it frees the name, which the new prompt may share
        // under another id. If both ids are equal, the row is inserted afresh, so unlike
        // save_prompt the new created_at is stored, and old versions absent from the given ones
        // are gone.
        if (replaced) {
            if (auto r = c.execute(kDeletePrompt, replaced->as_str()); !r) return std::unexpected(std::move(r).error());
        }
        if (auto r = upsert_prompt(c, prompt); !r) return r;
        // With no versions given, the prompt is left without any.
        for (const auto& version : versions) {
            if (auto r = upsert_version(c, version); !r) return std::unexpected(std::move(r).error());
        }
        return tx->commit();
    });
}

DomainResult<std::size_t> SqlitePromptRepository::bulk_upsert_prompts(std::span<const Prompt> prompts) {
    return upsert_all(db_path_, prompts, upsert_prompt);
}

DomainResult<std::vector<Prompt>> SqlitePromptRepository::prompts_modified_since(common::Timestamp since) {
    // The bound goes through the same store_time as the stored values, so both sides of the text
    // comparison have one format. A prompt updated exactly at that text is not returned.
    const std::string since_text = store_time(since);
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [&](Connection& c) { return c.query_all(kPromptsModifiedSince, row_to_prompt, since_text); });
}

// The prompts of these versions must be stored first; one version without its prompt fails the
// whole list.
DomainResult<std::size_t> SqlitePromptRepository::bulk_upsert_versions(std::span<const PromptVersion> versions) {
    return upsert_all(db_path_, versions, [](Connection& c, const PromptVersion& v) -> SqlResult<void> {
        auto r = upsert_version(c, v);
        if (!r) return std::unexpected(std::move(r).error());
        return {};
    });
}

DomainResult<std::vector<PromptVersion>> SqlitePromptRepository::versions_modified_since(common::Timestamp since) {
    // A version row has no update time, so created_at is what gets compared.
    const std::string since_text = store_time(since);
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) {
        return c.query_all(kVersionsModifiedSince, row_to_version, since_text);
    });
}

DomainResult<std::shared_ptr<domain::WriteBatch>> SqlitePromptRepository::write_batch() {
    return join_write_batch(db_path_, kPragmasWithForeignKeys);
}

}  // namespace lanternix::infrastructure::repositories
