#pragma once
// The bound on the program's end. Once its window has closed, the program ends its requests, waits
// for its command threads, sends the last analytics and lets go of the web engine and the core;
// each of these waits for something (a thread that comes back, a server that answers, a keychain
// that replies), and whatever the care taken to end them, one may hang. A deadline armed as the
// quit begins ends the process when its time is up, from a thread of its own, whatever the rest is
// still doing; it names the step the quit was at.
//
// Shared between threads: `step` and `finish` from the quitting thread, the expiry on the
// deadline's own.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace lanternix::shell {

class QuitDeadline {
public:
    // Runs once on the deadline's thread when `limit` has passed without `finish`, with the name of
    // the step the quit was at. The program's expiry ends the process and never returns.
    using Expiry = std::function<void(const char* step)>;

    // Starts counting now. Step names are texts that live as long as the deadline (literals).
    QuitDeadline(std::chrono::milliseconds limit, const char* first_step, Expiry expire);
    // As `finish`. The program never destroys its deadline: it bounds the destructors that run
    // after the quit's last step too, up to the process's end.
    ~QuitDeadline();
    QuitDeadline(const QuitDeadline&) = delete;
    QuitDeadline& operator=(const QuitDeadline&) = delete;

    // The quit goes on to the step `name`.
    void step(const char* name);
    // The quit is done: the deadline ends without expiring (at once, however much time is left).
    // Once the expiry has started, waits for it to return.
    void finish();

private:
    void watch(std::chrono::steady_clock::time_point deadline, Expiry expire);

    std::mutex mutex_;
    std::condition_variable finished_cv_;
    bool finished_ = false;
    const char* step_;
    std::thread thread_;
};

}  // namespace lanternix::shell
