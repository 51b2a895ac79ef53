/*
 * Appends JSON values as compact text to a caller's string, leaving what it already holds in
 * place. Integers and doubles pass through a small stack buffer, while strings are scanned where
 * they lie and copied in runs, broken where a byte needs an escape. A string that proves not to be
 * UTF-8 is undone and handed to the same dump that generic values take. Commas and brackets
 * between separate values are the caller's work.
 */
#include "common/json_writer.hpp"

#include "common/json_bytes.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace lanternix::common::json {
namespace {

// What a string's bytes need: 0 copied as they are, 1 a short escape, 2 a \u00xx escape, 3 the
// start of a multi-byte sequence.
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 2;
    // Comes after the control loop because it overrides it: tab (9) is first marked 2, then 1
    // here.
    for (const int c : {'\b', '\t', '\n', '\f', '\r', '"', '\\'}) t[static_cast<std::size_t>(c)] = 1;
    for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = 3;
    return t;
}();

template <class J>
void dump_into(std::string& out, const J& value) {
    // With nlohmann's default handler, text that is not UTF-8 would throw instead of being
    // repaired.
    out += value.dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace

void append_null(std::string& out) { out.append("null", 4); }

void append_bool(std::string& out, bool value) {
    if (value) {
        out.append("true", 4);
    } else {
        out.append("false", 5);
    }
}

void append_int(std::string& out, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so the buffer cannot run out.
    // No terminating zero is written, hence the length taken from the returned end.
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, static_cast<std::size_t>(end - buf));
}

void append_uint(std::string& out, std::uint64_t value) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, static_cast<std::size_t>(end - buf));
}

void append_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        append_null(out);
        return;
    }
    // nlohmann's own routine, so that every number reads as it did when answers were dumped trees.
    std::array<char, 64> buf{};
    char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), value);
    out.append(buf.data(), static_cast<std::size_t>(end - buf.data()));
}

void append_string(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out.push_back('"');
    const char* p = text.data();
    const char* const end = p + text.size();
    const char* run = p;  // the start of the bytes not yet copied
    while (p < end) {
        while (end - p >= 8 && !bytes::has_string_stop(bytes::load8(p))) p += 8;
        // Eight plain bytes are used up by the skip above, and reading *p would then pass the end.
        if (p == end) break;
        const auto byte = static_cast<unsigned char>(*p);
        switch (kByteClass[byte]) {
            case 0: ++p; continue;
            case 3: {
                const std::size_t n = bytes::utf8_sequence(reinterpret_cast<const unsigned char*>(p),
                                                    reinterpret_cast<const unsigned char*>(end));
                if (n == 0) {
                    // Not UTF-8: nlohmann's own replacement, whose rules for how many bytes one
                    // U+FFFD stands for are kept that way exactly.
                    out.resize(start);
                    // The resize has dropped the opening quote and the runs copied so far, since
                    // this dump writes the whole string with its own quotes.
                    dump_into(out, nlohmann::json(std::string(text)));
                    return;
                }
                p += n;
                continue;
            }
            default: break;
        }
        // For a"b this copies a, the escape follows, and the run restarts at b. Two escapes in a
        // row give an empty run.
        out.append(run, static_cast<std::size_t>(p - run));
        char escape[7] = {'\\', 0, 0, 0, 0, 0, 0};
        std::size_t length = 2;
        switch (byte) {
            case '\b': escape[1] = 'b'; break;
            case '\t': escape[1] = 't'; break;
            case '\n': escape[1] = 'n'; break;
            case '\f': escape[1] = 'f'; break;
            case '\r': escape[1] = 'r'; break;
            case '"': escape[1] = '"'; break;
            case '\\': escape[1] = '\\'; break;
            default: {
                constexpr char kHex[] = "0123456789abcdef";
                escape[1] = 'u';
                escape[2] = '0';
                escape[3] = '0';
                escape[4] = kHex[byte >> 4];
                escape[5] = kHex[byte & 0xF];
                length = 6;
                break;
            }
        }
        out.append(escape, length);
        run = ++p;
    }
    out.append(run, static_cast<std::size_t>(end - run));
    out.push_back('"');
}

void append_json(std::string& out, const nlohmann::json& value) { dump_into(out, value); }
void append_json(std::string& out, const nlohmann::ordered_json& value) { dump_into(out, value); }

// Throws nlohmann's parse_error if the text is not JSON; written() takes its argument unchecked.
nlohmann::ordered_json Text::parse() const { return nlohmann::ordered_json::parse(text_); }

}  // namespace lanternix::common::json
