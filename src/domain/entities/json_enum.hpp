#pragma once
// Reading enumerations written as their text ("user", "pending", ...) through the strict reader.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/strict_json.hpp"

namespace lanternix::domain {

// "unknown variant `x`, expected one of `a`, `b`, `c`".
common::json::Error unknown_variant(const common::json::Value& v, std::string_view text,
                                    const std::string& expected_list);

template <class E, std::size_t N>
std::string variant_list(const std::array<std::pair<std::string_view, E>, N>& table) {
    std::string names;
    for (std::size_t i = 0; i < N; ++i) {
        if (i) names += ", ";
        names += '`';
        names += table[i].first;
        names += '`';
    }
    return names;
}

// Reads a JSON string that must equal one of the texts exactly. With `allow_map_form`, an object
// holding the text as its single member with a null value ({"pending": null}) is accepted too.
template <class E, std::size_t N>
std::optional<common::json::Error> read_enum_text(const common::json::Value& v,
                                                  const std::array<std::pair<std::string_view, E>, N>& table, E& out,
                                                  bool allow_map_form = false) {
    const std::string* text = nullptr;
    if (v.is_string()) {
        text = &v.string;
    } else if (allow_map_form && v.is_object() && v.members.size() == 1 && v.members.front().second.is_null()) {
        text = &v.members.front().first;
    } else {
        return common::json::invalid_type(v, "a variant name");
    }
    for (const auto& [name, value] : table) {
        if (name == *text) {
            out = value;
            return std::nullopt;
        }
    }
    return unknown_variant(v, *text, variant_list(table));
}

}  // namespace lanternix::domain
