/*
 * Keeps one current `CommandTime` per thread and records, under a mutex, the first server failure
 * of a command.
 */
#include "common/command_time.hpp"

#include <utility>

namespace lanternix::common {
namespace {

std::shared_ptr<CommandTime>& thread_command_time() noexcept {
    // A new thread starts with null, even when the thread that started it has a time in scope.
    thread_local std::shared_ptr<CommandTime> time;
    return time;
}

}  // namespace

void CommandTime::lose_server(LostServer lost) {
    std::lock_guard lock(mutex_);
    if (!lost_) lost_ = std::move(lost);
}

std::optional<CommandTime::LostServer> CommandTime::server_lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

const std::shared_ptr<CommandTime>& current_command_time() noexcept { return thread_command_time(); }

CommandTimeScope::CommandTimeScope(std::shared_ptr<CommandTime> time) noexcept
    : previous_(std::exchange(thread_command_time(), std::move(time))) {}

// Scopes on a thread must end in the reverse order of their start, or an outdated time is put
// back.
CommandTimeScope::~CommandTimeScope() { thread_command_time() = std::move(previous_); }

}  // namespace lanternix::common
