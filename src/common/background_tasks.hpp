#pragma once
// Work that outlives the command that started it (a support answer streamed after the command has
// answered, a token renewal the command stopped waiting for). Each task runs on a thread of its own
// with a stop token; the owner's destruction asks every running task to stop and waits for it, so no
// task outlives what it uses. Finished threads are joined when the next task starts.
//
// Shared between threads: tasks may be started from any command at once.

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace lanternix::common {

class BackgroundTasks {
public:
    using Task = std::function<void(std::stop_token)>;

    BackgroundTasks() = default;
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;
    // Stops every running task and waits for it.
    ~BackgroundTasks();

    // Starts the task at once; the caller does not wait for it.
    void spawn(Task task);
    // Tasks started and not yet finished.
    std::size_t running() const;

private:
    struct Entry {
        std::jthread thread;
        bool done = false;
    };
    void reap_locked();

    mutable std::mutex mutex_;
    std::list<Entry> entries_;
    bool closing_ = false;
};

}  // namespace lanternix::common
