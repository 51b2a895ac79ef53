/*
 * Brings the properties of usage events into one form and hands the events to the shared tracker.
 * A batch runs through the same path as a single event, and a flush passes the tracker's failure
 * on as an ApplicationError.
 */
#include "application/services/analytics_service.hpp"

#include <map>

#include "common/excerpt.hpp"
#include "common/logging.hpp"
#include "common/strict_json.hpp"

namespace lanternix::application {
namespace {

std::shared_ptr<spdlog::logger> analytics_service_log() {
    static auto logger = common::logging::get("lanternix_lib::application::services::analytics_service");
    return logger;
}

using Properties = std::map<std::string, nlohmann::json>;

Properties members_of(const nlohmann::json& object) {
    Properties out;
    for (const auto& [key, value] : object.items()) out.insert_or_assign(key, value);
    return out;
}

// The event's properties from the interface's value; empty for none.
Properties event_properties(const std::string& event_name, const std::optional<nlohmann::json>& properties) {
    if (!properties) return {};
    if (properties->is_object()) return members_of(*properties);
    if (!properties->is_string()) return {};
    const auto& text = properties->get_ref<const std::string&>();
    // Text that parses is still refused unless it holds an object: {"a":1} gives one property,
    // while [1] parses but ends in the warning below with no properties.
    if (auto parsed = common::json::parse(text); parsed && parsed->is_object()) return members_of(parsed->to_json());
    analytics_service_log()->warn("[Analytics] Properties string did not parse to object for event '{}': {}",
                                  common::excerpt(event_name), common::excerpt(text));
    return {};
}

}  // namespace

void AnalyticsService::track_event(std::string event_name, const std::optional<nlohmann::json>& properties) const {
    // The properties are built before event_name is moved away, since the warning in
    // event_properties still needs the name.
    auto props = event_properties(event_name, properties);
    tracker_->track(domain::AnalyticsEvent::with_properties(std::move(event_name), std::move(props)));
}

void AnalyticsService::track_event_batch(const std::vector<dto::TrackEventRequest>& requests) const {
    // A request whose properties are dropped is still tracked and does not stop the ones after it.
    for (const auto& request : requests) track_event(request.event_name, request.properties);
}

AppResult<domain::AnalyticsFlushResult> AnalyticsService::flush() const {
    auto outcome = tracker_->flush();
    if (!outcome) return std::unexpected(ApplicationError(std::move(outcome).error()));
    return *outcome;
}

}  // namespace lanternix::application
