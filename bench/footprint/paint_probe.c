/* Watches a rectangle of the X screen and prints, as CLOCK_MONOTONIC seconds, the first moment it
 * shows drawn content: at least `min_colours` distinct colours (an empty screen, or a window
 * filled with its background, shows one or two; text brings anti-aliased shades). Exits 1 after
 * `limit` seconds without content. With --mapped, it prints instead the moment the first top-level
 * window is mapped on the screen (a program's window shown, seen from the X server).
 *
 *   paint_probe X Y WIDTH HEIGHT [MIN_COLOURS=8] [LIMIT_SECONDS=30]
 *   paint_probe --mapped [LIMIT_SECONDS=30]
 *
 * Both first print "ready" once they watch.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Distinct colours among the pixels, counted up to `enough`. */
static int colours(XImage *image, int enough) {
    unsigned long seen[64];
    int count = 0;
    for (int y = 0; y < image->height; y += 2) {
        for (int x = 0; x < image->width; x += 2) {
            unsigned long pixel = XGetPixel(image, x, y);
            int known = 0;
            for (int i = 0; i < count; ++i) {
                if (seen[i] == pixel) {
                    known = 1;
                    break;
                }
            }
            if (!known) {
                seen[count++] = pixel;
                if (count >= enough || count == 64) return count;
            }
        }
    }
    return count;
}

/* Waits for a window mapped at the top level (not an override-redirect one such as a menu). */
static int watch_mapped(double limit) {
    Display *display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "paint_probe: cannot open the display\n");
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);
    const double start = now();
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect) {
                printf("%.6f\n", now());
                fflush(stdout);
                XCloseDisplay(display);
                return 0;
            }
        }
        const double left = limit - (now() - start);
        if (left <= 0) break;
        struct pollfd connection = {ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, (int)(left * 1000) + 1);
    }
    XCloseDisplay(display);
    return 1;
}

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "--mapped") == 0) return watch_mapped(argc > 2 ? atof(argv[2]) : 30.0);
    if (argc < 5) {
        fprintf(stderr, "usage: paint_probe X Y WIDTH HEIGHT [MIN_COLOURS] [LIMIT_SECONDS]\n"
                        "       paint_probe --mapped [LIMIT_SECONDS]\n");
        return 2;
    }
    const int left = atoi(argv[1]);
    const int top = atoi(argv[2]);
    const int width = atoi(argv[3]);
    const int height = atoi(argv[4]);
    const int enough = argc > 5 ? atoi(argv[5]) : 8;
    const double limit = argc > 6 ? atof(argv[6]) : 30.0;
    Display *display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "paint_probe: cannot open the display\n");
        return 2;
    }
    Window root = DefaultRootWindow(display);
    printf("ready\n");
    fflush(stdout);
    const double start = now();
    while (now() - start < limit) {
        XImage *image = XGetImage(display, root, left, top, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
        if (image != NULL) {
            const int found = colours(image, enough);
            XDestroyImage(image);
            if (found >= enough) {
                printf("%.6f\n", now());
                fflush(stdout);
                XCloseDisplay(display);
                return 0;
            }
        }
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    XCloseDisplay(display);
    return 1;
}
