#pragma once
#include <string_view>

#include "common/time.hpp"

namespace lanternix::fakes {

// A fixed instant from its RFC 3339 text; the text is the test's own and always valid.
inline common::Timestamp at(std::string_view text) { return *common::parse_rfc3339(text); }

}  // namespace lanternix::fakes
