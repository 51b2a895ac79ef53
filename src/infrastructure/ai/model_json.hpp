#pragma once
// Reading the JSON a model endpoint writes (a whole answer, one event of a stream) so that one odd
// value costs no more than itself.
//
// The strict reader refuses two things that a model's JSON may hold, in the answer's text or in a
// value nobody reads: the escape of one half of a UTF-16 surrogate pair without the other half, and
// a number past the range of a double ("1e400"). Before such a text is given up, those are mended:
// the lone half becomes the escape of U+FFFD (as an unpaired half reads in any UTF-8 text) and the
// number the largest finite double of its sign. Everything else stays as written, so a text that is
// not JSON still fails with the reader's own message.
//
// Nesting is bounded by the values a text may hold (`http::kMaxJsonValues`, as every answer is),
// not by a depth: the reader and the tree it builds take nesting apart without recursion, and the
// records keep a nested value they do not read only up to `kMaxKeptJsonDepth` levels (see types).

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/strict_json.hpp"

namespace lanternix::infrastructure::ai {

// The text with its lone surrogate escapes and its numbers past a double's range mended; none when
// it holds neither. One pass over the text; the text need not be JSON.
std::optional<std::string> mend_model_json(std::string_view text);

// Parses a model's JSON text: as it stands when the strict reader takes it, else mended (when that
// changes anything) and read again. A text of more than `http::kMaxJsonValues` values is refused
// with the reader's "more than N values".
std::expected<common::json::Value, common::json::Error> parse_model_json(std::string_view text);

}  // namespace lanternix::infrastructure::ai
