#pragma once
// A set of worker threads that grows with the work: a thread starts when a job arrives and no
// running thread is free, up to `max_threads`; a thread that finds no work for `idle_timeout` ends.
// Jobs beyond the cap wait in arrival order. An idle program keeps no threads. Shared between
// threads.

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

namespace lanternix::shell {

class WorkerPool {
public:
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

private:
    void work(std::list<std::thread>::iterator self);
    void join_finished(std::unique_lock<std::mutex>& lock);

    const std::string name_;
    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_timeout_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::list<std::thread> threads_;     // alive
    std::vector<std::thread> finished_;  // ended on their own, not joined yet
    std::size_t idle_ = 0;               // threads waiting for a job
    bool stopping_ = false;
};

}  // namespace lanternix::shell
