#pragma once
// The store of the one settings row.

#include <optional>
#include <string>
#include <string_view>

#include "common/time.hpp"
#include "domain/entities/settings.hpp"
#include "error.hpp"

namespace lanternix::domain {

// A settings export whose values have all passed their checks: what an import writes.
struct CheckedSettingsImport {
    std::optional<PromptId> prompt_id;
    std::optional<AssistantId> assistant_id;
    std::optional<std::string> model;
    // Present only when the export's text is not blank; kept untrimmed.
    std::optional<std::string> system_prompt;
    std::optional<Temperature> temperature;
    std::optional<MaxTokens> max_tokens;
    common::Timestamp updated_at{};
    std::optional<std::string> change_hash;

    // Checks prompt id, assistant id, temperature and output limit in that order; the first value
    // its type refuses gives that type's error.
    static DomainResult<CheckedSettingsImport> from_export(const SettingsExport& e);

    bool operator==(const CheckedSettingsImport&) const = default;
};

class SettingsRepository {
public:
    virtual ~SettingsRepository() = default;

    // Every save and delete of a single setting stamps the row's update time and gives it a new
    // change hash.
    virtual DomainResult<void> save_assistant_id(const AssistantId& id) = 0;
    virtual DomainResult<std::optional<AssistantId>> get_assistant_id() = 0;
    virtual DomainResult<void> delete_assistant_id() = 0;
    DomainResult<bool> has_assistant_id() {
        auto value = get_assistant_id();
        if (!value) return std::unexpected(std::move(value.error()));
        return value->has_value();
    }

    virtual DomainResult<void> save_prompt_id(const PromptId& id) = 0;
    virtual DomainResult<std::optional<PromptId>> get_prompt_id() = 0;
    virtual DomainResult<void> delete_prompt_id() = 0;
    DomainResult<bool> has_prompt_id() {
        auto value = get_prompt_id();
        if (!value) return std::unexpected(std::move(value.error()));
        return value->has_value();
    }

    virtual DomainResult<void> save_system_prompt(std::string_view system_prompt) = 0;
    virtual DomainResult<std::optional<std::string>> get_system_prompt() = 0;
    virtual DomainResult<void> delete_system_prompt() = 0;

    virtual DomainResult<void> save_temperature(Temperature temperature) = 0;
    virtual DomainResult<std::optional<Temperature>> get_temperature() = 0;
    virtual DomainResult<void> delete_temperature() = 0;

    virtual DomainResult<void> save_max_tokens(MaxTokens max_tokens) = 0;
    virtual DomainResult<std::optional<MaxTokens>> get_max_tokens() = 0;
    virtual DomainResult<void> delete_max_tokens() = 0;

    virtual DomainResult<void> save_show_test_panels(bool show) = 0;
    virtual DomainResult<std::optional<bool>> get_show_test_panels() = 0;
    virtual DomainResult<void> delete_show_test_panels() = 0;

    virtual DomainResult<void> save_display_name(std::string_view display_name) = 0;
    virtual DomainResult<std::optional<std::string>> get_display_name() = 0;
    virtual DomainResult<void> delete_display_name() = 0;

    virtual DomainResult<void> save_locale(std::string_view locale) = 0;
    virtual DomainResult<std::optional<std::string>> get_locale() = 0;
    virtual DomainResult<void> delete_locale() = 0;

    virtual DomainResult<void> save_model(std::string_view model) = 0;
    virtual DomainResult<std::optional<std::string>> get_model() = 0;
    virtual DomainResult<void> delete_model() = 0;
    DomainResult<bool> has_model() {
        auto value = get_model();
        if (!value) return std::unexpected(std::move(value.error()));
        return value->has_value();
    }

    // The row's update time.
    virtual DomainResult<std::optional<common::Timestamp>> get_updated_at() = 0;
    virtual DomainResult<std::optional<std::string>> get_change_hash() = 0;
    virtual DomainResult<Settings> get_settings() = 0;

    DomainResult<SettingsExport> export_settings() {
        auto settings = get_settings();
        if (!settings) return std::unexpected(std::move(settings.error()));
        return settings->to_export();
    }

    // Sets the row's update time to the given time and its change hash to the given one, or to a new
    // random UUID version 4 when none is given.
    virtual DomainResult<void> apply_import_metadata(common::Timestamp updated_at,
                                                     const std::optional<std::string>& change_hash) = 0;

    // Checks every value of the export first and writes only when all pass, so an invalid value
    // leaves the row untouched. Display name, locale and the test-panel switch keep their values.
    DomainResult<void> import_settings(const SettingsExport& e) {
        auto checked = CheckedSettingsImport::from_export(e);
        if (!checked) return std::unexpected(std::move(checked.error()));
        return write_import(*checked);
    }

protected:
    // Writes a checked import: each of the six values saved or deleted, in the order prompt id,
    // assistant id, model, system prompt, temperature, output limit, then the export's update time
    // and change hash. A store that can write them as one transaction overrides this.
    virtual DomainResult<void> write_import(const CheckedSettingsImport& import);
};

}  // namespace lanternix::domain
