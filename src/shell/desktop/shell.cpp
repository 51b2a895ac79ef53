#include "shell/desktop/shell.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "common/logging.hpp"
#include "common/strict_json.hpp"
#include "infrastructure/storage/paths.hpp"
#include "platform/os/app_dirs.hpp"
#include "shell/app_config.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/desktop/dialogs.hpp"
#include "shell/desktop/ipc_shim.hpp"
#include "shell/desktop/main_thread.hpp"
#include "shell/desktop/window_icon.hpp"
#include "shell/event_hub.hpp"
#include "shell/file_scope.hpp"
#include "shell/lifecycle.hpp"
#include "shell/shell_plugins.hpp"

namespace lanternix::shell::desktop {
namespace {

auto& log() {
    static auto logger = common::logging::get("lanternix::platform::desktop");
    return logger;
}

constexpr const char* kAutomationName = "lanternix";

bool is_app_url(std::string_view uri) {
    const std::string_view origin = shell::kAppOrigin;
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/' ||
                                       uri[origin.size()] == '?' || uri[origin.size()] == '#');
}

bool opens_externally(std::string_view uri) {
    return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

// The address of a window's page. The start page is opened at the root, which the scheme answers
// with "index.html", so that the client-side router sees the route "/".
std::string start_url(const shell::WindowConfig& window) {
    const std::string path = window.url == "index.html" ? "" : window.url;
    return std::string(shell::kAppOrigin) + "/" + path;
}

void open_with_system(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        log()->warn("Could not open {} with the system handler: {}", uri, error ? error->message : "unknown error");
        g_clear_error(&error);
    }
}

// "plugin:shell|open": registered like every plug-in, though the permission set grants none of
// its commands to the pages. Opens web and mail addresses only.
class ShellOpenPlugin final : public shell::Plugin {
public:
    std::string_view name() const override { return "shell"; }
    std::optional<shell::BridgeResult> call(std::string_view command, const shell::CommandCall& call) override {
        if (command != "open") return std::nullopt;
        const auto& path = call.args.contains("path") ? call.args["path"] : nlohmann::json();
        if (!path.is_string()) return invalid_arguments(call, "missing field `path`");
        auto uri = path.get<std::string>();
        if (!opens_externally(uri))
            return shell::plain_failure("only http(s) and mailto addresses can be opened: " + uri);
        post_to_main([uri] { open_with_system(uri); });
        return nlohmann::json(nullptr);
    }
};

class Shell {
public:
    Shell(shell::AppConfig config, bool automation) : config_(std::move(config)), automation_(automation) {}

    // Runs the event loop; `argv` starts the program again when the interface asks for a restart.
    int run(char** argv);

private:
    // ---- set-up
    bool build_application();
    void create_main_window();
    WebKitWebView* create_view(bool automated);
    GtkWidget* show_in_window(WebKitWebView* view);

    // ---- callbacks
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer view);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
    static void on_view_close(WebKitWebView*, gpointer window);
    static void on_window_destroy(GtkWidget*, gpointer self);

    std::expected<void, std::string> deliver_event(std::uint64_t handler, const nlohmann::json& envelope);
    void request_restart();

    shell::AppConfig config_;
    bool automation_;
    shell::LifecycleHooks hooks_ = shell::core_lifecycle_hooks();
    std::shared_ptr<shell::EventHub> hub_ = std::make_shared<shell::EventHub>();
    std::unique_ptr<shell::CommandBridge> bridge_;
    std::shared_ptr<FileScope> scope_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;  // the page that receives events (main thread only)
    GtkWindow* window_ = nullptr;
    int open_windows_ = 0;
    bool restart_ = false;
};

Shell* g_shell = nullptr;

int Shell::run(char** argv) {
    // The plug-ins, in their fixed order, then the core's own.
    auto app_data = infrastructure::storage::app_data_dir();
    scope_ = std::make_shared<FileScope>(app_data.value_or(std::filesystem::path("/nonexistent")),
                                         config_.permissions.global_scopes["fs"].allow,
                                         config_.permissions.global_scopes["fs"].deny);
    bridge_ = std::make_unique<shell::CommandBridge>(config_.permissions, hub_);
    bridge_->add_plugin(std::make_shared<ShellOpenPlugin>());
    bridge_->add_plugin(std::make_shared<DialogPlugin>(scope_, [this] { return window_; }));
    bridge_->add_plugin(std::make_shared<FsPlugin>(scope_));
    bridge_->add_plugin(std::make_shared<ProcessPlugin>([this] { request_restart(); }));
    bridge_->add_plugin(std::make_shared<AppPlugin>(
        AppIdentity{config_.product_name, config_.version, config_.identifier,
                    std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                        "." + std::to_string(webkit_get_micro_version())}));
    bridge_->add_plugin(std::make_shared<PathPlugin>());
    bridge_->add_plugin(std::make_shared<EventPlugin>(hub_));
    hub_->set_deliverer(
        [this](std::uint64_t handler, const nlohmann::json& envelope) { return deliver_event(handler, envelope); });

    if (!build_application()) return 1;

    // The set-up hook runs once the loop is ready, before any page can call a command.
    g_idle_add(
        [](gpointer self) -> gboolean {
            auto* shell = static_cast<Shell*>(self);
            auto setup = shell::run_setup(*shell->bridge_, shell->hooks_);
            if (!setup) {
                std::fprintf(stderr, "error while running the application set-up: %s\n", setup.error().c_str());
                std::fflush(stderr);
                std::_Exit(1);
            }
            if (!shell->automation_) shell->create_main_window();
            return G_SOURCE_REMOVE;
        },
        this);

    gtk_main();

    // The exit event: nothing else may reach the main loop from now on.
    main_loop_ended() = true;
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    shell::run_exit(hooks_);
    hub_->set_deliverer({});
    bridge_->stop();

    if (restart_) {
        log()->info("Restarting");
        execv("/proc/self/exe", argv);
        std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

bool Shell::build_application() {
    auto app_data = infrastructure::storage::app_data_dir();
    auto cache = platform::os::base_directory(platform::os::BaseDirectory::Cache);
    if (!app_data || !cache) {
        std::fprintf(stderr, "error while building the application: %s\n",
                     (!app_data ? app_data.error().display() : cache.error()).c_str());
        return false;
    }
    const auto data_dir = (*app_data / "webview").string();
    const auto cache_dir = (*cache / infrastructure::storage::kAppIdentifier / "webview").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    webkit_web_context_register_uri_scheme(context_, shell::kAppScheme, &Shell::on_scheme_request, this, nullptr);
    if (automation_) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(&Shell::on_automation_started), this);
    }
    return true;
}

WebKitWebView* Shell::create_view(bool automated) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    WebKitUserScript* shim = webkit_user_script_new(kIpcShim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, shim);
    webkit_user_script_unref(shim);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              ucm, "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
    // The signal does not say which view sent a message: one content manager per view tells it.
    g_signal_connect(ucm, "script-message-with-reply-received::ipc", G_CALLBACK(&Shell::on_message), view);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ipc", nullptr);
    g_object_unref(ucm);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    g_signal_connect(view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
    return view;
}

GtkWidget* Shell::show_in_window(WebKitWebView* view) {
    const auto& w = config_.windows.front();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
    gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), w.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(window), w.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), w.skip_taskbar);
    gtk_window_set_deletable(GTK_WINDOW(window), w.closable);
    if (GdkPixbuf* icon = window_icon()) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "close", G_CALLBACK(&Shell::on_view_close), window);
    g_signal_connect(window, "destroy", G_CALLBACK(&Shell::on_window_destroy), this);
    ++open_windows_;
    window_ = GTK_WINDOW(window);
    view_ = view;
    if (w.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (w.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    if (w.visible) gtk_widget_show_all(window);
    if (w.focus) gtk_widget_grab_focus(GTK_WIDGET(view));
    return window;
}

void Shell::create_main_window() {
    const auto& w = config_.windows.front();
    if (!w.create_at_start) return;
    WebKitWebView* view = create_view(false);
    show_in_window(view);
    webkit_web_view_load_uri(view, start_url(w).c_str());
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto answer =
        resolve_asset(embedded_assets(), uri ? uri : "", shell::kAppOrigin, shell->config_.content_security_policy);
    if (!answer) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(answer->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (answer->content_security_policy) {
        soup_message_headers_append(headers, "Content-Security-Policy", answer->content_security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;  // responses: the default handling
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_url(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Off the application's origin, or a new window: never in this view. A link the user followed
    // to a web or mail address opens with the system's handler instead.
    if (opens_externally(uri) && webkit_navigation_action_is_user_gesture(action)) {
        open_with_system(uri);
    } else {
        log()->info("Navigation to {} refused", uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer view_ptr) {
    auto* view = WEBKIT_WEB_VIEW(view_ptr);
    Shell* shell = g_shell;

    shell::CommandCall call;
    bool top = false;
    {
        char* text = jsc_value_to_json(value, 0);
        // Through the strict reader: nesting deeper than its limit is refused, not followed.
        auto parsed = common::json::parse_generic(text ? text : "null");
        g_free(text);
        nlohmann::json message = parsed ? std::move(*parsed) : nlohmann::json();
        if (message.is_object() && message.contains("cmd") && message["cmd"].is_string()) {
            call.name = message["cmd"].get<std::string>();
            call.args = message.value("args", nlohmann::json::object());
            top = message.value("top", false);
        }
    }
    const char* page = webkit_web_view_get_uri(view);
    // Only the main frame of a page that the application's scheme served speaks for the application.
    call.window = "main";
    call.local = top && page != nullptr && is_app_url(page);

    g_object_ref(value);
    webkit_script_message_reply_ref(reply);
    auto answer = [value, reply](const shell::BridgeResult& result) {
        nlohmann::ordered_json envelope = result ? nlohmann::ordered_json{{"ok", true}, {"value", *result}}
                                                 : nlohmann::ordered_json{{"ok", false}, {"error", result.error()}};
        auto text = envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        struct Reply {
            JSCValue* value;
            WebKitScriptMessageReply* reply;
            std::string text;
        };
        auto* r = new Reply{value, reply, std::move(text)};
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* r = static_cast<Reply*>(data);
                JSCValue* result = jsc_value_new_from_json(jsc_value_get_context(r->value), r->text.c_str());
                webkit_script_message_reply_return_value(r->reply, result);
                g_object_unref(result);
                return G_SOURCE_REMOVE;
            },
            r,
            [](gpointer data) {
                auto* r = static_cast<Reply*>(data);
                g_object_unref(r->value);
                webkit_script_message_reply_unref(r->reply);
                delete r;
            });
    };
    if (call.name.empty()) {
        answer(shell::plain_failure("invalid command message"));
    } else if (shell == nullptr) {
        answer(shell::plain_failure("the application is not running"));
    } else {
        shell->bridge_->post(std::move(call), std::move(answer));
    }
    return TRUE;
}

void Shell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    // A new page: the handlers of the old one are gone with it.
    if (event == WEBKIT_LOAD_COMMITTED && view == shell->view_) shell->hub_->clear();
}

std::expected<void, std::string> Shell::deliver_event(std::uint64_t handler, const nlohmann::json& envelope) {
    std::string script = "window.__LANTERNIX_IPC__&&window.__LANTERNIX_IPC__.deliver(" + std::to_string(handler) + "," +
                         envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");0";
    post_to_main([this, script = std::move(script)] {
        if (view_ == nullptr) return;
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    return {};
}

void Shell::request_restart() {
    post_to_main([this] {
        restart_ = true;
        gtk_main_quit();
    });
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kAutomationName);
    webkit_application_info_set_version(info, 1, 6, 2);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Shell::on_automation_create_view), self);
}

WebKitWebView* Shell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    WebKitWebView* view = shell->create_view(true);
    shell->show_in_window(view);
    webkit_web_view_load_uri(view, start_url(shell->config_.windows.front()).c_str());
    return view;
}

void Shell::on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

void Shell::on_window_destroy(GtkWidget* window, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    if (GTK_WINDOW(window) == shell->window_) {
        shell->window_ = nullptr;
        shell->view_ = nullptr;
        shell->hub_->clear();
    }
    if (--shell->open_windows_ == 0) gtk_main_quit();
}

}  // namespace

int run(int argc, char** argv) {
    common::logging::init();

    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;
    }

    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "error while building the application: cannot open a display\n");
        return 1;
    }

    auto config = shell::build_on_context_thread(&shell::build_app_config);
    if (!config) {
        if (config.error().kind == shell::ContextThreadError::ThreadNotStarted) {
            std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", config.error().detail.c_str());
        } else {
            std::fprintf(stderr, "the generated shell context failed during creation: %s\n",
                         config.error().detail.c_str());
        }
        std::fflush(stderr);
        std::_Exit(101);
    }

    Shell shell(std::move(*config), automation);
    g_shell = &shell;
    const int code = shell.run(argv);
    g_shell = nullptr;
    return code;
}

}  // namespace lanternix::shell::desktop
