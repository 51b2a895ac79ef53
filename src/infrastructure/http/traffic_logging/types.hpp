#pragma once
// One line of the traffic log: a send with its sanitised request and answer heads. Bodies are
// never recorded, only their sizes.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lanternix::infrastructure::http {

using SanitizedHeaders = std::vector<std::pair<std::string, std::string>>;

struct BodyInfo {
    std::optional<std::string> content_type;
    std::optional<std::uint64_t> size_bytes;
    bool is_streaming = false;
};

struct SanitizedRequest {
    std::string method;
    std::string url;
    SanitizedHeaders headers;
    std::optional<BodyInfo> body_info;
};

struct SanitizedResponse {
    std::uint16_t status = 0;
    SanitizedHeaders headers;
    BodyInfo body_info;
};

struct TrafficLogEntry {
    std::string correlation_id;
    std::string timestamp;  // RFC 3339 with "Z"
    SanitizedRequest request;
    std::optional<SanitizedResponse> response;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::string> error;

    // Members in their declared order; absent values as null.
    nlohmann::ordered_json to_json() const;
};

nlohmann::ordered_json to_json(const BodyInfo& info);

}  // namespace lanternix::infrastructure::http
