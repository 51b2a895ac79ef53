#pragma once
// The settings of one data directory: the single row (id 1) of the table `settings` in
// "settings.db". Every write of a setting is one statement that also stamps the row's update time
// and gives it a new random change hash; reads go through the checked value types. Holds its
// database file with the connections kept on it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/time.hpp"
#include "domain/entities/settings.hpp"
#include "domain/repositories/settings_repository.hpp"
#include "error.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::repositories {

// The columns a write may name; only these names ever reach the statement text.
enum class SettingsColumn {
    AssistantId,
    PromptId,
    Model,
    SystemPrompt,
    Temperature,
    MaxTokens,
    ShowTestPanels,
    DisplayName,
    Locale,
};
std::string_view column_name(SettingsColumn column);

// The whole row as read in one statement.
struct SettingsRow {
    std::optional<std::string> assistant_id;
    std::optional<std::string> prompt_id;
    std::optional<std::string> model;
    std::optional<std::string> system_prompt;
    std::optional<double> temperature;
    std::optional<std::int64_t> max_tokens;
    std::optional<std::int64_t> show_test_panels;
    std::optional<std::string> display_name;
    std::optional<std::string> locale;
    common::Timestamp updated_at{};
    std::optional<std::string> change_hash;

    // A missing row fails with "Query returned no rows"; an update time that is not RFC 3339 fails
    // as a conversion.
    static storage::SqlResult<SettingsRow> from_conn(storage::Connection& conn);
};

class SqliteSettingsRepository final : public domain::SettingsRepository {
public:
    // The store on "settings.db" in the data root / in the given directory (a user's directory).
    static InfraResult<std::shared_ptr<SqliteSettingsRepository>> create();
    static InfraResult<std::shared_ptr<SqliteSettingsRepository>> with_user_dir(const std::filesystem::path& dir);
    // Creates the table and seeds the row when missing (an existing row is left alone), adds the
    // columns an older layout lacks, and rewrites an update time in SQLite's "date time" form.
    static InfraResult<void> initialize_database(const std::filesystem::path& db_path);

    // Takes the path as it is; `create` and `with_user_dir` are the checked ways in.
    explicit SqliteSettingsRepository(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}
    const std::filesystem::path& db_path() const { return db_path_; }

    DomainResult<void> save_assistant_id(const domain::AssistantId& id) override;
    // A stored text that `AssistantId` refuses fails with that error.
    DomainResult<std::optional<domain::AssistantId>> get_assistant_id() override;
    DomainResult<void> delete_assistant_id() override;

    DomainResult<void> save_prompt_id(const domain::PromptId& id) override;
    DomainResult<std::optional<domain::PromptId>> get_prompt_id() override;
    DomainResult<void> delete_prompt_id() override;

    // Stored as given, untrimmed, also when empty.
    DomainResult<void> save_system_prompt(std::string_view system_prompt) override;
    DomainResult<std::optional<std::string>> get_system_prompt() override;
    DomainResult<void> delete_system_prompt() override;

    DomainResult<void> save_temperature(domain::Temperature temperature) override;
    DomainResult<std::optional<domain::Temperature>> get_temperature() override;
    DomainResult<void> delete_temperature() override;

    DomainResult<void> save_max_tokens(domain::MaxTokens max_tokens) override;
    // A negative stored value fails with "max_tokens" / "must be positive".
    DomainResult<std::optional<domain::MaxTokens>> get_max_tokens() override;
    DomainResult<void> delete_max_tokens() override;

    DomainResult<void> save_show_test_panels(bool show) override;
    DomainResult<std::optional<bool>> get_show_test_panels() override;
    DomainResult<void> delete_show_test_panels() override;

    DomainResult<void> save_display_name(std::string_view display_name) override;
    DomainResult<std::optional<std::string>> get_display_name() override;
    DomainResult<void> delete_display_name() override;

    DomainResult<void> save_locale(std::string_view locale) override;
    DomainResult<std::optional<std::string>> get_locale() override;
    DomainResult<void> delete_locale() override;

    DomainResult<void> save_model(std::string_view model) override;
    DomainResult<std::optional<std::string>> get_model() override;
    DomainResult<void> delete_model() override;

    DomainResult<std::optional<common::Timestamp>> get_updated_at() override;
    // None for the untouched seed row.
    DomainResult<std::optional<std::string>> get_change_hash() override;
    // Fails when the row is missing; a negative output limit is left out.
    DomainResult<domain::Settings> get_settings() override;
    DomainResult<void> apply_import_metadata(common::Timestamp updated_at,
                                             const std::optional<std::string>& change_hash) override;

    // Writes one column with a new update time and change hash. When the row is missing (removed
    // from outside), it is written again with this value, so no write is lost.
    static storage::SqlResult<void> update_column(storage::Connection& conn, SettingsColumn column,
                                                  const storage::SqlValue& value);

protected:
    // The six values, the update time and the change hash of an import in one transaction.
    DomainResult<void> write_import(const domain::CheckedSettingsImport& import) override;

private:
    DomainResult<void> write(SettingsColumn column, storage::SqlValue value);
    DomainResult<std::optional<std::string>> read_text(std::string_view sql);
    DomainResult<std::optional<std::int64_t>> read_integer(std::string_view sql);

    storage::DatabaseFile db_path_;
};

}  // namespace lanternix::infrastructure::repositories
