#pragma once
// A shared handle that another thread may replace while readers use it: readers copy the handle
// out under the read lock and use their copy without any lock; a writer exchanges the handle under
// the write lock. No input or output ever happens under the lock, and the replaced object is
// released after the lock is given up.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <tuple>
#include <utility>

namespace lanternix::app {

template <class T>
class LockedHandle {
public:
    LockedHandle() = default;
    explicit LockedHandle(T value) : value_(std::move(value)) {}
    LockedHandle(const LockedHandle&) = delete;
    LockedHandle& operator=(const LockedHandle&) = delete;

    T get() const {
        std::shared_lock lock(mutex_);
        return value_;
    }

    void replace(T value) {
        {
            std::unique_lock lock(mutex_);
            std::swap(value_, value);
        }
        // `value` now holds the old handle and is released here, outside the lock.
    }

    // For `read_together`: the read lock, and the value while it is held.
    std::shared_lock<std::shared_mutex> read_lock() const { return std::shared_lock(mutex_); }
    const T& value_under_lock() const { return value_; }

private:
    mutable std::shared_mutex mutex_;
    T value_{};
};

// Copies several handles while holding all their read locks: taken in argument order, released in
// the reverse order once every handle has been copied. A replacement waiting for one of them waits
// until all are copied.
template <class T, class... Rest>
std::tuple<T, Rest...> read_together(const LockedHandle<T>& first, const LockedHandle<Rest>&... rest) {
    auto lock = first.read_lock();
    T head = first.value_under_lock();
    if constexpr (sizeof...(Rest) == 0) {
        return std::tuple<T>(std::move(head));
    } else {
        return std::tuple_cat(std::tuple<T>(std::move(head)), read_together(rest...));
    }
}

}  // namespace lanternix::app
