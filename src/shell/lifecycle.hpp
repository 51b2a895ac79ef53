#pragma once
// The program's life around the window: the configuration built on a thread of its own, the set-up
// hook that runs once the event loop is ready, and the handler of the exit event. The executables
// (through the desktop shell, or the headless bridge) call these; nothing here needs a display.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_container.hpp"
#include "shell/app_config.hpp"
#include "shell/bridge.hpp"

namespace lanternix::shell {

struct AppDirectories {
    std::filesystem::path app_data;
    std::filesystem::path conversations;  // app_data / "conversations"
};

struct FlushCounts {
    std::uint64_t accepted = 0;
    std::uint64_t rejected = 0;
};

// What the core adds to the shell's life: `build_container` builds the service container on the
// two directories, registers it as the shared state every command takes and installs the command
// dispatcher into the bridge; `flush_analytics` sends the buffered analytics events at exit, waiting
// a few seconds at most.
struct LifecycleHooks {
    std::function<std::expected<void, std::string>(const AppDirectories&, CommandBridge&)> build_container;
    // Nothing to send (nullopt), the counts accepted and rejected, or the failure's text.
    std::function<std::expected<std::optional<FlushCounts>, std::string>()> flush_analytics;
    // At quit: cancels every turn still running or waiting (chat, creation, wizard, refinement,
    // support) and every one started later, before the bridge waits for its calls.
    std::function<void()> cancel_streams;
};

// The hooks of this build of the core.
LifecycleHooks core_lifecycle_hooks(app::ContainerOptions options = {});

}  // namespace lanternix::shell
namespace lanternix::lib {
class Dispatcher;
}
namespace lanternix::shell {
// The bridge's handler of application commands: the dispatcher's answer, or nothing for a name that
// is not a command (the bridge then answers that it was not found).
CommandHandler dispatcher_handler(std::shared_ptr<const lib::Dispatcher> dispatcher);
// The lane of each of the dispatcher's commands: a stream for those whose body takes the application
// handle (they send events while they run), the network lane for those marked as waiting for a
// server, local work for the rest.
CommandLanes dispatcher_lanes(const lib::Dispatcher& dispatcher);
// Admits each call as it arrives: the container stamps it with the signed-in state of that moment
// (and registers the turn of the session it names), and the dispatcher answers it within that
// stamp; the calls that take turns on one session queue behind each other by that session.
CommandAdmission dispatcher_admission(std::shared_ptr<const lib::Dispatcher> dispatcher,
                                      std::shared_ptr<app::AppContainer> container);

enum class ContextThreadError { ThreadNotStarted, BuilderFailed };
struct ContextThreadFailure {
    ContextThreadError kind;
    std::string detail;
};

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Runs `build` on a thread of its own with an 8 MiB stack and waits for it.
std::expected<AppConfig, ContextThreadFailure> build_on_context_thread(const std::function<AppConfig()>& build);

// The set-up hook: registers the plug-ins that the executable adds once the loop runs (the
// self-updater), resolves the application-data directory, builds the container through the hook
// and logs each step. The error is the fatal message.
std::expected<AppDirectories, std::string> run_setup(CommandBridge& bridge, const LifecycleHooks& hooks,
                                                     const std::vector<std::shared_ptr<Plugin>>& setup_plugins);

// The exit, once the interface is gone: ends every turn and request still running
// (`cancel_streams`), so that the bridge's calls end rather than being waited for, then lets the
// bridge's calls end and stops its threads (`CommandBridge::stop`), and sends the last analytics
// (with what those calls tracked on their way out), the outcome logged. `step` hears the name of
// each step as it begins (a literal); the window's quit deadline names the one it was cut in.
void run_exit(const LifecycleHooks& hooks, CommandBridge& bridge,
              const std::function<void(const char* step)>& step = {});

// The running program's file, from /proc/self/exe. Read it at start and keep it: once an update has
// been renamed over the file, /proc/self/exe names the old program, which lives on unlinked, and a
// restart through it would start the old version again.
std::expected<std::filesystem::path, std::string> running_executable();

}  // namespace lanternix::shell
