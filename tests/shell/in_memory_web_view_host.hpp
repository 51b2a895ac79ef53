#pragma once
// The window system as the tests see it: posted tasks wait in a queue until the test, acting as
// the window thread, runs them; scripts, opened addresses and quits are recorded.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/web_view_host.hpp"

namespace lanternix::shell::test_support {

class InMemoryWebViewHost final : public WebViewHost {
public:
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        posted_.notify_all();
    }
    void evaluate_script(const std::string& script) override { scripts.push_back(script); }
    void open_externally(const std::string& uri) override { opened.push_back(uri); }
    void quit() override { ++quits; }

    // Runs the posted tasks on the calling thread until `done` holds; false when it did not hold
    // within the limit.
    bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::minutes(2)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            run_pending();
            if (done()) return true;
            std::unique_lock lock(mutex_);
            if (!posted_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) return done();
        }
    }

    // Runs what has been posted so far.
    void run_pending() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(tasks_);
        }
        for (auto& task : batch) task();
    }

    std::vector<std::string> scripts;
    std::vector<std::string> opened;
    int quits = 0;

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace lanternix::shell::test_support
