#pragma once
// The desktop shell on GTK3 and WebKitGTK: one window "main" showing the embedded interface over
// the application's own URL scheme, the command bridge as a script message handler, events
// evaluated in the page, navigation kept on the application's origin, and an automation mode for
// WebKitWebDriver (`--automation`). The wiring itself is `shell::WindowShell`; this layer is the
// `WebViewHost` that connects it to GTK and WebKit.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "shell/app_config.hpp"
#include "shell/bridge.hpp"
#include "shell/event_hub.hpp"
#include "shell/file_scope.hpp"
#include "shell/scripted_dialogs.hpp"
#include "shell/shell_plugins.hpp"

namespace lanternix::shell::desktop {

// What the executable's plug-ins may use of the shell.
struct PluginContext {
    const AppConfig& config;
    // The program's file as read at start (what a restart runs and an update replaces); none when
    // it could not be read.
    std::optional<std::filesystem::path> executable;
    // The updater may reach a loopback test server over plain http (a build for tests only).
    bool updater_loopback_http = false;
    std::shared_ptr<FileScope> scope;
    // Dialog answers given by a script (automation mode only); none in a normal run.
    std::shared_ptr<ScriptedDialogs> scripted_dialogs;
    std::shared_ptr<EventHub> hub;
    AppIdentity identity;                              // with the web view's version as the shell's
    std::function<void()> request_restart;             // any thread
    std::function<void(std::string)> open_externally;  // any thread
    std::function<GtkWindow*()> parent_window;         // window thread; may give null
};

// The plug-ins the executable registers, in their order.
struct DesktopPlugins {
    // Before the window exists.
    std::function<std::vector<std::shared_ptr<Plugin>>(const PluginContext&)> at_start;
    // By the set-up hook, once the event loop runs.
    std::function<std::vector<std::shared_ptr<Plugin>>(const PluginContext&)> at_setup;
};

// The program's life: returns the process's exit code once the event loop has ended.
int run(int argc, char** argv, const DesktopPlugins& plugins);

}  // namespace lanternix::shell::desktop
