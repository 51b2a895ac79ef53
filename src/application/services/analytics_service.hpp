#pragma once
// `AnalyticsService`: turns the interface's usage events into analytics events for the one
// tracker, and forces a send on request. Built once with the container; shared between threads.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/dto/analytics.hpp"
#include "domain/services/analytics_tracker.hpp"
#include "error.hpp"

namespace lanternix::application {

class AnalyticsService {
public:
    // How long the exit waits for the last send before it goes on without it: a closed window's
    // process ends within a few seconds, whatever the backend does.
    static constexpr std::chrono::milliseconds kExitFlushLimit{2'000};

    explicit AnalyticsService(std::shared_ptr<domain::AnalyticsTracker> tracker) : tracker_(std::move(tracker)) {}

    // Tracks one event stamped now. Properties are taken from a JSON object, or from a string
    // holding a JSON object's text (another string is logged and dropped); other values and an
    // empty object give an event without properties. Returns once the tracker has the event, which
    // may include sending a full buffer.
    void track_event(std::string event_name, const std::optional<nlohmann::json>& properties) const;
    // Tracks each request in order.
    void track_event_batch(const std::vector<dto::TrackEventRequest>& requests) const;
    AppResult<domain::AnalyticsFlushResult> flush() const;
    domain::AnalyticsTracker& tracker() const { return *tracker_; }

private:
    std::shared_ptr<domain::AnalyticsTracker> tracker_;
};

}  // namespace lanternix::application
