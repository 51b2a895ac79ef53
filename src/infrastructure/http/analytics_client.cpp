/*
 * Posts a batch of analytics events to the backend and returns its counts of accepted and rejected
 * events. send_events builds the address and the JSON body, the two read_json overloads decode the
 * envelope and the record inside it, and describe_errors turns the rejections into one log line. A
 * failed request becomes an error, while a partly rejected batch is still a normal result.
 */
#include "infrastructure/http/analytics_client.hpp"

#include <fmt/format.h>

#include "common/excerpt.hpp"
#include "common/logging.hpp"
#include "infrastructure/config/service_addresses.hpp"

namespace lanternix::infrastructure::http {
namespace {

std::shared_ptr<spdlog::logger> analytics_client_log() {
    static auto logger = common::logging::get("lanternix_lib::infrastructure::http::analytics_client");
    return logger;
}

// [{index: 0, error: "unknown event"}, ...]
std::string describe_errors(const std::vector<domain::AnalyticsApiError>& errors) {
    // The server's text is written with {:?}, which quotes and escapes it, so a line break inside
    // an error cannot split the log line. No errors give "[]".
    std::string out = "[";
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("{{index: {}, error: {:?}}}", errors[i].index, errors[i].error);
    }
    return out + "]";
}

}  // namespace

std::optional<common::json::Error> read_json(const common::json::Value& v, AnalyticsApiResponse& out) {
    out.errors.clear();
    return common::json::ObjectReader(v, "AnalyticsApiResponse")
        .required("accepted", out.accepted)
        .required("rejected", out.rejected)
        .defaulted("errors", out.errors)
        .finish();
}

std::optional<common::json::Error> read_json(const common::json::Value& v, AnalyticsApiEnvelope& out) {
    return common::json::ObjectReader(v, "ApiResponse")
        .unused("success", out.success)
        .required("data", out.data)
        .finish();
}

InfraResult<AnalyticsApiResponse> AnalyticsHttpClient::send_events(std::vector<domain::AnalyticsEvent> events,
                                                                   std::stop_token stop) const {
    // Without this check an empty list would take the array branch below and be posted as "[]".
    if (events.empty()) return AnalyticsApiResponse{};

    const std::string url = fmt::format("{}{}", config::get_vexa_api_base_url(), kEventsPath);
    analytics_client_log()->info("[Analytics:HttpClient] Sending {} events to {}", events.size(), url);

    // Objects with sorted keys: one event alone, or all of them in buffer order.
    nlohmann::json body;
    if (events.size() == 1) {
        body = events.front();
    } else {
        body = nlohmann::json::array();
        for (const auto& event : events) body.push_back(event);
    }

    auto answer = client_.post_json<AnalyticsApiEnvelope>(url, body, {}, stop);
    if (!answer) {
        analytics_client_log()->warn("[Analytics:HttpClient] Failed to send events: {}", answer.error().display());
        return std::unexpected(std::move(answer).error());
    }
    AnalyticsApiResponse result = std::move(answer->data);
    // Rejections are logged but are no failure: when 1 of 3 events is refused, the caller gets
    // accepted 2 and rejected 1 and has to look at the counts itself.
    if (result.rejected != 0) {
        analytics_client_log()->warn("[Analytics:HttpClient] {} events rejected: {}", result.rejected,
                                     common::excerpt(describe_errors(result.errors), common::kMessageExcerptBytes));
    }
    analytics_client_log()->info("[Analytics:HttpClient] Batch result: {} accepted, {} rejected", result.accepted,
                                 result.rejected);
    return result;
}

}  // namespace lanternix::infrastructure::http
