/*
 * Runs each farewell on a thread of its own, under a sign-in of its own, and cancels those that
 * exceed their bound. `send` adds an entry and starts its thread; the thread marks the entry done,
 * a later `send` removes it, and the watchdog ends the life of late ones. `mutex_` guards the
 * entries and counters, and `changed_` wakes the waiters. Cancelling only signals: a thread is
 * finished when its function returns.
 */
#include "application/services/farewells.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/logging.hpp"

namespace lanternix::application {
namespace {

std::shared_ptr<spdlog::logger> farewells_log() {
    static auto logger = common::logging::get("lanternix_lib::application::services::farewells");
    return logger;
}

}  // namespace

// The watchdog thread starts right here, so the members that `watch` uses have to be declared
// before `watchdog_`.
Farewells::Farewells(std::chrono::milliseconds bound)
    : bound_(bound), watchdog_([this](std::stop_token stop) { watch(std::move(stop)); }) {}

Farewells::~Farewells() {
    std::list<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        for (auto& entry : entries_) entry.life->end();
        // Taken out so the joins below run without the lock, which the threads still need to mark
        // themselves done. Swapping a list keeps its nodes in place, so their references to the
        // entries stay valid.
        entries.swap(entries_);
    }
    watchdog_.request_stop();
    for (auto& entry : entries) {
        if (entry.thread.joinable()) entry.thread.join();
    }
}

void Farewells::send(std::string what, std::optional<std::string> token, std::function<void()> words) {
    send(std::move(what), LaterToken([token = std::move(token)](std::stop_token) { return token; }), std::move(words));
}

void Farewells::send(std::string what, LaterToken token, std::function<void()> words) {
    std::unique_lock lock(mutex_);
    if (closing_) return;
    reap_locked();
    // Its life ends at its bound; the sign-in its words run under carries the token once known, and
    // ends with it.
    auto life = std::make_shared<common::SignIn>();
    auto& entry = entries_.emplace_back();
    entry.what = std::move(what);
    entry.life = life;
    // Its bound runs from the moment its token is known (at once, for a token given).
    entry.deadline = std::chrono::steady_clock::time_point::max();
    ++started_;
    try {
        // The entry is captured by reference, which a `std::list` allows: adding or erasing others
        // does not move it.
        entry.thread = std::thread([this, &entry, life, token = std::move(token), words = std::move(words)] {
            {
                auto known = token(life->ending());
                {
                    std::lock_guard lock(mutex_);
                    entry.deadline = std::chrono::steady_clock::now() + bound_;
                    // Counted again so the watchdog wakes and takes in the new deadline.
                    ++started_;
                }
                changed_.notify_all();
                auto own = common::SignIn::fixed(std::move(known));
                // Runs at once if the life has already ended. It is destroyed before `own`, which
                // it refers to.
                const std::stop_callback ends_with_life(life->ending(), [&own] { own->end(); });
                const common::SignInScope scope(own);
                words();
            }
            {
                std::lock_guard lock(mutex_);
                entry.done = true;
            }
            changed_.notify_all();
        });
    } catch (const std::system_error& e) {
        farewells_log()->warn("No thread for the farewell ({}): {} is dropped", e.what(), entry.what);
        // Still the last entry, because the lock has been held since it was added.
        entries_.pop_back();
        return;
    }
    lock.unlock();
    changed_.notify_all();
}

void Farewells::reap_locked() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        // Joining under the lock cannot deadlock: a thread takes it for the last time to set
        // `done`.
        if (it->thread.joinable()) it->thread.join();
        it = entries_.erase(it);
    }
}

// True at once when there are no entries. On timeout the rest are cancelled but not waited for.
bool Farewells::finish_within(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const auto all_done = [this] {
        return std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.done; });
    };
    if (changed_.wait_for(lock, limit, all_done)) return true;
    for (auto& entry : entries_) {
        if (entry.done) continue;
        farewells_log()->info("Not waiting any longer for {}: it is cancelled", entry.what);
        entry.life->end();
    }
    return false;
}

std::size_t Farewells::running() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.done; }));
}

void Farewells::watch(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        std::optional<std::chrono::steady_clock::time_point> next;
        // Read under the lock; a farewell that starts or learns its token later makes `started_`
        // differ and ends the wait.
        const std::uint64_t seen = started_;
        const auto now = std::chrono::steady_clock::now();
        for (auto& entry : entries_) {
            if (entry.done || entry.life->ended()) continue;
            if (entry.deadline <= now) {
                farewells_log()->info("{} did not finish within {} ms: it is cancelled", entry.what, bound_.count());
                entry.life->end();
                continue;
            }
            if (entry.deadline == std::chrono::steady_clock::time_point::max()) continue;
            // Keeps the earliest deadline: with 300 ms and 800 ms left, it sleeps 300 ms.
            next = next ? std::min(*next, entry.deadline) : entry.deadline;
        }
        // Until the next bound passes, or another farewell starts or learns its token.
        const auto another = [&] { return started_ != seen; };
        if (next) {
            changed_.wait_until(lock, stop, *next, another);
        } else {
            changed_.wait(lock, stop, another);
        }
    }
}

}  // namespace lanternix::application
