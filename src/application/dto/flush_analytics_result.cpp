/*
 * Converts a flush outcome; without events both counts stay zero, whatever numbers the outcome
 * itself holds.
 */
#include "application/dto/flush_analytics_result.hpp"

namespace lanternix::application::dto {

FlushAnalyticsResult FlushAnalyticsResult::from(const domain::AnalyticsFlushResult& outcome) {
    if (!outcome.had_events) return FlushAnalyticsResult{};
    return FlushAnalyticsResult{outcome.accepted, outcome.rejected, true};
}

}  // namespace lanternix::application::dto
