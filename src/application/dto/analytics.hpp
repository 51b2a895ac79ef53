#pragma once
// The record through which the interface reports a usage event.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/record.hpp"

namespace lanternix::application::dto {

namespace record = common::record;

struct TrackEventRequest {
    std::string event_name;
    // Any JSON value, passed on as it is; null counts as absent.
    std::optional<nlohmann::json> properties;

    bool operator==(const TrackEventRequest&) const = default;

    static constexpr std::string_view kRecordName = "TrackEventRequest";
    static constexpr auto fields() {
        using R = TrackEventRequest;
        return record::fields(record::field("eventName", &R::event_name), record::field("properties", &R::properties));
    }
};

}  // namespace lanternix::application::dto
