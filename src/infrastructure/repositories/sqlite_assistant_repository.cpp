/*
 * Keeps assistants as rows of one SQLite table and turns them into domain entities and back. The
 * operations on rows hand a lambda to `run_operation`, which supplies the connection; entity reads
 * pass `row_to_assistant` to the query, while writes go through `upsert` or a short UPDATE or
 * DELETE. One column list ties the SELECT texts, the upsert's placeholders and the reader's
 * indexes together, so a new column has to be added to them in the same position.
 * `initialize_database` has to run on a file first, because the statements name columns that an
 * older table gains only there.
 */
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"

#include <algorithm>
#include <string>

#include "infrastructure/repositories/library_schema.hpp"
#include "infrastructure/storage/store_frame.hpp"
#include "infrastructure/storage/write_batch.hpp"

namespace lanternix::infrastructure::repositories {

using domain::Assistant;
using domain::ContextStrategy;
using domain::ContextStrategyConfig;
using domain::LocalAssistantId;
using namespace storage;

namespace {

// The 26 columns every statement of this store reads or writes, in this order.
#define LX_ASSISTANT_COLUMNS                                                                              \
    "id, name, description, prompt_id, prompt_version_id, flow_id, model, system_prompt, temperature, "   \
    "max_tokens, is_default, is_favorite, enable_context_injection, enable_web_search, "                  \
    "context_strategy_type, context_strategy_max_tokens, context_strategy_min_recent, "                   \
    "context_strategy_summarization_threshold, context_strategy_recent_to_keep, created_at, updated_at, " \
    "change_hash, marketplace_id, install_type, install_record_id, marketplace_version_number"
#define LX_SELECT_ASSISTANTS "SELECT " LX_ASSISTANT_COLUMNS " FROM assistants"

// NOCASE folds ASCII letters only: "alpha" sorts before "Beta", but names that differ just in case
// have no fixed order among themselves.
constexpr std::string_view kListAssistants = LX_SELECT_ASSISTANTS " ORDER BY name COLLATE NOCASE ASC";
constexpr std::string_view kFindByPrompt = LX_SELECT_ASSISTANTS " WHERE prompt_id = ? ORDER BY name COLLATE NOCASE ASC";
constexpr std::string_view kFindByFlow = LX_SELECT_ASSISTANTS " WHERE flow_id = ? ORDER BY name COLLATE NOCASE ASC";
constexpr std::string_view kGetAssistant = LX_SELECT_ASSISTANTS " WHERE id = ?";
constexpr std::string_view kGetByName = LX_SELECT_ASSISTANTS " WHERE name = ? COLLATE NOCASE";
constexpr std::string_view kGetDefault = LX_SELECT_ASSISTANTS " WHERE is_default = 1";
// Strictly later: a row stamped exactly with the given time is left out, so a caller that passes
// the last stamp it has seen does not get that row again.
constexpr std::string_view kModifiedSince = LX_SELECT_ASSISTANTS " WHERE updated_at > ? ORDER BY updated_at ASC";
// `excluded` is the row that was to be inserted. `created_at` is missing from the update list, so
// a second save keeps the first creation time whatever the entity carries. Only a clash on `id`
// turns into an update; a clash on another unique constraint still fails the statement.
constexpr std::string_view kAssistantUpsert =
    "INSERT INTO assistants (" LX_ASSISTANT_COLUMNS
    ") VALUES "
    "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET "
    "name = excluded.name, description = excluded.description, prompt_id = excluded.prompt_id, "
    "prompt_version_id = excluded.prompt_version_id, flow_id = excluded.flow_id, model = excluded.model, "
    "system_prompt = excluded.system_prompt, temperature = excluded.temperature, max_tokens = excluded.max_tokens, "
    "is_default = excluded.is_default, is_favorite = excluded.is_favorite, "
    "enable_context_injection = excluded.enable_context_injection, enable_web_search = excluded.enable_web_search, "
    "context_strategy_type = excluded.context_strategy_type, "
    "context_strategy_max_tokens = excluded.context_strategy_max_tokens, "
    "context_strategy_min_recent = excluded.context_strategy_min_recent, "
    "context_strategy_summarization_threshold = excluded.context_strategy_summarization_threshold, "
    "context_strategy_recent_to_keep = excluded.context_strategy_recent_to_keep, updated_at = excluded.updated_at, "
    "change_hash = excluded.change_hash, marketplace_id = excluded.marketplace_id, "
    "install_type = excluded.install_type, install_record_id = excluded.install_record_id, "
    "marketplace_version_number = excluded.marketplace_version_number";

#undef LX_SELECT_ASSISTANTS
#undef LX_ASSISTANT_COLUMNS

constexpr std::string_view kDelete = "DELETE FROM assistants WHERE id = ?";
constexpr std::string_view kCountAssistantName = "SELECT COUNT(*) FROM assistants WHERE name = ? COLLATE NOCASE";
constexpr std::string_view kCountAssistants = "SELECT COUNT(*) FROM assistants";
// Leaves out the assistant being edited, so that its own present name does not count as taken.
constexpr std::string_view kCountAssistantNameExcept =
    "SELECT COUNT(*) FROM assistants WHERE name = ? COLLATE NOCASE AND id != ?";
constexpr std::string_view kClearDefault = "UPDATE assistants SET is_default = 0";
constexpr std::string_view kSetDefault = "UPDATE assistants SET is_default = 1 WHERE id = ?";

// Migrations, in the order they run.
constexpr std::string_view kAddIsFavorite = "ALTER TABLE assistants ADD COLUMN is_favorite INTEGER NOT NULL DEFAULT 0";
// Kept apart from the ALTER text because it runs on every set-up, whether or not the column was
// just added; IF NOT EXISTS lets it repeat. It has to follow the column, since an index on a
// missing column fails.
constexpr std::string_view kIndexIsFavorite =
    "CREATE INDEX IF NOT EXISTS idx_assistants_is_favorite ON assistants(is_favorite)";
// SQLite accepts a NOT NULL column in ALTER TABLE only with a non-null default, and rows already
// there read as that default: older assistants come out with context injection on.
constexpr std::string_view kAddContextInjection =
    "ALTER TABLE assistants ADD COLUMN enable_context_injection INTEGER NOT NULL DEFAULT 1";
constexpr std::string_view kAddWebSearch =
    "ALTER TABLE assistants ADD COLUMN enable_web_search INTEGER NOT NULL DEFAULT 0";
// `context_strategy_type` stands first because it is the column probed for the whole group. Files
// that already have it skip all five statements, so a further column needs a group and a probe of
// its own instead of a line here. `context_strategy_max_tokens` is nullable and reads as absent in
// older rows.
constexpr std::string_view kAddContextStrategy =
    "ALTER TABLE assistants ADD COLUMN context_strategy_type TEXT NOT NULL DEFAULT 'sliding_window';\n"
    "ALTER TABLE assistants ADD COLUMN context_strategy_max_tokens INTEGER;\n"
    "ALTER TABLE assistants ADD COLUMN context_strategy_min_recent INTEGER NOT NULL DEFAULT 4;\n"
    "ALTER TABLE assistants ADD COLUMN context_strategy_summarization_threshold REAL NOT NULL DEFAULT 70.0;\n"
    "ALTER TABLE assistants ADD COLUMN context_strategy_recent_to_keep INTEGER NOT NULL DEFAULT 6;\n";
constexpr std::string_view kAddMarketplace =
    "ALTER TABLE assistants ADD COLUMN marketplace_id TEXT;\n"
    "ALTER TABLE assistants ADD COLUMN install_type TEXT;\n"
    "ALTER TABLE assistants ADD COLUMN install_record_id TEXT;\n"
    "ALTER TABLE assistants ADD COLUMN marketplace_version_number INTEGER;\n";

std::string_view probe_statement(SqliteAssistantRepository::ProbedColumn column) {
    using Col = SqliteAssistantRepository::ProbedColumn;
    switch (column) {
        case Col::IsFavorite: return "SELECT COUNT(*) FROM pragma_table_info('assistants') WHERE name = 'is_favorite'";
        case Col::EnableContextInjection:
            return "SELECT COUNT(*) FROM pragma_table_info('assistants') WHERE name = 'enable_context_injection'";
        case Col::EnableWebSearch:
            return "SELECT COUNT(*) FROM pragma_table_info('assistants') WHERE name = 'enable_web_search'";
        case Col::ContextStrategyType:
            return "SELECT COUNT(*) FROM pragma_table_info('assistants') WHERE name = 'context_strategy_type'";
        case Col::MarketplaceId:
            return "SELECT COUNT(*) FROM pragma_table_info('assistants') WHERE name = 'marketplace_id'";
    }
    return {};
}

std::string assistant_schema_batch() {
    std::string batch(kSchemaPragmasWithForeignKeys);
    batch += schema::kCreatePrompts;
    batch += schema::kCreatePromptVersions;
    batch += schema::kCreatePromptFlows;
    batch += schema::kCreateAssistants;
    batch += schema::kCreateAssistantIndexes;
    return batch;
}

// The column text differs from the entity's JSON text for the summarising strategy.
std::string_view strategy_column_text(ContextStrategy s) {
    switch (s) {
        case ContextStrategy::None: return "none";
        case ContextStrategy::AISummarization: return "ai_summarization";
        case ContextStrategy::SlidingWindow: break;
    }
    return "sliding_window";
}

// Accepts any text: an unknown one, say "rolling", reads as SlidingWindow instead of failing the
// row, and the next save then writes "sliding_window" over it.
ContextStrategy strategy_from_column(std::string_view text) {
    if (text == "none") return ContextStrategy::None;
    if (text == "ai_summarization") return ContextStrategy::AISummarization;
    return ContextStrategy::SlidingWindow;
}

// Returns a copy of the id's text, or nothing for an absent id. An empty text would not do for the
// absent case, because `optional_id` refuses it when the row is read back.
template <class Id>
std::optional<std::string> id_text(const std::optional<Id>& id) {
    if (!id) return std::nullopt;
    return id->as_str();
}

// Binds the 26 values in the order of the column list; SQLite matches them by position, so two
// swapped arguments of like type would land in each other's column without an error. The threshold
// is widened to double, which keeps a float's value exactly. The result is the number of changed
// rows, 1 for an insert as well as for an update, and `bulk_upsert` counts with it.
SqlResult<std::int64_t> upsert(Connection& c, const Assistant& a) {
    const auto& cs = a.context_strategy();
    return c.execute(kAssistantUpsert, a.id().as_str(), a.name(), a.description(), id_text(a.prompt_id()),
                     id_text(a.prompt_version_id()), id_text(a.flow_id()), a.model(), a.system_prompt(),
                     a.temperature(), a.max_tokens(), a.is_default(), a.is_favorite(), a.enable_context_injection(),
                     a.enable_web_search(), strategy_column_text(cs.strategy), cs.max_context_tokens,
                     cs.min_recent_messages, static_cast<double>(cs.summarization_threshold_percent),
                     cs.recent_messages_to_keep, store_time(a.created_at()), store_time(a.updated_at()),
                     a.change_hash(), a.marketplace_id(), a.install_type(), a.install_record_id(),
                     a.marketplace_version_number());
}

// An optional id column: absent stays absent, an empty text is refused by the id.
template <class Id>
std::optional<Id> optional_id(ColumnReader& c, const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return c.take(checked(Id::from_string(*text)));
}

}  // namespace

InfraResult<std::shared_ptr<SqliteAssistantRepository>> SqliteAssistantRepository::create() {
    return build_store<SqliteAssistantRepository>(store_file_in_data_root(kPromptsDbName));
}

InfraResult<std::shared_ptr<SqliteAssistantRepository>> SqliteAssistantRepository::with_user_dir(
    std::filesystem::path dir) {
    return build_store<SqliteAssistantRepository>(store_file_in_dir(dir, kPromptsDbName));
}

SqlResult<bool> SqliteAssistantRepository::column_exists(Connection& conn, ProbedColumn column) {
    auto n = conn.query_integer(probe_statement(column));
    if (!n) return std::unexpected(std::move(n).error());
    return n->value_or(0) > 0;
}

// Can run again on the same file: a group is added only when its probe finds the column missing,
// which matters because SQLite's ADD COLUMN has no IF NOT EXISTS form and fails on a column that
// exists. For the same reason the CREATE text may or may not include the later columns already.
InfraResult<void> SqliteAssistantRepository::initialize_database(const std::filesystem::path& db_path) {
    auto conn = Connection::open(db_path);
    if (!conn) return std::unexpected(map_sql_error(conn.error()));
    Connection& c = *conn;
    auto step = [&]() -> SqlResult<void> {
        if (auto r = c.execute_batch(assistant_schema_batch()); !r) return r;
        // Each probe names the first column of its group; when it is missing the group is added.
        struct Migration {
            ProbedColumn probe;
            std::string_view add;
            std::string_view always_after;
        };
        // An empty `always_after` means there is nothing to run after the group. On a table that
        // has `is_favorite` but not `enable_web_search`, the first pass runs just the index and
        // the third adds the column.
        const Migration migrations[] = {
            {ProbedColumn::IsFavorite, kAddIsFavorite, kIndexIsFavorite},
            {ProbedColumn::EnableContextInjection, kAddContextInjection, {}},
            {ProbedColumn::EnableWebSearch, kAddWebSearch, {}},
            {ProbedColumn::ContextStrategyType, kAddContextStrategy, {}},
            {ProbedColumn::MarketplaceId, kAddMarketplace, {}},
        };
        for (const auto& m : migrations) {
            auto present = column_exists(c, m.probe);
            // A failed probe stops the set-up; taking it for a missing column would run an ALTER
            // that may not apply.
            if (!present) return std::unexpected(std::move(present).error());
            if (!*present) {
                if (auto r = c.execute_batch(m.add); !r) return r;
            }
            if (!m.always_after.empty()) {
                if (auto r = c.execute_batch(m.always_after); !r) return r;
            }
        }
        return {};
    };
    return lift(step());
}

// Column numbers follow the shared column list from 0 to 25. Failures gather in the reader instead
// of being returned one by one, and the id and time conversions further down report into the same
// reader.
SqlResult<Assistant> SqliteAssistantRepository::row_to_assistant(const Row& row) {
    ColumnReader c(row);
    auto id = c.text(0);
    auto name = c.text(1);
    auto description = c.optional_text(2);
    auto prompt_id = c.optional_text(3);
    auto version_id = c.optional_text(4);
    auto flow_id = c.optional_text(5);
    auto model = c.optional_text(6);
    auto system_prompt = c.optional_text(7);
    auto temperature = c.optional_f64(8);
    auto max_tokens = c.optional_u32(9);
    auto is_default = c.boolean(10);
    auto is_favorite = c.boolean(11);
    auto context_injection = c.boolean(12);
    auto web_search = c.boolean(13);
    auto strategy = c.text(14);
    auto cs_max_tokens = c.optional_u32(15);
    auto cs_min_recent = c.u32(16);
    auto cs_threshold = c.f32(17);
    auto cs_keep = c.u32(18);
    auto created_at = c.text(19);
    auto updated_at = c.text(20);
    auto change_hash = c.text(21);
    auto marketplace_id = c.optional_text(22);
    auto install_type = c.optional_text(23);
    auto install_record_id = c.optional_text(24);
    auto marketplace_version = c.optional_i64(25);

    auto assistant_id = c.take(checked(LocalAssistantId::from_string(id)));
    auto prompt = optional_id<domain::LocalPromptId>(c, prompt_id);
    auto version = optional_id<domain::VersionId>(c, version_id);
    auto flow = optional_id<domain::FlowId>(c, flow_id);
    auto created = c.take(parse_datetime(created_at));
    auto updated = c.take(parse_datetime(updated_at));
    // Has to stay ahead of `from_stored`: the values above are usable only when no read or
    // conversion has failed.
    if (!c.ok()) return std::unexpected(c.take_error());

    ContextStrategyConfig config;
    config.strategy = strategy_from_column(strategy);
    config.max_context_tokens = cs_max_tokens;
    config.min_recent_messages = cs_min_recent;
    config.summarization_threshold_percent = cs_threshold;
    config.recent_messages_to_keep = cs_keep;

    return checked(Assistant::from_stored(
        std::move(assistant_id), std::move(name), std::move(description), std::move(prompt), std::move(version),
        std::move(flow), std::move(model), std::move(system_prompt), temperature, max_tokens, is_default, is_favorite,
        context_injection, web_search, config, created, updated, std::move(change_hash), std::move(marketplace_id),
        std::move(install_type), std::move(install_record_id), marketplace_version));
}

DomainResult<std::vector<Assistant>> SqliteAssistantRepository::list_assistants() {
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [](Connection& c) { return c.query_all(kListAssistants, row_to_assistant); });
}

DomainResult<std::optional<Assistant>> SqliteAssistantRepository::get_assistant(const LocalAssistantId& id) {
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [&](Connection& c) { return c.query_optional(kGetAssistant, row_to_assistant, id.as_str()); });
}

DomainResult<std::optional<Assistant>> SqliteAssistantRepository::get_assistant_by_name(std::string_view name) {
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [&](Connection& c) { return c.query_optional(kGetByName, row_to_assistant, name); });
}

DomainResult<void> SqliteAssistantRepository::replace_assistant(const std::optional<LocalAssistantId>& replaced,
                                                                const Assistant& assistant) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<void> {
        // IMMEDIATE takes the write lock at once, ahead of the first statement.
        auto tx = Transaction::begin_immediate(c);
        if (!tx) return std::unexpected(std::move(tx).error());
        if (replaced) {
            // The old row goes first, so the new one may reuse its name or its id. With the same
            // id the upsert then inserts instead of updating, and `created_at` comes from the
            // given assistant, whereas `save_assistant` would keep the stored one. An id that
            // matches no row deletes nothing and is not an error.
            if (auto r = c.execute(kDelete, replaced->as_str()); !r) return std::unexpected(std::move(r).error());
        }
        if (auto r = upsert(c, assistant); !r) return std::unexpected(std::move(r).error());
        // Reached only when both writes have succeeded, so a refused new assistant does not cost
        // the old one.
        return tx->commit();
    });
}

DomainResult<void> SqliteAssistantRepository::save_assistant(const Assistant& assistant) {
    // One statement, which SQLite applies wholly or not at all, so no explicit transaction is
    // opened.
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<void> {
        auto r = upsert(c, assistant);
        if (!r) return std::unexpected(std::move(r).error());
        return {};
    });
}

// The count of deleted rows is dropped: an unknown id succeeds like a known one.
DomainResult<void> SqliteAssistantRepository::delete_assistant(const LocalAssistantId& id) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<void> {
        auto r = c.execute(kDelete, id.as_str());
        if (!r) return std::unexpected(std::move(r).error());
        return {};
    });
}

DomainResult<bool> SqliteAssistantRepository::name_exists(std::string_view name,
                                                          const std::optional<LocalAssistantId>& exclude_id) {
    // With an excluded id, renaming "Draft" to "draft" does not count its own row and gives false;
    // without one the same row counts and the answer is true.
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<bool> {
        auto n = exclude_id ? c.query_integer(kCountAssistantNameExcept, name, exclude_id->as_str())
                            : c.query_integer(kCountAssistantName, name);
        if (!n) return std::unexpected(std::move(n).error());
        return n->value_or(0) > 0;
    });
}

DomainResult<std::size_t> SqliteAssistantRepository::count() {
    return run_operation(db_path_, kPragmasWithForeignKeys, [](Connection& c) -> SqlResult<std::size_t> {
        auto n = c.query_integer(kCountAssistants);
        if (!n) return std::unexpected(std::move(n).error());
        // Clamped before the cast, because a negative number would become a huge unsigned one.
        return static_cast<std::size_t>(std::max<std::int64_t>(n->value_or(0), 0));
    });
}

// Compares the prompt id alone, so assistants tied to different versions of the prompt are all
// found.
DomainResult<std::vector<Assistant>> SqliteAssistantRepository::find_by_prompt(const domain::LocalPromptId& prompt_id) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) {
        return c.query_all(kFindByPrompt, row_to_assistant, prompt_id.as_str());
    });
}

DomainResult<std::vector<Assistant>> SqliteAssistantRepository::find_by_flow(const domain::FlowId& flow_id) {
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [&](Connection& c) { return c.query_all(kFindByFlow, row_to_assistant, flow_id.as_str()); });
}

DomainResult<std::optional<Assistant>> SqliteAssistantRepository::get_default() {
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [](Connection& c) { return c.query_optional(kGetDefault, row_to_assistant); });
}

DomainResult<void> SqliteAssistantRepository::set_default(const LocalAssistantId& id) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> InfraResult<void> {
        // Written in `InfraResult`, with the SQL results lifted, because an unknown id is a
        // failure of the store itself and not one from SQLite.
        auto tx = lift(Transaction::begin_deferred(c));
        if (!tx) return std::unexpected(std::move(tx).error());
        // Clearing has to come before marking; the other way round it would wipe the flag just
        // set. This first statement is a write, so the deferred transaction takes the write lock
        // here.
        if (auto r = lift(c.execute(kClearDefault)); !r) return std::unexpected(std::move(r).error());
        auto marked = lift(c.execute(kSetDefault, id.as_str()));
        if (!marked) return std::unexpected(std::move(marked).error());
        // The flags are already cleared at this point; the rollback brings the former default back
        // before the error is returned.
        if (*marked == 0) {
            tx->rollback();
            return std::unexpected(
                InfrastructureError::store_failure("Assistant with id " + id.as_str() + " not found"));
        }
        return lift(tx->commit());
    });
}

DomainResult<void> SqliteAssistantRepository::clear_default() {
    return run_operation(db_path_, kPragmasWithForeignKeys, [](Connection& c) -> SqlResult<void> {
        auto r = c.execute(kClearDefault);
        if (!r) return std::unexpected(std::move(r).error());
        return {};
    });
}

DomainResult<std::size_t> SqliteAssistantRepository::bulk_upsert(const std::vector<Assistant>& assistants) {
    // Returns before a connection is asked for, so an empty list opens no transaction.
    if (assistants.empty()) return std::size_t{0};
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<std::size_t> {
        auto tx = Transaction::begin_deferred(c);
        if (!tx) return std::unexpected(std::move(tx).error());
        std::size_t written = 0;
        for (const auto& a : assistants) {
            auto changed = upsert(c, a);
            if (!changed) return std::unexpected(std::move(changed).error());
            // Counts writes, not distinct rows: three assistants of which two share an id give 3,
            // though the table gains at most two rows, and the later of the two wins.
            if (*changed > 0) ++written;
        }
        if (auto r = tx->commit(); !r) return std::unexpected(std::move(r).error());
        return written;
    });
}

DomainResult<std::vector<Assistant>> SqliteAssistantRepository::get_modified_since(common::Timestamp since) {
    // `updated_at` is compared as text, so the bound has to be formatted by the same `store_time`
    // that wrote the column.
    const std::string since_text = store_time(since);
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [&](Connection& c) { return c.query_all(kModifiedSince, row_to_assistant, since_text); });
}

DomainResult<std::shared_ptr<domain::WriteBatch>> SqliteAssistantRepository::write_batch() {
    return join_write_batch(db_path_, kPragmasWithForeignKeys);
}

}  // namespace lanternix::infrastructure::repositories
