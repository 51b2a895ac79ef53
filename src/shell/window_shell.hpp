#pragma once
// The shell's wiring between the page and the core, independent of the window system: the answers
// of the application's URL scheme, the script the page gets before its own, command messages from
// the page and their replies, events evaluated in the page, the navigation policy, and the life of
// the windows (the event loop ends with the last one, or for a restart). The window system reaches
// it through its callbacks and is reached through a `WebViewHost`.
//
// Confined to the window thread, except `request_restart` and the bridge's replies and events,
// which may come from any thread and are handed to the window thread through the host.

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/event_hub.hpp"
#include "shell/web_view_host.hpp"

namespace lanternix::shell {

// True when WebKit runs without accelerated compositing because of the environment variable
// WEBKIT_DISABLE_COMPOSITING_MODE (`value` is its value, null when unset): set to anything but "0".
bool compositing_disabled(const char* value);

// True when pages are better painted on the CPU: the machine has no GPU the graphics stack can
// reach under `devices` (no DRI render node, no NVIDIA control device), or the stack is told to
// render in software (`always_software`: LIBGL_ALWAYS_SOFTWARE's value, null when unset). WebKit's
// GPU painting then runs on a software rasteriser that compiles every shader it meets before the
// first frame; painting on the CPU is faster there and keeps no GL contexts for it.
bool paints_on_cpu(const std::filesystem::path& devices, const char* always_software);

// Addresses of the application's own origin ("lanternix://localhost", then the end, "/", "?" or "#").
bool is_app_url(std::string_view uri, std::string_view origin);
// Web and mail addresses, which open with the system's handler.
bool opens_externally(std::string_view uri);

// The JSON text that answers a command message: {"ok":true,"value":...} or {"ok":false,"error":...},
// the value's text as the bridge gave it.
std::string reply_envelope(BridgeResult result);

enum class NavigationKind { Navigation, NewWindow };
enum class NavigationVerdict { Allow, Ignore };

struct WindowShellOptions {
    std::string origin;
    std::string content_security_policy;
    // False when the page must never start a view transition (WebKit without compositing crashes
    // in one).
    bool view_transitions = true;
};

class WindowShell {
public:
    // Answers a command message; called on the window thread with the reply envelope's JSON text.
    using Reply = std::function<void(const std::string& envelope)>;

    WindowShell(WebViewHost& host, const AssetTable& assets, std::shared_ptr<CommandBridge> bridge,
                std::shared_ptr<EventHub> hub, WindowShellOptions options);
    ~WindowShell();
    WindowShell(const WindowShell&) = delete;
    WindowShell& operator=(const WindowShell&) = delete;

    // ---- the application's URL scheme
    // The file for a request, or the text of the not-found error.
    std::expected<AssetResponse, std::string> serve(std::string_view uri) const;
    // Injected into the top frame at document start, before the page's scripts, in the page's
    // world: what the shell tells the page about itself (`window.__LANTERNIX_SHELL__`), then the
    // command client's shim.
    // (The command channel's own script, `kIpcChannelScript`, goes into the top frame too, in the
    // channel's script world: src/shell/ipc_shim.hpp.)
    std::string document_start_script() const;

    // ---- the command bridge
    // One message (its JSON text, {"cmd", "args"}) from the top frame of the view showing `page_uri`
    // (null when the view has none): the channel is reachable from nowhere else, so nothing in the
    // message says where it came from. The reply is posted to the window thread once the call is
    // answered.
    void receive_message(std::string_view message_json, const char* page_uri, Reply reply);

    // ---- navigation
    // Allows the application's own pages in the view; a web or mail address that the user followed
    // opens with the system's handler; everything else is refused.
    NavigationVerdict decide_navigation(std::string_view uri, NavigationKind kind, bool user_gesture);

    // ---- the windows' life
    // A window was shown; `main` for the one whose page receives the events.
    void window_opened(bool main);
    // A page was committed in a view: the listeners of the old page are gone with it.
    void page_committed(bool main);
    // A window was destroyed; the event loop ends with the last one.
    void window_closed(bool main);
    // Ends the event loop so that the program starts again (any thread).
    void request_restart();
    bool restart_requested() const { return restart_; }
    // Events stop reaching the page (the event loop has ended).
    void detach();

    // The most text of events evaluated in one script: a burst of events (an answer's deltas) goes
    // to the page in few scripts, none longer than this unless one event alone is.
    static constexpr std::size_t kScriptBudget = 1 << 20;

private:
    // What goes to the page, in the order the core produced it: an event for a handler of the page,
    // or the reply to one of its command messages.
    struct Outgoing {
        std::uint64_t handler = 0;
        std::string envelope;  // an event's envelope, when `reply` is empty
        Reply reply;
        std::string reply_text;
    };

    std::expected<void, std::string> deliver_event(std::uint64_t handler, std::string envelope_json);
    // Queues one item and, unless one is on its way, posts a flush to the window thread.
    void enqueue(Outgoing item);
    // On the window thread: hands everything queued so far to the page, the events that come one
    // after another in as few scripts as the budget allows.
    void flush();

    WebViewHost& host_;
    const AssetTable& assets_;
    std::shared_ptr<CommandBridge> bridge_;
    std::shared_ptr<EventHub> hub_;
    WindowShellOptions options_;
    std::mutex outgoing_mutex_;
    std::deque<Outgoing> outgoing_;
    bool flush_posted_ = false;
    int open_windows_ = 0;
    bool main_open_ = false;
    bool restart_ = false;
};

}  // namespace lanternix::shell
