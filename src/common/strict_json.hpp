#pragma once
// Strict JSON reading, shared by every record the system reads.
//
// Text is parsed into a `Value` tree that keeps every member in document order, duplicates
// included, tells integers from fractions as written, and remembers where each value ends. The
// grammar, numbers and string rules are nlohmann's; a text that is refused is read once more by
// nlohmann's SAX parser, whose message and position the error carries. Records are then read from that tree by `ObjectReader`, which works from a
// table of declared members:
//
//     std::optional<json::Error> read_json(const json::Value& v, Message& m) {
//         return json::ObjectReader(v, "Message")
//             .required("id", m.id)
//             .required("role", m.role)
//             .optional("content", m.content)
//             .finish();
//     }
//
// The reader refuses a declared member given twice, a wrong JSON type, a fraction or an out-of-range
// number where an integer is required, a missing required member, nesting deeper than the limit and
// trailing characters; it reads a missing or null optional member as absent, ignores unknown members
// (unless told to refuse them) and also accepts an array holding the members in declared order.
// Messages follow the form "missing field `id` at line 1 column 20".
//
// Two sets of rules. The system's own texts (stored files, command arguments, the interface's
// messages) are read strictly, as above. What a server sends (the model endpoint's answers and
// events, the maker's backend's answers) is read under the answer rules, so that one odd value costs
// no more than itself:
//   - the text: `parse_answer` reads the escape of one half of a UTF-16 surrogate pair without the
//     other as U+FFFD, and a number past a double's range as the largest finite double of its sign,
//     and bounds nesting by the number of values rather than by a depth;
//   - the records: a member the client does not use is declared with `ObjectReader::unused` (or
//     `unused_optional`), read for its kind only (`read_kind`), and given twice its later copies are
//     skipped like unknown members. A member the client uses stays refused when given twice: which
//     of the two was meant cannot be told.
// A record that is a server's whole answer says so (`ServerAnswer`), and `read_text` then reads its
// text under the answer rules; nothing else changes how it is read.

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/time.hpp"

namespace lanternix::common::json {

struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
};

struct Error {
    std::string message;
    Position position;
    bool has_position = true;
    // Of a record's member that did not read (missing, of another kind, out of range, given twice,
    // unknown): its key, the innermost one where records nest. Empty otherwise.
    std::string key{};

    // "<message> at line L column C" (or the bare message when it has no position).
    std::string text() const;
    // The text held more values than the reader was allowed ("more than N values").
    bool over_value_limit() const;
};

class Value {
public:
    enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

    Value() = default;
    Value(const Value&) = default;
    Value(Value&&) noexcept = default;
    Value& operator=(const Value&) = default;
    Value& operator=(Value&&) noexcept = default;
    // Takes the children apart without recursion, so that no depth of nesting can exhaust the stack.
    ~Value() {
        if (!items.empty() || !members.empty()) release_children();
    }

    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;     // Kind::Integer (negative numbers written without fraction)
    std::uint64_t unsigned_ = 0;  // Kind::Unsigned (non-negative numbers written without fraction)
    double number = 0;            // Kind::Float (written with a fraction or exponent)
    std::string string;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;
    Position end;  // just past the value's last character

    bool is_null() const { return kind == Kind::Null; }
    bool is_object() const { return kind == Kind::Object; }
    bool is_array() const { return kind == Kind::Array; }
    bool is_string() const { return kind == Kind::String; }

    // First member with this key, or null.
    const Value* find(std::string_view key) const;

    // serde-like description of the value for messages: `null`, "boolean `true`", "integer `5`",
    // "floating point `2.5`", "string \"abc\"", "sequence", "map".
    std::string describe() const;

    // Conversion into a generic JSON value; of duplicate members the last one wins.
    nlohmann::json to_json() const;
    nlohmann::ordered_json to_ordered_json() const;

private:
    void release_children() noexcept;
};

inline constexpr std::size_t kDefaultMaxDepth = 128;
// No bound on the number of values in a text.
inline constexpr std::size_t kNoValueLimit = std::numeric_limits<std::size_t>::max();

// Parses exactly one JSON value (surrounding white space allowed). A text of more than
// `max_values` values (each string, number, literal, array and object counts one) is refused with
// "more than N values": the tree keeps over a hundred bytes per value, however short its text, so
// a bound on the text alone does not bound the tree.
std::expected<Value, Error> parse(std::string_view text, std::size_t max_depth = kDefaultMaxDepth,
                                  std::size_t max_values = kNoValueLimit);

// Parses outside text into a generic JSON value under the same rules and depth limit (of duplicate
// members the last one wins). Every text that comes from outside the process and is wanted as a
// generic value goes through here, never through nlohmann's own parser, whose values are copied
// and converted recursively.
std::expected<nlohmann::json, Error> parse_generic(std::string_view text, std::size_t max_depth = kDefaultMaxDepth);
std::expected<nlohmann::ordered_json, Error> parse_generic_ordered(std::string_view text,
                                                                   std::size_t max_depth = kDefaultMaxDepth);

// ------------------------------------------------------------------------------ answer rules

// The text with its lone surrogate escapes replaced by the escape of U+FFFD and its numbers past a
// double's range by the largest finite double of their sign; none when it holds neither. One pass
// over the text, which need not be JSON: everything else stays as written.
std::optional<std::string> mend_answer_text(std::string_view text);

// Parses a server's answer: as it stands when the strict reader takes it, else mended (when that
// changes anything) and read again, so that a text that is not JSON still fails with the reader's
// own message. Nesting is bounded by `max_values` (each level is one value), not by a depth: the
// reader and its tree take nesting apart without recursion.
std::expected<Value, Error> parse_answer(std::string_view text, std::size_t max_values);

// A free-form value a record keeps (metadata, error details) nested deeper than this, its own level
// counting as the first, is left out under the answer rules: generic JSON values copy and write
// themselves recursively.
inline constexpr std::size_t kMaxKeptDepth = 127;

// Whether a value nests deeper than `limit` levels, its own level counting as the first. Without
// recursion, whatever the nesting.
bool nests_deeper_than(const Value& v, std::size_t limit);

// Builds a Value from an already parsed generic JSON value (positions are left at zero).
Value from_json(const nlohmann::json& j);
Value from_json(const nlohmann::ordered_json& j);

namespace detail {
// The reader behind error reports: nlohmann's SAX parser over an iterator that counts lines and
// columns. `parse` gives the same results, faster; this one is kept callable for the fuzz harness,
// which checks the two against each other.
std::expected<Value, Error> parse_reference(std::string_view text, std::size_t max_depth = kDefaultMaxDepth,
                                            std::size_t max_values = kNoValueLimit);
}  // namespace detail

Error invalid_type(const Value& v, std::string_view expected);
Error invalid_value(const Value& v, std::string_view expected);
Error custom_error(const Value& v, std::string message);

// ---------------------------------------------------------------------------------- readers
// Each `read_json` fills `out` from `v` or returns the error. Records add their own overloads
// (found by argument-dependent lookup).

std::optional<Error> read_json(const Value& v, std::string& out);
std::optional<Error> read_json(const Value& v, bool& out);
std::optional<Error> read_json(const Value& v, double& out);
std::optional<Error> read_json(const Value& v, float& out);
std::optional<Error> read_json(const Value& v, nlohmann::json& out);
std::optional<Error> read_json(const Value& v, nlohmann::ordered_json& out);
std::optional<Error> read_json(const Value& v, Value& out);
// RFC 3339 text with any offset.
std::optional<Error> read_json(const Value& v, Timestamp& out);

namespace detail {
std::optional<Error> read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view name,
                                 std::int64_t& out);
std::optional<Error> read_unsigned(const Value& v, std::uint64_t max, std::string_view name, std::uint64_t& out);

template <class I>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<I, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<I, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<I, std::int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<I, std::int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<I, std::int32_t>)
        return "i32";
    else
        return "i64";
}
}  // namespace detail

template <class I>
requires(std::integral<I> && !std::same_as<I, bool> &&
         !std::same_as<I, char>) std::optional<Error> read_json(const Value& v, I& out) {
    if constexpr (std::is_unsigned_v<I>) {
        std::uint64_t u = 0;
        if (auto e = detail::read_unsigned(v, std::numeric_limits<I>::max(), detail::integer_name<I>(), u)) return e;
        out = static_cast<I>(u);
    } else {
        std::int64_t i = 0;
        if (auto e = detail::read_signed(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                                         detail::integer_name<I>(), i)) {
            return e;
        }
        out = static_cast<I>(i);
    }
    return std::nullopt;
}

template <class T>
std::optional<Error> read_json(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return std::nullopt;
    }
    T value{};
    if (auto e = read_json(v, value)) return e;
    out = std::move(value);
    return std::nullopt;
}

template <class T>
std::optional<Error> read_json(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<T> result;
    result.reserve(v.items.size());
    for (const auto& item : v.items) {
        T value{};
        if (auto e = read_json(item, value)) return e;
        result.push_back(std::move(value));
    }
    out = std::move(result);
    return std::nullopt;
}

template <class T>
std::optional<Error> read_json(const Value& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return invalid_type(v, "a map");
    std::map<std::string, T> result;
    for (const auto& [key, item] : v.members) {
        T value{};
        if (auto e = read_json(item, value)) return e;
        result.insert_or_assign(key, std::move(value));
    }
    out = std::move(result);
    return std::nullopt;
}

// ------------------------------------------------------------------------ members not used
// `read_kind` reads a member the client does not use for its kind only: a number where a number is
// declared, whatever its size or form (one that does not fit leaves `out` as it was, or absent in an
// optional); a free-form JSON value kept as parsed unless it nests deeper than `kMaxKeptDepth` (then
// left out: null, absent in an optional, dropped from a list); a list item by item; null as absent in
// an optional; anything else as `read_json` reads it.

// A value the client does not read at all: any JSON is accepted and nothing is kept.
struct Ignored {};
inline std::optional<Error> read_json(const Value& /*v*/, Ignored& /*out*/) { return std::nullopt; }

namespace detail {
inline bool is_number(const Value& v) {
    return v.kind == Value::Kind::Integer || v.kind == Value::Kind::Unsigned || v.kind == Value::Kind::Float;
}
template <class T>
inline constexpr bool kIsGenericJson = std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>;
template <class T>
inline constexpr bool kIsNumber = std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;
}  // namespace detail

template <class T>
std::optional<Error> read_kind(const Value& v, T& out);
template <class T>
std::optional<Error> read_kind(const Value& v, std::optional<T>& out);
template <class T>
std::optional<Error> read_kind(const Value& v, std::vector<T>& out);

template <class T>
std::optional<Error> read_kind(const Value& v, T& out) {
    if constexpr (detail::kIsNumber<T>) {
        if (!detail::is_number(v)) return read_json(v, out);
        T value{};
        if (!read_json(v, value)) out = value;
        return std::nullopt;
    } else if constexpr (detail::kIsGenericJson<T>) {
        if (nests_deeper_than(v, kMaxKeptDepth)) {
            out = nullptr;
            return std::nullopt;
        }
        return read_json(v, out);
    } else {
        return read_json(v, out);
    }
}

template <class T>
std::optional<Error> read_kind(const Value& v, std::optional<T>& out) {
    out.reset();
    if (v.is_null()) return std::nullopt;
    if constexpr (detail::kIsNumber<T>) {
        T value{};
        if (!detail::is_number(v)) return read_json(v, value);
        if (!read_json(v, value)) out = value;
        return std::nullopt;
    } else {
        if constexpr (detail::kIsGenericJson<T>) {
            if (nests_deeper_than(v, kMaxKeptDepth)) return std::nullopt;
        }
        T value{};
        if (auto e = read_kind(v, value)) return e;
        out = std::move(value);
        return std::nullopt;
    }
}

template <class T>
std::optional<Error> read_kind(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<T> result;
    result.reserve(v.items.size());
    for (const auto& item : v.items) {
        if constexpr (detail::kIsGenericJson<T>) {
            if (nests_deeper_than(item, kMaxKeptDepth)) continue;
        }
        T value{};
        if (auto e = read_kind(item, value)) return e;
        result.push_back(std::move(value));
    }
    out = std::move(result);
    return std::nullopt;
}

// Reads a record from an object (or from an array of its members in declared order). A reader is
// used within one expression, `ObjectReader(v, "X").required(...)...finish()`: it keeps the record
// name and the keys it is given as views, so they must outlive it (literals always do).
class ObjectReader {
public:
    using FieldFn = std::function<std::optional<Error>(const Value&)>;

    ObjectReader(const Value& value, std::string_view record_name);

    // Refuse members that are not declared ("unknown field `x`, expected one of ...", or "...,
    // there are no fields" for a record without members).
    ObjectReader& deny_unknown_fields() {
        deny_unknown_ = true;
        return *this;
    }

    // A member that must be present (null is accepted only where the target type accepts it).
    template <class T>
    ObjectReader& required(std::string_view key, T& out) {
        return field(key, true, [&out](const Value& v) { return read_json(v, out); });
    }

    // A member that may be missing or null; `out` is reset when it is.
    template <class T>
    ObjectReader& optional(std::string_view key, std::optional<T>& out) {
        out.reset();
        return field(key, false, [&out](const Value& v) { return read_json(v, out); });
    }

    // A member that may be missing; `out` keeps its current value then.
    template <class T>
    ObjectReader& defaulted(std::string_view key, T& out) {
        return field(key, false, [&out](const Value& v) { return read_json(v, out); });
    }

    // A member the client does not use, read for its kind only (`read_kind`); it must be present
    // (null is accepted where the target type accepts it). Given twice, the later copies are
    // skipped like unknown members.
    template <class T>
    ObjectReader& unused(std::string_view key, T& out) {
        return add(key, true, true, [&out](const Value& v) { return read_kind(v, out); });
    }

    // The same of a member that may be missing: an optional `out` is reset (and read as absent when
    // null), any other keeps its current value.
    template <class T>
    ObjectReader& unused_optional(std::string_view key, std::optional<T>& out) {
        out.reset();
        return add(key, false, true, [&out](const Value& v) { return read_kind(v, out); });
    }
    template <class T>
    ObjectReader& unused_optional(std::string_view key, T& out) {
        return add(key, false, true, [&out](const Value& v) { return read_kind(v, out); });
    }

    // A member read by a custom function.
    ObjectReader& field(std::string_view key, bool required, FieldFn fn) {
        return add(key, required, false, std::move(fn));
    }

    // A member the client does not use, read by a custom function; given twice, the later copies
    // are skipped.
    ObjectReader& unused_field(std::string_view key, bool required, FieldFn fn) {
        return add(key, required, true, std::move(fn));
    }

    // Runs the table over the value; gives the first error in document order.
    std::optional<Error> finish();

private:
    struct Declared {
        std::string_view key;
        bool required = false;
        bool unused = false;
        FieldFn fn;
    };

    ObjectReader& add(std::string_view key, bool required, bool unused, FieldFn fn);
    // The first members in place, the rest (of records with many members) in `more_`.
    static constexpr std::size_t kInline = 12;

    std::size_t size() const { return count_; }
    Declared& at(std::size_t i) { return i < kInline ? inline_[i] : more_[i - kInline]; }

    const Value& value_;
    std::string_view record_name_;
    bool deny_unknown_ = false;
    std::size_t count_ = 0;
    std::array<Declared, kInline> inline_;
    std::vector<Declared> more_;
};

// A record that is a server's whole answer (an envelope of the maker's backend, ...) declares
// `static constexpr bool kServerAnswer = true;`, and its text is read under the answer rules.
template <class T>
concept ServerAnswer = requires {
    requires T::kServerAnswer;
};

// Parses text and reads one T (default-constructible, with a read_json overload). A server's answer
// (`ServerAnswer`) is parsed with `parse_answer`, whose nesting is bounded by `max_values` and not
// by `max_depth`; any other text with `parse`.
template <class T>
std::expected<T, Error> read_text(std::string_view text, std::size_t max_depth = kDefaultMaxDepth,
                                  std::size_t max_values = kNoValueLimit) {
    auto parsed = ServerAnswer<T> ? parse_answer(text, max_values) : parse(text, max_depth, max_values);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    T out{};
    if (auto e = read_json(*parsed, out)) return std::unexpected(std::move(*e));
    return out;
}

}  // namespace lanternix::common::json
