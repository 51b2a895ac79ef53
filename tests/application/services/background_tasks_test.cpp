/*
 * Checks that a spawned task runs with no further call from its owner, and that destroying the
 * owner asks a task still running to stop and waits until it has ended.
 */
#include "application/services/background_tasks.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace lanternix::application {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundTasksTest, TasksRunWithoutTheCallerAndStopWhenTheOwnerGoes) {
    std::mutex mutex;
    std::condition_variable cv;
    int finished = 0;
    bool saw_stop = false;
    auto tasks = std::make_unique<BackgroundTasks>();

    tasks->spawn([&](std::stop_token) {
        std::lock_guard lock(mutex);
        ++finished;
        cv.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return finished == 1; }));
    }

    // A task that runs until it is asked to stop: the owner's end asks, and waits for it.
    std::atomic<bool> started = false;
    tasks->spawn([&](std::stop_token stop) {
        started = true;
        std::unique_lock lock(mutex);
        std::condition_variable_any any;
        // The predicate is never true, so only a stop request can end this wait; without one the
        // reset below would hang.
        any.wait(lock, stop, [] { return false; });
        saw_stop = stop.stop_requested();
    });
    while (!started) std::this_thread::yield();
    tasks.reset();
    // Read without the mutex, which relies on the reset returning only after the task has written
    // it.
    EXPECT_TRUE(saw_stop);
}

}  // namespace
}  // namespace lanternix::application
