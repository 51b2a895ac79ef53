/* The bare window the footprint benchmark compares the application with: one GTK window of the
 * application's size with one WebKitGTK view showing a small page, all settings left at their
 * defaults. Built by bench/app_footprint against the same WebKitGTK as the application. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char *kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare</title>"
    "<style>body{font-family:sans-serif;display:flex;align-items:center;justify-content:center;"
    "min-height:100vh;margin:0}</style></head>"
    "<body><main><h1>A bare window</h1><p>A small page in WebKitGTK.</p></main></body></html>";

static void on_destroy(GtkWidget *window, gpointer data) {
    (void)window;
    (void)data;
    gtk_main_quit();
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget *view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
