#include "common/strict_json.hpp"
#include "common/json_bytes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "common/excerpt.hpp"
#include "common/float_text.hpp"

namespace lanternix::common::json {
namespace {

// ------------------------------------------------------------------------------ error reports
//
// A text the fast reader below does not accept is read again by nlohmann's SAX parser through an
// iterator that counts lines and columns, which gives the error its exact message and position.
// Only failures pay for the counting.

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

// nlohmann quotes the token it stopped in ("...; last read: '<token>'", "number overflow parsing
// '<token>'"), which may be megabytes long: only its start is kept.
std::string shorten_last_read(std::string what) {
    std::size_t token_start = std::string::npos;
    for (const std::string_view marker : {std::string_view("last read: '"), std::string_view("parsing '")}) {
        if (const auto at = what.find(marker); at != std::string::npos) {
            token_start = at + marker.size();
            break;
        }
    }
    if (token_start == std::string::npos) return what;
    const auto token_end = what.rfind('\'');
    if (token_end == std::string::npos || token_end < token_start) return what;
    Excerpt token = excerpt_parts(std::string_view(what).substr(token_start, token_end - token_start));
    if (token.length.empty()) return what;
    std::string out = what.substr(0, token_start);
    out += token.text;
    out += '\'';
    out += token.length;
    out += std::string_view(what).substr(token_end + 1);
    return out;
}

// nlohmann's message without its prefix, in the words of this reader where they differ.
std::string clean_message(std::string what) {
    // "[json.exception.parse_error.101] parse error at line 1, column 3: syntax error while parsing value - ..."
    // "[json.exception.out_of_range.406] number overflow parsing '1e400'"
    if (what.starts_with("[json.exception.parse_error")) {
        const auto colon = what.find(": ");
        if (colon != std::string::npos) what = what.substr(colon + 2);
    } else if (what.starts_with("[json.exception")) {
        const auto bracket = what.find("] ");
        if (bracket != std::string::npos) what = what.substr(bracket + 2);
    }
    // The text ended where more was needed: an empty or truncated document.
    if (what.find("unexpected end of input") != std::string::npos) {
        if (what.starts_with("syntax error while parsing object")) return "EOF while parsing an object";
        if (what.starts_with("syntax error while parsing array")) return "EOF while parsing a list";
        return "EOF while parsing a value";
    }
    if (what.find("missing closing quote") != std::string::npos) return "EOF while parsing a string";
    // Something after the one value.
    if (what.find("; expected end of input") != std::string::npos) return "trailing characters";
    return shorten_last_read(std::move(what));
}

class TreeBuilder {
public:
    TreeBuilder(Cursor* cursor, std::size_t max_depth, std::size_t max_values)
        : cursor_(cursor), max_depth_(max_depth), max_values_(max_values) {}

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
    Value take_root() { return std::move(root_); }

private:
    // Where the lexer is: just past the token it reported (one character further for a number,
    // which the lexer ends by reading the character after it).
    Position here() const { return Position{cursor_->line, cursor_->column}; }

    // One more value, when the text may hold it.
    bool count_value() {
        if (values_ == max_values_) {
            error_ = Error{fmt::format("more than {} values", max_values_), here(), true};
            return false;
        }
        ++values_;
        return true;
    }

    bool add(Value v) {
        if (!count_value()) return false;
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
            error_ = Error{"recursion limit exceeded", here(), true};
            return false;
        }
        if (!count_value()) return false;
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
    std::size_t max_values_;
    std::size_t values_ = 0;
    std::string pending_key_;
    Value root_;
    // Pointers into the tree stay valid: a container's children vector only grows while the
    // container is the innermost open one, and its own slot never moves once a child is open.
    std::vector<Value*> stack_;
    std::optional<Error> error_;
};

std::expected<Value, Error> parse_counting(std::string_view text, std::size_t max_depth, std::size_t max_values) {
    Cursor cursor;
    TreeBuilder builder(&cursor, max_depth, max_values);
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

// --------------------------------------------------------------------------------- fast reader
//
// Reads the JSON grammar exactly as nlohmann's parser does (same numbers, same UTF-8 and escape
// rules, a leading byte-order mark skipped) on plain pointers, building the tree in place. It
// gives up at the first thing it does not accept, and the caller then asks the counting reader
// for the error. Positions are those the counting reader would give: newlines occur only between
// tokens, so the line is counted while skipping white space and the column is the distance to
// the line's start.

constexpr std::array<bool, 256> kStringStop = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    return t;
}();

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The reader's working storage, kept by each thread between parses: the children of the open
// containers wait on these stacks until their container closes and takes them all at once, so
// every array or object is allocated once, at its final size.
struct ReaderScratch {
    struct Frame {
        Value::Kind kind;
        std::size_t start;  // the container's first child on its stack
        int holder;         // where the container itself waits: -1 root, 0 items, 1 members
        std::size_t index;  // ... and at which index
    };
    std::vector<Frame> frames;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;
    std::string key;

    // Cut back after a parse of a large document; empty in any case.
    void reset() {
        constexpr std::size_t kKept = 1024;
        frames.clear();
        if (items.capacity() > kKept) {
            std::vector<Value>().swap(items);
        } else {
            items.clear();
        }
        if (members.capacity() > kKept) {
            std::vector<std::pair<std::string, Value>>().swap(members);
        } else {
            members.clear();
        }
    }
};

class FastReader {
public:
    FastReader(std::string_view text, std::size_t max_depth, std::size_t max_values, ReaderScratch& scratch)
        : p_(text.data()),
          end_(text.data() + text.size()),
          line_start_(text.data()),
          max_depth_(max_depth),
          max_values_(max_values),
          s_(scratch) {}
    ~FastReader() { s_.reset(); }
    FastReader(const FastReader&) = delete;
    FastReader& operator=(const FastReader&) = delete;

    // False when the text is not accepted; `root` is then unspecified.
    bool read(Value& root) {
        root_ = &root;
        if (end_ - p_ >= 3 && static_cast<unsigned char>(p_[0]) == 0xEF && static_cast<unsigned char>(p_[1]) == 0xBB &&
            static_cast<unsigned char>(p_[2]) == 0xBF) {
            p_ += 3;  // a byte-order mark
        }
        for (;;) {
            // A value into the next place.
            skip_ws();
            if (p_ == end_) return false;
            switch (*p_) {
                case '{':
                    if (!open(Value::Kind::Object)) return false;
                    skip_ws();
                    if (p_ < end_ && *p_ == '}') {
                        close();
                        break;
                    }
                    if (!read_key()) return false;
                    continue;
                case '[':
                    if (!open(Value::Kind::Array)) return false;
                    skip_ws();
                    if (p_ < end_ && *p_ == ']') {
                        close();
                        break;
                    }
                    continue;
                case '"': {
                    Value& v = place();
                    v.kind = Value::Kind::String;
                    if (!read_string(v.string)) return false;
                    v.end = here();
                    if (!count(v.end)) return false;
                    break;
                }
                case 't': {
                    if (!literal("true")) return false;
                    Value& v = place();
                    v.kind = Value::Kind::Boolean;
                    v.boolean = true;
                    v.end = here();
                    if (!count(v.end)) return false;
                    break;
                }
                case 'f': {
                    if (!literal("false")) return false;
                    Value& v = place();
                    v.kind = Value::Kind::Boolean;
                    v.end = here();
                    if (!count(v.end)) return false;
                    break;
                }
                case 'n': {
                    if (!literal("null")) return false;
                    Value& v = place();
                    v.end = here();
                    if (!count(v.end)) return false;
                    break;
                }
                default:
                    if (!read_number()) return false;
                    break;
            }
            // After a value: the next one, or the ends of the containers it closes.
            for (;;) {
                if (s_.frames.empty()) {
                    skip_ws();
                    return p_ == end_;
                }
                skip_ws();
                if (p_ == end_) return false;
                const Value::Kind kind = s_.frames.back().kind;
                const char c = *p_;
                if (c == ',') {
                    ++p_;
                    if (kind == Value::Kind::Object && !read_key()) return false;
                    break;
                }
                if (c != (kind == Value::Kind::Object ? '}' : ']')) return false;
                close();
            }
        }
    }

    // Set when the text was refused for holding more values than it may: the error the counting
    // reader would give, found without reading the text again.
    const std::optional<Error>& limit_error() const { return limit_error_; }

private:
    Position here() const { return Position{line_, static_cast<std::size_t>(p_ - line_start_)}; }

    // One more value, read up to `end`; false when the text may not hold it.
    bool count(Position end) {
        if (values_ == max_values_) {
            limit_error_ = Error{fmt::format("more than {} values", max_values_), end, true};
            return false;
        }
        ++values_;
        return true;
    }

    void skip_ws() {
        while (p_ < end_) {
            const char c = *p_;
            if (c == ' ' || c == '\t' || c == '\r') {
                ++p_;
            } else if (c == '\n') {
                ++p_;
                ++line_;
                line_start_ = p_;
            } else {
                return;
            }
        }
    }

    // The place of the next value: the root, or a new child of the innermost open container (under
    // the key just read, for an object). Valid until the next value is placed.
    Value& place() {
        if (s_.frames.empty()) return *root_;
        if (s_.frames.back().kind == Value::Kind::Array) return s_.items.emplace_back();
        return s_.members
            .emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(s_.key)), std::forward_as_tuple())
            .second;
    }

    Value& holder(const ReaderScratch::Frame& f) {
        if (f.holder < 0) return *root_;
        if (f.holder == 0) return s_.items[f.index];
        return s_.members[f.index].second;
    }

    // The container opening at p_.
    bool open(Value::Kind kind) {
        if (s_.frames.size() + 1 > max_depth_) return false;
        ReaderScratch::Frame f{kind, 0, -1, 0};
        if (!s_.frames.empty()) {
            if (s_.frames.back().kind == Value::Kind::Array) {
                f.holder = 0;
                f.index = s_.items.size();
            } else {
                f.holder = 1;
                f.index = s_.members.size();
            }
        }
        place().kind = kind;
        f.start = kind == Value::Kind::Array ? s_.items.size() : s_.members.size();
        s_.frames.push_back(f);
        ++p_;
        return count(here());
    }

    // The closing bracket at p_: the container takes its children off the stack.
    void close() {
        ++p_;
        const ReaderScratch::Frame f = s_.frames.back();
        s_.frames.pop_back();
        Value& v = holder(f);
        if (f.kind == Value::Kind::Array) {
            const auto first = s_.items.begin() + static_cast<std::ptrdiff_t>(f.start);
            v.items.reserve(static_cast<std::size_t>(s_.items.end() - first));
            v.items.insert(v.items.end(), std::make_move_iterator(first), std::make_move_iterator(s_.items.end()));
            s_.items.erase(first, s_.items.end());
        } else {
            const auto first = s_.members.begin() + static_cast<std::ptrdiff_t>(f.start);
            v.members.reserve(static_cast<std::size_t>(s_.members.end() - first));
            v.members.insert(v.members.end(), std::make_move_iterator(first),
                             std::make_move_iterator(s_.members.end()));
            s_.members.erase(first, s_.members.end());
        }
        v.end = here();
    }

    // A member's key and its colon.
    bool read_key() {
        skip_ws();
        if (p_ == end_ || *p_ != '"') return false;
        s_.key.clear();
        if (!read_string(s_.key)) return false;
        skip_ws();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        return true;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    // The string at p_ (its opening quote) into `out`, copied in runs between escapes.
    bool read_string(std::string& out) {
        ++p_;
        const char* run = p_;
        for (;;) {
            while (end_ - p_ >= 8 && !bytes::has_string_stop(bytes::load8(p_))) p_ += 8;
            while (p_ < end_ && !kStringStop[static_cast<unsigned char>(*p_)]) ++p_;
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out.append(run, p_);
                ++p_;
                return true;
            }
            if (c == '\\') {
                out.append(run, p_);
                if (!read_escape(out)) return false;
                run = p_;
                continue;
            }
            if (c < 0x20) return false;
            const std::size_t n =
                bytes::utf8_sequence(reinterpret_cast<const unsigned char*>(p_), reinterpret_cast<const unsigned char*>(end_));
            if (n == 0) return false;
            p_ += n;
        }
    }

    bool read_hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) return false;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex_value(p_[i]);
            if (h < 0) return false;
            v = (v << 4) | static_cast<std::uint32_t>(h);
        }
        p_ += 4;
        out = v;
        return true;
    }

    // The escape at p_ (its backslash), decoded into `out`.
    bool read_escape(std::string& out) {
        ++p_;
        if (p_ == end_) return false;
        switch (*p_++) {
            case '"': out.push_back('"'); return true;
            case '\\': out.push_back('\\'); return true;
            case '/': out.push_back('/'); return true;
            case 'b': out.push_back('\b'); return true;
            case 'f': out.push_back('\f'); return true;
            case 'n': out.push_back('\n'); return true;
            case 'r': out.push_back('\r'); return true;
            case 't': out.push_back('\t'); return true;
            case 'u': {
                std::uint32_t cp = 0;
                if (!read_hex4(cp)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                    p_ += 2;
                    if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                append_utf8(out, cp);
                return true;
            }
            default: return false;
        }
    }

    // A number at p_, told apart as the counting reader does: integers that fit 64 bits are
    // integers (negative ones signed), everything else a finite double.
    bool read_number() {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && is_digit(*p_)) ++p_;
        } else {
            return false;
        }
        const char* int_end = p_;
        bool fraction = false;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !is_digit(*p_)) return false;
            while (p_ < end_ && is_digit(*p_)) ++p_;
            fraction = true;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !is_digit(*p_)) return false;
            while (p_ < end_ && is_digit(*p_)) ++p_;
            fraction = true;
        }
        std::uint64_t magnitude = 0;
        if (!fraction && integer(start + (negative ? 1 : 0), int_end, negative, magnitude)) {
            Value& v = place();
            if (negative) {
                v.kind = Value::Kind::Integer;
                v.integer = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                       : -static_cast<std::int64_t>(magnitude);
            } else {
                v.kind = Value::Kind::Unsigned;
                v.unsigned_ = magnitude;
            }
            number_end(v);
            return count(v.end);
        }
        double d = 0;
        const auto [ptr, ec] = std::from_chars(start, p_, d);
        if (ec != std::errc() || ptr != p_) {
            // Out of the range of double: what strtod makes of it (zero or an infinity).
            const std::string copy(start, p_);
            d = std::strtod(copy.c_str(), nullptr);
        }
        if (!std::isfinite(d)) return false;
        Value& v = place();
        v.kind = Value::Kind::Float;
        v.number = d;
        number_end(v);
        return count(v.end);
    }

    static constexpr std::uint64_t kMinMagnitude = std::uint64_t(1) << 63;

    // The digits as a 64-bit magnitude, when they fit (a negative one down to -2^63).
    static bool integer(const char* digits, const char* end, bool negative, std::uint64_t& out) {
        if (end - digits > 20) return false;
        std::uint64_t u = 0;
        for (const char* q = digits; q < end; ++q) {
            const auto d = static_cast<std::uint64_t>(*q - '0');
            if (u > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
            u = u * 10 + d;
        }
        if (negative && u > kMinMagnitude) return false;
        out = u;
        return true;
    }

    // A number ends where the character after it has been read.
    void number_end(Value& v) const {
        if (p_ == end_) {
            v.end = here();
        } else if (*p_ == '\n') {
            v.end = Position{line_ + 1, 0};
        } else {
            v.end = Position{line_, static_cast<std::size_t>(p_ + 1 - line_start_)};
        }
    }

    const char* p_;
    const char* end_;
    const char* line_start_;
    std::size_t line_ = 1;
    std::size_t max_depth_;
    std::size_t max_values_;
    std::size_t values_ = 0;  // read so far, containers included
    std::optional<Error> limit_error_;
    ReaderScratch& s_;
    Value* root_ = nullptr;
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

// Value -> nlohmann value, without recursion: an explicit stack of the containers being filled.
template <class J>
void set_scalar(J& out, const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null: out = nullptr; break;
        case Value::Kind::Boolean: out = v.boolean; break;
        case Value::Kind::Integer: out = v.integer; break;
        case Value::Kind::Unsigned: out = v.unsigned_; break;
        case Value::Kind::Float: out = v.number; break;
        case Value::Kind::String: out = v.string; break;
        case Value::Kind::Array: out = J::array(); break;
        case Value::Kind::Object: out = J::object(); break;
    }
}

template <class J>
J convert(const Value& root) {
    struct Frame {
        const Value* from;
        J* to;
        std::size_t next;
    };
    J result;
    set_scalar(result, root);
    std::vector<Frame> stack;
    if (root.is_array() || root.is_object()) stack.push_back(Frame{&root, &result, 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Value* child = nullptr;
        J* slot = nullptr;
        if (f.from->is_array()) {
            if (f.next == f.from->items.size()) {
                stack.pop_back();
                continue;
            }
            child = &f.from->items[f.next++];
            f.to->push_back(J());
            slot = &f.to->back();
        } else {
            if (f.next == f.from->members.size()) {
                stack.pop_back();
                continue;
            }
            const auto& member = f.from->members[f.next++];
            child = &member.second;
            // Of duplicate members the last one wins, in the place of the first.
            slot = &(*f.to)[member.first];
        }
        set_scalar(*slot, *child);
        if (child->is_array() || child->is_object()) stack.push_back(Frame{child, slot, 0});
    }
    return result;
}

// nlohmann value -> Value, without recursion.
template <class J>
void set_scalar_back(Value& v, const J& j) {
    switch (j.type()) {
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
            v.string = j.template get_ref<const std::string&>();
            break;
        case nlohmann::json::value_t::array:
            v.kind = Value::Kind::Array;
            v.items.reserve(j.size());
            break;
        case nlohmann::json::value_t::object:
            v.kind = Value::Kind::Object;
            v.members.reserve(j.size());
            break;
        default: break;
    }
}

template <class J>
Value convert_back(const J& root) {
    struct Frame {
        typename J::const_iterator it;
        typename J::const_iterator end;
        Value* to;
    };
    Value result;
    set_scalar_back(result, root);
    std::vector<Frame> stack;
    if (root.is_array() || root.is_object()) stack.push_back(Frame{root.begin(), root.end(), &result});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.it == f.end) {
            stack.pop_back();
            continue;
        }
        const auto it = f.it++;
        Value* slot = nullptr;
        // Children are reserved in full above, so these pointers stay valid.
        if (f.to->is_array()) {
            slot = &f.to->items.emplace_back();
        } else {
            slot = &f.to->members.emplace_back(it.key(), Value{}).second;
        }
        const J& child = it.value();
        set_scalar_back(*slot, child);
        if (child.is_array() || child.is_object()) stack.push_back(Frame{child.begin(), child.end(), slot});
    }
    return result;
}

// ------------------------------------------------------------------------------ answer rules

// The replacement of a lone surrogate escape: the escape of U+FFFD, as long as what it replaces.
constexpr std::string_view kEscapedReplacement = "\\ufffd";
constexpr std::string_view kLargestDouble = "1.7976931348623157e308";
constexpr std::string_view kLowestDouble = "-1.7976931348623157e308";

bool hex4_at(std::string_view text, std::size_t at, std::uint32_t& out) {
    if (at + 4 > text.size()) return false;
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hex_value(text[i]);
        if (digit < 0) return false;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    out = value;
    return true;
}

bool in_number(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Whether a number token overflows a double. Only a token with an exponent, or with more digits
// than the largest double has, can; the others are not converted at all.
bool overflows_double(std::string_view token) {
    constexpr std::size_t kDigitsOfLargest = 309;
    if (token.find_first_of("eE") == std::string_view::npos && token.size() < kDigitsOfLargest) return false;
    const std::string copy(token);
    return std::isinf(std::strtod(copy.c_str(), nullptr));
}

// The mended text, built only once something is mended.
class Mender {
public:
    explicit Mender(std::string_view text) : text_(text) {}

    void replace(std::size_t from, std::size_t to, std::string_view with) {
        if (!changed_) {
            out_.reserve(text_.size() + 32);
            changed_ = true;
        }
        out_.append(text_.substr(copied_, from - copied_));
        out_.append(with);
        copied_ = to;
    }

    std::optional<std::string> finish() {
        if (!changed_) return std::nullopt;
        out_.append(text_.substr(copied_));
        return std::move(out_);
    }

private:
    std::string_view text_;
    std::string out_;
    std::size_t copied_ = 0;  // the text before this is in `out_`
    bool changed_ = false;
};

}  // namespace

namespace detail {

std::expected<Value, Error> parse_reference(std::string_view text, std::size_t max_depth, std::size_t max_values) {
    return parse_counting(text, max_depth, max_values);
}

}  // namespace detail

std::string Error::text() const {
    if (!has_position) return message;
    return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

bool Error::over_value_limit() const {
    return has_position && message.starts_with("more than ") && message.ends_with(" values");
}

void Value::release_children() noexcept {
    auto has_children = [](const Value& v) { return !v.items.empty() || !v.members.empty(); };
    // Children without children of their own go with their vectors, one level down; the others
    // are taken apart here, from a list, however deep they nest.
    bool nested = std::any_of(items.begin(), items.end(), has_children) ||
                  std::any_of(members.begin(), members.end(), [&](const auto& m) { return has_children(m.second); });
    if (!nested) return;
    std::vector<Value> pending;
    auto take_children = [&](Value& v) {
        for (auto& item : v.items) {
            if (has_children(item)) pending.push_back(std::move(item));
        }
        for (auto& member : v.members) {
            if (has_children(member.second)) pending.push_back(std::move(member.second));
        }
        v.items.clear();
        v.members.clear();
    };
    take_children(*this);
    while (!pending.empty()) {
        Value v = std::move(pending.back());
        pending.pop_back();
        take_children(v);
    }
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
        case Kind::String: {
            const Excerpt shown = excerpt_parts(string);
            return fmt::format("string {}{}", quote_for_message(shown.text), shown.length);
        }
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "value";
}

nlohmann::json Value::to_json() const { return convert<nlohmann::json>(*this); }
nlohmann::ordered_json Value::to_ordered_json() const { return convert<nlohmann::ordered_json>(*this); }

Value from_json(const nlohmann::json& j) { return convert_back(j); }
Value from_json(const nlohmann::ordered_json& j) { return convert_back(j); }

std::expected<Value, Error> parse(std::string_view text, std::size_t max_depth, std::size_t max_values) {
    thread_local ReaderScratch scratch;
    Value root;
    {
        FastReader reader(text, max_depth, max_values, scratch);
        if (reader.read(root)) return root;
        if (reader.limit_error()) return std::unexpected(*reader.limit_error());
    }
    return parse_counting(text, max_depth, max_values);
}

std::optional<std::string> mend_answer_text(std::string_view text) {
    Mender mender(text);
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '"') {
            // A string: only its escapes are looked at.
            ++i;
            while (i < n && text[i] != '"') {
                if (text[i] != '\\') {
                    ++i;
                    continue;
                }
                std::uint32_t unit = 0;
                if (i + 1 >= n || text[i + 1] != 'u' || !hex4_at(text, i + 2, unit)) {
                    i += 2;  // another escape (or a broken one, which the reader refuses)
                    continue;
                }
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (i + 12 <= n && text[i + 6] == '\\' && text[i + 7] == 'u' && hex4_at(text, i + 8, low) &&
                        low >= 0xDC00 && low <= 0xDFFF) {
                        i += 12;  // a whole pair
                        continue;
                    }
                    mender.replace(i, i + 6, kEscapedReplacement);
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    mender.replace(i, i + 6, kEscapedReplacement);
                }
                i += 6;
            }
            ++i;  // the closing quote
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i + 1;
            while (end < n && in_number(text[end])) ++end;
            if (overflows_double(text.substr(i, end - i))) {
                mender.replace(i, end, c == '-' ? kLowestDouble : kLargestDouble);
            }
            i = end;
            continue;
        }
        ++i;
    }
    return mender.finish();
}

std::expected<Value, Error> parse_answer(std::string_view text, std::size_t max_values) {
    // Each level of nesting is one value, so a depth of one level more than the values is never the
    // bound met.
    const std::size_t depth = max_values == kNoValueLimit ? kNoValueLimit : max_values + 1;
    auto parsed = parse(text, depth, max_values);
    if (parsed || parsed.error().over_value_limit()) return parsed;
    if (auto mended = mend_answer_text(text)) return parse(*mended, depth, max_values);
    return parsed;
}

bool nests_deeper_than(const Value& v, std::size_t limit) {
    struct Frame {
        const Value* value;
        std::size_t level;
    };
    std::vector<Frame> pending{{&v, 1}};
    while (!pending.empty()) {
        const Frame f = pending.back();
        pending.pop_back();
        if (f.value->items.empty() && f.value->members.empty()) continue;
        if (f.level >= limit) return true;  // its children lie one level further
        for (const auto& item : f.value->items) pending.push_back({&item, f.level + 1});
        for (const auto& member : f.value->members) pending.push_back({&member.second, f.level + 1});
    }
    return false;
}

std::expected<nlohmann::json, Error> parse_generic(std::string_view text, std::size_t max_depth) {
    auto value = parse(text, max_depth);
    if (!value) return std::unexpected(std::move(value.error()));
    return value->to_json();
}

std::expected<nlohmann::ordered_json, Error> parse_generic_ordered(std::string_view text, std::size_t max_depth) {
    auto value = parse(text, max_depth);
    if (!value) return std::unexpected(std::move(value.error()));
    return value->to_ordered_json();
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

namespace {

// An error met inside a member's value names that member, unless a member nested in it is named
// already.
Error of_member(Error error, std::string_view key) {
    if (error.key.empty()) error.key = std::string(key);
    return error;
}

}  // namespace

ObjectReader::ObjectReader(const Value& value, std::string_view record_name)
    : value_(value), record_name_(record_name) {}

ObjectReader& ObjectReader::add(std::string_view key, bool required, bool unused, FieldFn fn) {
    if (count_ < kInline) {
        inline_[count_] = Declared{key, required, unused, std::move(fn)};
    } else {
        more_.push_back(Declared{key, required, unused, std::move(fn)});
    }
    ++count_;
    return *this;
}

std::optional<Error> ObjectReader::finish() {
    const std::size_t n = size();
    if (value_.is_array()) {
        const auto expected = fmt::format("struct {} with {} element{}", record_name_, n, n == 1 ? "" : "s");
        if (value_.items.size() < n) {
            return Error{fmt::format("invalid length {}, expected {}", value_.items.size(), expected), value_.end,
                         true};
        }
        if (value_.items.size() > n) return Error{"trailing characters", value_.items[n].end, true};
        for (std::size_t i = 0; i < n; ++i) {
            if (auto e = at(i).fn(value_.items[i])) return of_member(std::move(*e), at(i).key);
        }
        return std::nullopt;
    }
    if (!value_.is_object()) return invalid_type(value_, fmt::format("struct {}", record_name_));

    // Which declared members have been met: a bit each, or a list for records with very many.
    std::uint64_t seen_bits = 0;
    std::vector<bool> seen_list(n > 64 ? n : 0, false);
    auto seen = [&](std::size_t i) { return n > 64 ? static_cast<bool>(seen_list[i]) : ((seen_bits >> i) & 1) != 0; };
    auto mark = [&](std::size_t i) {
        if (n > 64) {
            seen_list[i] = true;
        } else {
            seen_bits |= std::uint64_t(1) << i;
        }
    };
    for (const auto& [key, member] : value_.members) {
        std::size_t idx = 0;
        while (idx < n && at(idx).key != key) ++idx;
        if (idx == n) {
            if (deny_unknown_) {
                const Excerpt shown = excerpt_parts(key);
                if (n == 0) {
                    return Error{fmt::format("unknown field `{}`{}, there are no fields", shown.text, shown.length),
                                 member.end, true, key};
                }
                std::string names;
                for (std::size_t i = 0; i < n; ++i) {
                    if (i) names += ", ";
                    names += fmt::format("`{}`", at(i).key);
                }
                return Error{fmt::format("unknown field `{}`{}, expected {}{}", shown.text, shown.length,
                                         n == 1 ? "" : "one of ", names),
                             member.end, true, key};
            }
            continue;
        }
        if (seen(idx)) {
            // A member the client does not use, given again, is skipped like an unknown one; of a
            // member it uses, which copy was meant cannot be told.
            if (at(idx).unused) continue;
            return Error{fmt::format("duplicate field `{}`", key), member.end, true, key};
        }
        mark(idx);
        if (auto e = at(idx).fn(member)) return of_member(std::move(*e), key);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!seen(i) && at(i).required) {
            return Error{fmt::format("missing field `{}`", at(i).key), value_.end, true, std::string(at(i).key)};
        }
    }
    return std::nullopt;
}

}  // namespace lanternix::common::json
