/*
 * Turns a capability's permission identifiers into lookup tables and decides from them whether a
 * caller may run a command. `resolve_permissions` passes each entry through `expand`, which files
 * a grant under full command names such as "plugin:event|listen", while scope entries go into
 * lists kept per plug-in. `check_access` then looks the requested name up in those tables, denials
 * first, and compares the grant's origin and windows with the caller's. Both sides must spell a
 * command the same way, so the format made by `full_name` is what ties them together.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <span>

#include "common/excerpt.hpp"
#include "common/logging.hpp"

namespace lanternix::shell {
namespace {

using Commands = std::vector<std::string_view>;

// The default sets of the shell's core plug-ins ("core:<plugin>:default").
struct DefaultSet {
    // The bare name, without the "core:" prefix, since it also becomes the plug-in part of the
    // full command name.
    std::string_view plugin;
    Commands commands;
};

// Command names are written with underscores, the form `command_of` produces, so a set and a
// single "allow-" entry for the same command land on one key.
const DefaultSet kCoreDefaults[] = {
    {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"window", {"get_all_windows",    "scale_factor",
                "inner_position",     "outer_position",
                "inner_size",         "outer_size",
                "is_fullscreen",      "is_minimized",
                "is_maximized",       "is_focused",
                "is_decorated",       "is_resizable",
                "is_maximizable",     "is_minimizable",
                "is_closable",        "is_visible",
                "is_enabled",         "title",
                "current_monitor",    "primary_monitor",
                "monitor_from_point", "available_monitors",
                "cursor_position",    "theme",
                "is_always_on_top",   "internal_toggle_maximize"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"app", {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"resources", {"close"}},
    {"menu",
     {"new",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "get",
      "popup",
      "create_default",
      "set_as_app_menu",
      "set_as_window_menu",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "set_accelerator",
      "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp",
      "is_checked",
      "set_checked",
      "set_icon"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
};

// The order in which "core:default" names its member sets.
constexpr std::string_view kCoreDefaultOrder[] = {"path",  "event",     "window", "webview", "app",
                                                  "image", "resources", "menu",   "tray"};

// Sets of the other plug-ins that the capability names.
const DefaultSet kPluginDefaults[] = {
    {"updater", {"check", "download", "install", "download_and_install"}},
};

// Builds the key of the allowed and denied tables: "fs" and "mkdir" give "plugin:fs|mkdir".
// `check_access` looks up the caller's text unchanged, so another format here would make every
// lookup of a plug-in command miss.
std::string full_name(std::string_view plugin, std::string_view command) {
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

// Gives null when no set has that name. The pointer refers into the table passed in, so it stays
// valid as long as that table does.
const DefaultSet* find_set(std::span<const DefaultSet> sets, std::string_view plugin) {
    for (const auto& set : sets) {
        if (set.plugin == plugin) return &set;
    }
    return nullptr;
}

// "allow-read-text-file" -> "read_text_file".
std::string command_of(std::string_view permission) {
    std::string out(permission);
    std::replace(out.begin(), out.end(), '-', '_');
    return out;
}

// Adds the commands one entry reaches. Gives false for an identifier that names nothing.
bool expand(std::string_view identifier, const Grant& grant, ResolvedPermissions& out) {
    // Appends rather than replaces, so a command reached twice, as "listen" is through
    // "core:default" and "core:event:allow-listen", simply holds two grants, and one matching
    // grant is enough.
    auto add = [&](std::string_view plugin, std::string_view command) {
        out.allowed[full_name(plugin, command)].push_back(grant);
    };
    auto add_set = [&](const DefaultSet& set) {
        for (auto command : set.commands) add(set.plugin, command);
    };

    if (identifier == "core:default") {
        // The result is dereferenced unchecked, so each name in `kCoreDefaultOrder` must have an
        // entry in `kCoreDefaults`.
        for (auto plugin : kCoreDefaultOrder) add_set(*find_set(kCoreDefaults, plugin));
        return true;
    }
    std::string_view plugin;
    std::string_view permission;
    if (identifier.starts_with("core:")) {
        // Drops "core:" and splits the rest at its first colon: "core:event:allow-listen" gives
        // plug-in "event" and permission "allow-listen".
        const auto rest = identifier.substr(5);
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos) return false;
        plugin = rest.substr(0, colon);
        permission = rest.substr(colon + 1);
        // A core plug-in has to be in the table even for a single "allow-" or "deny-" entry;
        // otherwise the identifier counts as unknown.
        if (!find_set(kCoreDefaults, plugin)) return false;
        if (permission == "default") {
            add_set(*find_set(kCoreDefaults, plugin));
            return true;
        }
    } else {
        const auto colon = identifier.find(':');
        if (colon == std::string_view::npos) return false;
        plugin = identifier.substr(0, colon);
        permission = identifier.substr(colon + 1);
        if (permission == "default") {
            // Only "default" needs a table entry for these plug-ins. Their "allow-" and "deny-"
            // entries are taken by form alone, which is how "dialog:allow-open" resolves without a
            // set for "dialog".
            const auto* set = find_set(kPluginDefaults, plugin);
            if (!set) return false;
            add_set(*set);
            return true;
        }
    }
    if (permission.starts_with("allow-")) {
        // Six is the length of "allow-": "allow-read-text-file" under "fs" becomes
        // "plugin:fs|read_text_file".
        add(plugin, command_of(permission.substr(6)));
        return true;
    }
    if (permission.starts_with("deny-")) {
        out.denied[full_name(plugin, command_of(permission.substr(5)))].push_back(grant);
        return true;
    }
    return false;
}

}  // namespace

// Built once on first use; the returned reference stays valid until the program's static objects
// are destroyed.
const Capability& main_capability() {
    static const Capability capability{
        .identifier = "main-capability",
        .description = "Main app capabilities",
        .local = true,
        .windows = {"main"},
        .permissions =
            {
                {"core:default", {}, {}},
                {"core:event:allow-listen", {}, {}},
                {"core:event:allow-emit", {}, {}},
                {"core:webview:allow-create-webview-window", {}, {}},
                {"core:webview:allow-webview-close", {}, {}},
                {"core:webview:allow-get-all-webviews", {}, {}},
                {"dialog:allow-open", {}, {}},
                {"dialog:allow-save", {}, {}},
                {"fs:allow-read-text-file", {}, {}},
                {"fs:allow-write-text-file", {}, {}},
                {"fs:allow-mkdir", {}, {}},
                {"fs:scope", {"$APPDATA/**"}, {}},
                {"updater:default", {}, {}},
                {"process:allow-restart", {}, {}},
            },
    };
    return capability;
}

ResolvedPermissions resolve_permissions(const Capability& capability) {
    ResolvedPermissions out;
    // One grant serves the whole capability: every command it allows or denies carries the same
    // origin flag and window list.
    const Grant grant{.local = capability.local, .windows = capability.windows};
    for (const auto& entry : capability.permissions) {
        const auto& id = entry.identifier;
        // Tested before `expand`, which knows no "scope" permission and would have the entry
        // skipped with a warning. The key is the text before the first colon, "fs" for "fs:scope",
        // and several entries for one plug-in add up.
        if (id.ends_with(":scope")) {
            auto& lists = out.global_scopes[id.substr(0, id.find(':'))];
            lists.allow.insert(lists.allow.end(), entry.allow.begin(), entry.allow.end());
            lists.deny.insert(lists.deny.end(), entry.deny.begin(), entry.deny.end());
            continue;
        }
        // An unknown identifier grants nothing and does not stop the entries after it from being
        // resolved.
        if (!expand(id, grant, out)) {
            common::logging::get("lanternix_lib::platform::permissions")->warn("Unknown permission {} skipped", id);
        }
    }
    return out;
}

// Gives nullopt when the call may go ahead, otherwise the text of the refusal.
std::optional<std::string> check_access(const ResolvedPermissions& permissions, std::string_view command,
                                        const Caller& caller) {
    if (!command.starts_with("plugin:")) {
        // While application commands are unchecked they pass here whatever the caller. Once
        // checked, they go through the same tables as plug-in commands and need a matching grant.
        if (!permissions.app_commands_checked) return std::nullopt;
    }
    const auto refusal = "Command " + common::excerpt(command) + " not allowed by ACL";
    // The origin must be equal, so a local grant does not cover a remote caller, and the window
    // label must match one in the list exactly, with no patterns.
    auto matches = [&](const Grant& g) {
        return g.local == caller.local &&
               std::find(g.windows.begin(), g.windows.end(), caller.window) != g.windows.end();
    };
    // Denials come first, so a matching one wins over any grant. One made for other windows or
    // another origin leaves the decision to the allowed table.
    if (auto denied = permissions.denied.find(command); denied != permissions.denied.end()) {
        if (std::any_of(denied->second.begin(), denied->second.end(), matches)) return refusal;
    }
    auto allowed = permissions.allowed.find(command);
    if (allowed == permissions.allowed.end()) return refusal;
    if (std::none_of(allowed->second.begin(), allowed->second.end(), matches)) return refusal;
    return std::nullopt;
}

}  // namespace lanternix::shell
