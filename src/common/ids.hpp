#pragma once
// New identifiers: random UUID version 4 and ULID.

#include <string>
#include <string_view>

namespace lanternix::common {

// A random UUID version 4 in lower-case hyphenated form (36 characters).
std::string new_uuid_v4();

// A new ULID (26 characters of Crockford base 32, upper-case, time first). ULIDs made by this
// process are strictly increasing: within one millisecond the random part is incremented, so two
// ULIDs made in the same millisecond differ and sort in the order they were made.
std::string new_ulid();

// True when the text is 26 characters of Crockford base 32 whose first character is at most '7'.
bool is_ulid(std::string_view text);

}  // namespace lanternix::common
