#pragma once
// JSON written straight into text.
//
// The appenders below write compact JSON byte for byte as nlohmann's
// `dump(-1, ' ', false, error_handler_t::replace)` writes the same value: strings escaped the same
// way (a text that is not UTF-8 gets U+FFFD in place of its bad bytes), doubles in the same shortest
// form ("1.0", "1e+20"; not finite: null). Records are written through their field tables with
// `record::write_text` (common/record.hpp); this is what they stand on.
//
// `Text` holds a value written once, such as a command's answer, so that the roads it takes to the
// page or to standard output hand the same bytes on instead of writing them again.

#include <concepts>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

namespace lanternix::common::json {

void append_null(std::string& out);
void append_bool(std::string& out, bool value);
void append_int(std::string& out, std::int64_t value);
void append_uint(std::string& out, std::uint64_t value);
void append_double(std::string& out, double value);
// A JSON string: the text between quotes, escaped.
void append_string(std::string& out, std::string_view text);
// A generic value, as nlohmann writes it.
void append_json(std::string& out, const nlohmann::json& value);
void append_json(std::string& out, const nlohmann::ordered_json& value);

// One JSON value as text.
class Text {
public:
    // null
    Text() : text_("null") {}
    // The text of a generic value.
    Text(const nlohmann::json& value) { append_json(text_, value); }
    Text(const nlohmann::ordered_json& value) { append_json(text_, value); }
    // The text of anything a generic value is made from: Text(std::string("a")) is "\"a\"", Text(true)
    // is "true". For the shell's small answers; records are written with `record::write_text`.
    template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, Text> && !std::same_as<std::remove_cvref_t<T>, nlohmann::json> &&
             !std::same_as<std::remove_cvref_t<T>, nlohmann::ordered_json> &&
             std::constructible_from<nlohmann::ordered_json, T>) Text(T&& value)
        : Text(nlohmann::ordered_json(std::forward<T>(value))) {}

    // Text already written as one JSON value by these appenders or the record writer; taken as it is.
    static Text written(std::string text) {
        Text t;
        t.text_ = std::move(text);
        return t;
    }

    const std::string& str() const& { return text_; }
    std::string take() && { return std::move(text_); }
    // The value read back (for inspection and tests; the roads to the page never need it).
    nlohmann::ordered_json parse() const;

    bool operator==(const Text&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Text& t) { return os << t.text_; }

private:
    std::string text_;
};

}  // namespace lanternix::common::json
