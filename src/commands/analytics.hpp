#pragma once
// The analytics commands: the interface reports usage events (one or several at a time) and may
// force a send. No sign-in check: events are accepted and sends attempted whoever is signed in.

#include <vector>

#include "application/dto/analytics.hpp"
#include "application/dto/flush_analytics_result.hpp"
#include "application/services/analytics_service.hpp"
#include "commands/context.hpp"
#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

// What the analytics commands use of the core. Shared between threads.
class AnalyticsContext : public SignInState {
public:
    virtual const application::AnalyticsService& analytics_service() const = 0;
};

// Answer once the event is buffered, which for the event that fills the buffer includes its send.
CommandResult<void> track_event(AnalyticsContext& context, application::dto::TrackEventRequest request);
CommandResult<void> track_event_batch(AnalyticsContext& context,
                                      std::vector<application::dto::TrackEventRequest> requests);
// The only analytics command that reports a failed send.
CommandResult<application::dto::FlushAnalyticsResult> flush_analytics(AnalyticsContext& context);

void register_analytics_commands(lib::CommandRegistry& registry);

}  // namespace lanternix::commands
