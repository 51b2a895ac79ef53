#include "application/services/analytics_service.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/excerpt.hpp"
#include "common/logging.hpp"
#include "common/strict_json.hpp"

namespace lanternix::application {
namespace {

std::shared_ptr<spdlog::logger> analytics_service_log() {
    static auto logger = common::logging::get("lanternix_lib::application::services::analytics_service");
    return logger;
}

// Once the exit's wait is over and the send is cancelled, how long the cancelled send may take to
// come back before the exit goes on without it.
constexpr std::chrono::milliseconds kCancelGrace{1'000};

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
    if (auto parsed = common::json::parse(text); parsed && parsed->is_object()) return members_of(parsed->to_json());
    analytics_service_log()->warn("[Analytics] Properties string did not parse to object for event '{}': {}",
                                  common::excerpt(event_name), common::excerpt(text));
    return {};
}

std::string describe(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
    return fmt::format("{} ms", limit.count());
}

}  // namespace

void AnalyticsService::track_event(std::string event_name, const std::optional<nlohmann::json>& properties) const {
    auto props = event_properties(event_name, properties);
    tracker_->track(domain::AnalyticsEvent::with_properties(std::move(event_name), std::move(props)));
}

void AnalyticsService::track_event_batch(const std::vector<dto::TrackEventRequest>& requests) const {
    for (const auto& request : requests) track_event(request.event_name, request.properties);
}

AppResult<domain::AnalyticsFlushResult> AnalyticsService::flush() const {
    auto outcome = tracker_->flush();
    if (!outcome) return std::unexpected(ApplicationError(std::move(outcome).error()));
    return *outcome;
}

AppResult<domain::AnalyticsFlushResult> AnalyticsService::flush_within(std::chrono::milliseconds limit) const {
    // The send runs on a thread of its own so that the wait stays bounded even if a cancelled send
    // were slow to come back; that thread keeps the tracker alive until it ends.
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<InfraResult<domain::AnalyticsFlushResult>> outcome;
        std::stop_source stop;
    };
    auto pending = std::make_shared<Pending>();
    try {
        std::thread([tracker = tracker_, pending] {
            auto outcome = tracker->flush(pending->stop.get_token());
            {
                std::lock_guard lock(pending->mutex);
                pending->outcome = std::move(outcome);
            }
            pending->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: send on this one, still cancelled by the tracker's own shutdown.
        return flush();
    }

    std::unique_lock lock(pending->mutex);
    const auto finished = [&] { return pending->outcome.has_value(); };
    if (!pending->done.wait_for(lock, limit, finished)) {
        pending->stop.request_stop();
        // A send that completed just as the time ran out still counts.
        if (pending->done.wait_for(lock, kCancelGrace, finished) && *pending->outcome) return **pending->outcome;
        return std::unexpected(ApplicationError(InfrastructureError::network(
            fmt::format("Analytics flush did not finish within {}; the unsent events are dropped", describe(limit)))));
    }
    auto outcome = std::move(*pending->outcome);
    if (!outcome) return std::unexpected(ApplicationError(std::move(outcome).error()));
    return *outcome;
}

}  // namespace lanternix::application
