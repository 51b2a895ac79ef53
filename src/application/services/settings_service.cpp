/*
 * Reads and writes user settings through the repository, with `lift` turning each repository
 * result into an application result. The single-value getters load the whole row through
 * `get_settings` and take one member out of it with `member`. Ids, temperature and token limit are
 * built as checked domain values first, and a refused value returns before the repository is
 * called. The setters that take an optional turn an absent value into a delete. Nothing is cached
 * between calls, so each read goes back to the repository.
 */
#include "application/services/settings_service.hpp"

#include "common/excerpt.hpp"
#include "common/logging.hpp"
#include "common/utf8.hpp"

namespace lanternix::application {
namespace {

// The logger is fetched on the first call, and the language makes that initialisation thread-safe.
// At namespace scope the fetch would run before `main`.
std::shared_ptr<spdlog::logger> settings_service_log() {
    static auto logger = common::logging::get("lanternix_lib::application::services::settings_service");
    return logger;
}

// One member of the whole row, or the read's failure.
template <class Pick>
auto member(AppResult<domain::Settings> settings, Pick&& pick) -> AppResult<decltype(pick(std::move(*settings)))> {
    // The row's own error is passed on unchanged, so a single-value getter fails exactly as
    // `get_settings` did. Past this line the row is known to be present, which the dereference
    // below needs.
    if (!settings) return std::unexpected(std::move(settings).error());
    // Given as an rvalue, so a `pick` that takes the row by value can move a string out of it.
    // What `pick` returns must own its data, because the row ends with this call.
    return pick(std::move(*settings));
}

// The text trimmed, or nothing when it is absent or blank.
std::optional<std::string_view> non_blank(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // The result is a view and not a copy, so it may be used only while the caller's text is
    // alive. "  Ada " gives "Ada"; "   " trims to nothing and counts as absent.
    const auto trimmed = common::utf8::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

AppResult<domain::Settings> SettingsService::get_settings() const {
    settings_service_log()->info("Retrieving settings");
    auto settings = lift(repository_->get_settings());
    // Only the presence of an assistant id is logged here, not its value. A failed read logs
    // nothing more and travels in the result.
    if (settings)
        settings_service_log()->info("Settings retrieved: has_assistant_id={}", settings->assistant_id.has_value());
    return settings;
}

AppResult<std::optional<std::string>> SettingsService::get_assistant_id() const {
    settings_service_log()->info("Retrieving assistant ID");
    // The return type is spelled out because the two returns differ (`nullopt` and the id's text),
    // which deduction would reject.
    return member(get_settings(), [](const domain::Settings& s) -> std::optional<std::string> {
        if (!s.assistant_id) return std::nullopt;
        return s.assistant_id->as_str();
    });
}

AppResult<std::optional<std::string>> SettingsService::get_prompt_id() const {
    settings_service_log()->info("Retrieving prompt ID");
    return member(get_settings(), [](const domain::Settings& s) -> std::optional<std::string> {
        // A row without a prompt id is a successful read that holds nothing; an error means that
        // the row itself could not be read.
        if (!s.prompt_id) return std::nullopt;
        return s.prompt_id->as_str();
    });
}

AppResult<std::optional<std::string>> SettingsService::get_model() const {
    settings_service_log()->info("Retrieving model preference");
    // Taking the row by value allows the move. The deduced return type is a value and not a
    // reference, so nothing points into the row once it is gone.
    return member(get_settings(), [](domain::Settings s) { return std::move(s.model); });
}

AppResult<std::optional<std::string>> SettingsService::get_display_name() const {
    settings_service_log()->info("Retrieving display name");
    return member(get_settings(), [](domain::Settings s) { return std::move(s.display_name); });
}

AppResult<std::optional<std::string>> SettingsService::get_locale() const {
    settings_service_log()->info("Retrieving locale");
    return member(get_settings(), [](domain::Settings s) { return std::move(s.locale); });
}

AppResult<bool> SettingsService::get_show_test_panels() const {
    settings_service_log()->info("Retrieving show_test_panels preference");
    // An absent preference and a stored false look the same from here; a caller that must tell
    // them apart needs `get_settings`.
    return member(get_settings(), [](const domain::Settings& s) { return s.show_test_panels.value_or(false); });
}

AppResult<void> SettingsService::save_assistant_id(std::string_view id) const {
    settings_service_log()->info("Saving assistant ID");
    auto checked = domain::AssistantId::create(id);
    // A refused id leaves here as an application error before any write, so the stored id stays as
    // it was.
    if (!checked) return std::unexpected(ApplicationError(std::move(checked).error()));
    settings_service_log()->info("Assistant ID format is valid: {}", checked->as_str());
    auto saved = lift(repository_->save_assistant_id(*checked));
    if (saved) settings_service_log()->info("Assistant ID saved successfully");
    return saved;
}

AppResult<void> SettingsService::save_prompt_id(std::string_view id) const {
    settings_service_log()->info("Saving prompt ID");
    auto checked = domain::PromptId::create(id);
    if (!checked) return std::unexpected(ApplicationError(std::move(checked).error()));
    settings_service_log()->info("Prompt ID format is valid: {}", checked->as_str());
    // The checked value is written, not the raw `id` argument, so the repository receives only
    // what `PromptId::create` accepted.
    auto saved = lift(repository_->save_prompt_id(*checked));
    if (saved) settings_service_log()->info("Prompt ID saved successfully");
    return saved;
}

AppResult<void> SettingsService::save_model(std::string_view model) const {
    // The model is free text of any length, so the log gets an excerpt while the call below passes
    // the full text.
    settings_service_log()->info("Saving model preference: {}", common::excerpt(model));
    auto saved = lift(repository_->save_model(model));
    if (saved) settings_service_log()->info("Model saved successfully");
    return saved;
}

AppResult<void> SettingsService::delete_assistant_id() const {
    settings_service_log()->info("Deleting assistant ID");
    auto deleted = lift(repository_->delete_assistant_id());
    if (deleted) settings_service_log()->info("Assistant ID deleted successfully");
    return deleted;
}

AppResult<void> SettingsService::delete_prompt_id() const {
    settings_service_log()->info("Deleting prompt ID");
    auto deleted = lift(repository_->delete_prompt_id());
    if (deleted) settings_service_log()->info("Prompt ID deleted successfully");
    return deleted;
}

AppResult<void> SettingsService::delete_model() const {
    settings_service_log()->info("Deleting model preference");
    auto deleted = lift(repository_->delete_model());
    if (deleted) settings_service_log()->info("Model preference deleted successfully");
    return deleted;
}

AppResult<void> SettingsService::update_temperature(std::optional<double> temperature) const {
    // No value means delete, and it returns before the check because there is nothing to check.
    if (!temperature) return lift(repository_->delete_temperature());
    auto checked = domain::Temperature::create(*temperature);
    if (!checked) return std::unexpected(ApplicationError(std::move(checked).error()));
    return lift(repository_->save_temperature(*checked));
}

AppResult<void> SettingsService::update_max_tokens(std::optional<std::uint32_t> max_tokens) const {
    if (!max_tokens) return lift(repository_->delete_max_tokens());
    auto checked = domain::MaxTokens::create(*max_tokens);
    // When the check refuses the number, neither save nor delete is called.
    if (!checked) return std::unexpected(ApplicationError(std::move(checked).error()));
    return lift(repository_->save_max_tokens(*checked));
}

AppResult<void> SettingsService::save_display_name(const std::optional<std::string>& name) const {
    // `text` views into `name`, which outlives the save below. A blank name falls through to the
    // delete, just like an absent one.
    if (auto text = non_blank(name)) {
        settings_service_log()->info("Saving display name");
        return lift(repository_->save_display_name(*text));
    }
    settings_service_log()->info("Deleting display name");
    return lift(repository_->delete_display_name());
}

AppResult<void> SettingsService::save_locale(const std::optional<std::string>& locale) const {
    if (auto text = non_blank(locale)) {
        settings_service_log()->info("Saving locale: {}", common::excerpt(*locale));
        return lift(repository_->save_locale(*text));
    }
    settings_service_log()->info("Deleting locale");
    return lift(repository_->delete_locale());
}

AppResult<void> SettingsService::save_system_prompt(const std::optional<std::string>& prompt) const {
    // Neither path logs here, so the prompt's text does not reach the log through this method.
    if (auto text = non_blank(prompt)) return lift(repository_->save_system_prompt(*text));
    return lift(repository_->delete_system_prompt());
}

AppResult<void> SettingsService::save_show_test_panels(std::optional<bool> value) const {
    // Tests whether a value is present, not what it is: a given false is saved as false, and only
    // an absent value deletes.
    if (value) {
        settings_service_log()->info("Saving show_test_panels: {}", *value);
        return lift(repository_->save_show_test_panels(*value));
    }
    settings_service_log()->info("Deleting show_test_panels");
    return lift(repository_->delete_show_test_panels());
}

AppResult<domain::SettingsExport> SettingsService::export_settings() const {
    return lift(repository_->export_settings());
}

AppResult<void> SettingsService::import_settings(const domain::SettingsExport& settings) const {
    // The import goes over as one value; no field is looked at or changed at this layer.
    return lift(repository_->import_settings(settings));
}

}  // namespace lanternix::application
