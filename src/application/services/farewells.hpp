#pragma once
// What an ended sign-in still sends after its end: its buffered analytics events, and at a sign-out
// the notice to the backend. Each farewell runs on a thread of its own, off the path of the sign-out
// that ended it, under a sign-in of its own that carries the ended one's last access token
// (`common::SignIn::farewell`): its requests carry that token only, never the next user's, and it
// ends at its bound, where whatever it still waits for is cancelled and dropped.
//
// Shared between threads. Its destruction ends every farewell still running and waits for its thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "common/sign_in.hpp"

namespace lanternix::application {

class Farewells {
public:
    // How long a farewell may take, from its start (once its token is known) to its last byte.
    static constexpr std::chrono::milliseconds kBound{10'000};

    explicit Farewells(std::chrono::milliseconds bound = kBound);
    Farewells(const Farewells&) = delete;
    Farewells& operator=(const Farewells&) = delete;
    ~Farewells();

    // Starts `words` at once on a thread of its own, under a farewell carrying `token`; the caller
    // does not wait. `what` names it in the log.
    void send(std::string what, std::optional<std::string> token, std::function<void()> words);
    // The same with a token known only later (read from the keychain, which may be locked or gone
    // for a while): waited for on the farewell's thread for as long as it takes (until
    // `finish_within` or the destruction ends it), and its bound runs from then on.
    using LaterToken = std::function<std::optional<std::string>(std::stop_token)>;
    void send(std::string what, LaterToken token, std::function<void()> words);

    // Waits until no farewell runs or `limit` has passed, and then ends those still running. True
    // when every one had finished by itself.
    bool finish_within(std::chrono::milliseconds limit);

    // Farewells started and not yet finished.
    std::size_t running() const;

private:
    struct Entry {
        std::string what;
        std::shared_ptr<common::SignIn> life;
        std::chrono::steady_clock::time_point deadline;
        std::thread thread;
        bool done = false;
    };
    // Ends each running farewell whose bound has passed, until this goes.
    void watch(std::stop_token stop);
    // Joins the threads of the farewells that have finished; under `mutex_`.
    void reap_locked();

    const std::chrono::milliseconds bound_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::list<Entry> entries_;
    // Counts the farewells started, so that the watch learns of a new one.
    std::uint64_t started_ = 0;
    bool closing_ = false;
    std::jthread watchdog_;
};

}  // namespace lanternix::application
