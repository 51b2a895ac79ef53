/*
 * Parses a model's JSON text with the shared answer parser, capping how many values it may hold.
 */
#include "infrastructure/ai/model_json.hpp"

#include "infrastructure/http/response_limits.hpp"

namespace lanternix::infrastructure::ai {

std::expected<common::json::Value, common::json::Error> parse_model_json(std::string_view text) {
    return common::json::parse_answer(text, http::kMaxJsonValues);
}

}  // namespace lanternix::infrastructure::ai
