#include "shell/request_reader.hpp"

#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "common/excerpt.hpp"

namespace lanternix::shell {
namespace {

bool holds_nul(std::string_view text) { return std::memchr(text.data(), '\0', text.size()) != nullptr; }

// The first fault the reader's tree holds, in text order: a text that holds a NUL (a value, or the
// key of a member), or a member given twice in one object (at the top of the request, in its
// arguments or deeper); the error stands just past the faulty value. Without recursion, however deep
// the values nest.
std::optional<common::json::Error> fault_in_tree(const common::json::Value& root) {
    std::vector<const common::json::Value*> pending{&root};
    std::unordered_set<std::string_view> keys;
    while (!pending.empty()) {
        const common::json::Value& v = *pending.back();
        pending.pop_back();
        if (v.is_string() && holds_nul(v.string)) {
            return common::json::Error{"a text holds a NUL character (\\u0000)", v.end, true};
        }
        // A member given twice is refused, never read as the last one given: `{"cmd":"list_prompts",
        // "cmd":"logout"}` is no sign-out.
        keys.clear();
        for (const auto& [key, value] : v.members) {
            if (!keys.insert(key).second) {
                return common::json::Error{fmt::format("duplicate field `{}`", common::excerpt(key)), value.end, true};
            }
        }
        // Children in reverse, so that the first of them is looked at first.
        for (auto it = v.members.rbegin(); it != v.members.rend(); ++it) {
            if (holds_nul(it->first)) {
                return common::json::Error{"a text holds a NUL character (\\u0000)", it->second.end, true};
            }
            pending.push_back(&it->second);
        }
        for (auto it = v.items.rbegin(); it != v.items.rend(); ++it) pending.push_back(&*it);
    }
    return std::nullopt;
}

// Where a text certainly holds more than `max` values, found in one pass that builds nothing: each
// '[' and '{' outside a string opens a value and each ',' separates two, so their count never
// passes the values' own. A line of eight million small values is refused here at the cost of
// scanning it, instead of after building a tree of `max` of them. Nothing when the count stays
// within `max` (the reader then counts exactly).
std::optional<common::json::Position> past_value_bound(std::string_view text, std::size_t max) {
    const char* p = text.data();
    const char* const end = p + text.size();
    const char* line_start = p;
    std::size_t line = 1;
    std::size_t count = 0;
    while (p < end) {
        const char c = *p;
        if (c == '"') {
            // To the closing quote: the next one not escaped (an even run of backslashes before it).
            const char* open = p;
            for (;;) {
                const auto* quote =
                    static_cast<const char*>(std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1)));
                if (quote == nullptr) return std::nullopt;  // unterminated: the reader tells
                const char* q = quote;
                while (q > open + 1 && q[-1] == '\\') --q;
                p = quote;
                if ((quote - q) % 2 == 0) break;
            }
            ++p;
            continue;
        }
        if (c == '\n') {
            ++line;
            line_start = p + 1;
        } else if (c == ',' || c == '[' || c == '{') {
            if (++count > max) return common::json::Position{line, static_cast<std::size_t>(p + 1 - line_start)};
        }
        ++p;
    }
    return std::nullopt;
}

}  // namespace

std::expected<common::json::Value, common::json::Error> read_request(std::string_view text) {
    if (auto at = past_value_bound(text, kMaxRequestValues)) {
        return std::unexpected(common::json::Error{fmt::format("more than {} values", kMaxRequestValues), *at, true});
    }
    auto value = common::json::parse(text, common::json::kDefaultMaxDepth, kMaxRequestValues);
    if (!value) return value;
    if (auto fault = fault_in_tree(*value)) return std::unexpected(std::move(*fault));
    return value;
}

}  // namespace lanternix::shell
