#include "shell/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <utility>

namespace lanternix::shell {

WorkerPool::WorkerPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : name_(name.substr(0, 15)), max_threads_(std::max<std::size_t>(1, max_threads)), idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    join_finished(lock);
    if (stopping_) return false;
    queue_.push_back(std::move(job));
    // A free thread takes the job; start another only when the queued jobs outnumber the free ones.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) {
        threads_.emplace_front();
        auto self = threads_.begin();
        *self = std::thread([this, self] { work(self); });
    } else {
        wake_.notify_one();
    }
    return true;
}

void WorkerPool::work(std::list<std::thread>::iterator self) {
    pthread_setname_np(pthread_self(), name_.c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        const bool has_work = wake_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (!queue_.empty()) {
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // whatever the job holds is released outside the lock
            lock.lock();
            continue;
        }
        if (stopping_) return;  // stop() joins every thread it finds alive
        if (!has_work) {
            // Idle too long: leave the pool. The thread object moves to the finished list so that
            // the next start or stop joins it.
            finished_.push_back(std::move(*self));
            threads_.erase(self);
            return;
        }
    }
}

void WorkerPool::join_finished(std::unique_lock<std::mutex>& lock) {
    if (finished_.empty()) return;
    auto done = std::move(finished_);
    finished_.clear();
    lock.unlock();
    for (auto& thread : done) thread.join();  // they are returning; nothing here waits on the lock
    lock.lock();
}

void WorkerPool::stop() {
    std::unique_lock lock(mutex_);
    if (stopping_ && threads_.empty() && finished_.empty()) return;
    stopping_ = true;
    wake_.notify_all();
    auto alive = std::move(threads_);
    threads_.clear();
    auto done = std::move(finished_);
    finished_.clear();
    lock.unlock();
    for (auto& thread : alive) thread.join();
    for (auto& thread : done) thread.join();
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

std::size_t WorkerPool::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace lanternix::shell
