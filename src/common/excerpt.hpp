#pragma once
// Outside values as errors and log lines quote them.
//
// A value that comes from outside (a command argument, a server's answer, an event of a stream, a
// stored file) may be megabytes long. Every error text and log line that quotes one quotes at most
// its first `kExcerptBytes` bytes, cut on a UTF-8 character boundary, followed by "…" and the
// value's whole length: `abc… (4194304 bytes)`. A value that fits is quoted whole and unchanged.

#include <cstddef>
#include <string>
#include <string_view>

namespace lanternix::common {

inline constexpr std::size_t kExcerptBytes = 200;
// For a server's own error text or error body quoted in an error: long enough that a real one,
// meant to be read, stays whole.
inline constexpr std::size_t kMessageExcerptBytes = 1024;

struct Excerpt {
    // The value, or its first bytes followed by "…".
    std::string text;
    // Empty for a whole value, else " (N bytes)" with the value's length.
    std::string length;
};

// The two parts, for a caller that puts `text` between quotes: `"abc…" (4194304 bytes)`.
Excerpt excerpt_parts(std::string_view value, std::size_t max_bytes = kExcerptBytes);

// `text` and `length` together: the value itself, or `abc… (4194304 bytes)`.
std::string excerpt(std::string_view value, std::size_t max_bytes = kExcerptBytes);

// Between a pair of marks, the length after them: "`abc`", or "`abc…` (4194304 bytes)".
std::string quoted_excerpt(std::string_view value, std::string_view mark, std::size_t max_bytes = kExcerptBytes);

}  // namespace lanternix::common
