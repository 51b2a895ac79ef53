// The desktop executable: the plug-ins it registers, in their order, and the shell's run.
#include "shell/desktop/dialogs.hpp"
#include "shell/desktop/shell.hpp"
#include "shell/shell_plugins.hpp"

int main(int argc, char** argv) {
    using namespace lanternix::shell;
    desktop::DesktopPlugins plugins;
    plugins.at_start = [](const desktop::PluginContext& shell) -> std::vector<std::shared_ptr<Plugin>> {
        return {
            std::make_shared<ShellOpenPlugin>(shell.open_externally),
            std::make_shared<desktop::DialogPlugin>(shell.scope, shell.parent_window),
            std::make_shared<FsPlugin>(shell.scope),
            std::make_shared<ProcessPlugin>(shell.request_restart),
            std::make_shared<AppPlugin>(shell.identity),
            std::make_shared<PathPlugin>(),
            std::make_shared<EventPlugin>(shell.hub),
        };
    };
    plugins.at_setup = []() -> std::vector<std::shared_ptr<Plugin>> { return {std::make_shared<UpdaterPlugin>()}; };
    return desktop::run(argc, argv, plugins);
}
