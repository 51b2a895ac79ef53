#pragma once
// `SettingsService`: the settings commands' way to the settings row. It holds the settings store
// that was current when it was made and nothing else; every command makes its own and drops it
// when it ends, so a service never sees a user switch in mid-call. Values pass their checked types
// (`AssistantId`, `PromptId`, `Temperature`, `MaxTokens`) before anything is written.
//
// Cheap to copy; confined to the command that made it (the store itself is shared between threads).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/entities/settings.hpp"
#include "domain/repositories/settings_repository.hpp"
#include "error.hpp"

namespace lanternix::application {

class SettingsService {
public:
    explicit SettingsService(std::shared_ptr<domain::SettingsRepository> repository)
        : repository_(std::move(repository)) {}

    // The whole row.
    AppResult<domain::Settings> get_settings() const;

    // Single values, each read through the whole row: a stored value its type refuses fails them all.
    AppResult<std::optional<std::string>> get_assistant_id() const;
    AppResult<std::optional<std::string>> get_prompt_id() const;
    AppResult<std::optional<std::string>> get_model() const;
    AppResult<std::optional<std::string>> get_display_name() const;
    AppResult<std::optional<std::string>> get_locale() const;
    // False when none is stored.
    AppResult<bool> get_show_test_panels() const;

    // The id is trimmed and checked; the model is stored exactly as given.
    AppResult<void> save_assistant_id(std::string_view id) const;
    AppResult<void> save_prompt_id(std::string_view id) const;
    AppResult<void> save_model(std::string_view model) const;
    AppResult<void> delete_assistant_id() const;
    AppResult<void> delete_prompt_id() const;
    AppResult<void> delete_model() const;

    // A value is checked and stored; none clears the stored one.
    AppResult<void> update_temperature(std::optional<double> temperature) const;
    AppResult<void> update_max_tokens(std::optional<std::uint32_t> max_tokens) const;

    // A text that is not blank is stored trimmed; none or a blank text clears the value.
    AppResult<void> save_display_name(const std::optional<std::string>& name) const;
    AppResult<void> save_locale(const std::optional<std::string>& locale) const;
    AppResult<void> save_system_prompt(const std::optional<std::string>& prompt) const;
    // A value (true or false) is stored; none clears it.
    AppResult<void> save_show_test_panels(std::optional<bool> value) const;

    AppResult<domain::SettingsExport> export_settings() const;
    AppResult<void> import_settings(const domain::SettingsExport& settings) const;

private:
    std::shared_ptr<domain::SettingsRepository> repository_;
};

}  // namespace lanternix::application
