/*
 * Records one log entry for each exchange that passes through `handle`: a sanitized view of the
 * request, then the response or the error, and the time between. The result goes back to the
 * caller unchanged. Of a body, only the type, the size and whether it streams are noted, not the
 * content.
 */
#include "infrastructure/http/traffic_logging/middleware.hpp"

#include <chrono>

#include "common/excerpt.hpp"
#include "common/ids.hpp"
#include "common/logging.hpp"
#include "common/time.hpp"
#include "infrastructure/http/traffic_logging/sanitizer.hpp"

namespace lanternix::infrastructure::http {
namespace {

// A value with characters outside visible ASCII is dropped, so the entry shows no content type
// rather than a damaged one.
std::optional<std::string> content_type_of(const std::optional<std::string>& value) {
    if (!value || !HeaderSanitizer::is_visible_ascii(*value)) return std::nullopt;
    return value;
}

bool is_model_path(std::string_view url) {
    return url.find("/v1/responses") != std::string_view::npos || url.find("/v1/chat") != std::string_view::npos ||
           url.find("/api/v1/messages") != std::string_view::npos;
}

}  // namespace

SanitizedRequest TrafficLoggingMiddleware::sanitize_request(const HttpRequest& request) {
    SanitizedRequest out;
    out.method = std::string(method_name(request.method));
    // A URL may carry a caller's long value (a search text, a cursor): its start and its length.
    out.url = common::excerpt(request.url);
    out.headers = HeaderSanitizer::sanitize(request.headers);
    auto content_type = content_type_of(request.header("content-type"));
    if (request.body) {
        out.body_info = BodyInfo{content_type, request.body->size(), false};
    } else if (is_model_path(request.url)) {
        // A model request without a body still gets an entry, with its size unknown; for other
        // addresses `body_info` stays unset. An empty body that is present takes the branch above
        // and is logged as 0 bytes.
        out.body_info = BodyInfo{content_type, std::nullopt, false};
    }
    return out;
}

SanitizedResponse TrafficLoggingMiddleware::sanitize_response(const HttpResponse& response) {
    SanitizedResponse out;
    out.status = response.status();
    out.headers = HeaderSanitizer::sanitize(response.headers());
    auto content_type = content_type_of(response.header("content-type"));
    // A search rather than a comparison, so that parameters after the type, as in
    // "text/event-stream; charset=utf-8", still count as streaming.
    const bool streaming = content_type && content_type->find("text/event-stream") != std::string::npos;
    out.body_info = BodyInfo{content_type, response.content_length(), streaming};
    return out;
}

// Returns null when logging is off, so the caller must check before using the result.
std::shared_ptr<const TrafficLoggingMiddleware> traffic_logging_from_config(const TrafficLogConfig& config) {
    static auto logger = common::logging::get("lanternix_lib::infrastructure::http::traffic_logging");
    if (!config.enabled) {
        logger->debug("Traffic logging disabled (set LANTERNIX_TRAFFIC_LOG=1 to enable)");
        return nullptr;
    }
    logger->info("Traffic logging enabled - logs will be written to {:?}", config.log_dir.string());
    return std::make_shared<const TrafficLoggingMiddleware>(TrafficLogWriter::create(config.log_dir, config.is_dev));
}

RequestResult TrafficLoggingMiddleware::handle(HttpRequest request, Extensions& extensions, const Next& next) const {
    TrafficLogEntry entry;
    entry.correlation_id = common::new_uuid_v4();
    entry.timestamp = common::format_json_time(common::now());
    // The steady clock measures the duration because the wall clock used for the timestamp can be
    // set back meanwhile.
    const auto start = std::chrono::steady_clock::now();
    // Has to come before `run`, which takes the request by move.
    entry.request = sanitize_request(request);

    auto result = next.run(std::move(request), extensions);

    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Whole milliseconds, cut rather than rounded: 1.9 ms is logged as 1.
    entry.duration_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    if (result) {
        entry.response = sanitize_response(*result);
    } else {
        entry.error = common::excerpt(result.error().message, common::kMessageExcerptBytes);
    }
    writer_->send(std::move(entry));
    return result;
}

}  // namespace lanternix::infrastructure::http
