/*
 * Runs each task on its own jthread, held in a list entry that the thread marks done under the
 * mutex.
 */
#include "common/background_tasks.hpp"

#include <utility>

namespace lanternix::common {

BackgroundTasks::~BackgroundTasks() {
    // Declared outside the locked block so that the joins run unlocked: a finishing task needs the
    // mutex to set `done`. Moving the list keeps its nodes, so the references held by the threads
    // stay valid.
    std::list<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        entries = std::move(entries_);
    }
    for (auto& entry : entries) entry.thread.request_stop();
    // jthread joins on destruction.
}

void BackgroundTasks::spawn(Task task) {
    std::lock_guard lock(mutex_);
    // A task that spawns another while the destructor waits has it dropped.
    if (closing_) return;
    reap_locked();
    auto& entry = entries_.emplace_back();
    entry.thread = std::jthread([this, &entry, task = std::move(task)](std::stop_token stop) {
        task(stop);
        std::lock_guard done_lock(mutex_);
        entry.done = true;
    });
}

std::size_t BackgroundTasks::running() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& entry : entries_) count += entry.done ? 0 : 1;
    return count;
}

void BackgroundTasks::reap_locked() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->done) {
            // `done` is set after the task has returned, so this waits for the thread's exit, not
            // for the work.
            it->thread.join();
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace lanternix::common
