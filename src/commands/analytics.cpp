/*
 * Takes usage events from the interface, passes them to the analytics service, and lets the
 * interface force a send. Single events and batches go straight on and answer success without a
 * result from the service; only the flush hands a failure back. The size of a batch is checked
 * here, while the lengths of event names and properties are declared as bounds at registration.
 */
#include "commands/analytics.hpp"

#include <fmt/format.h>

#include "commands/text_bounds.hpp"
#include "common/excerpt.hpp"
#include "common/logging.hpp"
#include "infrastructure/analytics/buffered_analytics_tracker.hpp"

namespace lanternix::commands {
namespace {

using application::dto::FlushAnalyticsResult;
using application::dto::TrackEventRequest;

std::shared_ptr<spdlog::logger> analytics_log() {
    static auto logger = common::logging::get("lanternix_lib::commands::analytics");
    return logger;
}

// The most events one `track_event_batch` takes: twice the tracker's own batch, so that one call
// sends at most two batches while it buffers. The interface reports its events one at a time.
constexpr std::size_t kMaxBatchEvents = 2 * infrastructure::analytics::BufferedAnalyticsTracker::kFlushThreshold;

}  // namespace

CommandResult<void> track_event(AnalyticsContext& context, TrackEventRequest request) {
    // The name is logged before the next line moves it away, and as an excerpt, so that a long one
    // does not fill the log.
    analytics_log()->info("[Analytics:Command] track_event: {}", common::excerpt(request.event_name));
    context.analytics_service().track_event(std::move(request.event_name), request.properties);
    return {};
}

CommandResult<void> track_event_batch(AnalyticsContext& context, std::vector<TrackEventRequest> requests) {
    analytics_log()->debug("[Analytics:Command] track_event_batch: {} events", requests.size());
    // Exactly kMaxBatchEvents events still pass. One more refuses the whole batch before the
    // service sees it, so no part of it is tracked.
    if (requests.size() > kMaxBatchEvents) {
        return std::unexpected(CommandError::validation(
            fmt::format("Too many analytics events in one batch: {} (at most {})", requests.size(), kMaxBatchEvents),
            "requests"));
    }
    context.analytics_service().track_event_batch(requests);
    return {};
}

CommandResult<FlushAnalyticsResult> flush_analytics(AnalyticsContext& context) {
    analytics_log()->info("[Analytics:Command] flush_analytics");
    auto outcome = context.analytics_service().flush();
    // A failed flush reaches the caller as an error; otherwise the outcome is converted to the
    // form the interface reads.
    if (!outcome) return std::unexpected(CommandError(std::move(outcome).error()));
    return FlushAnalyticsResult::from(*outcome);
}

void register_analytics_commands(lib::CommandRegistry& registry) {
    // Of the three commands only the flush is marked as waiting on the network, though the event
    // that fills the buffer includes its send too.
    registry.add<&flush_analytics>("flush_analytics").any_sign_in().waits_on_network();
    // One event is bounded alike, reported alone or in a batch.
    registry.add<&track_event>("track_event", "request")
        .any_sign_in()
        .bounded("request.eventName", kEventName)
        .bounded("request.properties", kEventProperties);
    registry.add<&track_event_batch>("track_event_batch", "requests")
        .any_sign_in()
        .bounded("requests.eventName", kEventName)
        .bounded("requests.properties", kEventProperties);
}

}  // namespace lanternix::commands
