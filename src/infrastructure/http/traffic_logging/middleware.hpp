#pragma once
// Records every send that passes it as one traffic-log entry: the sanitised request, the answer
// head (or the error) and the time to the answer head. It never reads or changes a body and never
// makes a request fail.

#include <memory>

#include "infrastructure/http/middleware.hpp"
#include "infrastructure/http/traffic_logging/config.hpp"
#include "infrastructure/http/traffic_logging/types.hpp"
#include "infrastructure/http/traffic_logging/writer.hpp"

namespace lanternix::infrastructure::http {

class TrafficLoggingMiddleware final : public Middleware {
public:
    explicit TrafficLoggingMiddleware(std::shared_ptr<TrafficLogWriter> writer) : writer_(std::move(writer)) {}

    RequestResult handle(HttpRequest request, Extensions& extensions, const Next& next) const override;

    // The request side of an entry.
    static SanitizedRequest sanitize_request(const HttpRequest& request);
    // The answer side of an entry.
    static SanitizedResponse sanitize_response(const HttpResponse& response);

private:
    std::shared_ptr<TrafficLogWriter> writer_;
};

// The one middleware both clients share when traffic logging is on (its writer started on the
// configured directory), or nothing when it is off. Logs the decision.
std::shared_ptr<const TrafficLoggingMiddleware> traffic_logging_from_config(const TrafficLogConfig& config);

}  // namespace lanternix::infrastructure::http
