#pragma once
// Identifier wrappers: one text each, compared by their text, written as a bare JSON string.
//
//     struct FlowIdTag {
//         static constexpr std::string_view field = "flow_id";
//         static constexpr std::string_view empty_reason = "Flow ID cannot be empty";
//     };
//     using FlowId = TextId<FlowIdTag>;

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "common/ids.hpp"
#include "common/strict_json.hpp"
#include "error.hpp"

namespace lanternix::domain {

template <class Tag>
class TextId {
public:
    TextId() = default;
    // Takes the text as it is, without any check.
    explicit TextId(std::string value) : value_(std::move(value)) {}

    // A fresh random UUID version 4.
    static TextId generate() { return TextId(common::new_uuid_v4()); }

    // Refuses only the empty text; anything else (blanks included) is kept unchanged.
    static DomainResult<TextId> from_string(std::string_view text) {
        if (text.empty()) {
            return std::unexpected(DomainError::invalid_input(std::string(Tag::field), std::string(Tag::empty_reason)));
        }
        return TextId(std::string(text));
    }

    const std::string& as_str() const { return value_; }
    const std::string& to_string() const { return value_; }

    friend bool operator==(const TextId&, const TextId&) = default;
    friend auto operator<=>(const TextId&, const TextId&) = default;

    friend std::ostream& operator<<(std::ostream& os, const TextId& id) { return os << id.value_; }

    // JSON form: the bare text.
    template <class BasicJson>
    friend void to_json(BasicJson& j, const TextId& id) {
        j = id.value_;
    }

    friend std::optional<common::json::Error> read_json(const common::json::Value& v, TextId& out) {
        if (!v.is_string()) return common::json::invalid_type(v, "a string");
        out.value_ = v.string;
        return std::nullopt;
    }

private:
    std::string value_;
};

}  // namespace lanternix::domain

template <class Tag>
struct std::hash<lanternix::domain::TextId<Tag>> {
    std::size_t operator()(const lanternix::domain::TextId<Tag>& id) const noexcept {
        return std::hash<std::string>{}(id.as_str());
    }
};
