#pragma once
// One lock per session id, for every session that takes turns (a conversation, a wizard or
// refinement session, a creation session): a command that reads a session, changes it and writes
// it back holds the session's lock for the whole sequence, so that no other write to the session
// falls in between; a turn that holds it from loading the session to storing the answer appends
// to what the previous turn stored. Other work that must not run twice at once on one item (the
// installs of one marketplace listing) keys it by that item's id.
//
// The lock serves its waiters in order of arrival, so that turns sent one after another on one
// session are stored in that order. A wait may be given a stop token: when it is triggered the
// waiter leaves the queue without ever holding the lock, and those behind it move up. An id's
// entry exists only while someone holds its lock or waits for it: the last one to let go removes
// it.
//
// `SessionMutex` and `SessionLocks` are shared between threads; a `Guard` belongs to the thread
// that took it (it may be moved to another owner on the same thread, e.g. into a turn object).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace lanternix::application {

// A mutex whose waiters are served in order of arrival (a ticket lock). Meets the standard
// Lockable requirements, so `std::unique_lock` and `std::lock_guard` take it.
class SessionMutex {
public:
    SessionMutex() = default;
    SessionMutex(const SessionMutex&) = delete;
    SessionMutex& operator=(const SessionMutex&) = delete;

    void lock();
    // Waits in the queue like `lock`, and leaves it when `stop` is triggered first: true when the
    // lock is now held, false (nothing held) when the wait was given up.
    bool lock(std::stop_token stop);
    bool try_lock();
    void unlock();

    // The holder and the waiters at this moment.
    std::size_t queued() const;

private:
    // Moves the turn on past the tickets whose waiters left; called with `mutex_` held.
    void serve_next_locked();

    mutable std::mutex mutex_;
    std::condition_variable_any served_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t now_serving_ = 0;
    // Tickets still ahead in the queue whose waiters gave up.
    std::set<std::uint64_t> abandoned_;
};

class SessionLocks {
public:
    // Holds one session's lock until it is destroyed; an empty guard holds nothing.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&& other) noexcept {
            if (this == &other) return *this;
            // The lock held now is released while its mutex is still ours.
            held_ = std::move(other.held_);
            mutex_ = std::move(other.mutex_);
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() = default;

        bool holds() const { return held_.owns_lock(); }

    private:
        friend class SessionLocks;
        explicit Guard(std::shared_ptr<SessionMutex> mutex) : mutex_(std::move(mutex)), held_(*mutex_) {}
        Guard(std::shared_ptr<SessionMutex> mutex, std::adopt_lock_t)
            : mutex_(std::move(mutex)), held_(*mutex_, std::adopt_lock) {}

        // Declared first so that it goes last: the lock is released before the entry is let go.
        std::shared_ptr<SessionMutex> mutex_;
        std::unique_lock<SessionMutex> held_;
    };

    SessionLocks();
    SessionLocks(const SessionLocks&) = delete;
    SessionLocks& operator=(const SessionLocks&) = delete;

    static std::shared_ptr<SessionLocks> create() { return std::make_shared<SessionLocks>(); }

    // The lock of one session: the same mutex for the same id while anyone holds it.
    std::shared_ptr<SessionMutex> mutex_of(std::string_view id);
    // Waits for the session's lock and holds it until the guard goes.
    Guard lock(std::string_view id) { return Guard(mutex_of(id)); }
    // The same, giving up when `stop` is triggered first: the guard is then empty.
    Guard lock(std::string_view id, std::stop_token stop);

    // The ids that have an entry now, and the holder and waiters of one id (0 without an entry).
    std::size_t size() const;
    std::size_t queued(std::string_view id) const;

private:
    struct Table {
        mutable std::mutex mutex;
        std::map<std::string, std::weak_ptr<SessionMutex>, std::less<>> entries;
    };
    // Shared with the mutexes' deleters, which remove their entry when the last user lets go.
    std::shared_ptr<Table> table_;
};

}  // namespace lanternix::application
