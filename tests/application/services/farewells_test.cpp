#include "application/services/farewells.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "fakes/eventually.hpp"

namespace lanternix::application {
namespace {

using namespace std::chrono_literals;

// Work that waits until the sign-in it runs in ends, as a request to a server that never answers.
void wait_for_the_end(std::atomic<int>& ended) {
    const auto& sign_in = common::current_sign_in();
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, sign_in->ending(), [] { return false; });
    ++ended;
}

TEST(FarewellsTest, RunUnderTheirOwnTokenAndEndAtTheirBound) {
    Farewells farewells(200ms);
    std::mutex mutex;
    std::optional<std::string> seen;
    bool fixed = false;
    farewells.send("words", "ann-token", [&] {
        std::lock_guard lock(mutex);
        seen = common::current_sign_in()->fixed_token();
        fixed = common::current_sign_in()->is_fixed();
    });
    std::atomic<int> ended{0};
    farewells.send("a notice nobody answers", "ann-token", [&] { wait_for_the_end(ended); });
    // The bound ends what still waits; the caller never waited for any of it.
    EXPECT_TRUE(farewells.finish_within(5min));
    EXPECT_EQ(ended, 1);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(fixed);
    EXPECT_EQ(seen, "ann-token");
}

// A token known only later (read from the keychain) is waited for on the farewell's own thread, the
// caller never waiting, however long that takes (a keychain locked for a while): the bound runs from
// the moment it is known. One never known waits until the quit ends it, and its words carry no token.
TEST(FarewellsTest, ATokenKnownLaterIsWaitedForAndTheBoundRunsFromThen) {
    std::optional<Farewells> farewells(std::in_place, 1ms);
    std::mutex mutex;
    std::condition_variable_any given;
    std::optional<std::string> token;
    std::vector<std::optional<std::string>> seen;
    const auto record = [&] {
        std::lock_guard lock(mutex);
        seen.push_back(common::current_sign_in()->fixed_token());
    };
    const auto wait_for_the_token = [&](std::stop_token stop) -> std::optional<std::string> {
        std::unique_lock lock(mutex);
        given.wait(lock, stop, [&] { return token.has_value(); });
        return token;
    };
    farewells->send("a notice whose token comes", Farewells::LaterToken(wait_for_the_token), record);
    farewells->send("a notice whose token never comes",
                    Farewells::LaterToken([](std::stop_token stop) -> std::optional<std::string> {
                        std::mutex never_mutex;
                        std::condition_variable_any never;
                        std::unique_lock lock(never_mutex);
                        never.wait(lock, stop, [] { return false; });
                        return std::nullopt;
                    }),
                    record);
    {
        std::lock_guard lock(mutex);
        token = "ann-token";
    }
    given.notify_all();
    ASSERT_TRUE(fakes::eventually([&] { return farewells->running() == 1u; }));
    EXPECT_FALSE(farewells->finish_within(20ms));
    farewells.reset();
    std::lock_guard lock(mutex);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{std::nullopt, "ann-token"}));
}

TEST(FarewellsTest, FinishWithinEndsWhatIsLeftAndTheirEndEndsTheRest) {
    std::atomic<int> ended{0};
    {
        Farewells farewells(1h);
        farewells.send("held", std::nullopt, [&] { wait_for_the_end(ended); });
        EXPECT_FALSE(farewells.finish_within(20ms));
        EXPECT_TRUE(farewells.finish_within(5min));
        EXPECT_EQ(ended, 1);
        farewells.send("held at the end", std::nullopt, [&] { wait_for_the_end(ended); });
        EXPECT_EQ(farewells.running(), 1u);
    }
    EXPECT_EQ(ended, 2);
}

}  // namespace
}  // namespace lanternix::application
