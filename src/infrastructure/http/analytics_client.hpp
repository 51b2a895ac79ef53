#pragma once
// The analytics events endpoint of the maker's backend: POST "/api/v1/analytics/events" below the
// backend base address (VEXA_API_BASE when set, read for every batch). One event goes as its JSON
// object, several as an array of them; the objects' keys are sorted. The request goes through the
// authenticated client, so it carries the user's token when the backend is one of the built-in
// hosts, and fails without being sent when no token is stored.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "common/strict_json.hpp"
#include "domain/services/analytics_tracker.hpp"
#include "error.hpp"
#include "infrastructure/http/resilient_client.hpp"

namespace lanternix::infrastructure::http {

// What the backend made of a batch.
struct AnalyticsApiResponse {
    std::uint32_t accepted = 0;
    std::uint32_t rejected = 0;
    // Empty when the answer has none.
    std::vector<domain::AnalyticsApiError> errors;

    bool operator==(const AnalyticsApiResponse&) const = default;
};

// The envelope {"success", "data"}; "success" is read for its kind only and not consulted. A
// server's answer: read under the answer rules (common/strict_json.hpp).
struct AnalyticsApiEnvelope {
    static constexpr bool kServerAnswer = true;
    bool success = false;
    AnalyticsApiResponse data;
};

std::optional<common::json::Error> read_json(const common::json::Value& v, AnalyticsApiResponse& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, AnalyticsApiEnvelope& out);

// A cheap handle over the authenticated client; safe to use from any thread.
class AnalyticsHttpClient {
public:
    static constexpr std::string_view kEventsPath = "/api/v1/analytics/events";

    explicit AnalyticsHttpClient(ResilientHttpClient client) : client_(std::move(client)) {}

    // Sends the events as one batch. An empty list answers 0 and 0 without a request. A failure
    // (transport, status, middleware, an answer that does not read) is logged once and returned.
    InfraResult<AnalyticsApiResponse> send_events(std::vector<domain::AnalyticsEvent> events,
                                                  std::stop_token stop = {}) const;

private:
    ResilientHttpClient client_;
};

}  // namespace lanternix::infrastructure::http
