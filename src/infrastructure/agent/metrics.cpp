/*
 * Reads the per-tool figures under the store's lock; a lookup returns a copy, which stays valid
 * after the lock is released.
 */
#include "infrastructure/agent/metrics.hpp"

namespace lanternix::infrastructure::agent {

std::optional<ToolMetrics> MetricsStore::get(const std::string& tool_name) const {
    std::lock_guard lock(mutex_);
    const auto it = metrics_.find(tool_name);
    if (it == metrics_.end()) return std::nullopt;
    return it->second;
}

std::size_t MetricsStore::size() const {
    std::lock_guard lock(mutex_);
    return metrics_.size();
}

}  // namespace lanternix::infrastructure::agent
