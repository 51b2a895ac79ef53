#pragma once
// Reading the JSON a model endpoint writes (a whole answer, one event of a stream) so that one odd
// value costs no more than itself. It is read under the answer rules, as every server's answer is
// (`common::json::parse_answer`: lone surrogate escapes read as U+FFFD, numbers past a double's range
// as the largest finite double of their sign, nesting bounded by the number of values), within the
// bound of values every answer has (`http::kMaxJsonValues`). The records keep a nested value they do
// not read only up to `common::json::kMaxKeptDepth` levels (see types).

#include <expected>
#include <string_view>

#include "common/strict_json.hpp"

namespace lanternix::infrastructure::ai {

// Parses a model's JSON text under the answer rules. A text of more than `http::kMaxJsonValues`
// values is refused with the reader's "more than N values".
std::expected<common::json::Value, common::json::Error> parse_model_json(std::string_view text);

}  // namespace lanternix::infrastructure::ai
