#pragma once
// The record through which the interface reports a usage event.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"

namespace lanternix::application::dto {

struct TrackEventRequest {
    static constexpr std::string_view kRecordName = "TrackEventRequest";

    std::string event_name;
    // Any JSON value, passed on as it is; null counts as absent.
    std::optional<nlohmann::json> properties;

    bool operator==(const TrackEventRequest&) const = default;
};

std::optional<common::json::Error> read_json(const common::json::Value& v, TrackEventRequest& out);

}  // namespace lanternix::application::dto
