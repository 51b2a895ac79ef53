#include "infrastructure/agent/tool_call.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/excerpt.hpp"

namespace lanternix::infrastructure::agent {

nlohmann::json tool_error_output(std::string_view message) {
    nlohmann::json out = nlohmann::json::object();
    out["error"] = message;
    return out;
}

nlohmann::json tool_not_found_output(std::string_view name) {
    return tool_error_output(fmt::format("Tool '{}' not found", common::excerpt(name)));
}

ToolResult<nlohmann::json> execute_with_time_limit(domain::Tool& tool, const nlohmann::json& arguments,
                                                   std::chrono::milliseconds limit, std::stop_token caller_stop) {
    std::stop_source tool_stop;
    std::stop_callback forward(caller_stop, [&tool_stop] { tool_stop.request_stop(); });
    std::atomic<bool> timed_out = false;
    // The watchdog sleeps until the limit or until the call is over (its own stop, requested when
    // the tool returns).
    std::jthread watchdog([&](std::stop_token done) {
        std::mutex mutex;
        std::condition_variable_any cv;
        std::unique_lock lock(mutex);
        cv.wait_for(lock, done, limit, [] { return false; });
        if (!done.stop_requested()) {
            timed_out = true;
            tool_stop.request_stop();
        }
    });
    auto result = tool.execute(arguments, tool_stop.get_token());
    watchdog.request_stop();
    watchdog.join();
    // A result that made it in time counts, also when the limit passed just after.
    if (!result && timed_out) return std::unexpected(ToolError::timeout());
    return result;
}

}  // namespace lanternix::infrastructure::agent
