// Writes that wait for the database while an import holds it in one transaction wait on threads
// the command pool does not count: a read sent behind any number of them answers while they still
// wait, and once they have been made the pool is back to its cap.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "fakes/eventually.hpp"
#include "infrastructure/storage/sqlite.hpp"
#include "infrastructure/storage/temp_home.hpp"
#include "shell/worker_pool.hpp"

namespace lanternix::shell {
namespace {

namespace storage = infrastructure::storage;
using namespace std::chrono_literals;

TEST(LongWaits, WritesWaitingForAnImportHoldNoThreadAReadNeeds) {
    testing::TempHome home;
    const auto db = home.path() / "library.db";
    {
        auto made = storage::Connection::open(db);
        ASSERT_TRUE(made);
        ASSERT_TRUE(made->execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE items (n INTEGER);"));
    }
    // What an import does: the file held in one transaction by a long writer of this process.
    auto holder = storage::Connection::open(db);
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE; INSERT INTO items VALUES (0);"));
    std::optional<storage::LongWriterScope> holding(std::in_place);

    constexpr std::size_t kCap = 2;
    constexpr std::size_t kWrites = 3 * kCap;
    WorkerPool pool("test-long-wait", kCap, 10min);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t written = 0;
    std::optional<std::int64_t> read;
    const auto done = [&](const std::function<void()>& note) {
        std::lock_guard lock(mutex);
        note();
        changed.notify_all();
    };
    for (std::size_t i = 0; i < kWrites; ++i) {
        ASSERT_TRUE(pool.post([&] {
            auto conn = storage::Connection::open(db);
            const bool ok = conn && conn->execute("INSERT INTO items VALUES (1)").has_value();
            done([&] { written += ok ? 1 : 0; });
        }));
    }
    ASSERT_TRUE(fakes::eventually([&] { return pool.long_waits() == kWrites; })) << pool.long_waits();
    ASSERT_TRUE(pool.post([&] {
        auto conn = storage::Connection::open(db);
        auto count = conn ? conn->query_integer("SELECT COUNT(*) FROM items") : std::nullopt;
        done([&] { read = count && *count ? **count : -1; });
    }));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 2min, [&] { return read.has_value(); })) << "the read waits for a thread";
        EXPECT_EQ(*read, 0) << "the read sees what stands, without the import's rows";
        EXPECT_EQ(written, 0u) << "the writes still wait";
    }

    // The import ends: the writes are made, and the pool shrinks back to its cap.
    holding.reset();
    ASSERT_TRUE(holder->execute_batch("COMMIT"));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 2min, [&] { return written == kWrites; })) << written;
    }
    EXPECT_TRUE(fakes::eventually([&] { return pool.long_waits() == 0 && pool.thread_count() <= kCap; }))
        << pool.thread_count() << " threads";
    pool.stop();
}

}  // namespace
}  // namespace lanternix::shell
