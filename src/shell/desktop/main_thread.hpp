#pragma once
// Work that must run on the GTK main thread (dialogs, script evaluation, window changes), asked for
// from the bridge's worker threads.

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include <glib.h>

namespace lanternix::shell::desktop {

// Set once the main loop has ended: later requests are answered without running.
std::atomic<bool>& main_loop_ended();

// Queues `fn` on the main loop without waiting. Dropped once the loop has ended.
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main loop and waits for its value; nothing when the loop has ended first.
template <class T>
std::optional<T> run_on_main(std::function<T()> fn) {
    if (main_loop_ended()) return std::nullopt;
    auto promise = std::make_shared<std::promise<std::optional<T>>>();
    auto future = promise->get_future();
    struct Job {
        std::function<T()> fn;
        std::shared_ptr<std::promise<std::optional<T>>> promise;
        bool done = false;
    };
    auto* job = new Job{std::move(fn), promise};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            if (!main_loop_ended()) {
                j->promise->set_value(j->fn());
                j->done = true;
            }
            return G_SOURCE_REMOVE;
        },
        job,
        [](gpointer data) {
            auto* j = static_cast<Job*>(data);
            if (!j->done) j->promise->set_value(std::nullopt);
            delete j;
        });
    return future.get();
}

}  // namespace lanternix::shell::desktop
