#pragma once
// The time a command has for the servers it asks, from its arrival to its answer.
//
// A command that may wait for a server is stamped with its arrival as it arrives (`CommandTime`),
// and the thread that runs it has that stamp in scope (`CommandTimeScope`). Every HTTP call it
// makes, however many (a check and then a write, the pages of a list, the steps of a pipeline),
// ends by the command's deadline: its arrival, one time-out of the client and the client's window
// for resends (`CommandTime::deadline`), each send taking the lesser of its own time-out and what
// remains. The first of its requests that meets a server that does not answer in time or cannot be
// reached ends the command: nothing more of it is sent (`lose_server`, `server_lost`), and its
// services stop where they stand. So a command, with all its requests, ends within one time-out
// and a few seconds of its arrival.
//
// `CommandTime` is shared between threads. `CommandTimeScope` is confined to its thread.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lanternix::common {

class CommandTime {
public:
    using Clock = std::chrono::steady_clock;

    explicit CommandTime(Clock::time_point arrival = Clock::now()) noexcept : arrival_(arrival) {}
    CommandTime(const CommandTime&) = delete;
    CommandTime& operator=(const CommandTime&) = delete;

    Clock::time_point arrival() const noexcept { return arrival_; }
    // The end of the command's time for a client whose one send has `timeout` and whose resends may
    // go `window` past it.
    Clock::time_point deadline(std::chrono::milliseconds timeout, std::chrono::milliseconds window) const noexcept {
        return arrival_ + timeout + window;
    }

    // What a request of the command met when the server did not answer in time or could not be
    // reached; the first one is kept. `timed_out`: a time limit ran out (else: no connection).
    struct LostServer {
        bool timed_out = false;
        std::string what;  // the request's own failure text
    };
    void lose_server(LostServer lost);
    // The failure that ended the command, once a request has met one.
    std::optional<LostServer> server_lost() const;

private:
    const Clock::time_point arrival_;
    mutable std::mutex mutex_;
    std::optional<LostServer> lost_;
};

// The time of the command this thread runs; null outside a command that waits for a server.
const std::shared_ptr<CommandTime>& current_command_time() noexcept;

// Whether the command this thread runs has met a silent or unreachable server: its work stops there.
inline bool command_lost_server() {
    const auto& time = current_command_time();
    return time != nullptr && time->server_lost().has_value();
}

// Puts a command's time (or none) in scope on this thread until it goes; scopes nest.
class CommandTimeScope {
public:
    explicit CommandTimeScope(std::shared_ptr<CommandTime> time) noexcept;
    ~CommandTimeScope();
    CommandTimeScope(const CommandTimeScope&) = delete;
    CommandTimeScope& operator=(const CommandTimeScope&) = delete;

private:
    std::shared_ptr<CommandTime> previous_;
};

}  // namespace lanternix::common
