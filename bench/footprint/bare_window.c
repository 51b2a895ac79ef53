/* The bare window the footprint benchmark compares the application with: one GTK window of the
 * application's size with one WebKitGTK view showing a small page, all settings left at their
 * defaults, painted the way the application paints on this machine. Built by bench/app_footprint
 * against the same WebKitGTK as the application.
 *
 * It logs as the application's shell does: the same lines ("No GPU to paint with: ...", "Main window
 * shown", "Page committed: ...", "Page loaded: ...") at the same levels and under the same logger
 * name, in the same line shape, written only where SPDLOG_LEVEL lets the application's shell write
 * them. So both programs pay for the same log, and at debug level the benchmark times their stages
 * from the same lines. */
#include <dirent.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char *kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare</title>"
    "<style>body{font-family:sans-serif;display:flex;align-items:center;justify-content:center;"
    "min-height:100vh;margin:0}</style></head>"
    "<body><main><h1>A bare window</h1><p>A small page in WebKitGTK.</p></main></body></html>";

/* The application's rule for painting on the CPU, line for line: no GPU the graphics stack can
 * reach (no DRI render node, no NVIDIA control device), or LIBGL_ALWAYS_SOFTWARE set to a yes. */
static int paints_on_cpu(void) {
    const char *software = getenv("LIBGL_ALWAYS_SOFTWARE");
    if (software != NULL) {
        static const char *const kYes[] = {"1", "true", "yes", "y"};
        for (size_t i = 0; i < sizeof kYes / sizeof kYes[0]; ++i) {
            if (strcasecmp(software, kYes[i]) == 0) return 1;
        }
    }
    struct stat st;
    if (stat("/dev/nvidiactl", &st) == 0) return 0;
    DIR *dri = opendir("/dev/dri");
    if (dri == NULL) return 1;
    int render_node = 0;
    for (struct dirent *entry; !render_node && (entry = readdir(dri)) != NULL;) {
        render_node = strncmp(entry->d_name, "renderD", 7) == 0;
    }
    closedir(dri);
    return !render_node;
}

/* The application's shell logger and spdlog's levels, from trace (0) to off (6). */
static const char *const kLogger = "lanternix_lib::platform::desktop";
enum { kDebug = 1, kInfo = 2 };
static const char *const kLevelNames[] = {"trace", "debug", "info", "warning", "error", "critical", "off"};

static int level_named(const char *name, size_t length) {
    static const struct {
        const char *name;
        int level;
    } kNames[] = {{"trace", 0}, {"debug", 1}, {"info", 2}, {"warning", 3}, {"warn", 3},
                  {"error", 4}, {"err", 4},   {"critical", 5}, {"off", 6}};
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        if (strlen(kNames[i].name) == length && strncasecmp(kNames[i].name, name, length) == 0) return kNames[i].level;
    }
    return -1;
}

/* The level SPDLOG_LEVEL gives the shell's logger, read as the application's logging reads it:
 * comma-separated entries, "name=level" for one logger and a bare level for all; unknown levels
 * are skipped; info where nothing applies. */
static int shell_level(void) {
    const char *spec = getenv("SPDLOG_LEVEL");
    int global = kInfo, own = -1;
    for (const char *entry = spec; entry != NULL && *entry != '\0';) {
        const char *end = strchr(entry, ',');
        if (end == NULL) end = entry + strlen(entry);
        const char *equals = memchr(entry, '=', (size_t)(end - entry));
        const char *value = equals != NULL ? equals + 1 : entry;
        while (value < end && *value == ' ') ++value;
        size_t length = (size_t)(end - value);
        while (length > 0 && value[length - 1] == ' ') --length;
        const int level = level_named(value, length);
        if (level >= 0) {
            if (equals == NULL) {
                global = level;
            } else {
                const char *name = entry;
                const char *name_end = equals;
                while (name < name_end && *name == ' ') ++name;
                while (name_end > name && name_end[-1] == ' ') --name_end;
                if ((size_t)(name_end - name) == strlen(kLogger) && strncmp(name, kLogger, strlen(kLogger)) == 0) {
                    own = level;
                }
            }
        }
        entry = *end == ',' ? end + 1 : end;
    }
    return own >= 0 ? own : global;
}

static int g_level = kInfo;

/* One line as the application writes it: UTC time to the microsecond, level, logger, text. */
static void log_line(int level, const char *format, ...) G_GNUC_PRINTF(2, 3);
static void log_line(int level, const char *format, ...) {
    if (level < g_level) return;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm utc;
    gmtime_r(&ts.tv_sec, &utc);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "%s.%06ldZ %5s %s: %s\n", stamp, ts.tv_nsec / 1000, kLevelNames[level], kLogger, text);
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    (void)data;
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
        const char *uri = webkit_web_view_get_uri(view);
        log_line(kDebug, "Page %s: %s", event == WEBKIT_LOAD_COMMITTED ? "committed" : "loaded", uri ? uri : "");
    }
}

static void on_destroy(GtkWidget *window, gpointer data) {
    (void)window;
    (void)data;
    gtk_main_quit();
}

int main(int argc, char **argv) {
    /* As the application does: before any thread starts, for the web process to inherit, and only
     * where the variable is not set already. */
    const int no_gpu = paints_on_cpu();
    const int cpu_painting = no_gpu && getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") == NULL;
    const int no_compositing = no_gpu && getenv("WEBKIT_DISABLE_COMPOSITING_MODE") == NULL;
    if (cpu_painting) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    if (no_compositing) setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    g_level = shell_level();
    setvbuf(stderr, NULL, _IOLBF, 0);
    if (cpu_painting) log_line(kInfo, "No GPU to paint with: pages are painted on the CPU");
    if (no_compositing) log_line(kInfo, "No GPU to compose with: accelerated compositing is off");
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget *view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    log_line(kDebug, "Main window shown");
    gtk_main();
    return 0;
}
