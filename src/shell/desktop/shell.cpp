#include "shell/desktop/shell.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "common/logging.hpp"
#include "infrastructure/storage/paths.hpp"
#include "platform/os/app_dirs.hpp"
#include "shell/assets.hpp"
#include "shell/desktop/main_thread.hpp"
#include "shell/desktop/webkit_handles.hpp"
#include "shell/desktop/window_icon.hpp"
#include "shell/ipc_shim.hpp"
#include "shell/lifecycle.hpp"
#include "shell/quit_deadline.hpp"
#include "shell/test_overrides.hpp"
#include "shell/web_view_host.hpp"
#include "shell/window_shell.hpp"

namespace lanternix::shell::desktop {
namespace {

auto& shell_log() {
    static auto logger = common::logging::get("lanternix_lib::platform::desktop");
    return logger;
}

constexpr const char* kAutomationName = "lanternix";

// A closed window ends its process within 5 s, whatever still hangs then (a server that does not
// answer, a thread that does not come back): the whole quit, from the moment the event loop is
// asked to end to the last destructor, gets this long, and the process ends when it is up. The last
// analytics get what the steps before them leave of it.
constexpr std::chrono::seconds kQuitLimit{3};

// The address of a window's page. The start page is opened at the root, which the scheme answers
// with "index.html", so that the client-side router sees the route "/".
std::string start_url(const WindowConfig& window) {
    const std::string path = window.url == "index.html" ? "" : window.url;
    return std::string(kAppOrigin) + "/" + path;
}

void open_with_system(const std::string& uri) {
    GErrorPtr error;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, out_ptr(error))) {
        shell_log()->warn("Could not open {} with the system handler: {}", uri,
                          error ? error->message : "unknown error");
    }
}

std::string webkit_version() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

class Shell final : public WebViewHost {
public:
    Shell(AppConfig config, bool automation, std::optional<std::filesystem::path> executable,
          bool updater_loopback_http)
        : config_(std::move(config)),
          automation_(automation),
          executable_(std::move(executable)),
          updater_loopback_http_(updater_loopback_http) {}

    // Runs the event loop; `argv` starts the program again when the interface asks for a restart.
    int run(char** argv, const DesktopPlugins& plugins);

    // ---- WebViewHost
    void post(std::function<void()> task) override { post_to_main(std::move(task)); }
    void evaluate_script(const std::string& script) override {
        if (view_ == nullptr) return;
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    void open_externally(const std::string& uri) override { open_with_system(uri); }
    // The last window closed, or a restart: the quit's deadline starts with the loop's end.
    void quit() override {
        arm_quit_deadline();
        gtk_main_quit();
    }

private:
    // ---- set-up
    bool build_application();
    // Starts the quit's deadline, once.
    void arm_quit_deadline();
    void create_main_window();
    WebKitWebView* create_view(bool automated);
    void show_in_window(WebKitWebView* view);

    // ---- callbacks
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer view);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
    static void on_view_close(WebKitWebView*, gpointer window);
    static gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer view);
    static void on_window_destroy(GtkWidget*, gpointer self);

    // ---- answers of command messages (main thread only)
    // Runs the answer of `call` in the channel's world of `view`, if it still shows page `page`.
    void answer_call(WebKitWebView* view, std::uint64_t page, std::uint64_t call, const std::string& envelope);

    AppConfig config_;
    bool automation_;
    std::optional<std::filesystem::path> executable_;
    bool updater_loopback_http_;
    LifecycleHooks hooks_ = core_lifecycle_hooks();
    std::shared_ptr<EventHub> hub_ = std::make_shared<EventHub>();
    std::shared_ptr<CommandBridge> bridge_;
    std::unique_ptr<WindowShell> wiring_;
    GObjectPtr<WebKitWebContext> context_;
    WebKitWebView* view_ = nullptr;  // the page that receives events (main thread only)
    GtkWindow* window_ = nullptr;
    // Counts the pages committed in the views: a call is answered only on the page that made it.
    std::uint64_t page_serial_ = 0;
    char** argv_ = nullptr;
};

Shell* g_shell = nullptr;
// The quit's deadline, once armed. Never deleted: it bounds whatever runs after the quit's steps
// (the shell's and the core's destructors, the program's exit), up to the process's end.
QuitDeadline* g_quit_deadline = nullptr;

int Shell::run(char** argv, const DesktopPlugins& plugins) {
    argv_ = argv;
    auto app_data = infrastructure::storage::app_data_dir();
    auto scope = std::make_shared<FileScope>(app_data.value_or(std::filesystem::path("/nonexistent")),
                                             config_.permissions.global_scopes["fs"].allow,
                                             config_.permissions.global_scopes["fs"].deny);
    bridge_ = std::make_shared<CommandBridge>(config_.permissions, hub_);

    // WebKit without accelerated compositing crashes in a view transition: the page is told not to
    // start one.
    const bool compositing_off = compositing_disabled(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"));
    wiring_ = std::make_unique<WindowShell>(
        *this, embedded_assets(), bridge_, hub_,
        WindowShellOptions{kAppOrigin, config_.content_security_policy, !compositing_off});

    const PluginContext context{
        .config = config_,
        .executable = executable_,
        .updater_loopback_http = updater_loopback_http_,
        .scope = scope,
        .scripted_dialogs = scripted_dialogs_for(automation_, std::getenv(kDialogAnswersVariable)),
        .hub = hub_,
        .identity = AppIdentity{config_.product_name, config_.version, config_.identifier, webkit_version()},
        .request_restart = [this] { wiring_->request_restart(); },
        .open_externally = [this](std::string uri) { post([uri = std::move(uri)] { open_with_system(uri); }); },
        .parent_window = [this] { return window_; },
    };
    if (plugins.at_start) {
        for (auto& plugin : plugins.at_start(context)) bridge_->add_plugin(std::move(plugin));
    }

    if (!build_application()) return 1;

    // Once the loop is ready: the main window first, so that its web process starts while the
    // set-up hook builds the container; the hook holds the loop until it is done, so no page can
    // call a command (or even load) before the container is registered.
    struct Setup {
        Shell* shell;
        std::vector<std::shared_ptr<Plugin>> plugins;
    };
    auto* setup =
        new Setup{this, plugins.at_setup ? plugins.at_setup(context) : std::vector<std::shared_ptr<Plugin>>{}};
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* job = static_cast<Setup*>(data);
            if (!job->shell->automation_) job->shell->create_main_window();
            auto setup = run_setup(*job->shell->bridge_, job->shell->hooks_, job->plugins);
            if (!setup) {
                std::fprintf(stderr, "error while running the application set-up: %s\n", setup.error().c_str());
                std::fflush(stderr);
                std::_Exit(1);
            }
            return G_SOURCE_REMOVE;
        },
        setup, [](gpointer data) { delete static_cast<Setup*>(data); });

    gtk_main();

    // The exit event: nothing else may reach the main loop from now on. What waits for the loop (a
    // dialog asked for by a command) is answered that the application is closing.
    arm_quit_deadline();
    main_loop_ended() = true;
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    // No event reaches a page any more; then the turns and requests end, the command threads stop
    // and the last analytics go, the deadline told of each step.
    wiring_->detach();
    run_exit(hooks_, *bridge_, [](const char* step) { g_quit_deadline->step(step); });
    g_quit_deadline->step("letting go of the web engine and the core");

    if (wiring_->restart_requested()) {
        // The file read at start: after an update it holds the new version.
        if (!executable_) {
            std::fprintf(stderr, "restart failed: the program's file is not known\n");
            return 1;
        }
        shell_log()->info("Restarting {}", executable_->string());
        execv(executable_->c_str(), argv);
        std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

void Shell::arm_quit_deadline() {
    if (g_quit_deadline != nullptr) return;
    // Read now: whether the quit is a restart is settled before the loop is asked to end.
    const bool restart = wiring_->restart_requested() && executable_.has_value();
    const std::string program = executable_ ? executable_->string() : std::string();
    char** argv = argv_;
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kQuitLimit);
    g_quit_deadline = new QuitDeadline(limit, "ending the event loop", [=](const char* step) {
        // Written as it stands, not through the loggers: the process may be anywhere in its exit,
        // its loggers among what is already gone.
        std::fprintf(stderr, "The quit did not finish within %lld ms (still %s): the process ends now\n",
                     static_cast<long long>(limit.count()), step);
        if (restart) {
            // Other threads may hold anything: the program starts again from a clean image all the same.
            execv(program.c_str(), argv);
            std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
            std::_Exit(1);
        }
        // Not `exit`: the destructors and exit handlers would run beside the threads still using
        // what they destroy.
        std::_Exit(0);
    });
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
    auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                         "base-cache-directory", cache_dir.c_str(), nullptr));
    context_ = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    // One local application with no navigation to other documents, yet the memory cache stays:
    // the scripts the page preloads are taken from it (without it each is fetched a second time).
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

    webkit_web_context_register_uri_scheme(context_.get(), kAppScheme, &Shell::on_scheme_request, this, nullptr);
    if (automation_) {
        webkit_web_context_set_automation_allowed(context_.get(), TRUE);
        g_signal_connect(context_.get(), "automation-started", G_CALLBACK(&Shell::on_automation_started), this);
    }
    return true;
}

WebKitWebView* Shell::create_view(bool automated) {
    auto ucm = adopt(webkit_user_content_manager_new());
    const std::string start_script = wiring_->document_start_script();
    UserScriptPtr script(webkit_user_script_new(start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm.get(), script.get());
    // The command channel exists only in a script world of its own, which only this script (top
    // frame only) runs in: no page's script, an iframe's least of all, can post to it.
    UserScriptPtr channel(webkit_user_script_new_for_world(kIpcChannelScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kIpcWorld,
                                                           nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm.get(), channel.get());

    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                     ucm.get(), "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
    // The signal does not say which view sent a message: one content manager per view tells it.
    const std::string signal = std::string("script-message-with-reply-received::") + kIpcHandler;
    g_signal_connect(ucm.get(), signal.c_str(), G_CALLBACK(&Shell::on_message), view);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm.get(), kIpcHandler, kIpcWorld);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // No page comes back from the back/forward cache: going back to a page loads it afresh, as a
    // reload does. A page kept there would come back with its old calls still waiting and its
    // listeners gone. Its calls are answered only on the page that made them (a page committed since
    // has calls of its own, numbered from one again), and the answers that came while it was away
    // went nowhere; its event listeners were dropped when the next page committed, and the events
    // sent meanwhile are lost to it. Handing it all that would take the core's answers and events
    // kept per page for as long as WebKit keeps the page, and the page made to catch up on what it
    // missed. A fresh load asks the core for what stands now, which the interface does at every
    // start: one way in for every page.
    webkit_settings_set_enable_page_cache(settings, FALSE);

    g_signal_connect(view, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
    return view;  // floating: the window it is added to owns it
}

void Shell::show_in_window(WebKitWebView* view) {
    const auto& w = config_.windows.front();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
    gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), w.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(window), w.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), w.skip_taskbar);
    gtk_window_set_deletable(GTK_WINDOW(window), w.closable);
    if (auto icon = window_icon()) gtk_window_set_icon(GTK_WINDOW(window), icon.get());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "close", G_CALLBACK(&Shell::on_view_close), window);
    g_signal_connect(window, "delete-event", G_CALLBACK(&Shell::on_window_delete), view);
    g_signal_connect(window, "destroy", G_CALLBACK(&Shell::on_window_destroy), this);
    window_ = GTK_WINDOW(window);
    view_ = view;
    wiring_->window_opened(true);
    if (w.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (w.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    if (w.visible) gtk_widget_show_all(window);
    if (w.focus) gtk_widget_grab_focus(GTK_WIDGET(view));
}

void Shell::create_main_window() {
    const auto& w = config_.windows.front();
    if (!w.create_at_start) return;
    WebKitWebView* view = create_view(false);
    show_in_window(view);
    webkit_web_view_load_uri(view, start_url(w).c_str());
    shell_log()->debug("Main window shown");
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto answer = shell->wiring_->serve(uri ? uri : "");
    if (!answer) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    auto* body = new std::string(std::move(answer->body));
    GBytesPtr bytes(g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response =
        adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), answer->content_type.c_str());
    SoupMessageHeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    if (answer->content_security_policy) {
        soup_message_headers_append(headers.get(), "Content-Security-Policy", answer->content_security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;  // responses: the default handling
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const auto kind =
        type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ? NavigationKind::Navigation : NavigationKind::NewWindow;
    const auto verdict = static_cast<Shell*>(self)->wiring_->decide_navigation(
        uri ? uri : "", kind, webkit_navigation_action_is_user_gesture(action) != FALSE);
    if (verdict == NavigationVerdict::Allow) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// A command message is read at once and acknowledged in the signal itself; nothing of it is kept.
// Its value lives in a script context that WebKit makes to decode messages and lets go of after some
// seconds without one, and whoever releases a value of that context last tears its whole engine
// down, in the middle of whatever it was doing: an answer that came more than ten quiet seconds
// after its message crashed the window when the message's value or reply was held until then. The
// answer goes to the page later as a script run in the channel's world (`answer_call`), which needs
// nothing of the message, and only to the page that asked (a page loaded since has calls of its own).
gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer view_ptr) {
    auto* view = WEBKIT_WEB_VIEW(view_ptr);
    Shell* shell = g_shell;
    if (shell == nullptr) {
        webkit_script_message_reply_return_error_message(reply, "the application is not running");
        return TRUE;
    }
    // "<call>:<message>" (src/shell/ipc_shim.cpp).
    GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    const std::string_view posted = text ? std::string_view(text.get()) : std::string_view();
    std::uint64_t call = 0;
    const auto colon = posted.find(':');
    const char* digits_end = posted.data() + (colon == std::string_view::npos ? 0 : colon);
    if (colon == std::string_view::npos || colon == 0 ||
        std::from_chars(posted.data(), digits_end, call).ptr != digits_end) {
        webkit_script_message_reply_return_error_message(reply, "invalid command message");
        return TRUE;
    }
    {
        // Acknowledged in the message's own context, which WebKit holds while the signal runs.
        auto received = adopt(jsc_value_new_null(jsc_value_get_context(value)));
        webkit_script_message_reply_return_value(reply, received.get());
    }
    auto answer = [call, page = shell->page_serial_, view](const std::string& envelope) {
        if (g_shell != nullptr) g_shell->answer_call(view, page, call, envelope);
    };
    shell->wiring_->receive_message(posted.substr(colon + 1), webkit_web_view_get_uri(view), std::move(answer));
    return TRUE;
}

void Shell::answer_call(WebKitWebView* view, std::uint64_t page, std::uint64_t call, const std::string& envelope) {
    if (view == nullptr || view != view_ || page != page_serial_) return;
    const std::string script = channel_answer_script(call, envelope);
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), kIpcWorld, nullptr,
                                        nullptr, nullptr, nullptr);
}

void Shell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    if (event == WEBKIT_LOAD_COMMITTED) {
        ++shell->page_serial_;
        shell->wiring_->page_committed(view == shell->view_);
    }
    // Start-up stages (bench/app_footprint reads them).
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
        const char* uri = webkit_web_view_get_uri(view);
        shell_log()->debug("Page {}: {}", event == WEBKIT_LOAD_COMMITTED ? "committed" : "loaded", uri ? uri : "");
    }
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    ApplicationInfoPtr info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), kAutomationName);
    webkit_application_info_set_version(info.get(), 1, 6, 2);
    webkit_automation_session_set_application_info(session, info.get());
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

// The window manager's close: the page is asked first, so that its "beforeunload" handlers run (the
// analytics session ends, the current page cleans up), and the view's "close" then destroys the
// window. A second close while the page has not answered (a page that hangs) closes at once.
gboolean Shell::on_window_delete(GtkWidget* window, GdkEvent*, gpointer view) {
    static constexpr const char* kAsked = "lanternix-close-asked";
    if (g_object_get_data(G_OBJECT(window), kAsked) != nullptr) return FALSE;
    g_object_set_data(G_OBJECT(window), kAsked, GINT_TO_POINTER(1));
    webkit_web_view_try_close(WEBKIT_WEB_VIEW(view));
    return TRUE;
}

void Shell::on_window_destroy(GtkWidget* window, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    const bool main = GTK_WINDOW(window) == shell->window_;
    if (main) {
        shell->window_ = nullptr;
        shell->view_ = nullptr;
    }
    shell->wiring_->window_closed(main);
}

}  // namespace

int run(int argc, char** argv, const DesktopPlugins& plugins) {
    // Without a GPU, WebKit's GPU painting runs on a software rasteriser that compiles every shader
    // it meets before a frame is shown: the window starts faster, in less memory, painting on the
    // CPU. Its accelerated compositing would run on that rasteriser too, composing the whole window
    // again for every frame drawn: while an answer streams that took about as much CPU as the page
    // itself, and the keys typed meanwhile waited, so it is turned off as well. Set before any thread
    // starts (the environment is not safe to change later), for the web process to inherit, and each
    // only where the user has not chosen.
    const bool no_gpu = paints_on_cpu("/dev", std::getenv("LIBGL_ALWAYS_SOFTWARE"));
    const bool cpu_painting = no_gpu && std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") == nullptr;
    const bool no_compositing = no_gpu && std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") == nullptr;
    if (cpu_painting) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    if (no_compositing) ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    common::logging::init();
    if (cpu_painting) shell_log()->info("No GPU to paint with: pages are painted on the CPU");
    if (no_compositing) shell_log()->info("No GPU to compose with: accelerated compositing is off");
    std::optional<std::filesystem::path> executable;
    if (auto path = running_executable()) {
        executable = std::move(*path);
    } else {
        shell_log()->warn("{}: restarts and updates are not possible", path.error());
    }

    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;
    }

    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "error while building the application: cannot open a display\n");
        return 1;
    }

    auto config = build_on_context_thread(&build_app_config);
    if (!config) {
        if (config.error().kind == ContextThreadError::ThreadNotStarted) {
            std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", config.error().detail.c_str());
        } else {
            std::fprintf(stderr, "the generated shell context failed during creation: %s\n",
                         config.error().detail.c_str());
        }
        std::fflush(stderr);
        std::_Exit(101);
    }

    const AppliedOverrides overrides = apply_test_overrides(*config);
    Shell shell(std::move(*config), automation, std::move(executable), overrides.loopback_http);
    g_shell = &shell;
    const int code = shell.run(argv, plugins);
    g_shell = nullptr;
    return code;
}

}  // namespace lanternix::shell::desktop
