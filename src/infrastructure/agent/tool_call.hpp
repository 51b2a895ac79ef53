#pragma once
// What the tool loops share when they answer a function call of the model: the error outputs
// that replace a tool's result (a failed call never ends the model's turn) and one run of a tool
// under a time limit.

#include <chrono>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/services/tool.hpp"
#include "error.hpp"

namespace lanternix::infrastructure::agent {

inline constexpr std::string_view kMaxToolCallsExceeded = "Max tool calls exceeded";
inline constexpr std::string_view kToolExecutionTimedOut = "Tool execution timed out";

// {"error": message}
nlohmann::json tool_error_output(std::string_view message);
// {"error": "Tool '<name>' not found"}: the output for a call of a tool the registry lacks.
nlohmann::json tool_not_found_output(std::string_view name);

// Runs the tool with `arguments`. When `limit` passes first, the tool's stop token is triggered
// (its request is cancelled, no thread is left running) and the result is `ToolError::Timeout`.
// A stop of `caller_stop` reaches the tool as well.
ToolResult<nlohmann::json> execute_with_time_limit(domain::Tool& tool, const nlohmann::json& arguments,
                                                   std::chrono::milliseconds limit, std::stop_token caller_stop = {});

}  // namespace lanternix::infrastructure::agent
