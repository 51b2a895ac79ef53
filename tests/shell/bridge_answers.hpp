#pragma once
// The answers a test's bridge calls gave, kept in the order they came, for tests that wait for them
// by count.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "shell/bridge.hpp"

namespace lanternix::shell {

struct BridgeAnswers {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<BridgeResult> results;

    // What a call's `done` is given: keeps the answer.
    std::function<void(BridgeResult)> collector() {
        return [this](BridgeResult r) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(r));
            changed.notify_all();
        };
    }
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(2), [&] { return results.size() >= n; });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return results.size();
    }
};

}  // namespace lanternix::shell
