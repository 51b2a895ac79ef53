#pragma once
// Full Unicode case mapping (root locale): one character may map to several ("ß" -> "SS").

#include <string>
#include <string_view>

namespace lanternix::domain {

std::string to_lower_full(std::string_view text);
std::string to_upper_full(std::string_view text);

}  // namespace lanternix::domain
