// The desktop executable: the plug-ins it registers, in their order, and the shell's run.
#include <sys/stat.h>

#include "common/logging.hpp"
#include "shell/desktop/dialogs.hpp"
#include "shell/desktop/shell.hpp"
#include "shell/shell_plugins.hpp"
#include "shell/updater_plugin.hpp"

int main(int argc, char** argv) {
    // Everything the program and its web view create (WebKit's storage and caches among it) is the
    // user's alone.
    ::umask(077);
    using namespace lanternix::shell;
    desktop::DesktopPlugins plugins;
    plugins.at_start = [](const desktop::PluginContext& shell) -> std::vector<std::shared_ptr<Plugin>> {
        return {
            std::make_shared<ShellOpenPlugin>(shell.open_externally),
            std::make_shared<desktop::DialogPlugin>(shell.scope, shell.parent_window, shell.scripted_dialogs),
            std::make_shared<FsPlugin>(shell.scope),
            std::make_shared<ProcessPlugin>(shell.request_restart),
            std::make_shared<AppPlugin>(shell.identity),
            std::make_shared<PathPlugin>(),
            std::make_shared<EventPlugin>(shell.hub),
        };
    };
    plugins.at_setup = [](const desktop::PluginContext& shell) -> std::vector<std::shared_ptr<Plugin>> {
        return {std::make_shared<UpdaterPlugin>(
            configured_updater(shell.config, shell.updater_loopback_http), shell.executable,
            [hub = shell.hub](std::uint64_t channel, const nlohmann::json& message) {
                if (auto sent = hub->send(channel, message); !sent) {
                    lanternix::common::logging::get("lanternix_lib::shell::updater")
                        ->warn("Could not send a download event: {}", sent.error());
                }
            })};
    };
    return desktop::run(argc, argv, plugins);
}
