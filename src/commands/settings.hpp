#pragma once
// The settings commands: the signed-in user's defaults (assistant id, prompt id, model, system
// prompt, temperature, output limit), the interface preferences (display name, locale, test
// panels), the settings summary, the transfer of the row as one object, and whether the model
// client can be used.
//
// Every command works on a fresh settings service made on the settings store current at the call.
// The commands that change the row, and the export and import, require a signed-in user; the
// readers answer from whatever store the core holds (the data root's before anybody signed in, the
// last user's after a sign-out).

#include <cstdint>
#include <optional>
#include <string>

#include "application/dto/response.hpp"
#include "application/services/settings_service.hpp"
#include "commands/context.hpp"
#include "domain/entities/settings.hpp"
#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

// What the settings commands use of the core. Shared between threads.
class SettingsContext : public SignInState {
public:
    // A new service on the settings store current at this moment.
    virtual application::SettingsService create_settings_service() const = 0;
    // Whether an access token is stored (its expiry is not looked at).
    virtual bool has_ai_client() const = 0;
};

CommandResult<std::optional<std::string>> get_assistant_id(SettingsContext& context);
CommandResult<void> save_assistant_id(SettingsContext& context, std::string id);
CommandResult<void> delete_assistant_id(SettingsContext& context);
CommandResult<std::optional<std::string>> get_prompt_id(SettingsContext& context);
CommandResult<void> save_prompt_id(SettingsContext& context, std::string id);
CommandResult<void> delete_prompt_id(SettingsContext& context);
CommandResult<std::optional<std::string>> get_model(SettingsContext& context);
CommandResult<void> save_model(SettingsContext& context, std::string model);
CommandResult<void> delete_model(SettingsContext& context);
// None clears the stored value.
CommandResult<void> save_temperature(SettingsContext& context, std::optional<double> temperature);
CommandResult<void> save_max_tokens(SettingsContext& context, std::optional<std::uint32_t> max_tokens);

CommandResult<application::dto::SettingsResponse> get_settings(SettingsContext& context);
CommandResult<std::optional<std::string>> get_display_name(SettingsContext& context);
CommandResult<void> save_display_name(SettingsContext& context, std::optional<std::string> name);
CommandResult<std::optional<std::string>> get_locale(SettingsContext& context);
CommandResult<void> save_locale(SettingsContext& context, std::optional<std::string> locale);
CommandResult<bool> get_show_test_panels(SettingsContext& context);
CommandResult<void> save_show_test_panels(SettingsContext& context, std::optional<bool> value);
CommandResult<void> save_system_prompt(SettingsContext& context, std::optional<std::string> prompt);
CommandResult<domain::SettingsExport> export_settings(SettingsContext& context);
CommandResult<void> import_settings(SettingsContext& context, domain::SettingsExport payload);
CommandResult<bool> is_client_ready(SettingsContext& context);

void register_settings_commands(lib::CommandRegistry& registry);

}  // namespace lanternix::commands
