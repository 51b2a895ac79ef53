#pragma once
// The command bridge: the one way in for every call the interface makes. A call names either a
// plug-in command of the shell ("plugin:<plugin>|<command>"), which must pass the permission set and
// is answered by the plug-in, or an application command, which goes to the installed command
// handler (the dispatcher). Calls run on the bridge's worker threads, never on the window's thread,
// each on the lane of its kind, so that nothing that needs no server ever waits behind what waits for
// one: the commands that need no server on the command pool (threads of local work), those that may
// wait for a server on the network lane, streamed commands (those that send events while they run, a
// chat answer for one) on a pool of their own. The network lane and the streams each take a bounded
// number of calls at once, and refuse more with a clear error.
//
// A call's failure reaches the page as one JSON value: the core's CommandError object, or a plain
// text from the shell (a refused, unknown or malformed call).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/event_sink.hpp"
#include "common/json_writer.hpp"
#include "error.hpp"
#include "shell/permissions.hpp"
#include "shell/request_reader.hpp"
#include "shell/worker_pool.hpp"

namespace lanternix::shell {

// The result, or the failure value as the page receives it, each written as JSON text once. Records
// keep the member order their writers give them on the way to the page.
using BridgeResult = std::expected<common::json::Text, common::json::Text>;

inline BridgeResult plain_failure(std::string text) { return std::unexpected(common::json::Text(std::move(text))); }
inline BridgeResult command_failure(const CommandError& error) {
    return std::unexpected(common::json::Text(error.to_json()));
}

struct CommandCall {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    std::string window = "main";  // the label of the calling window
    bool local = true;            // the calling page was served from the application's own scheme
    // Where a command sends its events (the application handle's event channel).
    std::shared_ptr<application::EventSink> events;

    // A call from the main window's own page.
    static CommandCall named(std::string name, nlohmann::json args = nlohmann::json::object()) {
        CommandCall call;
        call.name = std::move(name);
        call.args = std::move(args);
        return call;
    }
};

// The application commands' handler: nothing when it does not know the name.
using CommandHandler = std::function<std::optional<BridgeResult>(const CommandCall&)>;

// Where a call runs: local work, work that may wait for a server, or a stream (runs long and sends
// events while it runs).
enum class Lane { Local, Network, Stream };
// Tells the lane of each application command (an unknown name: local).
using CommandLanes = std::function<Lane(std::string_view name)>;

// What the application makes of a call the moment it arrives, on the thread that receives it and
// before any worker takes it: whom the call is for (`run` answers it as made for them) and where it
// queues.
struct Admission {
    // Answers the call, on the thread that runs it; nothing when the name is not a command.
    std::function<std::optional<BridgeResult>(const CommandCall&)> run;
    // The calls of one key run one after another in order of arrival, each once the one before it
    // has answered, and none of them holds a thread while it waits; a call of several keys runs once
    // it is first in each. Empty: the call waits for a thread only.
    std::vector<std::string> serial_keys;
    // The call is answered at the door (a sign-out, a user switch, a sign-in): it runs as it arrives,
    // on the door's lane (one thread), behind nothing but the calls of that lane, in order of arrival.
    bool overtakes = false;
    // Work that `run` left to follow the call's answer, on the same thread and still in its key's
    // place (a support answer streaming after its ids were answered). Empty when there is none.
    std::shared_ptr<std::function<void()>> after_answer;
    // For a call that signs an account in: what the door does as the call arrives, on its lane (it
    // ends the sign-in in progress). The call itself then runs on a door thread of its own, since it
    // waits for the backend and the lane never waits on the network.
    std::function<void()> arrive;
    // Keys the call holds in common with the other calls that hold them so (a change of one item
    // holds the whole kind so): those run together, but in order of arrival with the calls that hold
    // such a key alone (a change of every item of the kind), each of which waits for the calls ahead
    // of it and is waited for by those behind it.
    std::vector<std::string> shared_keys;
};
// Admits an application call; it must not wait for input, output or a running command.
using CommandAdmission = std::function<Admission(const CommandCall&)>;

// The texts of a plug-in call (a path, a file's or an event's name, a dialog's title or filter, an
// address to open, each key) hold at most this many bytes, the longest path the system takes
// (PATH_MAX); the bridge refuses a longer one before the plug-in sees the call.
inline constexpr std::size_t kMaxPluginTextBytes = 4096;
// The texts that may be longer: a member of a command's arguments ("contents", or "options.title"
// for a member of a member) and its bound.
struct PluginTextBound {
    std::string_view command;
    std::string_view member;
    std::size_t max;
};
// The contents a text file is written with: as long as a request may be.
inline constexpr PluginTextBound kPluginTextBounds[] = {
    {"plugin:fs|write_text_file", "contents", kMaxRequestBytes},
};

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // Nothing when the plug-in has no such command.
    virtual std::optional<BridgeResult> call(std::string_view command, const CommandCall& call) = 0;
    // Whether the command may wait for a server: it then runs on the network lane.
    virtual bool waits_on_network(std::string_view command) const {
        (void)command;
        return false;
    }
    // Asks the plug-in's running calls to end soon (the program is ending); any thread.
    virtual void stop() {}
};

class CommandBridge {
public:
    // At most `threads` command threads and `stream_threads` stream threads; 0 picks the default.
    // Both pools start their threads as work arrives.
    CommandBridge(shell::ResolvedPermissions permissions, std::shared_ptr<application::EventSink> events,
                  std::size_t threads = 0, std::size_t stream_threads = 0);
    ~CommandBridge();
    CommandBridge(const CommandBridge&) = delete;
    CommandBridge& operator=(const CommandBridge&) = delete;

    void add_plugin(std::shared_ptr<Plugin> plugin);

    // Installs the handler of the application commands, what tells each one's lane and what admits
    // a call as it arrives (without it, calls are answered by the handler as they run). Until a
    // handler is installed, every application command is answered with a NotFound CommandError
    // naming it.
    void set_command_handler(CommandHandler handler, CommandLanes lanes = {}, CommandAdmission admit = {});

    // Answers one call on the calling thread; what the call left to follow its answer has run when
    // this returns.
    BridgeResult invoke(CommandCall call) const;

    // Answers one call on a worker thread (the door's lane for a call answered at the door, then a
    // door thread for a sign-in; else the pool of the command's lane); `done` runs on that thread.
    // The call is admitted here, as it arrives. Refused at once, `done` then running here: a streamed
    // call arriving while `kMaxWaitingStreams` others wait (for a thread, or for the call before them
    // on their session) besides those streaming; a call of the network lane arriving while
    // `kMaxWaitingNetworkCalls` others wait besides those waiting for a server; a change of an item
    // behind which `kMaxQueuedPerItem` changes of it wait, or while `kMaxQueuedChanges` changes of
    // any items are queued.
    void post(CommandCall call, std::function<void(BridgeResult)> done);

    // How many streamed calls may wait besides the ones streaming.
    static constexpr std::size_t kMaxWaitingStreams = 256;
    // How many calls that wait for a server run at once, and how many more may wait for a thread.
    static constexpr std::size_t kNetworkThreads = 32;
    static constexpr std::size_t kMaxWaitingNetworkCalls = 96;
    // How many calls may be queued behind the changes of one item (one session's turns included),
    // and of all items together.
    static constexpr std::size_t kMaxQueuedPerItem = 1'000;
    static constexpr std::size_t kMaxQueuedChanges = 10'000;

    // The lane of a call: of an application command as the handler says, of a plug-in command as
    // its plug-in says (the network lane for one that may wait for a server, else local).
    Lane lane(std::string_view name) const;
    bool streams(std::string_view name) const { return lane(name) == Lane::Stream; }

    // Asks the plug-ins to end their long calls, lets running calls and those waiting for their turn
    // end, and stops both pools; later posts are dropped.
    void stop();

    const WorkerPool& command_pool() const { return pool_; }
    const WorkerPool& network_pool() const { return network_; }
    const WorkerPool& stream_pool() const { return streams_; }
    const WorkerPool& sign_out_lane() const { return sign_outs_; }
    const WorkerPool& door_pool() const { return doors_; }

    const std::shared_ptr<application::EventSink>& events() const { return events_; }

private:
    // The refusal of a call that cannot reach a handler, the answer of a plug-in call, or nothing
    // for an application call that may go on to its handler.
    std::optional<BridgeResult> screen(CommandCall& call) const;
    // Answers an application call that passed the screen, admitted or not.
    BridgeResult answer(const CommandCall& call, const Admission* admitted) const;
    // Admits an application call as it arrives; nothing for another call or without admission.
    std::optional<Admission> admit(const CommandCall& call) const;
    // Runs what an admitted call left to follow its answer, if anything.
    static void run_after_answer(const std::optional<Admission>& admitted);
    // A call queued behind the calls of its keys.
    struct SerialJob;
    // Calls of one key that run together: one that holds the key alone, or any number that hold it
    // in common; each key's groups run one after another in order of arrival.
    struct KeyGroup {
        bool shared = false;
        std::vector<std::shared_ptr<SerialJob>> jobs;
        std::size_t unfinished = 0;
    };
    struct KeyQueue {
        std::deque<std::shared_ptr<KeyGroup>> groups;
        std::size_t alone = 0;  // calls queued that hold the key alone (the bound of one item)
    };
    struct SerialJob {
        WorkerPool* pool;
        std::function<void()> job;
        // The keys the call holds, whether in common, and its group in each.
        std::vector<std::pair<std::string, bool>> holds;
        std::vector<std::shared_ptr<KeyGroup>> groups;
        bool started = false;
    };
    // Why a change of `keys` cannot be queued now, or nothing; under `serial_mutex_`.
    std::optional<std::string> queue_refusal_locked(const std::vector<std::string>& keys) const;
    // Queues `job` on `pool` behind the calls of its keys, and of the keys it holds in common behind
    // the calls that hold them alone (none: at once).
    void queue(WorkerPool& pool, std::vector<std::string> keys, std::vector<std::string> shared_keys,
               std::function<void()> job);
    // Whether the group of `job` is first in the queue of each of its keys; under `serial_mutex_`.
    bool first_in_every_key_locked(const std::shared_ptr<SerialJob>& job) const;
    // Runs a job that is first in each of its keys on its pool; once it ends, the jobs it was ahead
    // of that are then first in each of theirs follow.
    void start_serial(std::shared_ptr<SerialJob> job);
    // Takes a finished (or dropped) job out of its keys' queues; gives the jobs ready to start.
    std::vector<std::shared_ptr<SerialJob>> finish_serial(const std::shared_ptr<SerialJob>& job);

    shell::ResolvedPermissions permissions_;
    std::shared_ptr<application::EventSink> events_;
    std::map<std::string, std::shared_ptr<Plugin>, std::less<>> plugins_;
    mutable std::shared_mutex handler_mutex_;
    CommandHandler handler_;
    CommandLanes lanes_;
    CommandAdmission admit_;
    std::atomic<bool> stopped_{false};
    // The calls of each key in order of arrival, the first running or about to (a key is present
    // while one of its calls is queued), how many calls are queued under keys, and the streamed
    // and network calls admitted and not yet answered.
    std::mutex serial_mutex_;
    std::condition_variable serials_done_;
    std::map<std::string, KeyQueue, std::less<>> serials_;
    std::size_t serial_jobs_ = 0;
    std::size_t streams_pending_ = 0;
    std::size_t network_pending_ = 0;
    WorkerPool pool_;
    WorkerPool network_;
    WorkerPool streams_;
    // The door's lane, one thread: sign-outs, switches and the arrivals of sign-ins take effect in
    // the order they arrived.
    WorkerPool sign_outs_;
    // The sign-ins themselves, once the lane has let them in.
    WorkerPool doors_;
};

}  // namespace lanternix::shell
