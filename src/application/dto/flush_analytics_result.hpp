#pragma once
// The answer of a forced analytics send: what the backend accepted and refused, and whether there
// was anything to send at all.

#include <cstdint>
#include <string_view>

#include "common/record.hpp"
#include "domain/services/analytics_tracker.hpp"

namespace lanternix::application::dto {

struct FlushAnalyticsResult {
    std::uint32_t accepted = 0;
    std::uint32_t rejected = 0;
    bool had_events = false;

    static FlushAnalyticsResult from(const domain::AnalyticsFlushResult& outcome);
    bool operator==(const FlushAnalyticsResult&) const = default;

    static constexpr std::string_view kRecordName = "FlushAnalyticsResult";
    static constexpr auto fields() {
        namespace record = common::record;
        using R = FlushAnalyticsResult;
        return record::fields(record::field("accepted", &R::accepted), record::field("rejected", &R::rejected),
                              record::field("hadEvents", &R::had_events));
    }
};

}  // namespace lanternix::application::dto
