#include "shell/bridge.hpp"

#include <algorithm>
#include <thread>

#include <asio/post.hpp>

#include "common/logging.hpp"

namespace lanternix::shell {
namespace {

std::size_t pool_size(std::size_t wanted) {
    if (wanted > 0) return wanted;
    // Command bodies block on storage, the keychain and the network, and a streamed chat holds its
    // thread for the whole answer: keep enough threads that a few long calls never starve the rest.
    return std::max<std::size_t>(8, 2 * std::thread::hardware_concurrency());
}

}  // namespace

CommandBridge::CommandBridge(shell::ResolvedPermissions permissions, std::shared_ptr<application::EventSink> events,
                             std::size_t threads)
    : permissions_(std::move(permissions)), events_(std::move(events)), pool_(pool_size(threads)) {}

CommandBridge::~CommandBridge() { stop(); }

void CommandBridge::add_plugin(std::shared_ptr<Plugin> plugin) {
    auto name = std::string(plugin->name());
    plugins_.insert_or_assign(std::move(name), std::move(plugin));
}

void CommandBridge::set_command_handler(CommandHandler handler) {
    std::unique_lock lock(handler_mutex_);
    handler_ = std::move(handler);
}

BridgeResult CommandBridge::invoke(CommandCall call) const {
    if (!call.events) call.events = events_;
    if (!call.args.is_object()) {
        if (!call.args.is_null()) return plain_failure("Command " + call.name + ": arguments must be a JSON object");
        call.args = nlohmann::json::object();
    }
    if (auto refusal = shell::check_access(permissions_, call.name, {.window = call.window, .local = call.local})) {
        return plain_failure(std::move(*refusal));
    }

    constexpr std::string_view kPrefix = "plugin:";
    if (std::string_view name = call.name; name.starts_with(kPrefix)) {
        name.remove_prefix(kPrefix.size());
        const auto bar = name.find('|');
        if (bar != std::string_view::npos) {
            if (auto it = plugins_.find(name.substr(0, bar)); it != plugins_.end()) {
                if (auto answer = it->second->call(name.substr(bar + 1), call)) return std::move(*answer);
            }
        }
        return plain_failure("Command " + call.name + " not found");
    }

    // Application commands are answered only for the application's own pages.
    if (!call.local) return plain_failure("Command " + call.name + " not allowed from this page");

    CommandHandler handler;
    {
        std::shared_lock lock(handler_mutex_);
        handler = handler_;
    }
    if (!handler) {
        return command_failure(CommandError::not_found("Unknown command: " + call.name, call.name));
    }
    if (auto answer = handler(call)) return std::move(*answer);
    return plain_failure("Command " + call.name + " not found");
}

void CommandBridge::post(CommandCall call, std::function<void(BridgeResult)> done) {
    if (stopped_) return;
    asio::post(pool_,
               [this, call = std::move(call), done = std::move(done)]() mutable { done(invoke(std::move(call))); });
}

void CommandBridge::stop() {
    if (stopped_.exchange(true)) return;
    pool_.join();
}

}  // namespace lanternix::shell
