#pragma once
// A shared handle that another thread may replace while readers use it: readers copy the handle
// out under the read lock and use their copy without any lock; a writer exchanges the handle under
// the write lock. No input or output ever happens under the lock, and the replaced object is
// released after the lock is given up. Code that holds the read locks of several handles at once
// takes them in one fixed order (see `UserStoreHandles::current`), so that no two readers or a
// reader and a writer can ever wait on each other.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace lanternix::app {

// For checks of the lock order: while a thread has an observer set, it is told of every read lock
// that thread is about to take on any handle.
class ReadLockObserver {
public:
    virtual ~ReadLockObserver() = default;
    virtual void about_to_read(const void* handle) = 0;
};
inline thread_local ReadLockObserver* t_read_lock_observer = nullptr;

template <class T>
class LockedHandle {
public:
    LockedHandle() = default;
    explicit LockedHandle(T value) : value_(std::move(value)) {}
    LockedHandle(const LockedHandle&) = delete;
    LockedHandle& operator=(const LockedHandle&) = delete;

    T get() const {
        auto lock = read_lock();
        return value_;
    }

    void replace(T value) {
        {
            std::unique_lock lock(mutex_);
            std::swap(value_, value);
        }
        // `value` now holds the old handle and is released here, outside the lock.
    }

    // For copying several handles at once: the read lock, and the value while it is held.
    std::shared_lock<std::shared_mutex> read_lock() const {
        if (t_read_lock_observer != nullptr) t_read_lock_observer->about_to_read(this);
        return std::shared_lock(mutex_);
    }
    const T& value_under_lock() const { return value_; }

private:
    mutable std::shared_mutex mutex_;
    T value_{};
};

}  // namespace lanternix::app
