#pragma once
// Text checks shared by the library's entities: names, descriptions and long texts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace lanternix::domain::rules {

// A name in the library, in bytes once trimmed.
inline constexpr std::size_t kMaxNameBytes = 100;
// A description, in bytes once trimmed.
inline constexpr std::size_t kMaxDescriptionBytes = 500;

// Trims Unicode white space; empty gives InvalidInput("name", empty_reason); more than 100 bytes
// gives InvalidLength("name", 1..100, byte length). Returns the trimmed name.
DomainResult<std::string> name(std::string_view text, std::string_view empty_reason);

// Absent stays absent; trimmed; empty after trimming is absent; more than `max_bytes` bytes after
// trimming gives InvalidLength(field, at most max_bytes, byte length).
DomainResult<std::optional<std::string>> trimmed_optional(const std::optional<std::string>& text,
                                                          std::string_view field, std::size_t max_bytes);

// The description rule of the library: `trimmed_optional` with field "description" and 500 bytes.
DomainResult<std::optional<std::string>> description(const std::optional<std::string>& text);

// Counts characters (Unicode scalar values); 0 or more than `max_chars` gives
// InvalidLength(field, 1..max_chars, count).
std::optional<DomainError> char_length(std::string_view text, std::string_view field, std::size_t max_chars);

}  // namespace lanternix::domain::rules
