/*
 * Builds usage events and turns them to and from JSON. An event takes its time when it is made,
 * not when it is sent, so both to_json overloads write the same stored text however long it waits.
 * An unset session id or property map leaves its key out; no null is written.
 */
#include "domain/services/analytics_tracker.hpp"

#include <chrono>

#include "common/time.hpp"

namespace lanternix::domain {

AnalyticsEvent AnalyticsEvent::with_properties(std::string event_name,
                                               std::map<std::string, nlohmann::json> properties) {
    AnalyticsEvent e;
    e.event_name = std::move(event_name);
    // Floor cuts the digits past the millisecond instead of rounding: 12:00:00.9996 gives .999, so
    // a stamp is not ahead of the clock.
    e.timestamp = common::format_rfc3339_fixed(std::chrono::floor<std::chrono::milliseconds>(common::now()), 3, true);
    if (!properties.empty()) e.properties = std::move(properties);
    return e;
}

void to_json(nlohmann::ordered_json& j, const AnalyticsEvent& e) {
    j = nlohmann::ordered_json::object();
    j["eventName"] = e.event_name;
    j["timestamp"] = e.timestamp;
    if (e.session_id) j["sessionId"] = *e.session_id;
    if (e.properties) {
        auto props = nlohmann::ordered_json::object();
        // The map hands out its keys sorted, so the properties come in key order here too.
        for (const auto& [key, value] : *e.properties) props[key] = nlohmann::ordered_json(value);
        j["properties"] = std::move(props);
    }
}

void to_json(nlohmann::json& j, const AnalyticsEvent& e) {
    j = nlohmann::json::object();
    j["eventName"] = e.event_name;
    j["timestamp"] = e.timestamp;
    if (e.session_id) j["sessionId"] = *e.session_id;
    if (e.properties) {
        auto props = nlohmann::json::object();
        for (const auto& [key, value] : *e.properties) props[key] = value;
        j["properties"] = std::move(props);
    }
}

std::optional<common::json::Error> read_json(const common::json::Value& v, AnalyticsApiError& out) {
    return common::json::ObjectReader(v, "AnalyticsApiError")
        .required("index", out.index)
        .required("error", out.error)
        .finish();
}

}  // namespace lanternix::domain
