/*
 * Builds the JSON object for one traffic-log entry. The ordered JSON type keeps insertion order,
 * so the order of the assignments is the order in the written line. Absent optionals become null
 * instead of being left out, which gives each entry the same top-level keys.
 */
#include "infrastructure/http/traffic_logging/types.hpp"

namespace lanternix::infrastructure::http {
namespace {

using ojson = nlohmann::ordered_json;

ojson headers_json(const SanitizedHeaders& headers) {
    ojson out = ojson::array();
    // Pairs in an array keep repeated names, such as two "set-cookie" headers, which an object
    // would merge.
    for (const auto& [name, value] : headers) out.push_back(ojson::array({name, value}));
    return out;
}

template <class T>
ojson optional_json(const std::optional<T>& value) {
    return value ? ojson(*value) : ojson(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const BodyInfo& info) {
    ojson out = ojson::object();
    out["content_type"] = optional_json(info.content_type);
    out["size_bytes"] = optional_json(info.size_bytes);
    out["is_streaming"] = info.is_streaming;
    return out;
}

nlohmann::ordered_json TrafficLogEntry::to_json() const {
    ojson req = ojson::object();
    req["method"] = request.method;
    req["url"] = request.url;
    req["headers"] = headers_json(request.headers);
    // The qualifier is needed: inside this member, plain to_json would find the member itself.
    req["body_info"] = request.body_info ? http::to_json(*request.body_info) : ojson(nullptr);

    ojson resp(nullptr);
    if (response) {
        resp = ojson::object();
        resp["status"] = response->status;
        resp["headers"] = headers_json(response->headers);
        resp["body_info"] = http::to_json(response->body_info);
    }

    ojson out = ojson::object();
    out["correlation_id"] = correlation_id;
    out["timestamp"] = timestamp;
    out["request"] = std::move(req);
    out["response"] = std::move(resp);
    out["duration_ms"] = optional_json(duration_ms);
    out["error"] = optional_json(error);
    return out;
}

}  // namespace lanternix::infrastructure::http
