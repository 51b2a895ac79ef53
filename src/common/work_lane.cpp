/*
 * Keeps two facts per thread, in thread-local storage: whether it does local work, and which pool
 * it belongs to. The scopes set these and put the old values back; the wait functions pass a long
 * wait on to the pool, one end for each begin.
 */
#include "common/work_lane.hpp"

#include <utility>

namespace lanternix::common {
namespace {

bool& thread_local_work() noexcept {
    thread_local bool local = false;
    return local;
}

// The pool of this thread, and whether it has been told of a long wait that has not ended.
struct PoolOfThread {
    LongWaits* pool = nullptr;
    bool waiting = false;
};

PoolOfThread& thread_pool_of() noexcept {
    thread_local PoolOfThread of;
    return of;
}

}  // namespace

bool is_local_work() noexcept { return thread_local_work(); }

LocalWorkScope::LocalWorkScope() noexcept : previous_(std::exchange(thread_local_work(), true)) {}

LocalWorkScope::~LocalWorkScope() { thread_local_work() = previous_; }

PoolThreadScope::PoolThreadScope(LongWaits& pool) noexcept {
    // A wait still open was told to the old pool, so it is ended there before the pointer changes.
    end_long_wait();
    previous_ = std::exchange(thread_pool_of().pool, &pool);
}

PoolThreadScope::~PoolThreadScope() {
    end_long_wait();
    thread_pool_of().pool = previous_;
}

void begin_long_wait() noexcept {
    PoolOfThread& of = thread_pool_of();
    if (of.pool == nullptr || of.waiting) return;
    of.waiting = true;
    of.pool->long_wait_began();
}

void end_long_wait() noexcept {
    PoolOfThread& of = thread_pool_of();
    if (!of.waiting) return;
    of.waiting = false;
    of.pool->long_wait_ended();
}

}  // namespace lanternix::common
