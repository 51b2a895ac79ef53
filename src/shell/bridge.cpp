#include "shell/bridge.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/excerpt.hpp"
#include "common/work_lane.hpp"

namespace lanternix::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

std::size_t pool_size(std::size_t wanted) {
    if (wanted > 0) return wanted;
    // Local command bodies block on storage and the keychain, never on the network: enough threads
    // that a few slow disks never keep the rest waiting.
    return std::max<std::size_t>(8, 2 * std::thread::hardware_concurrency());
}

// Chats, guided creation, the quality wizard, support and sync may all stream at once, each for
// as long as the model or the server takes.
constexpr std::size_t kDefaultStreamThreads = 32;
// Sign-ins wait for the backend; each ends the one before it as it arrives, which stops that one's
// request, so a few threads serve any number of them.
constexpr std::size_t kDoorThreads = 4;

// A text of a plug-in call longer than it may be, held by the member named `where`: its refusal.
std::optional<std::string> refused_plugin_text(std::string_view command, const nlohmann::json& value,
                                               const std::string& where) {
    const auto bound_of = [&](const std::string& member) {
        for (const auto& bound : kPluginTextBounds) {
            if (bound.command == command && bound.member == member) return bound.max;
        }
        return kMaxPluginTextBytes;
    };
    const auto too_long = [&](const std::string& member, std::size_t length, std::size_t max) {
        return fmt::format("invalid arguments for command {}: {} is longer than {} bytes ({} bytes)", command,
                           member.empty() ? std::string("a key") : member, max, length);
    };
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        const std::size_t max = bound_of(where);
        if (text.size() > max) return too_long(where, text.size(), max);
        return std::nullopt;
    }
    if (value.is_array()) {
        for (const auto& item : value) {
            if (auto refused = refused_plugin_text(command, item, where)) return refused;
        }
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            if (key.size() > kMaxPluginTextBytes) return too_long(where, key.size(), kMaxPluginTextBytes);
            if (auto refused = refused_plugin_text(command, item, where.empty() ? key : where + "." + key))
                return refused;
        }
    }
    return std::nullopt;
}

}  // namespace

CommandBridge::CommandBridge(shell::ResolvedPermissions permissions, std::shared_ptr<application::EventSink> events,
                             std::size_t threads, std::size_t stream_threads)
    : permissions_(std::move(permissions)),
      events_(std::move(events)),
      pool_("bridge-command", pool_size(threads)),
      network_("bridge-network", kNetworkThreads),
      streams_("bridge-stream", stream_threads > 0 ? stream_threads : kDefaultStreamThreads),
      sign_outs_("bridge-signout", 1),
      doors_("bridge-door", kDoorThreads) {}

CommandBridge::~CommandBridge() { stop(); }

void CommandBridge::add_plugin(std::shared_ptr<Plugin> plugin) {
    auto name = std::string(plugin->name());
    plugins_.insert_or_assign(std::move(name), std::move(plugin));
}

void CommandBridge::set_command_handler(CommandHandler handler, CommandLanes lanes, CommandAdmission admit) {
    std::unique_lock lock(handler_mutex_);
    handler_ = std::move(handler);
    lanes_ = std::move(lanes);
    admit_ = std::move(admit);
}

Lane CommandBridge::lane(std::string_view name) const {
    if (name.starts_with(kPluginPrefix)) {
        name.remove_prefix(kPluginPrefix.size());
        const auto bar = name.find('|');
        if (bar == std::string_view::npos) return Lane::Local;
        const auto plugin = plugins_.find(name.substr(0, bar));
        if (plugin == plugins_.end()) return Lane::Local;
        return plugin->second->waits_on_network(name.substr(bar + 1)) ? Lane::Network : Lane::Local;
    }
    std::shared_lock lock(handler_mutex_);
    return handler_ && lanes_ ? lanes_(name) : Lane::Local;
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
        // Every text of a plug-in call has its bound, checked before the plug-in sees the call.
        if (auto refused = refused_plugin_text(call.name, call.args, "")) return plain_failure(std::move(*refused));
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
    const Lane lane = this->lane(call.name);
    std::vector<std::string> keys = admitted ? std::move(admitted->serial_keys) : std::vector<std::string>();
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<std::string> shared = admitted ? std::move(admitted->shared_keys) : std::vector<std::string>();
    std::sort(shared.begin(), shared.end());
    shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
    // A key held alone is not held in common as well.
    std::erase_if(shared, [&](const std::string& key) { return std::binary_search(keys.begin(), keys.end(), key); });
    std::size_t* pending = lane == Lane::Stream ? &streams_pending_ : lane == Lane::Network ? &network_pending_ : nullptr;
    {
        std::unique_lock lock(serial_mutex_);
        std::optional<std::string> refusal;
        if (lane == Lane::Stream && streams_pending_ >= streams_.max_threads() + kMaxWaitingStreams) {
            refusal = fmt::format(
                "Too many requests at once: {} are streaming or waiting (at most {} stream at once and {} more "
                "wait); try again once one has finished",
                streams_.max_threads() + kMaxWaitingStreams, streams_.max_threads(), kMaxWaitingStreams);
        } else if (lane == Lane::Network && network_pending_ >= network_.max_threads() + kMaxWaitingNetworkCalls) {
            refusal = fmt::format(
                "Too many requests at once: {} are waiting for the server (at most {} wait for it at once and {} "
                "more for their turn); try again once one has finished",
                network_.max_threads() + kMaxWaitingNetworkCalls, network_.max_threads(), kMaxWaitingNetworkCalls);
        } else {
            refusal = queue_refusal_locked(keys);
        }
        if (refusal) {
            lock.unlock();
            done(command_failure(CommandError(CommandError::RateLimit{std::move(*refusal)})));
            return;
        }
        if (pending != nullptr) ++*pending;
    }
    auto job = [this, lane, pending, call = std::move(call), done = std::move(done),
                admitted = std::move(admitted)]() mutable {
        {
            // Nothing that runs here waits for a server (common/work_lane.hpp).
            std::optional<common::LocalWorkScope> local;
            if (lane == Lane::Local) local.emplace();
            auto result = screen(call);
            done(result ? std::move(*result) : answer(call, admitted ? &*admitted : nullptr));
            // What the call left to follow its answer runs in its place: the next call of its key
            // waits for it, and it counts among the calls of its lane.
            run_after_answer(admitted);
        }
        if (pending != nullptr) {
            std::lock_guard lock(serial_mutex_);
            --*pending;
        }
    };
    WorkerPool& pool = lane == Lane::Stream ? streams_ : lane == Lane::Network ? network_ : pool_;
    queue(pool, std::move(keys), std::move(shared), std::move(job));
}

void CommandBridge::run_after_answer(const std::optional<Admission>& admitted) {
    if (!admitted || !admitted->after_answer || !*admitted->after_answer) return;
    std::exchange(*admitted->after_answer, {})();
}

std::optional<std::string> CommandBridge::queue_refusal_locked(const std::vector<std::string>& keys) const {
    if (keys.empty()) return std::nullopt;
    if (serial_jobs_ >= kMaxQueuedChanges) {
        return fmt::format(
            "Too many changes at once: {} are waiting to be made; try again once they have been made",
            kMaxQueuedChanges);
    }
    for (const auto& key : keys) {
        const auto entry = serials_.find(key);
        if (entry != serials_.end() && entry->second.alone >= kMaxQueuedPerItem) {
            return fmt::format(
                "Too many changes of one item at once: {} are waiting to be made; try again once they have been "
                "made",
                kMaxQueuedPerItem);
        }
    }
    return std::nullopt;
}

void CommandBridge::queue(WorkerPool& pool, std::vector<std::string> keys, std::vector<std::string> shared_keys,
                          std::function<void()> job) {
    if (keys.empty() && shared_keys.empty()) {
        pool.post(std::move(job));
        return;
    }
    auto entry = std::make_shared<SerialJob>(SerialJob{&pool, std::move(job), {}, {}});
    for (auto& key : keys) entry->holds.emplace_back(std::move(key), false);
    for (auto& key : shared_keys) entry->holds.emplace_back(std::move(key), true);
    {
        std::lock_guard lock(serial_mutex_);
        // Behind the calls of its keys that run now and those already waiting; a call that holds a
        // key in common joins the calls that hold it so and arrived last, unless one that holds it
        // alone arrived after them.
        for (const auto& [key, shared] : entry->holds) {
            KeyQueue& queue = serials_[key];
            std::shared_ptr<KeyGroup> group;
            if (shared && !queue.groups.empty() && queue.groups.back()->shared) {
                group = queue.groups.back();
            } else {
                group = std::make_shared<KeyGroup>();
                group->shared = shared;
                queue.groups.push_back(group);
            }
            group->jobs.push_back(entry);
            ++group->unfinished;
            if (!shared) ++queue.alone;
            entry->groups.push_back(std::move(group));
        }
        ++serial_jobs_;
        if (!first_in_every_key_locked(entry)) return;
        entry->started = true;
    }
    start_serial(std::move(entry));
}

bool CommandBridge::first_in_every_key_locked(const std::shared_ptr<SerialJob>& job) const {
    for (std::size_t i = 0; i < job->holds.size(); ++i) {
        const auto entry = serials_.find(job->holds[i].first);
        if (entry == serials_.end() || entry->second.groups.front() != job->groups[i]) return false;
    }
    return true;
}

void CommandBridge::start_serial(std::shared_ptr<SerialJob> job) {
    std::vector<std::shared_ptr<SerialJob>> ready{std::move(job)};
    while (!ready.empty()) {
        auto next = std::move(ready.back());
        ready.pop_back();
        WorkerPool& pool = *next->pool;
        const bool posted = pool.post([this, next] {
            std::exchange(next->job, nullptr)();
            for (auto& then : finish_serial(next)) start_serial(std::move(then));
        });
        if (posted) continue;
        // The pool has stopped: the call is dropped, and so, in turn, are those behind it.
        next->job = nullptr;
        auto behind = finish_serial(next);
        ready.insert(ready.end(), std::make_move_iterator(behind.begin()), std::make_move_iterator(behind.end()));
    }
}

std::vector<std::shared_ptr<CommandBridge::SerialJob>> CommandBridge::finish_serial(
    const std::shared_ptr<SerialJob>& job) {
    std::vector<std::shared_ptr<SerialJob>> ready;
    std::lock_guard lock(serial_mutex_);
    std::vector<std::string_view> moved_on;  // keys whose first group has ended
    for (std::size_t i = 0; i < job->holds.size(); ++i) {
        auto entry = serials_.find(job->holds[i].first);
        KeyQueue& queue = entry->second;
        const auto& group = job->groups[i];
        if (!job->holds[i].second) --queue.alone;
        if (--group->unfinished > 0) continue;
        // The group has ended (a group runs only while first, so it is the first); its calls let go
        // of it.
        group->jobs.clear();
        std::erase(queue.groups, group);
        if (queue.groups.empty()) {
            serials_.erase(entry);
        } else {
            moved_on.push_back(job->holds[i].first);
        }
    }
    --serial_jobs_;
    // The calls of the groups now first in those keys that are first in each of theirs.
    for (const std::string_view key : moved_on) {
        const auto entry = serials_.find(key);
        for (const auto& waiting : entry->second.groups.front()->jobs) {
            if (waiting->started || !first_in_every_key_locked(waiting)) continue;
            waiting->started = true;
            ready.push_back(waiting);
        }
    }
    if (serials_.empty()) serials_done_.notify_all();
    return ready;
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
    network_.stop();
    streams_.stop();
    sign_outs_.stop();
    doors_.stop();
}

}  // namespace lanternix::shell
