#include "common/work_lane.hpp"

#include <utility>

namespace lanternix::common {
namespace {

bool& thread_local_work() noexcept {
    thread_local bool local = false;
    return local;
}

}  // namespace

bool is_local_work() noexcept { return thread_local_work(); }

LocalWorkScope::LocalWorkScope() noexcept : previous_(std::exchange(thread_local_work(), true)) {}

LocalWorkScope::~LocalWorkScope() { thread_local_work() = previous_; }

}  // namespace lanternix::common
