#include "common/excerpt.hpp"

namespace lanternix::common {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Excerpt excerpt_parts(std::string_view value, std::size_t max_bytes) {
    if (value.size() <= max_bytes) return Excerpt{std::string(value), {}};
    // Back to the start of the character that the cut would split. A character has at most three
    // continuation bytes: bytes that are not UTF-8 are cut where they stand.
    std::size_t end = max_bytes;
    for (int steps = 0; steps < 3 && end > 0 && is_continuation(value[end]); ++steps) --end;
    if (is_continuation(value[end]) && end < max_bytes) end = max_bytes;
    std::string text(value.substr(0, end));
    text += "…";
    return Excerpt{std::move(text), " (" + std::to_string(value.size()) + " bytes)"};
}

std::string excerpt(std::string_view value, std::size_t max_bytes) {
    Excerpt parts = excerpt_parts(value, max_bytes);
    return std::move(parts.text) + parts.length;
}

std::string quoted_excerpt(std::string_view value, std::string_view mark, std::size_t max_bytes) {
    Excerpt parts = excerpt_parts(value, max_bytes);
    std::string out(mark);
    out += parts.text;
    out += mark;
    out += parts.length;
    return out;
}

}  // namespace lanternix::common
