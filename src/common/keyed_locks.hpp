#pragma once
// KeyedLocks: one mutex per key, for work that must not run twice at once on the same thing (one
// listing, one record) while work on other keys goes on. A key's entry lives while somebody holds
// or waits for its lock.
//
// Shared between threads.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace lanternix::common {

class KeyedLocks {
public:
    // Holds one key's lock until it is dropped.
    class Guard {
    public:
        explicit Guard(std::shared_ptr<std::mutex> mutex) : mutex_(std::move(mutex)), lock_(*mutex_) {}

    private:
        // Declared first, so that the lock is released before the mutex can go.
        std::shared_ptr<std::mutex> mutex_;
        std::unique_lock<std::mutex> lock_;
    };

    // Waits for the key's lock.
    [[nodiscard]] Guard lock(std::string_view key) {
        std::shared_ptr<std::mutex> mutex;
        {
            std::lock_guard guard(mutex_);
            // Forget the keys nobody holds any more.
            std::erase_if(entries_, [](const auto& entry) { return entry.second.expired(); });
            auto& slot = entries_[std::string(key)];
            mutex = slot.lock();
            if (!mutex) {
                mutex = std::make_shared<std::mutex>();
                slot = mutex;
            }
        }
        return Guard(std::move(mutex));
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> entries_;
};

}  // namespace lanternix::common
