#pragma once
// The reply envelope of the maker's backend, {"success": ..., "data": ...}, shared by its clients.

#include <optional>

#include "common/strict_json.hpp"

namespace lanternix::infrastructure::http {

// The backend's reply envelope around a record: both members required, in this order (also in the
// array form). A server's answer: its text is read under the answer rules (common/strict_json.hpp).
template <class T>
struct ApiResponse {
    static constexpr bool kServerAnswer = true;
    bool success = false;
    T data{};
};

// An answer whose body the client does not read (a sign-out's, a reset mail's): any JSON is taken,
// under the answer rules, and nothing is kept.
struct IgnoredAnswer {
    static constexpr bool kServerAnswer = true;
};

inline std::optional<common::json::Error> read_json(const common::json::Value& /*v*/, IgnoredAnswer& /*out*/) {
    return std::nullopt;
}

template <class T>
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiResponse<T>& out) {
    return common::json::ObjectReader(v, "ApiResponse")
        .required("success", out.success)
        .required("data", out.data)
        .finish();
}

}  // namespace lanternix::infrastructure::http
