#include "shell/bridge.hpp"

#include <algorithm>
#include <thread>

#include "common/excerpt.hpp"

namespace lanternix::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

std::size_t pool_size(std::size_t wanted) {
    if (wanted > 0) return wanted;
    // Command bodies block on storage, the keychain and the network (a sign-in waits for the
    // backend): enough threads that a few slow calls never keep the rest waiting.
    return std::max<std::size_t>(8, 2 * std::thread::hardware_concurrency());
}

// Chats, guided creation, the quality wizard, support and sync may all stream at once, each for
// as long as the model or the server takes.
constexpr std::size_t kDefaultStreamThreads = 32;

}  // namespace

CommandBridge::CommandBridge(shell::ResolvedPermissions permissions, std::shared_ptr<application::EventSink> events,
                             std::size_t threads, std::size_t stream_threads)
    : permissions_(std::move(permissions)),
      events_(std::move(events)),
      pool_("bridge-command", pool_size(threads)),
      streams_("bridge-stream", stream_threads > 0 ? stream_threads : kDefaultStreamThreads) {}

CommandBridge::~CommandBridge() { stop(); }

void CommandBridge::add_plugin(std::shared_ptr<Plugin> plugin) {
    auto name = std::string(plugin->name());
    plugins_.insert_or_assign(std::move(name), std::move(plugin));
}

void CommandBridge::set_command_handler(CommandHandler handler, StreamedCommands streamed) {
    std::unique_lock lock(handler_mutex_);
    handler_ = std::move(handler);
    streamed_ = std::move(streamed);
}

bool CommandBridge::streams(std::string_view name) const {
    if (name.starts_with(kPluginPrefix)) return false;
    std::shared_lock lock(handler_mutex_);
    return handler_ && streamed_ && streamed_(name);
}

BridgeResult CommandBridge::invoke(CommandCall call) const {
    if (!call.events) call.events = events_;
    if (!call.args.is_object()) {
        if (!call.args.is_null())
            return plain_failure("Command " + common::excerpt(call.name) + ": arguments must be a JSON object");
        call.args = nlohmann::json::object();
    }
    if (auto refusal = shell::check_access(permissions_, call.name, {.window = call.window, .local = call.local})) {
        return plain_failure(std::move(*refusal));
    }

    if (std::string_view name = call.name; name.starts_with(kPluginPrefix)) {
        name.remove_prefix(kPluginPrefix.size());
        const auto bar = name.find('|');
        if (bar != std::string_view::npos) {
            if (auto it = plugins_.find(name.substr(0, bar)); it != plugins_.end()) {
                if (auto answer = it->second->call(name.substr(bar + 1), call)) return std::move(*answer);
            }
        }
        return plain_failure("Command " + common::excerpt(call.name) + " not found");
    }

    // Application commands are answered only for the application's own pages.
    if (!call.local) return plain_failure("Command " + common::excerpt(call.name) + " not allowed from this page");

    CommandHandler handler;
    {
        std::shared_lock lock(handler_mutex_);
        handler = handler_;
    }
    if (!handler) {
        return command_failure(
            CommandError::not_found("Unknown command: " + common::excerpt(call.name), common::excerpt(call.name)));
    }
    if (auto answer = handler(call)) return std::move(*answer);
    return plain_failure("Command " + common::excerpt(call.name) + " not found");
}

void CommandBridge::post(CommandCall call, std::function<void(BridgeResult)> done) {
    if (stopped_) return;
    WorkerPool& pool = streams(call.name) ? streams_ : pool_;
    pool.post([this, call = std::move(call), done = std::move(done)]() mutable { done(invoke(std::move(call))); });
}

void CommandBridge::stop() {
    if (stopped_.exchange(true)) return;
    for (const auto& [name, plugin] : plugins_) plugin->stop();
    pool_.stop();
    streams_.stop();
}

}  // namespace lanternix::shell
