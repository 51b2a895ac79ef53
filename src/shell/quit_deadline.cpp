/*
 * A watcher thread sleeps on a condition variable until `finish` sets the shared flag or the time
 * runs out; one mutex guards that flag and the current step name.
 */
#include "shell/quit_deadline.hpp"

#include <pthread.h>

#include <utility>

namespace lanternix::shell {

QuitDeadline::QuitDeadline(std::chrono::milliseconds limit, const char* first_step, Expiry expire)
    : step_(first_step) {
    thread_ = std::thread(&QuitDeadline::watch, this, std::chrono::steady_clock::now() + limit, std::move(expire));
}

QuitDeadline::~QuitDeadline() { finish(); }

void QuitDeadline::step(const char* name) {
    std::lock_guard lock(mutex_);
    step_ = name;
}

void QuitDeadline::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    finished_cv_.notify_all();
    // A call from the expiry itself runs on this thread, which cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void QuitDeadline::watch(std::chrono::steady_clock::time_point deadline, Expiry expire) {
    pthread_setname_np(pthread_self(), "quit-deadline");
    const char* step = nullptr;
    {
        std::unique_lock lock(mutex_);
        if (finished_cv_.wait_until(lock, deadline, [this] { return finished_; })) return;
        step = step_;
    }
    // Runs with the mutex released, so `step` is not blocked meanwhile.
    expire(step);
}

}  // namespace lanternix::shell
