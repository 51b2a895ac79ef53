/*
 * Reads and writes the user's settings, one command per value, plus export, import and a check for
 * the AI client. Apart from that check, a command builds a new settings service, makes one call on
 * it and turns the service's failure into a CommandError, mostly through `respond`. Commands that
 * change something, and the export, first pass `when_signed_in`; the getters go straight to the
 * service. Nothing is kept between calls except the logger.
 */
#include "commands/settings.hpp"

#include "commands/results.hpp"
#include "commands/text_bounds.hpp"
#include "common/excerpt.hpp"
#include "common/logging.hpp"

namespace lanternix::commands {
namespace {

using application::dto::SettingsResponse;

// The logger is looked up at the first call and kept for the life of the process; initialising a
// function-local static is thread-safe, so commands on several threads may call this.
std::shared_ptr<spdlog::logger> settings_log() {
    static auto logger = common::logging::get("lanternix_lib::commands::settings");
    return logger;
}

// Runs `body` only for a signed-in user: without one, nothing is logged, built or checked.
template <class Body>
auto when_signed_in(const SettingsContext& context, Body&& body) -> decltype(body()) {
    // Both returns share the type of `body()`, so a body must return a CommandResult, which can be
    // built from the unexpected error. The body runs before this function returns, which is why
    // the callers' lambdas can capture their parameters by reference.
    if (auto signed_in = context.require_auth(); !signed_in) return std::unexpected(std::move(signed_in).error());
    return body();
}

}  // namespace

// `respond` keeps the optional as it is: a missing id is a success without a value, and only a
// failure of the service becomes an error.
CommandResult<std::optional<std::string>> get_assistant_id(SettingsContext& context) {
    return respond(context.create_settings_service().get_assistant_id());
}

CommandResult<void> save_assistant_id(SettingsContext& context, std::string id) {
    return when_signed_in(context, [&] { return respond(context.create_settings_service().save_assistant_id(id)); });
}

CommandResult<void> delete_assistant_id(SettingsContext& context) {
    return when_signed_in(context, [&] { return respond(context.create_settings_service().delete_assistant_id()); });
}

CommandResult<std::optional<std::string>> get_prompt_id(SettingsContext& context) {
    settings_log()->info("Command: get_prompt_id called");
    return respond(context.create_settings_service().get_prompt_id());
}

// Logs the length and not the id itself: "abc" appears as 3. The line sits inside the body, so a
// refused call leaves no trace of it.
CommandResult<void> save_prompt_id(SettingsContext& context, std::string id) {
    return when_signed_in(context, [&]() -> CommandResult<void> {
        settings_log()->info("Command: save_prompt_id called with id length: {}", id.size());
        return respond(context.create_settings_service().save_prompt_id(id));
    });
}

CommandResult<void> delete_prompt_id(SettingsContext& context) {
    return when_signed_in(context, [&] {
        settings_log()->info("Command: delete_prompt_id called");
        return respond(context.create_settings_service().delete_prompt_id());
    });
}

CommandResult<std::optional<std::string>> get_model(SettingsContext& context) {
    settings_log()->info("Command: get_model called");
    return respond(context.create_settings_service().get_model());
}

CommandResult<void> save_model(SettingsContext& context, std::string model) {
    return when_signed_in(context, [&]() -> CommandResult<void> {
        // Only an excerpt of the model name goes to the log, since the text comes from the caller.
        settings_log()->info("Command: save_model called with model: {}", common::excerpt(model));
        return respond(context.create_settings_service().save_model(model));
    });
}

CommandResult<void> delete_model(SettingsContext& context) {
    return when_signed_in(context, [&] {
        settings_log()->info("Command: delete_model called");
        return respond(context.create_settings_service().delete_model());
    });
}

// The optional is handed on as sent: 0.7 reaches the service as 0.7, and no value as no value.
// Whatever the service makes of either comes back through `respond`.
CommandResult<void> save_temperature(SettingsContext& context, std::optional<double> temperature) {
    return when_signed_in(context,
                          [&] { return respond(context.create_settings_service().update_temperature(temperature)); });
}

// The type limits the count to 0 through 4294967295; within that, the number or its absence is
// passed on unchanged.
CommandResult<void> save_max_tokens(SettingsContext& context, std::optional<std::uint32_t> max_tokens) {
    return when_signed_in(context,
                          [&] { return respond(context.create_settings_service().update_max_tokens(max_tokens)); });
}

// Written out instead of using the one-argument `respond`, because the value changes type on the
// way. The failure has to be returned first: `*settings` may be read only when there is a value.
CommandResult<SettingsResponse> get_settings(SettingsContext& context) {
    auto settings = context.create_settings_service().get_settings();
    if (!settings) return std::unexpected(CommandError(std::move(settings).error()));
    return SettingsResponse::from_settings(*settings);
}

CommandResult<std::optional<std::string>> get_display_name(SettingsContext& context) {
    return respond(context.create_settings_service().get_display_name());
}

// There is no separate delete command for the name, as there is for the model and the two ids; an
// absent name goes to the service through this same call. The locale, the test panels and the
// system prompt work alike.
CommandResult<void> save_display_name(SettingsContext& context, std::optional<std::string> name) {
    return when_signed_in(context, [&] { return respond(context.create_settings_service().save_display_name(name)); });
}

CommandResult<std::optional<std::string>> get_locale(SettingsContext& context) {
    return respond(context.create_settings_service().get_locale());
}

CommandResult<void> save_locale(SettingsContext& context, std::optional<std::string> locale) {
    return when_signed_in(context, [&] { return respond(context.create_settings_service().save_locale(locale)); });
}

// Answers a plain bool although the saving command accepts an absent value, so the caller never
// sees an "unset" state here.
CommandResult<bool> get_show_test_panels(SettingsContext& context) {
    return respond(context.create_settings_service().get_show_test_panels());
}

CommandResult<void> save_show_test_panels(SettingsContext& context, std::optional<bool> value) {
    return when_signed_in(context,
                          [&] { return respond(context.create_settings_service().save_show_test_panels(value)); });
}

CommandResult<void> save_system_prompt(SettingsContext& context, std::optional<std::string> prompt) {
    return when_signed_in(context,
                          [&] { return respond(context.create_settings_service().save_system_prompt(prompt)); });
}

// The one reading command here that needs a signed-in user: without one it answers the sign-in
// error instead of handing out settings. It changes nothing, so its registration carries no
// `changes`.
CommandResult<domain::SettingsExport> export_settings(SettingsContext& context) {
    return when_signed_in(context, [&] { return respond(context.create_settings_service().export_settings()); });
}

// The payload goes to the service whole, in a single call; the lengths of its texts are bounded in
// the registration below, not here.
CommandResult<void> import_settings(SettingsContext& context, domain::SettingsExport payload) {
    return when_signed_in(context, [&] { return respond(context.create_settings_service().import_settings(payload)); });
}

// Asks the context alone, builds no service and cannot fail; it tells whether a client exists, not
// whether a request would succeed.
CommandResult<bool> is_client_ready(SettingsContext& context) { return context.has_ai_client(); }

// Commands that store or delete a value are all marked with `changes(Settings)`, and a new one
// needs the same mark. Names after a command stand for its parameters behind the context, so
// "maxTokens" is `max_tokens`. Text parameters get a bound, while numbers and the bool have none.
// The import shares its constants with the single saves, so a new kModel applies to both.
void register_settings_commands(lib::CommandRegistry& registry) {
    registry.add<&delete_assistant_id>("delete_assistant_id").changes(lib::ItemKind::Settings);
    registry.add<&delete_model>("delete_model").changes(lib::ItemKind::Settings);
    registry.add<&delete_prompt_id>("delete_prompt_id").changes(lib::ItemKind::Settings);
    registry.add<&export_settings>("export_settings");
    registry.add<&get_assistant_id>("get_assistant_id");
    registry.add<&get_display_name>("get_display_name");
    registry.add<&get_locale>("get_locale");
    registry.add<&get_model>("get_model");
    registry.add<&get_prompt_id>("get_prompt_id");
    registry.add<&get_settings>("get_settings");
    registry.add<&get_show_test_panels>("get_show_test_panels");
    // An imported file holds the same texts as the commands that save them, within the same bounds.
    registry.add<&import_settings>("import_settings", "payload")
        .changes(lib::ItemKind::Settings)
        .bounded("payload.prompt_id", kId)
        .bounded("payload.assistant_id", kId)
        .bounded("payload.model", kModel)
        .bounded("payload.system_prompt", kDefaultSystemPrompt)
        .bounded("payload.updated_at", kTime)
        .bounded("payload.change_hash", kChangeHash);
    registry.add<&is_client_ready>("is_client_ready");
    registry.add<&save_assistant_id>("save_assistant_id", "id").changes(lib::ItemKind::Settings).bounded("id", kId);
    registry.add<&save_display_name>("save_display_name", "name")
        .changes(lib::ItemKind::Settings)
        .bounded("name", kDisplayName);
    registry.add<&save_locale>("save_locale", "locale").changes(lib::ItemKind::Settings).bounded("locale", kLocale);
    registry.add<&save_max_tokens>("save_max_tokens", "maxTokens").changes(lib::ItemKind::Settings);
    registry.add<&save_model>("save_model", "model").changes(lib::ItemKind::Settings).bounded("model", kModel);
    registry.add<&save_prompt_id>("save_prompt_id", "id").changes(lib::ItemKind::Settings).bounded("id", kId);
    registry.add<&save_show_test_panels>("save_show_test_panels", "value").changes(lib::ItemKind::Settings);
    registry.add<&save_system_prompt>("save_system_prompt", "prompt")
        .changes(lib::ItemKind::Settings)
        .bounded("prompt", kDefaultSystemPrompt);
    registry.add<&save_temperature>("save_temperature", "temperature").changes(lib::ItemKind::Settings);
}

}  // namespace lanternix::commands
