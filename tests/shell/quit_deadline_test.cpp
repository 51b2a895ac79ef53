#include "shell/quit_deadline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>

namespace lanternix::shell {
namespace {

using namespace std::chrono_literals;

// What the deadline's expiry saw, once it ran.
struct Expired {
    std::mutex mutex;
    std::condition_variable ran;
    std::optional<std::string> step;
    int times = 0;

    QuitDeadline::Expiry expiry() {
        return [this](const char* at) {
            std::lock_guard lock(mutex);
            step = at;
            ++times;
            ran.notify_all();
        };
    }
    bool wait() {
        std::unique_lock lock(mutex);
        return ran.wait_for(lock, 2min, [this] { return times > 0; });
    }
};

TEST(QuitDeadline, EndsAQuitThatOutlastsItsLimitNamingTheStepItWasAt) {
    Expired expired;
    QuitDeadline deadline(1ms, "waiting for the command threads", expired.expiry());
    ASSERT_TRUE(expired.wait()) << "the deadline never expired";
    deadline.finish();
    EXPECT_EQ(expired.step, "waiting for the command threads");
    EXPECT_EQ(expired.times, 1);
}

TEST(QuitDeadline, LetsAQuitThatFinishesEndWithoutWaitingForTheLimit) {
    Expired expired;
    auto deadline = std::make_unique<QuitDeadline>(std::chrono::hours(1), "ending the event loop", expired.expiry());
    deadline->step("sending the last analytics");
    // Finishing ends the deadline's thread at once, an hour early; a deadline that slept its limit
    // out would hold the quit it bounds.
    auto finished = std::async(std::launch::async, [&] { deadline->finish(); });
    ASSERT_EQ(finished.wait_for(2min), std::future_status::ready) << "finish waited for the limit";
    deadline.reset();
    EXPECT_EQ(expired.times, 0);
}

}  // namespace
}  // namespace lanternix::shell
