/*
 * Renders an assistant's settings as Markdown, appending the sections in a fixed order and taking
 * the temperature's text from format_plain_decimal. An absent description or system prompt is left
 * out, while an absent model, temperature or token limit is named as falling back to the global
 * default.
 */
#include "application/dto/wizard.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace lanternix::application::dto {

std::string format_plain_decimal(double value) {
    // Handled before to_chars so that the spelling is fixed here; to_chars itself would write a
    // lower-case nan.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The longest fixed form of a double (about 1.8e308) fits easily.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    // to_chars writes no terminating zero, so the end of the text comes from result.ptr.
    return std::string(buffer.data(), result.ptr);
}

std::string AssistantContext::to_context_string() const {
    std::string out;
    out += "**Assistant Name**: " + name + "\n\n";
    if (description) out += "**Description**: " + *description + "\n\n";
    if (system_prompt) out += "**Current System Prompt**:\n```\n" + *system_prompt + "\n```\n\n";
    out += "**Configuration**:\n";
    out += model ? "- Model: " + *model + "\n" : std::string("- Model: (not set, will use global default)\n");
    out += temperature ? "- Temperature: " + format_plain_decimal(*temperature) + "\n"
                       : std::string("- Temperature: (not set, will use global default)\n");
    out += max_tokens ? "- Max Tokens: " + std::to_string(*max_tokens) + "\n"
                      : std::string("- Max Tokens: (not set, will use global default)\n");
    out += "\n**References**:\n";
    if (has_prompt) out += "- Has a linked Prompt\n";
    if (has_flow) out += "- Has a linked Flow\n";
    if (!has_prompt && !has_flow) out += "- Standalone assistant (no linked Prompt or Flow)\n";
    return out;
}

}  // namespace lanternix::application::dto
