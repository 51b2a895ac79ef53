#include "infrastructure/ai/model_json.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "infrastructure/http/response_limits.hpp"

namespace lanternix::infrastructure::ai {
namespace {

// The replacement of a lone surrogate escape: the escape of U+FFFD, as long as what it replaces.
constexpr std::string_view kEscapedReplacement = "\\ufffd";
constexpr std::string_view kLargestDouble = "1.7976931348623157e308";
constexpr std::string_view kLowestDouble = "-1.7976931348623157e308";

bool hex4_at(std::string_view text, std::size_t at, std::uint32_t& out) {
    if (at + 4 > text.size()) return false;
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        value = (value << 4) | digit;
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

std::optional<std::string> mend_model_json(std::string_view text) {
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

std::expected<common::json::Value, common::json::Error> parse_model_json(std::string_view text) {
    // Nesting is bounded by the number of values, as the whole text is: each level is one value, so
    // a depth of one level more than the values is never the bound met.
    constexpr std::size_t kDepth = http::kMaxJsonValues + 1;
    auto parsed = common::json::parse(text, kDepth, http::kMaxJsonValues);
    if (parsed || parsed.error().over_value_limit()) return parsed;
    if (auto mended = mend_model_json(text)) return common::json::parse(*mended, kDepth, http::kMaxJsonValues);
    return parsed;
}

}  // namespace lanternix::infrastructure::ai
