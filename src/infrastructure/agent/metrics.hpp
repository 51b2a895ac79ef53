/*
 * Holds call figures keyed by tool name behind one mutex and offers two reads, a lookup by name
 * and a count of entries.
 */
#pragma once
// `MetricsStore`: per-tool call figures. Nothing records into it yet; it starts empty.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace lanternix::infrastructure::agent {

struct ToolMetrics {
    std::string tool_name;
    std::uint64_t calls = 0;
    std::uint64_t failures = 0;
    std::uint64_t timeouts = 0;
    std::uint64_t total_duration_ms = 0;

    bool operator==(const ToolMetrics&) const = default;
};

class MetricsStore {
public:
    MetricsStore() = default;

    // Empty when nothing is stored under the name.
    std::optional<ToolMetrics> get(const std::string& tool_name) const;
    std::size_t size() const;

private:
    // Mutable because the const readers have to lock it.
    mutable std::mutex mutex_;
    std::unordered_map<std::string, ToolMetrics> metrics_;
};

}  // namespace lanternix::infrastructure::agent
