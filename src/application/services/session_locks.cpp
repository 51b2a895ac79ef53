/*
 * Queues callers per session id with numbered tickets, and keeps a table from id to mutex that
 * does not itself keep a mutex alive. A lock call looks up or makes the id's mutex, then waits
 * until its ticket is the one being served. Guards and callers hold the owning references; when
 * the last goes, the mutex's deleter takes the table's lock to drop the entry.
 */
#include "application/services/session_locks.hpp"

#include <utility>

namespace lanternix::application {

// ---------------------------------------------------------------------------------- the mutex

void SessionMutex::lock() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    served_.wait(lock, [&] { return now_serving_ == ticket; });
}

bool SessionMutex::lock(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    // The wait returns the condition's final value, so a caller whose turn has come gets the lock
    // even if stop was also requested.
    if (served_.wait(lock, stop, [&] { return now_serving_ == ticket; })) return true;
    // Given up. The ticket stays counted until the queue reaches it, and is then passed over.
    abandoned_.insert(ticket);
    serve_next_locked();
    lock.unlock();
    served_.notify_all();
    return false;
}

bool SessionMutex::try_lock() {
    std::lock_guard lock(mutex_);
    // Equal counters mean no holder and no waiter, so this never jumps the queue.
    if (next_ticket_ != now_serving_) return false;
    ++next_ticket_;
    return true;
}

void SessionMutex::unlock() {
    {
        std::lock_guard lock(mutex_);
        ++now_serving_;
        // With ticket 0 unlocking, 1 abandoned and 2 waiting, the count goes from 0 to 1, then
        // here to 2; otherwise it would stick at 1.
        serve_next_locked();
    }
    // Waiters share one condition variable and only one ticket matches, so waking a single thread
    // could pick the wrong one.
    served_.notify_all();
}

void SessionMutex::serve_next_locked() {
    while (!abandoned_.empty() && *abandoned_.begin() == now_serving_) {
        abandoned_.erase(abandoned_.begin());
        ++now_serving_;
    }
}

std::size_t SessionMutex::queued() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(next_ticket_ - now_serving_) - abandoned_.size();
}

// ----------------------------------------------------------------------------------- the table

SessionLocks::SessionLocks() : table_(std::make_shared<Table>()) {}

std::shared_ptr<SessionMutex> SessionLocks::mutex_of(std::string_view id) {
    std::lock_guard lock(table_->mutex);
    const auto found = table_->entries.find(id);
    if (found != table_->entries.end()) {
        if (auto held = found->second.lock()) return held;
    }
    std::string key(id);
    // The last user to let go removes the entry, unless a new mutex has taken its place meanwhile.
    auto remove = [table = std::weak_ptr<Table>(table_), key](SessionMutex* mutex) {
        if (auto owner = table.lock()) {
            std::lock_guard guard(owner->mutex);
            const auto it = owner->entries.find(key);
            if (it != owner->entries.end() && it->second.expired()) owner->entries.erase(it);
        }
        delete mutex;
    };
    std::shared_ptr<SessionMutex> made(new SessionMutex(), std::move(remove));
    table_->entries.insert_or_assign(std::move(key), made);
    return made;
}

SessionLocks::Guard SessionLocks::lock(std::string_view id, std::stop_token stop) {
    auto mutex = mutex_of(id);
    if (!mutex->lock(std::move(stop))) return Guard();
    // The ticket is already held, so the guard adopts it; locking again would wait on itself.
    return Guard(std::move(mutex), std::adopt_lock);
}

std::size_t SessionLocks::size() const {
    std::lock_guard lock(table_->mutex);
    return table_->entries.size();
}

std::size_t SessionLocks::queued(std::string_view id) const {
    std::shared_ptr<SessionMutex> mutex;
    {
        std::lock_guard lock(table_->mutex);
        const auto found = table_->entries.find(id);
        if (found == table_->entries.end()) return 0;
        mutex = found->second.lock();
    }
    // Dropped outside the table's lock: this may be the last reference, whose deleter takes it.
    return mutex ? mutex->queued() : 0;
}

}  // namespace lanternix::application
