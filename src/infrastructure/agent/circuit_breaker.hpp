#pragma once
// `ToolCircuitBreaker`: per-tool failure counts and the moments their circuits opened, with the
// threshold and reset time they are judged by. The tool loops do not consult it yet: it starts
// empty and stays so, and no tool is ever kept from running.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lanternix::infrastructure::agent {

struct CircuitBreakerConfig {
    std::uint32_t failure_threshold = 3;
    std::chrono::steady_clock::duration reset_timeout = std::chrono::seconds(60);
};

class ToolCircuitBreaker {
public:
    // A breaker with this configuration and nothing recorded.
    static std::shared_ptr<ToolCircuitBreaker> with_config(CircuitBreakerConfig config);

    const CircuitBreakerConfig& config() const { return config_; }
    // Number of tools with a recorded failure or an open circuit.
    std::size_t tracked_tools() const;

private:
    explicit ToolCircuitBreaker(CircuitBreakerConfig config) : config_(config) {}

    CircuitBreakerConfig config_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::uint32_t> failure_counts_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> opened_at_;
};

}  // namespace lanternix::infrastructure::agent
