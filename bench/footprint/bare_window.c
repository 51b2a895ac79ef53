/* The bare window the footprint benchmark compares the application with: one GTK window of the
 * application's size with one WebKitGTK view showing a small page, all settings left at their
 * defaults, painted the way the application paints on this machine. Built by bench/app_footprint
 * against the same WebKitGTK as the application.
 *
 * It writes the application's start-up stages to standard error in the application's words
 * ("Main window shown", "Page committed: ...", "Page loaded: ..."), so that the benchmark times
 * both programs' stages alike. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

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

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    (void)data;
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
        const char *uri = webkit_web_view_get_uri(view);
        fprintf(stderr, "Page %s: %s\n", event == WEBKIT_LOAD_COMMITTED ? "committed" : "loaded", uri ? uri : "");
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
    const int cpu_painting = paints_on_cpu() && getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") == NULL;
    if (cpu_painting) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    setvbuf(stderr, NULL, _IOLBF, 0);
    /* Set to "0", the variable keeps WebKit's GPU painting (other values are taken as a yes). */
    const char *cpu = getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    fprintf(stderr, "Painting on the %s\n", cpu != NULL && strcmp(cpu, "0") != 0 ? "CPU" : "GPU");
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget *view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    fprintf(stderr, "Main window shown\n");
    gtk_main();
    return 0;
}
