// Streamed commands run apart from the command pool: twenty streams held open do not keep short
// calls waiting, and the bridge tells the streamed commands from the dispatcher's own table.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "lib/dispatcher.hpp"
#include "shell/bridge.hpp"
#include "shell/bridge_answers.hpp"
#include "shell/lifecycle.hpp"
#include "shell/worker_pool.hpp"

namespace lanternix::shell {
namespace {

using namespace std::chrono_literals;

// Streams that stay open until the test releases them.
struct Gate {
    // Guards both fields below; each change to them is signalled through `changed`.
    std::mutex mutex;
    std::condition_variable changed;
    // Counts the streams that have entered and is not lowered when they leave.
    int open_streams = 0;
    // Stays true once set, so a stream that enters after the release passes straight through.
    bool released = false;

    // The stream counts itself before it waits, and the wait gives up the mutex, so others can
    // enter and the test can see the number.
    void enter_and_wait() {
        std::unique_lock lock(mutex);
        ++open_streams;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    bool wait_for_streams(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 2min, [&] { return open_streams >= n; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// Commands are registered as plain functions and can't capture the fixture, so they reach its gate
// through this pointer.
Gate* g_gate = nullptr;

struct Delta {
    std::string content;
    static constexpr std::string_view kRecordName = "Delta";
    static constexpr std::string_view kEventName = "chat-message-delta";
    static constexpr auto fields() { return common::record::fields(common::record::field("content", &Delta::content)); }
};

// Sends its one delta before it blocks and answers only after the release, so an answer before
// then would mean that the gate did not hold. The result of emit is dropped: a delta that can't be
// delivered does not fail the command.
CommandResult<std::string> stream_answer(lib::AppHandle app, std::string message) {
    (void)app.emit(Delta{message});
    g_gate->enter_and_wait();
    return message;
}

CommandResult<std::string> read_setting(std::string key) { return "value of " + key; }

using Answers = BridgeAnswers;

class BridgeStreamsTest : public ::testing::Test {
protected:
    BridgeStreamsTest() {
        g_gate = &gate;
        auto registry = std::make_shared<lib::CommandRegistry>();
        // Both commands are registered in the same way, with no explicit mark for streaming; of
        // the two, only stream_answer takes an AppHandle.
        registry->add<&stream_answer>("stream_answer", "message");
        registry->add<&read_setting>("read_setting", "key");
        dispatcher = std::make_shared<lib::Dispatcher>(registry, std::make_shared<lib::SharedState>());
        // Two command threads only: a stream on one of them would leave a single thread for the rest.
        bridge.set_command_handler(dispatcher_handler(dispatcher), dispatcher_lanes(*dispatcher));
    }
    ~BridgeStreamsTest() override {
        // The gate opens first, so that streams still held can end while the bridge stops. The
        // pointer is cleared last because a running command reads it.
        gate.release();
        bridge.stop();
        g_gate = nullptr;
    }

    Gate gate;
    std::shared_ptr<lib::Dispatcher> dispatcher;
    // Declared last and so destroyed first, while the gate and the dispatcher its calls use still
    // exist.
    CommandBridge bridge{resolve_permissions(main_capability()), nullptr, 2};
};

TEST_F(BridgeStreamsTest, LearnsTheStreamedCommandsFromTheDispatcher) {
    EXPECT_TRUE(bridge.streams("stream_answer"));
    EXPECT_FALSE(bridge.streams("read_setting"));
    // A name the dispatcher doesn't know, or one that belongs to a plug-in, counts as not
    // streamed.
    EXPECT_FALSE(bridge.streams("unknown_command"));
    EXPECT_FALSE(bridge.streams("plugin:event|listen"));
}

TEST_F(BridgeStreamsTest, TwentyOpenStreamsLeaveTheCommandPoolFree) {
    Answers streams;
    for (int i = 0; i < 20; ++i) {
        bridge.post(CommandCall::named("stream_answer", {{"message", fmt::format("part {}", i)}}), streams.collector());
    }
    // Were the streams run on the two command threads, at most two could enter the gate and this
    // wait would time out.
    ASSERT_TRUE(gate.wait_for_streams(20)) << "every stream is in flight at once";
    EXPECT_EQ(bridge.stream_pool().thread_count(), 20u);
    EXPECT_LE(bridge.command_pool().thread_count(), 2u);

    // Short calls and plug-in calls all come back while the twenty streams stay open.
    Answers ordinary;
    for (int i = 0; i < 50; ++i) {
        bridge.post(CommandCall::named("read_setting", {{"key", fmt::format("k{}", i)}}), ordinary.collector());
    }
    bridge.post(CommandCall::named("plugin:app|version"), ordinary.collector());
    ASSERT_TRUE(ordinary.wait_for(51));
    // No stream has answered yet, so the 51 calls above came back while all twenty were still
    // held.
    EXPECT_EQ(streams.count(), 0u);
    {
        std::lock_guard lock(ordinary.mutex);
        // Exactly one answer carries the value for k7: calls that share threads neither lose nor
        // repeat an answer.
        EXPECT_EQ(
            std::count(ordinary.results.begin(), ordinary.results.end(), BridgeResult(nlohmann::json("value of k7"))),
            1);
    }

    gate.release();
    ASSERT_TRUE(streams.wait_for(20));
    std::lock_guard lock(streams.mutex);
    // Streams may finish in any order, so only the start of each answer is checked.
    for (const auto& r : streams.results) EXPECT_TRUE(r && r->parse().get<std::string>().starts_with("part "));
}

TEST(WorkerPool, GrowsToItsCapQueuesBeyondItAndLetsIdleThreadsGo) {
    // At most three threads, and a short idle time so that the case can watch them leave.
    WorkerPool pool("test-pool", 3, 50ms);
    EXPECT_EQ(pool.thread_count(), 0u) << "no thread before work";

    Gate gate;
    Answers done;
    for (int i = 0; i < 5; ++i) {
        // `i` is captured by value because the job may run after the loop has moved on.
        ASSERT_TRUE(pool.post([&, i] {
            gate.enter_and_wait();
            done.collector()(BridgeResult(nlohmann::json(i)));
        }));
    }
    ASSERT_TRUE(gate.wait_for_streams(3));
    EXPECT_EQ(pool.thread_count(), 3u);
    // Of five jobs, three hold the three threads at the gate, which leaves 5 - 3 = 2 in the queue.
    EXPECT_EQ(pool.queued(), 2u) << "beyond the cap jobs wait";
    gate.release();
    ASSERT_TRUE(done.wait_for(5));

    // Idle threads leave the pool; a new job starts one again.
    const auto deadline = std::chrono::steady_clock::now() + 2min;
    while (pool.thread_count() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(pool.thread_count(), 0u);
    std::promise<void> ran;
    ASSERT_TRUE(pool.post([&] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(2min), std::future_status::ready);

    pool.stop();
    EXPECT_FALSE(pool.post([] {})) << "a stopped pool takes no work";
    EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(WorkerPool, StopFinishesTheQueuedJobs) {
    // Lives outside the block so that it outlasts the pool whose jobs count it up.
    std::atomic<int> ran = 0;
    {
        WorkerPool pool("test-pool", 1);
        for (int i = 0; i < 10; ++i) pool.post([&] { ++ran; });
        // With one thread, most of the ten jobs may still be queued here; stop() returns only
        // after they have run, so the count is exact.
        pool.stop();
    }
    EXPECT_EQ(ran.load(), 10);
}

}  // namespace
}  // namespace lanternix::shell
