#pragma once
// The description of an assistant that the interface hands to the quality wizard.

#include <cstdint>
#include <optional>
#include <string>

#include "common/strict_json.hpp"

namespace lanternix::application::dto {

struct AssistantContext {
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> system_prompt;
    std::optional<std::string> model;
    std::optional<double> temperature;
    std::optional<std::uint32_t> max_tokens;
    bool has_prompt = false;
    bool has_flow = false;

    // The Markdown text with which the wizard describes the assistant to the model.
    std::string to_context_string() const;

    bool operator==(const AssistantContext&) const = default;
};

// camelCase keys; "name", "hasPrompt" and "hasFlow" are required.
std::optional<common::json::Error> read_json(const common::json::Value& v, AssistantContext& out);

// A 64-bit value in plain decimal notation, never with an exponent, with the fewest digits that read
// back as the same value and no fractional part for a whole number (1, 0.7, 0.0000001).
std::string format_plain_decimal(double value);

}  // namespace lanternix::application::dto
