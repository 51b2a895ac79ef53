#pragma once
// A set of worker threads that grows with the work: a thread starts when a job arrives and no
// running thread is free, up to `max_threads`; a thread that finds no work for `idle_timeout` ends.
// Jobs beyond the cap wait in arrival order. An idle program keeps no threads. A thread in a long
// wait (common/work_lane.hpp: a write waiting for an import to end its transaction) does not count
// against the cap while it waits: another thread takes the jobs queued behind it, up to
// `kMaxLongWaits` such waits at once, and once the wait is over the pool shrinks back to its cap as
// jobs end. Shared between threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/work_lane.hpp"

namespace lanternix::shell {

class WorkerPool final : private common::LongWaits {
public:
    // The most threads in a long wait that the cap does not count.
    static constexpr std::size_t kMaxLongWaits = 256;

    // `name` names the threads (at most 15 bytes are kept); `max_threads` is at least 1.
    WorkerPool(std::string name, std::size_t max_threads,
               std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a job; false (and the job dropped) once the pool is stopping.
    bool post(std::function<void()> job);

    // Lets the queued and running jobs finish, then ends every thread; later posts are dropped.
    // Must not be called from one of the pool's own jobs.
    void stop();

    std::size_t max_threads() const { return max_threads_; }
    // Threads alive now (busy or idle).
    std::size_t thread_count() const;
    // Jobs queued and not yet taken by a thread.
    std::size_t queued() const;
    // Threads in a long wait now.
    std::size_t long_waits() const;

private:
    void work(std::list<std::thread>::iterator self);
    void join_finished(std::unique_lock<std::mutex>& lock);
    // Starts a thread when a queued job finds none free and the threads not in a long wait are
    // fewer than the cap; under `mutex_`.
    void start_if_needed_locked();
    void long_wait_began() noexcept override;
    void long_wait_ended() noexcept override;

    const std::string name_;
    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_timeout_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::list<std::thread> threads_;     // alive
    std::vector<std::thread> finished_;  // ended on their own, not joined yet
    std::size_t idle_ = 0;               // threads waiting for a job
    std::size_t long_waits_ = 0;         // threads in a long wait, not counted against the cap
    bool stopping_ = false;
};

}  // namespace lanternix::shell
