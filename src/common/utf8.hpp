#pragma once
// UTF-8 helpers: validation, counting Unicode scalar values, cutting at character boundaries and
// trimming by the Unicode White_Space property.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lanternix::common::utf8 {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool is_valid(std::string_view text);

// The byte offset of the first malformed sequence, or nothing when the bytes are well-formed.
std::optional<std::size_t> first_invalid(std::string_view text);

// Decodes the scalar value starting at byte `pos` and advances `pos` past it. Malformed bytes are
// read as U+FFFD one byte at a time.
char32_t decode_next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a scalar value.
void append(std::string& out, char32_t cp);

// Number of Unicode scalar values (characters) of valid UTF-8 text.
std::size_t char_count(std::string_view text);

// The first `max_chars` characters of the text (all of it when shorter).
std::string_view take_chars(std::string_view text, std::size_t max_chars);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes);

// Unicode White_Space property.
bool is_white_space(char32_t cp);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Replaces malformed sequences with U+FFFD.
std::string to_valid_lossy(std::string_view bytes);

}  // namespace lanternix::common::utf8
