#include "shell/bridge.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/format.h>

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
// Sign-ins wait for the backend; each ends the one before it as it arrives, which stops that one's
// request, so a few threads serve any number of them.
constexpr std::size_t kDoorThreads = 4;

}  // namespace

CommandBridge::CommandBridge(shell::ResolvedPermissions permissions, std::shared_ptr<application::EventSink> events,
                             std::size_t threads, std::size_t stream_threads)
    : permissions_(std::move(permissions)),
      events_(std::move(events)),
      pool_("bridge-command", pool_size(threads)),
      streams_("bridge-stream", stream_threads > 0 ? stream_threads : kDefaultStreamThreads),
      sign_outs_("bridge-signout", 1),
      doors_("bridge-door", kDoorThreads) {}

CommandBridge::~CommandBridge() { stop(); }

void CommandBridge::add_plugin(std::shared_ptr<Plugin> plugin) {
    auto name = std::string(plugin->name());
    plugins_.insert_or_assign(std::move(name), std::move(plugin));
}

void CommandBridge::set_command_handler(CommandHandler handler, StreamedCommands streamed, CommandAdmission admit) {
    std::unique_lock lock(handler_mutex_);
    handler_ = std::move(handler);
    streamed_ = std::move(streamed);
    admit_ = std::move(admit);
}

bool CommandBridge::streams(std::string_view name) const {
    if (name.starts_with(kPluginPrefix)) return false;
    std::shared_lock lock(handler_mutex_);
    return handler_ && streamed_ && streamed_(name);
}

std::optional<BridgeResult> CommandBridge::screen(CommandCall& call) const {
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
    return std::nullopt;
}

BridgeResult CommandBridge::answer(const CommandCall& call, const Admission* admitted) const {
    CommandHandler handler;
    {
        std::shared_lock lock(handler_mutex_);
        handler = handler_;
    }
    if (!handler) {
        return command_failure(
            CommandError::not_found("Unknown command: " + common::excerpt(call.name), common::excerpt(call.name)));
    }
    auto result = admitted != nullptr && admitted->run ? admitted->run(call) : handler(call);
    if (result) return std::move(*result);
    return plain_failure("Command " + common::excerpt(call.name) + " not found");
}

std::optional<Admission> CommandBridge::admit(const CommandCall& call) const {
    // A plug-in call, a call from another page and arguments that are no object never reach the
    // handler (the screen answers them): they are not admitted.
    if (call.name.starts_with(kPluginPrefix) || !call.local || !(call.args.is_object() || call.args.is_null())) {
        return std::nullopt;
    }
    CommandAdmission admit;
    {
        std::shared_lock lock(handler_mutex_);
        if (!handler_) return std::nullopt;
        admit = admit_;
    }
    if (!admit) return std::nullopt;
    return admit(call);
}

BridgeResult CommandBridge::invoke(CommandCall call) const {
    if (auto screened = screen(call)) return std::move(*screened);
    auto admitted = admit(call);
    if (admitted && admitted->arrive) std::exchange(admitted->arrive, {})();
    auto result = answer(call, admitted ? &*admitted : nullptr);
    run_after_answer(admitted);
    return result;
}

void CommandBridge::post(CommandCall call, std::function<void(BridgeResult)> done) {
    if (stopped_) return;
    // Stamped here, as the call arrives: whatever happens before a thread takes it (a sign-out, a
    // user switch), it stays the call of the user it was made for.
    std::optional<Admission> admitted = admit(call);
    if (admitted && admitted->overtakes) {
        // Behind no other call: what it ends is ended, not waited for.
        sign_outs_.post([this, call = std::move(call), done = std::move(done),
                         admitted = std::move(admitted)]() mutable {
            if (auto refused = screen(call)) {
                done(std::move(*refused));
                return;
            }
            if (!admitted->arrive) {
                done(answer(call, &*admitted));
                return;
            }
            std::exchange(admitted->arrive, {})();
            doors_.post([this, call = std::move(call), done = std::move(done),
                         admitted = std::move(admitted)]() mutable { done(answer(call, &*admitted)); });
        });
        return;
    }
    const bool streamed = streams(call.name);
    std::string key = admitted ? std::move(admitted->serial_key) : std::string();
    if (streamed) {
        std::unique_lock lock(serial_mutex_);
        if (streams_pending_ >= streams_.max_threads() + kMaxWaitingStreams) {
            lock.unlock();
            done(command_failure(CommandError(CommandError::RateLimit{fmt::format(
                "Too many requests at once: {} are streaming or waiting (at most {} stream at once and {} more "
                "wait); try again once one has finished",
                streams_.max_threads() + kMaxWaitingStreams, streams_.max_threads(), kMaxWaitingStreams)})));
            return;
        }
        ++streams_pending_;
    }
    auto job = [this, streamed, call = std::move(call), done = std::move(done),
                admitted = std::move(admitted)]() mutable {
        auto result = screen(call);
        done(result ? std::move(*result) : answer(call, admitted ? &*admitted : nullptr));
        // What the call left to follow its answer runs in its place: the next call of its key
        // waits for it, and it counts among the streaming calls.
        run_after_answer(admitted);
        if (streamed) {
            std::lock_guard lock(serial_mutex_);
            --streams_pending_;
        }
    };
    queue(streamed ? streams_ : pool_, std::move(key), std::move(job));
}

void CommandBridge::run_after_answer(const std::optional<Admission>& admitted) {
    if (!admitted || !admitted->after_answer || !*admitted->after_answer) return;
    std::exchange(*admitted->after_answer, {})();
}

void CommandBridge::queue(WorkerPool& pool, std::string key, std::function<void()> job) {
    if (key.empty()) {
        pool.post(std::move(job));
        return;
    }
    {
        std::lock_guard lock(serial_mutex_);
        auto [entry, first] = serials_.try_emplace(key);
        if (!first) {
            // Behind the call of its key that runs now, and those already waiting.
            entry->second.push_back(std::move(job));
            return;
        }
    }
    run_serial(pool, std::move(key), std::move(job));
}

void CommandBridge::run_serial(WorkerPool& pool, std::string key, std::function<void()> job) {
    const bool posted = pool.post([this, &pool, key, job = std::move(job)]() mutable {
        job();
        job = nullptr;
        std::function<void()> next;
        {
            std::lock_guard lock(serial_mutex_);
            auto entry = serials_.find(key);
            if (entry->second.empty()) {
                serials_.erase(entry);
                serials_done_.notify_all();
                return;
            }
            next = std::move(entry->second.front());
            entry->second.pop_front();
        }
        run_serial(pool, std::move(key), std::move(next));
    });
    if (!posted) {
        // The pool has stopped: what waits behind this call is dropped with it.
        std::lock_guard lock(serial_mutex_);
        serials_.erase(key);
        serials_done_.notify_all();
    }
}

void CommandBridge::stop() {
    if (stopped_.exchange(true)) return;
    for (const auto& [name, plugin] : plugins_) plugin->stop();
    // The calls waiting for their turn reach a thread only as the ones before them end: they are
    // let through (their turns cancelled by then, they answer at once) before the pools stop.
    {
        std::unique_lock lock(serial_mutex_);
        serials_done_.wait(lock, [this] { return serials_.empty(); });
    }
    pool_.stop();
    streams_.stop();
    sign_outs_.stop();
    doors_.stop();
}

}  // namespace lanternix::shell
