#pragma once
// The reply envelope of the maker's backend, {"success": ..., "data": ...}, shared by its clients.

#include <optional>

#include "common/strict_json.hpp"

namespace lanternix::infrastructure::http {

// The backend's reply envelope around a record: both members required, in this order (also in the
// array form).
template <class T>
struct ApiResponse {
    bool success = false;
    T data{};
};

template <class T>
std::optional<common::json::Error> read_json(const common::json::Value& v, ApiResponse<T>& out) {
    return common::json::ObjectReader(v, "ApiResponse")
        .required("success", out.success)
        .required("data", out.data)
        .finish();
}

}  // namespace lanternix::infrastructure::http
