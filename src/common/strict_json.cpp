#include "common/strict_json.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "common/float_text.hpp"

namespace lanternix::common::json {
namespace {

// Tracks how far nlohmann's lexer has read, so SAX events can be given a line and column.
struct Cursor {
    std::size_t line = 1;
    std::size_t column = 0;
};

class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* p, Cursor* cursor) : p_(p), cursor_(cursor) {}

    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        if (*p_ == '\n') {
            ++cursor_->line;
            cursor_->column = 0;
        } else {
            ++cursor_->column;
        }
        ++p_;
        return *this;
    }
    CountingIterator operator++(int) {
        auto copy = *this;
        ++*this;
        return copy;
    }
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
    bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

private:
    const char* p_ = nullptr;
    Cursor* cursor_ = nullptr;
};

class TreeBuilder {
public:
    TreeBuilder(Cursor* cursor, std::size_t max_depth) : cursor_(cursor), max_depth_(max_depth) {}

    bool null() { return add(Value{}); }
    bool boolean(bool b) {
        Value v;
        v.kind = Value::Kind::Boolean;
        v.boolean = b;
        return add(std::move(v));
    }
    bool number_integer(std::int64_t i) {
        Value v;
        v.kind = Value::Kind::Integer;
        v.integer = i;
        return add(std::move(v));
    }
    bool number_unsigned(std::uint64_t u) {
        Value v;
        v.kind = Value::Kind::Unsigned;
        v.unsigned_ = u;
        return add(std::move(v));
    }
    bool number_float(double f, const std::string& /*raw*/) {
        Value v;
        v.kind = Value::Kind::Float;
        v.number = f;
        return add(std::move(v));
    }
    bool string(std::string& s) {
        Value v;
        v.kind = Value::Kind::String;
        v.string = std::move(s);
        return add(std::move(v));
    }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(std::size_t) {
        Value v;
        v.kind = Value::Kind::Object;
        return open(std::move(v));
    }
    bool key(std::string& k) {
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) {
        Value v;
        v.kind = Value::Kind::Array;
        return open(std::move(v));
    }
    bool end_array() { return close(); }
    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                     const nlohmann::detail::exception& ex) {
        error_ = Error{clean_message(ex.what()), here(), true};
        return false;
    }

    std::optional<Error>& error() { return error_; }
    bool depth_exceeded() const { return depth_exceeded_; }
    Value take_root() { return std::move(root_); }

private:
    // Where the lexer is: just past the token it reported (one character further for a number,
    // which the lexer ends by reading the character after it).
    Position here() const { return Position{cursor_->line, cursor_->column}; }

    static std::string clean_message(std::string what) {
        // "[json.exception.parse_error.101] parse error at line 1, column 3: syntax error while parsing value - ..."
        if (what.find("expected end of input") != std::string::npos) return "trailing characters";
        const auto colon = what.find(": ");
        if (colon != std::string::npos && what.starts_with("[json.exception")) what = what.substr(colon + 2);
        return what;
    }

    bool add(Value v) {
        v.end = here();
        if (stack_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Value* parent = stack_.back();
        if (parent->kind == Value::Kind::Object) {
            parent->members.emplace_back(std::move(pending_key_), std::move(v));
        } else {
            parent->items.push_back(std::move(v));
        }
        return true;
    }

    bool open(Value v) {
        if (stack_.size() + 1 > max_depth_) {
            depth_exceeded_ = true;
            error_ = Error{"recursion limit exceeded", here(), true};
            return false;
        }
        Value* slot = nullptr;
        if (stack_.empty()) {
            root_ = std::move(v);
            slot = &root_;
        } else {
            Value* parent = stack_.back();
            if (parent->kind == Value::Kind::Object) {
                parent->members.emplace_back(std::move(pending_key_), std::move(v));
                slot = &parent->members.back().second;
            } else {
                parent->items.push_back(std::move(v));
                slot = &parent->items.back();
            }
        }
        stack_.push_back(slot);
        return true;
    }

    bool close() {
        stack_.back()->end = here();
        stack_.pop_back();
        return true;
    }

    Cursor* cursor_;
    std::size_t max_depth_;
    bool depth_exceeded_ = false;
    std::string pending_key_;
    Value root_;
    // Pointers into the tree stay valid: a container's children vector only grows while the
    // container is the innermost open one, and its own slot never moves once a child is open.
    std::vector<Value*> stack_;
    std::optional<Error> error_;
};

std::string quote_for_message(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

template <class J>
J convert(const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null: return J(nullptr);
        case Value::Kind::Boolean: return J(v.boolean);
        case Value::Kind::Integer: return J(v.integer);
        case Value::Kind::Unsigned: return J(v.unsigned_);
        case Value::Kind::Float: return J(v.number);
        case Value::Kind::String: return J(v.string);
        case Value::Kind::Array: {
            J arr = J::array();
            for (const auto& item : v.items) arr.push_back(convert<J>(item));
            return arr;
        }
        case Value::Kind::Object: {
            J obj = J::object();
            for (const auto& [k, item] : v.members) obj[k] = convert<J>(item);
            return obj;
        }
    }
    return J(nullptr);
}

template <class J>
Value convert_back(const J& j) {
    Value v;
    switch (j.type()) {
        case nlohmann::json::value_t::null: break;
        case nlohmann::json::value_t::boolean:
            v.kind = Value::Kind::Boolean;
            v.boolean = j.template get<bool>();
            break;
        case nlohmann::json::value_t::number_integer:
            v.kind = Value::Kind::Integer;
            v.integer = j.template get<std::int64_t>();
            if (v.integer >= 0) {
                v.kind = Value::Kind::Unsigned;
                v.unsigned_ = static_cast<std::uint64_t>(v.integer);
            }
            break;
        case nlohmann::json::value_t::number_unsigned:
            v.kind = Value::Kind::Unsigned;
            v.unsigned_ = j.template get<std::uint64_t>();
            break;
        case nlohmann::json::value_t::number_float:
            v.kind = Value::Kind::Float;
            v.number = j.template get<double>();
            break;
        case nlohmann::json::value_t::string:
            v.kind = Value::Kind::String;
            v.string = j.template get<std::string>();
            break;
        case nlohmann::json::value_t::array:
            v.kind = Value::Kind::Array;
            for (const auto& item : j) v.items.push_back(convert_back(item));
            break;
        case nlohmann::json::value_t::object:
            v.kind = Value::Kind::Object;
            for (auto it = j.begin(); it != j.end(); ++it) v.members.emplace_back(it.key(), convert_back(it.value()));
            break;
        default: break;
    }
    return v;
}

}  // namespace

std::string Error::text() const {
    if (!has_position) return message;
    return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

const Value* Value::find(std::string_view key) const {
    for (const auto& [k, v] : members) {
        if (k == key) return &v;
    }
    return nullptr;
}

std::string Value::describe() const {
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Boolean: return fmt::format("boolean `{}`", boolean);
        case Kind::Integer: return fmt::format("integer `{}`", integer);
        case Kind::Unsigned: return fmt::format("integer `{}`", unsigned_);
        case Kind::Float: return fmt::format("floating point `{}`", format_f64(number));
        case Kind::String: return fmt::format("string {}", quote_for_message(string));
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

nlohmann::json Value::to_json() const { return convert<nlohmann::json>(*this); }
nlohmann::ordered_json Value::to_ordered_json() const { return convert<nlohmann::ordered_json>(*this); }

Value from_json(const nlohmann::json& j) { return convert_back(j); }
Value from_json(const nlohmann::ordered_json& j) { return convert_back(j); }

std::expected<Value, Error> parse(std::string_view text, std::size_t max_depth) {
    Cursor cursor;
    TreeBuilder builder(&cursor, max_depth);
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const bool ok = nlohmann::json::sax_parse(CountingIterator(begin, &cursor), CountingIterator(end, &cursor),
                                              &builder, nlohmann::json::input_format_t::json, true);
    if (!ok || builder.error()) {
        if (builder.error()) return std::unexpected(std::move(*builder.error()));
        return std::unexpected(Error{"invalid JSON", {cursor.line, cursor.column}, true});
    }
    return builder.take_root();
}

Error invalid_type(const Value& v, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", v.describe(), expected), v.end, true};
}

Error invalid_value(const Value& v, std::string_view expected) {
    return Error{fmt::format("invalid value: {}, expected {}", v.describe(), expected), v.end, true};
}

Error custom_error(const Value& v, std::string message) { return Error{std::move(message), v.end, true}; }

std::optional<Error> read_json(const Value& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.string;
    return std::nullopt;
}

std::optional<Error> read_json(const Value& v, bool& out) {
    if (v.kind != Value::Kind::Boolean) return invalid_type(v, "a boolean");
    out = v.boolean;
    return std::nullopt;
}

std::optional<Error> read_json(const Value& v, double& out) {
    switch (v.kind) {
        case Value::Kind::Float: out = v.number; return std::nullopt;
        case Value::Kind::Integer: out = static_cast<double>(v.integer); return std::nullopt;
        case Value::Kind::Unsigned: out = static_cast<double>(v.unsigned_); return std::nullopt;
        default: return invalid_type(v, "f64");
    }
}

std::optional<Error> read_json(const Value& v, float& out) {
    double d = 0;
    switch (v.kind) {
        case Value::Kind::Float: d = v.number; break;
        case Value::Kind::Integer: d = static_cast<double>(v.integer); break;
        case Value::Kind::Unsigned: d = static_cast<double>(v.unsigned_); break;
        default: return invalid_type(v, "f32");
    }
    out = static_cast<float>(d);
    return std::nullopt;
}

std::optional<Error> read_json(const Value& v, nlohmann::json& out) {
    out = v.to_json();
    return std::nullopt;
}

std::optional<Error> read_json(const Value& v, nlohmann::ordered_json& out) {
    out = v.to_ordered_json();
    return std::nullopt;
}

std::optional<Error> read_json(const Value& v, Value& out) {
    out = v;
    return std::nullopt;
}

std::optional<Error> read_json(const Value& v, Timestamp& out) {
    if (!v.is_string()) return invalid_type(v, "an RFC 3339 date and time string");
    auto t = parse_rfc3339(v.string);
    if (!t) return custom_error(v, t.error());
    out = *t;
    return std::nullopt;
}

namespace detail {

std::optional<Error> read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view name,
                                 std::int64_t& out) {
    if (v.kind == Value::Kind::Integer) {
        if (v.integer < min || v.integer > max) return invalid_value(v, name);
        out = v.integer;
        return std::nullopt;
    }
    if (v.kind == Value::Kind::Unsigned) {
        if (v.unsigned_ > static_cast<std::uint64_t>(max)) return invalid_value(v, name);
        out = static_cast<std::int64_t>(v.unsigned_);
        return std::nullopt;
    }
    return invalid_type(v, name);
}

std::optional<Error> read_unsigned(const Value& v, std::uint64_t max, std::string_view name, std::uint64_t& out) {
    if (v.kind == Value::Kind::Unsigned) {
        if (v.unsigned_ > max) return invalid_value(v, name);
        out = v.unsigned_;
        return std::nullopt;
    }
    if (v.kind == Value::Kind::Integer) return invalid_value(v, name);  // negative
    return invalid_type(v, name);
}

}  // namespace detail

ObjectReader::ObjectReader(const Value& value, std::string_view record_name)
    : value_(value), record_name_(record_name) {}

ObjectReader& ObjectReader::field(std::string_view key, bool required, FieldFn fn) {
    fields_.push_back(Declared{std::string(key), required, std::move(fn)});
    return *this;
}

std::optional<Error> ObjectReader::finish() {
    if (value_.is_array()) {
        const auto expected =
            fmt::format("struct {} with {} element{}", record_name_, fields_.size(), fields_.size() == 1 ? "" : "s");
        if (value_.items.size() < fields_.size()) {
            return Error{fmt::format("invalid length {}, expected {}", value_.items.size(), expected), value_.end,
                         true};
        }
        if (value_.items.size() > fields_.size()) {
            return Error{"trailing characters", value_.items[fields_.size()].end, true};
        }
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (auto e = fields_[i].fn(value_.items[i])) return e;
        }
        return std::nullopt;
    }
    if (!value_.is_object()) return invalid_type(value_, fmt::format("struct {}", record_name_));

    std::vector<bool> seen(fields_.size(), false);
    for (const auto& [key, member] : value_.members) {
        auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Declared& d) { return d.key == key; });
        if (it == fields_.end()) {
            if (deny_unknown_) {
                std::string names;
                for (std::size_t i = 0; i < fields_.size(); ++i) {
                    if (i) names += ", ";
                    names += fmt::format("`{}`", fields_[i].key);
                }
                return Error{
                    fmt::format("unknown field `{}`, expected {}{}", key, fields_.size() == 1 ? "" : "one of ", names),
                    member.end, true};
            }
            continue;
        }
        const auto idx = static_cast<std::size_t>(it - fields_.begin());
        if (seen[idx]) return Error{fmt::format("duplicate field `{}`", key), member.end, true};
        seen[idx] = true;
        if (auto e = it->fn(member)) return e;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (!seen[i] && fields_[i].required) {
            return Error{fmt::format("missing field `{}`", fields_[i].key), value_.end, true};
        }
    }
    return std::nullopt;
}

}  // namespace lanternix::common::json
