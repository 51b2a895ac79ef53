#include "application/dto/flush_analytics_result.hpp"

namespace lanternix::application::dto {

FlushAnalyticsResult FlushAnalyticsResult::from(const domain::AnalyticsFlushResult& outcome) {
    if (!outcome.had_events) return FlushAnalyticsResult{};
    return FlushAnalyticsResult{outcome.accepted, outcome.rejected, true};
}

void to_json(nlohmann::ordered_json& j, const FlushAnalyticsResult& d) {
    j = nlohmann::ordered_json::object();
    j["accepted"] = d.accepted;
    j["rejected"] = d.rejected;
    j["hadEvents"] = d.had_events;
}

}  // namespace lanternix::application::dto
