#pragma once
// Small helpers for writing entity JSON.

#include <optional>

#include <nlohmann/json.hpp>

#include "common/time.hpp"

namespace lanternix::domain::json_support {

// The value, or null when absent.
template <class T>
nlohmann::ordered_json nullable(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// An identifier's text, or null when absent.
template <class Id>
nlohmann::ordered_json nullable_id(const std::optional<Id>& v) {
    return v ? nlohmann::ordered_json(v->as_str()) : nlohmann::ordered_json(nullptr);
}

}  // namespace lanternix::domain::json_support
