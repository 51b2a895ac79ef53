#include "shell/window_shell.hpp"

#include <strings.h>

#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/logging.hpp"
#include "common/strict_json.hpp"
#include "shell/ipc_shim.hpp"
#include "shell/request_reader.hpp"

namespace lanternix::shell {
namespace {

auto& window_shell_log() {
    static auto logger = common::logging::get("lanternix_lib::platform::desktop");
    return logger;
}

std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string reply_envelope(BridgeResult result) {
    if (!result) return "{\"ok\":false,\"error\":" + result.error().str() + "}";
    std::string text = std::move(*result).take();
    text.insert(0, "{\"ok\":true,\"value\":");
    text.push_back('}');
    return text;
}

bool compositing_disabled(const char* value) { return value != nullptr && std::strcmp(value, "0") != 0; }

bool paints_on_cpu(const std::filesystem::path& devices, const char* always_software) {
    if (always_software != nullptr) {
        for (const char* yes : {"1", "true", "yes", "y"}) {
            if (strcasecmp(always_software, yes) == 0) return true;
        }
    }
    std::error_code error;
    if (std::filesystem::exists(devices / "nvidiactl", error)) return false;
    for (std::filesystem::directory_iterator it(devices / "dri", error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().starts_with("renderD")) return false;
    }
    return true;
}

bool is_app_url(std::string_view uri, std::string_view origin) {
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/' ||
                                       uri[origin.size()] == '?' || uri[origin.size()] == '#');
}

bool opens_externally(std::string_view uri) {
    return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

WindowShell::WindowShell(WebViewHost& host, const AssetTable& assets, std::shared_ptr<CommandBridge> bridge,
                         std::shared_ptr<EventHub> hub, WindowShellOptions options)
    : host_(host), assets_(assets), bridge_(std::move(bridge)), hub_(std::move(hub)), options_(std::move(options)) {
    hub_->set_deliverer(
        [this](std::uint64_t handler, std::string envelope) { return deliver_event(handler, std::move(envelope)); });
}

WindowShell::~WindowShell() { detach(); }

std::expected<AssetResponse, std::string> WindowShell::serve(std::string_view uri) const {
    auto answer = resolve_asset(assets_, uri, options_.origin, options_.content_security_policy);
    if (!answer) return std::unexpected("asset not found: " + std::string(uri));
    return std::move(*answer);
}

std::string WindowShell::document_start_script() const {
    const nlohmann::ordered_json facts = {{"viewTransitions", options_.view_transitions}};
    return "Object.defineProperty(window,'__LANTERNIX_SHELL__',{value:Object.freeze(" + dump(facts) +
           "),enumerable:false,configurable:false,writable:false});\n" + kIpcShim;
}

void WindowShell::receive_message(std::string_view message_json, const char* page_uri, Reply reply) {
    // Replies take the events' queue, so that the page learns of both in the order the core
    // produced them (a turn's last events before the reply of the command that ran it).
    auto answer = [this, reply = std::move(reply)](BridgeResult result) {
        enqueue(
            Outgoing{.handler = 0, .envelope = {}, .reply = reply, .reply_text = reply_envelope(std::move(result))});
    };

    // Read as every request is, under its bounds: a message costs what its size costs, and nesting,
    // values or a NUL past what a request may hold are refused, not followed.
    if (message_json.size() > kMaxRequestBytes) {
        answer(
            plain_failure(fmt::format("invalid command message: longer than the limit of {} bytes", kMaxRequestBytes)));
        return;
    }
    auto parsed = read_request(message_json);
    if (!parsed) {
        answer(plain_failure("invalid command message: " + parsed.error().text()));
        return;
    }
    // Of members given twice, the last one counts.
    auto last = [&](std::string_view key) -> const common::json::Value* {
        const common::json::Value* found = nullptr;
        for (const auto& [k, v] : parsed->members) {
            if (k == key) found = &v;
        }
        return found;
    };
    const common::json::Value* cmd = last("cmd");
    if (cmd == nullptr || !cmd->is_string()) {
        answer(plain_failure("invalid command message"));
        return;
    }
    CommandCall call;
    call.name = cmd->string;
    const common::json::Value* args = last("args");
    call.args = args != nullptr ? args->to_json() : nlohmann::json::object();
    // Only the top frame of a page that the application's scheme served speaks for the application;
    // the channel is the top frame's alone, and the view's address says which page it shows.
    call.window = "main";
    call.local = page_uri != nullptr && is_app_url(page_uri, options_.origin);
    bridge_->post(std::move(call), std::move(answer));
}

NavigationVerdict WindowShell::decide_navigation(std::string_view uri, NavigationKind kind, bool user_gesture) {
    if (kind == NavigationKind::Navigation && is_app_url(uri, options_.origin)) return NavigationVerdict::Allow;
    // Off the application's origin, or a new window: never in this view. A link the user followed
    // to a web or mail address opens with the system's handler instead.
    if (opens_externally(uri) && user_gesture) {
        host_.open_externally(std::string(uri));
    } else {
        window_shell_log()->info("Navigation to {} refused", uri);
    }
    return NavigationVerdict::Ignore;
}

void WindowShell::window_opened(bool main) {
    ++open_windows_;
    if (main) main_open_ = true;
}

void WindowShell::page_committed(bool main) {
    if (main) hub_->clear();
}

void WindowShell::window_closed(bool main) {
    if (main) {
        main_open_ = false;
        hub_->clear();
    }
    if (--open_windows_ <= 0) {
        open_windows_ = 0;
        host_.quit();
    }
}

void WindowShell::request_restart() {
    host_.post([this] {
        restart_ = true;
        host_.quit();
    });
}

void WindowShell::detach() { hub_->set_deliverer({}); }

std::expected<void, std::string> WindowShell::deliver_event(std::uint64_t handler, std::string envelope_json) {
    enqueue(Outgoing{.handler = handler, .envelope = std::move(envelope_json), .reply = {}, .reply_text = {}});
    return {};
}

void WindowShell::enqueue(Outgoing item) {
    {
        std::lock_guard lock(outgoing_mutex_);
        outgoing_.push_back(std::move(item));
        if (flush_posted_) return;
        flush_posted_ = true;
    }
    host_.post([this] { flush(); });
}

void WindowShell::flush() {
    std::deque<Outgoing> batch;
    {
        std::lock_guard lock(outgoing_mutex_);
        batch.swap(outgoing_);
        flush_posted_ = false;
    }
    // One event is evaluated as `deliver(handler, envelope)`; several in one script call the page's
    // `deliver` once each, in order (it catches what a handler throws, so one failing handler stops
    // none of the others).
    std::string script;
    std::size_t events = 0;
    std::string single;
    auto evaluate = [&] {
        if (events == 0) return;
        if (main_open_) {
            if (events == 1) {
                host_.evaluate_script("window.__LANTERNIX_IPC__&&window.__LANTERNIX_IPC__.deliver(" + single + ");0");
            } else {
                script.insert(0, "window.__LANTERNIX_IPC__&&(function(d){");
                script += "})(window.__LANTERNIX_IPC__.deliver);0";
                host_.evaluate_script(script);
            }
        }
        script.clear();
        single.clear();
        events = 0;
    };
    for (auto& item : batch) {
        if (item.reply) {
            evaluate();
            item.reply(item.reply_text);
            continue;
        }
        if (events > 0 && script.size() + item.envelope.size() > kScriptBudget) evaluate();
        std::string call = std::to_string(item.handler) + "," + item.envelope;
        script += "d(";
        script += call;
        script += ");";
        if (++events == 1) single = std::move(call);
    }
    evaluate();
}

}  // namespace lanternix::shell
