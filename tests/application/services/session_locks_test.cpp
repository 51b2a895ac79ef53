// The per-session lock: the waiters of one session are served in order of arrival, other sessions
// do not wait, a waiter whose stop comes leaves the queue without ever holding the lock, and a
// session's entry goes with the last one to let go of it.

#include "application/services/session_locks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace lanternix::application {
namespace {

using namespace std::chrono_literals;

// Waits until `done` holds, looking every millisecond; false after 30 s.
template <class Done>
bool session_locks_eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(SessionLocksTest, WaitersGoInOrderOfArrivalAndEntriesGoWithTheirLastUser) {
    SessionLocks locks;
    std::mutex mutex;
    std::vector<int> served;
    // Declared before the first guard, so that a failing check lets the waiters go before joining them.
    std::vector<std::jthread> waiters;
    SessionLocks::Guard first = locks.lock("s1");
    ASSERT_TRUE(first.holds());
    {
        const SessionLocks::Guard other = locks.lock("s2");
        EXPECT_TRUE(other.holds());
    }
    EXPECT_EQ(locks.size(), 1u);

    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            const SessionLocks::Guard mine = locks.lock("s1");
            std::lock_guard lock(mutex);
            served.push_back(i);
        });
        // The next one arrives once this one waits.
        ASSERT_TRUE(session_locks_eventually([&] { return locks.queued("s1") == static_cast<std::size_t>(i) + 2; }));
    }
    first = SessionLocks::Guard();
    waiters.clear();
    EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(locks.size(), 0u);
    EXPECT_EQ(locks.queued("s1"), 0u);
}

TEST(SessionLocksTest, AWaiterWhoseStopComesLeavesTheQueueWithoutHoldingTheLock) {
    SessionLocks locks;
    std::mutex mutex;
    std::vector<std::string> served;
    std::stop_source leaving;
    std::vector<std::jthread> waiters;
    SessionLocks::Guard first = locks.lock("s1");
    // Arrival order: kept, leaving (stopped while it waits), kept too.
    const std::vector<std::pair<std::string, std::stop_token>> arrivals{
        {"kept", {}}, {"leaving", leaving.get_token()}, {"kept too", {}}};
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        waiters.emplace_back([&, i] {
            const SessionLocks::Guard mine = locks.lock("s1", arrivals[i].second);
            std::lock_guard lock(mutex);
            served.push_back(mine.holds() ? arrivals[i].first : "gave up: " + arrivals[i].first);
        });
        ASSERT_TRUE(session_locks_eventually([&] { return locks.queued("s1") == i + 2; }));
    }
    leaving.request_stop();
    ASSERT_TRUE(session_locks_eventually([&] {
        std::lock_guard lock(mutex);
        return served.size() == 1;
    }));
    EXPECT_EQ(served.front(), "gave up: leaving");
    EXPECT_EQ(locks.queued("s1"), 3u);  // the holder and the two still waiting

    first = SessionLocks::Guard();
    waiters.clear();
    EXPECT_EQ(served, (std::vector<std::string>{"gave up: leaving", "kept", "kept too"}));
    EXPECT_EQ(locks.size(), 0u);

    // A stop given before the wait gives up at once while the lock is held; a free lock is taken.
    std::stop_source stopped;
    stopped.request_stop();
    {
        const SessionLocks::Guard held = locks.lock("s2");
        EXPECT_FALSE(locks.lock("s2", stopped.get_token()).holds());
        EXPECT_EQ(locks.queued("s2"), 1u);
    }
    EXPECT_TRUE(locks.lock("s2", std::stop_source().get_token()).holds());
}

}  // namespace
}  // namespace lanternix::application
