/*
 * Hands closures to GLib's default main context and holds the flag that turns them away once the
 * loop has ended.
 */
#include "shell/desktop/main_thread.hpp"

namespace lanternix::shell::desktop {

std::atomic<bool>& main_loop_ended() {
    static std::atomic<bool> ended{false};
    return ended;
}

void post_to_main(std::function<void()> fn) {
    if (main_loop_ended()) return;
    auto* job = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // Checked again, since the loop may end while the job waits; the job is deleted either
            // way.
            if (!main_loop_ended()) (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace lanternix::shell::desktop
