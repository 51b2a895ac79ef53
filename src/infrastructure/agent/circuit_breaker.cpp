/*
 * Builds a breaker on the heap and counts, under its lock, the distinct tool names found in its
 * two maps.
 */
#include "infrastructure/agent/circuit_breaker.hpp"

#include <set>

namespace lanternix::infrastructure::agent {

std::shared_ptr<ToolCircuitBreaker> ToolCircuitBreaker::with_config(CircuitBreakerConfig config) {
    return std::shared_ptr<ToolCircuitBreaker>(new ToolCircuitBreaker(config));
}

std::size_t ToolCircuitBreaker::tracked_tools() const {
    std::lock_guard lock(mutex_);
    // A name present in both maps is counted once.
    std::set<std::string> names;
    for (const auto& [name, count] : failure_counts_) names.insert(name);
    for (const auto& [name, at] : opened_at_) names.insert(name);
    return names.size();
}

}  // namespace lanternix::infrastructure::agent
