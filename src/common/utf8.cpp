/*
 * Validates, decodes, encodes, cuts and trims UTF-8 text. Validation, decoding and repair rest on
 * one sequence reader that reports malformed bytes as length 0; decoding and repair then step a
 * single byte, so their loops always move on. Counting and cutting by bytes look only at which
 * bytes are continuation bytes, and so expect valid text. Cutting and trimming return views into
 * the caller's bytes, which must outlive the result.
 */
#include "common/utf8.hpp"

namespace lanternix::common::utf8 {
namespace {

// Length of the well-formed sequence at `pos`, or 0 when the bytes there are malformed.
std::size_t sequence_length(std::string_view s, std::size_t pos, char32_t* out) {
    // `pos` must lie inside the text, as this byte is read without a check.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    const std::size_t left = s.size() - pos;
    auto cont = [&](std::size_t i) { return (static_cast<unsigned char>(s[pos + i]) & 0xC0) == 0x80; };
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    if (b0 < 0x80) {
        *out = b0;
        return 1;
    }
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        // The length is tested first, so a sequence cut off by the end of the text is malformed
        // and nothing past the end is read.
        if (left < 2 || !cont(1)) return 0;
        *out = (char32_t(b0 & 0x1F) << 6) | (byte(1) & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !cont(1) || !cont(2)) return 0;
        const char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        // Refuses overlong forms (E0 80 80) and surrogates: ED A0 80 would give U+D800.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        *out = cp;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
        const char32_t cp = (char32_t(b0 & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
                            (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
        // F0 80 80 80 is overlong, and F4 90 80 80 would give U+110000, past the last code point.
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        *out = cp;
        return 4;
    }
    // Reached by a stray continuation byte and by the leads C0, C1 and F5 to FF.
    return 0;
}

}  // namespace

bool is_valid(std::string_view text) { return !first_invalid(text); }

std::optional<std::size_t> first_invalid(std::string_view text) {
    std::size_t pos = 0;
    char32_t cp = 0;
    while (pos < text.size()) {
        const std::size_t n = sequence_length(text, pos, &cp);
        if (n == 0) return pos;
        pos += n;
    }
    return std::nullopt;
}

char32_t decode_next(std::string_view text, std::size_t& pos) {
    char32_t cp = 0;
    const std::size_t n = sequence_length(text, pos, &cp);
    if (n == 0) {
        ++pos;
        // A U+FFFD really present in the text gives the same value, so a caller cannot tell the
        // two apart by it.
        return 0xFFFD;
    }
    pos += n;
    return cp;
}

void append(std::string& out, char32_t cp) {
    // The value is not checked: surrogates and numbers above U+10FFFF are the caller's to keep
    // out. U+20AC takes the three-byte branch and becomes E2 82 AC.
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

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        // Each character has exactly one byte that is not a continuation byte, so C3 A9 E2 82 AC
        // counts as 2.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string_view take_chars(std::string_view text, std::size_t max_chars) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < max_chars && pos < text.size(); ++i) decode_next(text, pos);
    return text.substr(0, pos);
}

std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // `text[end]` is the first byte dropped; while it is a continuation byte the cut would split a
    // character. For "a" followed by E2 82 AC and a limit of 2, the end moves back to 1 and leaves
    // "a".
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

bool is_white_space(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Decoding advances a copy, so `pos` still stands before the character that ends the loop.
        std::size_t next = pos;
        if (!is_white_space(decode_next(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t p = start;
        // The decoded character must reach exactly to `end`. With 20 80 the step back finds the
        // blank, but it ends one byte early, so the stray 80 is kept.
        if (!is_white_space(decode_next(text, p)) || p != end) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_valid_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        char32_t cp = 0;
        const std::size_t n = sequence_length(bytes, pos, &cp);
        if (n == 0) {
            // Each malformed byte gets its own replacement: a cut-off E2 82 becomes two U+FFFD,
            // six bytes in all, so the output can outgrow the reserved size.
            append(out, 0xFFFD);
            ++pos;
        } else {
            out.append(bytes.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

}  // namespace lanternix::common::utf8
