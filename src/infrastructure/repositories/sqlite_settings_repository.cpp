/*
 * Keeps the application settings in a single SQLite row with id 1, one nullable column per
 * setting. Setters and deleters go through `write` to update_column, which changes one column and
 * stamps a new update time and change hash with it. An import writes several columns in one
 * transaction and then replaces those stamps with its own. Single getters read one column, while
 * get_settings reads the row at once through SettingsRow; ids, temperature and token limit are
 * checked again by their domain types on the way out. Writers put the row back if it is missing.
 */
#include "infrastructure/repositories/sqlite_settings_repository.hpp"

#include <limits>

#include <fmt/format.h>

#include "common/ids.hpp"
#include "common/logging.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

using domain::Settings;
using storage::Connection;
using storage::Row;
using storage::SqlResult;
using storage::SqlValue;

std::shared_ptr<spdlog::logger> sqlite_settings_repository_log() {
    return common::logging::get("lanternix_lib::infrastructure::repositories::sqlite_settings_repository");
}

// The settings table refers to no other table, so its connections have no need of foreign key
// enforcement.
constexpr std::string_view kSettingsPragmas = storage::kPragmasWithoutForeignKeys;

// The primary key together with CHECK (id = 1) allows one row at most. The closing insert seeds
// it, and DO NOTHING keeps the values of a row that is already there. A fresh row has an update
// time but a NULL change hash and no settings.
constexpr std::string_view kSettingsSchema =
    "PRAGMA journal_mode=WAL;\n"
    "PRAGMA synchronous=NORMAL;\n"
    "CREATE TABLE IF NOT EXISTS settings (\n"
    "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    assistant_id TEXT,\n"
    "    prompt_id TEXT,\n"
    "    model TEXT,\n"
    "    system_prompt TEXT,\n"
    "    temperature REAL,\n"
    "    max_tokens INTEGER,\n"
    "    show_test_panels INTEGER,\n"
    "    display_name TEXT,\n"
    "    locale TEXT,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    change_hash TEXT\n"
    ");\n"
    "INSERT INTO settings (id, updated_at, change_hash)\n"
    "VALUES (1, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), NULL)\n"
    "ON CONFLICT(id) DO NOTHING;\n";

// Columns that older layouts lack. Each fails where the column already exists, and that is fine.
constexpr std::string_view kColumnAdditions[] = {
    "ALTER TABLE settings ADD COLUMN show_test_panels INTEGER",
    "ALTER TABLE settings ADD COLUMN display_name TEXT",
    "ALTER TABLE settings ADD COLUMN locale TEXT",
    "ALTER TABLE settings ADD COLUMN brave_api_key TEXT",
};

// An update time written as "2025-03-01 09:30:00" becomes "2025-03-01T09:30:00Z". A text that is
// no time at all would become NULL, which the NOT NULL constraint refuses, so it stays as it is.
constexpr std::string_view kRepairUpdatedAt =
    "UPDATE settings SET updated_at = strftime('%Y-%m-%dT%H:%M:%SZ', updated_at) WHERE updated_at NOT LIKE '%T%'";

// SettingsRow::from_conn reads these columns by number, 0 for assistant_id up to 10 for
// change_hash, so the two must be changed together.
constexpr std::string_view kSelectRow =
    "SELECT assistant_id, prompt_id, model, system_prompt, temperature, max_tokens, show_test_panels, display_name, "
    "locale, updated_at, change_hash FROM settings WHERE id = 1";

// Drops the row count that `execute` returns, for callers that only report success or failure.
SqlResult<void> settings_done(SqlResult<std::int64_t> r) {
    if (!r) return std::unexpected(std::move(r).error());
    return {};
}

// Sets the update time and change hash; re-seeds the row with them when it is missing.
SqlResult<void> write_metadata(Connection& conn, const std::string& updated_at, const std::string& change_hash) {
    auto changed =
        conn.execute("UPDATE settings SET updated_at = ?, change_hash = ? WHERE id = 1", updated_at, change_hash);
    if (!changed) return std::unexpected(changed.error());
    // SQLite counts matched rows even if their values stay the same, so zero here means that the
    // row is missing, not that nothing differed.
    if (*changed > 0) return {};
    sqlite_settings_repository_log()->warn("Settings row was missing; writing it again");
    // The conflict clause covers another connection putting the row back between the update and
    // this insert; the values given here then still win.
    return settings_done(conn.execute(
        "INSERT INTO settings (id, updated_at, change_hash) VALUES (1, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET updated_at = excluded.updated_at, change_hash = excluded.change_hash",
        updated_at, change_hash));
}

// Turns an optional result into a result with an optional. A failed check becomes the error of the
// call, so an invalid stored value is not mistaken for a setting that was never made.
template <class T>
DomainResult<std::optional<T>> checked_optional(const std::optional<DomainResult<T>>& r) {
    if (!r) return std::optional<T>{};
    if (!*r) return std::unexpected(r->error());
    return std::optional<T>(**r);
}

// A stored output limit that is not negative, as the count `MaxTokens` checks; values beyond an
// unsigned 32-bit count are refused by its range like any other too large value.
DomainResult<domain::MaxTokens> max_tokens_from_stored(std::int64_t value) {
    // For example 4096 stays 4096, and 5000000000 becomes 4294967295. A plain narrowing cast would
    // instead wrap 4294967297 round to 1, a small and plausible limit. Callers must sort out
    // negative values first: -1 would turn into a huge unsigned number and be treated as too
    // large.
    const auto count = static_cast<std::uint64_t>(value) > std::numeric_limits<std::uint32_t>::max()
                           ? std::numeric_limits<std::uint32_t>::max()
                           : static_cast<std::uint32_t>(value);
    return domain::MaxTokens::create(count);
}

}  // namespace

// Column names cannot be bound as parameters, so update_column puts them into the SQL text. Taking
// them from this fixed list keeps that text independent of input.
std::string_view column_name(SettingsColumn column) {
    switch (column) {
        case SettingsColumn::AssistantId: return "assistant_id";
        case SettingsColumn::PromptId: return "prompt_id";
        case SettingsColumn::Model: return "model";
        case SettingsColumn::SystemPrompt: return "system_prompt";
        case SettingsColumn::Temperature: return "temperature";
        case SettingsColumn::MaxTokens: return "max_tokens";
        case SettingsColumn::ShowTestPanels: return "show_test_panels";
        case SettingsColumn::DisplayName: return "display_name";
        case SettingsColumn::Locale: return "locale";
    }
    // Reached only by a value outside the cases above, since each of them returns.
    return "model";
}

SqlResult<SettingsRow> SettingsRow::from_conn(Connection& conn) {
    auto row = conn.query_optional(kSelectRow, [](const Row& r) -> SqlResult<SettingsRow> {
        // The reader gathers column errors, so the reads below run without a check after each one
        // and are judged together by `ok`.
        storage::ColumnReader c(r);
        SettingsRow out;
        out.assistant_id = c.optional_text(0);
        out.prompt_id = c.optional_text(1);
        out.model = c.optional_text(2);
        out.system_prompt = c.optional_text(3);
        out.temperature = c.optional_f64(4);
        out.max_tokens = c.optional_i64(5);
        out.show_test_panels = c.optional_i64(6);
        out.display_name = c.optional_text(7);
        out.locale = c.optional_text(8);
        auto updated_at = c.text(9);
        out.change_hash = c.optional_text(10);
        // The parse result goes through the reader as well, so a bad update time is reported in
        // the same place as a bad column.
        out.updated_at = c.take(storage::parse_datetime(updated_at));
        if (!c.ok()) return std::unexpected(c.take_error());
        return out;
    });
    if (!row) return std::unexpected(std::move(row).error());
    // A missing row is an error here, unlike in the single getters, which answer with no value.
    if (!*row) return std::unexpected(storage::SqliteError::engine(SQLITE_NOTFOUND, "Query returned no rows"));
    return std::move(**row);
}

// ------------------------------------------------------------------------------- construction

InfraResult<std::shared_ptr<SqliteSettingsRepository>> SqliteSettingsRepository::create() {
    // This and with_user_dir differ only in the directory of the file; the file name and the
    // construction are the same.
    return storage::build_store<SqliteSettingsRepository>(storage::store_file_in_data_root(storage::kSettingsDbName));
}

InfraResult<std::shared_ptr<SqliteSettingsRepository>> SqliteSettingsRepository::with_user_dir(
    const std::filesystem::path& dir) {
    return storage::build_store<SqliteSettingsRepository>(storage::store_file_in_dir(dir, storage::kSettingsDbName));
}

InfraResult<void> SqliteSettingsRepository::initialize_database(const std::filesystem::path& db_path) {
    auto conn = Connection::open(db_path);
    if (!conn) return std::unexpected(storage::map_sql_error(conn.error()));
    // The schema must come first, because the column additions and the time repair need the table
    // to exist. Only opening the file and this batch can make the call fail.
    if (auto r = conn->execute_batch(kSettingsSchema); !r) return std::unexpected(storage::map_sql_error(r.error()));
    // Runs each addition as its own batch, since a batch stops at its first error. On a freshly
    // made table the first one fails because the column is there, and the later ones must still
    // get their turn.
    for (const auto sql : kColumnAdditions) (void)conn->execute_batch(sql);
    (void)conn->execute_batch(kRepairUpdatedAt);
    return {};
}

// ------------------------------------------------------------------------------------ writing

SqlResult<void> SqliteSettingsRepository::update_column(Connection& conn, SettingsColumn column,
                                                        const SqlValue& value) {
    const auto name = column_name(column);
    const std::string now = storage::store_time(common::now());
    // The hash is random and not computed from the values: saving the same model twice gives two
    // different hashes, and the second save counts as a change too.
    const std::string change_hash = common::new_uuid_v4();
    // Only the column name is formatted into the text; the value, time and hash are bound. Setting
    // all three in one statement means a value never changes without its stamps.
    auto changed =
        conn.execute(fmt::format("UPDATE settings SET {} = ?, updated_at = ?, change_hash = ? WHERE id = 1", name),
                     value, now, change_hash);
    if (!changed) return std::unexpected(changed.error());
    // As in write_metadata, zero changed rows means that the row is gone.
    if (*changed > 0) return {};
    sqlite_settings_repository_log()->warn("Settings row was missing; writing it again");
    // The numbered {0} repeats the column name. For `model` it gives an insert of (id, model,
    // updated_at, change_hash) with model = excluded.model on conflict. The other settings of a
    // row made this way are NULL.
    return settings_done(
        conn.execute(fmt::format("INSERT INTO settings (id, {0}, updated_at, change_hash) VALUES (1, ?, ?, ?) "
                                 "ON CONFLICT(id) DO UPDATE SET {0} = excluded.{0}, updated_at = excluded.updated_at, "
                                 "change_hash = excluded.change_hash",
                                 name),
                     value, now, change_hash));
}

// The common way in for single changes. An empty SqlValue stores NULL, which the getters report as
// no value.
DomainResult<void> SqliteSettingsRepository::write(SettingsColumn column, SqlValue value) {
    return storage::run_operation(db_path_, kSettingsPragmas,
                                  [&](Connection& conn) { return update_column(conn, column, value); });
}

DomainResult<void> SqliteSettingsRepository::save_assistant_id(const domain::AssistantId& id) {
    return write(SettingsColumn::AssistantId, id.as_str());
}
// Deleting a setting clears its column and keeps the row. It also stamps a new time and hash, so a
// deletion is visible as a change just like a save.
DomainResult<void> SqliteSettingsRepository::delete_assistant_id() { return write(SettingsColumn::AssistantId, {}); }

DomainResult<void> SqliteSettingsRepository::save_prompt_id(const domain::PromptId& id) {
    return write(SettingsColumn::PromptId, id.as_str());
}
DomainResult<void> SqliteSettingsRepository::delete_prompt_id() { return write(SettingsColumn::PromptId, {}); }

// The text is stored as given; neither this method nor its getter checks it.
DomainResult<void> SqliteSettingsRepository::save_system_prompt(std::string_view system_prompt) {
    return write(SettingsColumn::SystemPrompt, system_prompt);
}
DomainResult<void> SqliteSettingsRepository::delete_system_prompt() { return write(SettingsColumn::SystemPrompt, {}); }

// Stores the bare number. Its range is checked again on reading, because the column itself accepts
// other values.
DomainResult<void> SqliteSettingsRepository::save_temperature(domain::Temperature temperature) {
    return write(SettingsColumn::Temperature, temperature.value());
}
DomainResult<void> SqliteSettingsRepository::delete_temperature() { return write(SettingsColumn::Temperature, {}); }

DomainResult<void> SqliteSettingsRepository::save_max_tokens(domain::MaxTokens max_tokens) {
    return write(SettingsColumn::MaxTokens, max_tokens.value());
}
DomainResult<void> SqliteSettingsRepository::delete_max_tokens() { return write(SettingsColumn::MaxTokens, {}); }

DomainResult<void> SqliteSettingsRepository::save_show_test_panels(bool show) {
    // SQLite has no boolean type, so the flag is kept as 1 or 0, with NULL for a flag that is not
    // set.
    return write(SettingsColumn::ShowTestPanels, show ? 1 : 0);
}
DomainResult<void> SqliteSettingsRepository::delete_show_test_panels() {
    return write(SettingsColumn::ShowTestPanels, {});
}

DomainResult<void> SqliteSettingsRepository::save_display_name(std::string_view display_name) {
    // Logs only that a save takes place, not the name itself.
    sqlite_settings_repository_log()->info("Saving display name to SQLite");
    return write(SettingsColumn::DisplayName, display_name);
}
DomainResult<void> SqliteSettingsRepository::delete_display_name() {
    sqlite_settings_repository_log()->info("Deleting display name from SQLite");
    return write(SettingsColumn::DisplayName, {});
}

DomainResult<void> SqliteSettingsRepository::save_locale(std::string_view locale) {
    sqlite_settings_repository_log()->info("Saving locale to SQLite");
    return write(SettingsColumn::Locale, locale);
}
DomainResult<void> SqliteSettingsRepository::delete_locale() {
    sqlite_settings_repository_log()->info("Deleting locale from SQLite");
    return write(SettingsColumn::Locale, {});
}

// Model names are plain text here, with no check against a list of known models.
DomainResult<void> SqliteSettingsRepository::save_model(std::string_view model) {
    return write(SettingsColumn::Model, model);
}
DomainResult<void> SqliteSettingsRepository::delete_model() { return write(SettingsColumn::Model, {}); }

DomainResult<void> SqliteSettingsRepository::apply_import_metadata(common::Timestamp updated_at,
                                                                   const std::optional<std::string>& change_hash) {
    const std::string time = storage::store_time(updated_at);
    // Without a given hash a fresh random one is used, so the row does not keep the hash of its
    // earlier state.
    const std::string hash = change_hash.value_or(common::new_uuid_v4());
    // Touches only the time and hash. It has to follow the saving of imported values, because each
    // setter stamps the current time and a new hash over whatever was set before.
    return storage::run_operation(db_path_, kSettingsPragmas,
                                  [&](Connection& conn) { return write_metadata(conn, time, hash); });
}

DomainResult<void> SqliteSettingsRepository::write_import(const domain::CheckedSettingsImport& import) {
    const std::string time = storage::store_time(import.updated_at);
    const std::string hash = import.change_hash.value_or(common::new_uuid_v4());
    return storage::run_operation(db_path_, kSettingsPragmas, [&](Connection& conn) -> SqlResult<void> {
        // Takes the write lock at the start, so no other writer can get in between the column
        // updates and the final stamps.
        auto tx = storage::Transaction::begin_immediate(conn);
        if (!tx) return std::unexpected(tx.error());
        // A value missing from the import becomes NULL and so clears the stored one instead of
        // leaving it. Display name, locale and the test panel flag are not in the list and keep
        // their stored values.
        const std::pair<SettingsColumn, SqlValue> values[] = {
            {SettingsColumn::PromptId, import.prompt_id ? SqlValue(import.prompt_id->as_str()) : SqlValue()},
            {SettingsColumn::AssistantId, import.assistant_id ? SqlValue(import.assistant_id->as_str()) : SqlValue()},
            {SettingsColumn::Model, SqlValue(import.model)},
            {SettingsColumn::SystemPrompt, SqlValue(import.system_prompt)},
            {SettingsColumn::Temperature, import.temperature ? SqlValue(import.temperature->value()) : SqlValue()},
            {SettingsColumn::MaxTokens, import.max_tokens ? SqlValue(import.max_tokens->value()) : SqlValue()},
        };
        for (const auto& [column, value] : values) {
            // An error returns before the commit, so an import that fails at the fourth column
            // does not leave the first three changed.
            if (auto r = update_column(conn, column, value); !r) return r;
        }
        // Must stay after the loop: each update_column call has stamped the current time and a
        // random hash, and this puts the import's own in their place. The other way round, the row
        // would look newer than the data it came from.
        if (auto r = write_metadata(conn, time, hash); !r) return r;
        return tx->commit();
    });
}

// ------------------------------------------------------------------------------------ reading

DomainResult<std::optional<std::string>> SqliteSettingsRepository::read_text(std::string_view sql) {
    return storage::run_operation(
        db_path_, kSettingsPragmas, [&](Connection& conn) -> SqlResult<std::optional<std::string>> {
            // The result has two layers of optional: the outer one is empty when there is no row,
            // the inner one when the column is NULL.
            auto r = conn.query_optional(sql, [](const Row& row) { return row.optional_text(0); });
            if (!r) return std::unexpected(r.error());
            // Folds both cases into one, so callers cannot tell a missing row from a NULL column.
            return r->value_or(std::nullopt);
        });
}

DomainResult<std::optional<std::int64_t>> SqliteSettingsRepository::read_integer(std::string_view sql) {
    return storage::run_operation(
        db_path_, kSettingsPragmas, [&](Connection& conn) -> SqlResult<std::optional<std::int64_t>> {
            auto r = conn.query_optional(sql, [](const Row& row) { return row.optional_i64(0); });
            if (!r) return std::unexpected(r.error());
            // The same folding as in read_text, for integer columns.
            return r->value_or(std::nullopt);
        });
}

DomainResult<std::optional<domain::AssistantId>> SqliteSettingsRepository::get_assistant_id() {
    auto text = read_text("SELECT assistant_id FROM settings WHERE id = 1");
    if (!text) return std::unexpected(std::move(text).error());
    if (!*text) return std::optional<domain::AssistantId>{};
    // The stored text is checked again by the domain type, so an id that no longer passes gives an
    // error instead of being handed out.
    return checked_optional(std::optional(domain::AssistantId::create(**text)));
}

DomainResult<std::optional<domain::PromptId>> SqliteSettingsRepository::get_prompt_id() {
    auto text = read_text("SELECT prompt_id FROM settings WHERE id = 1");
    if (!text) return std::unexpected(std::move(text).error());
    if (!*text) return std::optional<domain::PromptId>{};
    return checked_optional(std::optional(domain::PromptId::create(**text)));
}

DomainResult<std::optional<std::string>> SqliteSettingsRepository::get_system_prompt() {
    return read_text("SELECT system_prompt FROM settings WHERE id = 1");
}

DomainResult<std::optional<domain::Temperature>> SqliteSettingsRepository::get_temperature() {
    auto value =
        storage::run_operation(db_path_, kSettingsPragmas, [&](Connection& conn) -> SqlResult<std::optional<double>> {
            // Written out here because read_text and read_integer do not cover floating point
            // columns.
            auto r = conn.query_optional("SELECT temperature FROM settings WHERE id = 1",
                                         [](const Row& row) { return row.optional_f64(0); });
            if (!r) return std::unexpected(r.error());
            return r->value_or(std::nullopt);
        });
    if (!value) return std::unexpected(std::move(value).error());
    if (!*value) return std::optional<domain::Temperature>{};
    return checked_optional(std::optional(domain::Temperature::create(**value)));
}

DomainResult<std::optional<domain::MaxTokens>> SqliteSettingsRepository::get_max_tokens() {
    auto value = read_integer("SELECT max_tokens FROM settings WHERE id = 1");
    if (!value) return std::unexpected(std::move(value).error());
    if (!*value) return std::optional<domain::MaxTokens>{};
    // A negative limit, say -5, is an error here, whereas get_settings passes over it. The check
    // must precede max_tokens_from_stored, which expects a value of zero or more.
    if (**value < 0) return std::unexpected(DomainError::invalid_configuration("max_tokens", "must be positive"));
    return checked_optional(std::optional(max_tokens_from_stored(**value)));
}

DomainResult<std::optional<bool>> SqliteSettingsRepository::get_show_test_panels() {
    auto value = read_integer("SELECT show_test_panels FROM settings WHERE id = 1");
    if (!value) return std::unexpected(std::move(value).error());
    if (!*value) return std::optional<bool>{};
    // Any number except 0 reads as true, so a stored 2 counts like 1; only NULL or a missing row
    // gives no value.
    return std::optional<bool>(**value != 0);
}

DomainResult<std::optional<std::string>> SqliteSettingsRepository::get_display_name() {
    sqlite_settings_repository_log()->info("Retrieving display name from SQLite");
    return read_text("SELECT display_name FROM settings WHERE id = 1");
}

DomainResult<std::optional<std::string>> SqliteSettingsRepository::get_locale() {
    sqlite_settings_repository_log()->info("Retrieving locale from SQLite");
    return read_text("SELECT locale FROM settings WHERE id = 1");
}

DomainResult<std::optional<std::string>> SqliteSettingsRepository::get_model() {
    return read_text("SELECT model FROM settings WHERE id = 1");
}

DomainResult<std::optional<std::string>> SqliteSettingsRepository::get_change_hash() {
    // A row that has only been seeded has a NULL hash, so there is no value until a first write.
    return read_text("SELECT change_hash FROM settings WHERE id = 1");
}

DomainResult<std::optional<common::Timestamp>> SqliteSettingsRepository::get_updated_at() {
    return storage::run_operation(db_path_, kSettingsPragmas,
                                  [&](Connection& conn) -> SqlResult<std::optional<common::Timestamp>> {
                                      auto r = conn.query_optional("SELECT updated_at FROM settings WHERE id = 1",
                                                                   [](const Row& row) { return row.optional_text(0); });
                                      if (!r) return std::unexpected(r.error());
                                      // No row and a NULL time both give no value, while a text
                                      // that is there but cannot be parsed is an error.
                                      if (!*r || !**r) return std::optional<common::Timestamp>{};
                                      auto t = storage::parse_datetime(***r);
                                      if (!t) return std::unexpected(std::move(t).error());
                                      return std::optional<common::Timestamp>(*t);
                                  });
}

DomainResult<Settings> SqliteSettingsRepository::get_settings() {
    // Reading the whole row with one query gives values that belong together; calling the getters
    // one after another could straddle a write.
    auto row = storage::run_operation(db_path_, kSettingsPragmas,
                                      [](Connection& conn) { return SettingsRow::from_conn(conn); });
    if (!row) return std::unexpected(std::move(row).error());

    Settings s;
    // A NULL column leaves the field as a new Settings has it. A stored value that its domain type
    // refuses fails the whole call, so one bad id or temperature means no settings at all.
    if (row->assistant_id) {
        auto id = domain::AssistantId::create(*row->assistant_id);
        if (!id) return std::unexpected(std::move(id).error());
        s.assistant_id = std::move(*id);
    }
    if (row->prompt_id) {
        auto id = domain::PromptId::create(*row->prompt_id);
        if (!id) return std::unexpected(std::move(id).error());
        s.prompt_id = std::move(*id);
    }
    s.model = row->model;
    // The setter is called on the moved object and its result assigned back, so fields set before
    // this line travel through it.
    s = std::move(s).set_system_prompt(row->system_prompt);
    if (row->temperature) {
        auto t = domain::Temperature::create(*row->temperature);
        if (!t) return std::unexpected(std::move(t).error());
        s.temperature = *t;
    }
    if (row->max_tokens && *row->max_tokens >= 0) {  // a negative limit is left out without an error
        auto m = max_tokens_from_stored(*row->max_tokens);
        if (!m) return std::unexpected(std::move(m).error());
        s.max_tokens = *m;
    }
    if (row->show_test_panels) s.show_test_panels = *row->show_test_panels != 0;
    s.display_name = row->display_name;
    s.locale = row->locale;
    // Assigned after set_system_prompt, so the result carries the stored time and hash whatever
    // that call does to them.
    s.updated_at = row->updated_at;
    s.change_hash = row->change_hash;
    return s;
}

}  // namespace lanternix::infrastructure::repositories
