#pragma once
// The answer of a forced analytics send: what the backend accepted and refused, and whether there
// was anything to send at all.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "domain/services/analytics_tracker.hpp"

namespace lanternix::application::dto {

struct FlushAnalyticsResult {
    std::uint32_t accepted = 0;
    std::uint32_t rejected = 0;
    bool had_events = false;

    static FlushAnalyticsResult from(const domain::AnalyticsFlushResult& outcome);
    bool operator==(const FlushAnalyticsResult&) const = default;
};

// {"accepted", "rejected", "hadEvents"} in this order.
void to_json(nlohmann::ordered_json& j, const FlushAnalyticsResult& d);

}  // namespace lanternix::application::dto
