#pragma once
// Waiting for a condition that another thread or process makes true.

#include <chrono>
#include <thread>

namespace lanternix::fakes {

// Checks `condition` every millisecond until it holds or `limit` has passed; gives whether it held.
// The limit only bounds a test that fails: a busy machine may take long to get there.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace lanternix::fakes
