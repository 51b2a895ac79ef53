#include "shell/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>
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
    start_if_needed_locked();
    wake_.notify_one();
    return true;
}

void WorkerPool::start_if_needed_locked() {
    // A free thread takes the job; start another only when the queued jobs outnumber the free ones.
    if (stopping_ || queue_.size() <= idle_ || threads_.size() - long_waits_ >= max_threads_ ||
        threads_.size() >= max_threads_ + kMaxLongWaits) {
        return;
    }
    threads_.emplace_front();
    auto self = threads_.begin();
    try {
        *self = std::thread([this, self] { work(self); });
    } catch (const std::system_error&) {
        // No thread to be had: the threads there are take the job in their turn.
        threads_.erase(self);
    }
}

void WorkerPool::long_wait_began() noexcept {
    std::lock_guard lock(mutex_);
    ++long_waits_;
    start_if_needed_locked();
}

void WorkerPool::long_wait_ended() noexcept {
    std::lock_guard lock(mutex_);
    --long_waits_;
}

void WorkerPool::work(std::list<std::thread>::iterator self) {
    pthread_setname_np(pthread_self(), name_.c_str());
    const common::PoolThreadScope of_pool(*this);
    std::unique_lock lock(mutex_);
    // Leaves the pool: the thread object moves to the finished list so that the next start or stop
    // joins it.
    const auto leave = [&] {
        finished_.push_back(std::move(*self));
        threads_.erase(self);
    };
    for (;;) {
        ++idle_;
        const bool has_work = wake_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (!queue_.empty()) {
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();
            common::end_long_wait();
            job = nullptr;  // whatever the job holds is released outside the lock
            lock.lock();
            // Threads started while others waited long, now that they no longer do: back to the cap.
            if (!stopping_ && threads_.size() - long_waits_ > max_threads_) return leave();
            continue;
        }
        if (stopping_) return;  // stop() joins every thread it finds alive
        // Idle too long.
        if (!has_work) return leave();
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

std::size_t WorkerPool::long_waits() const {
    std::lock_guard lock(mutex_);
    return long_waits_;
}

}  // namespace lanternix::shell
