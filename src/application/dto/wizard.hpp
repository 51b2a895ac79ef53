#pragma once
// The description of an assistant that the interface hands to the quality wizard.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/record.hpp"

namespace lanternix::application::dto {

namespace record = common::record;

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

    // Read from the interface; "name", "hasPrompt" and "hasFlow" are required.
    static constexpr std::string_view kRecordName = "AssistantContext";
    static constexpr auto fields() {
        using R = AssistantContext;
        return record::fields(record::field("name", &R::name), record::field("description", &R::description),
                              record::field("systemPrompt", &R::system_prompt), record::field("model", &R::model),
                              record::field("temperature", &R::temperature), record::field("maxTokens", &R::max_tokens),
                              record::field("hasPrompt", &R::has_prompt), record::field("hasFlow", &R::has_flow));
    }
};

// The answer of a wizard or refinement turn: the id the chat is stored under (the assistant id for
// the wizard, the prompt id for refinement) and the id of the stored user message.
struct AnalyzeAssistantResponse {
    std::string session_id;
    std::string user_message_id;

    static constexpr std::string_view kRecordName = "AnalyzeAssistantResponse";
    static constexpr auto fields() {
        using R = AnalyzeAssistantResponse;
        return record::fields(record::field("sessionId", &R::session_id),
                              record::field("userMessageId", &R::user_message_id));
    }
};

// A 64-bit value in plain decimal notation, never with an exponent, with the fewest digits that read
// back as the same value and no fractional part for a whole number (1, 0.7, 0.0000001).
std::string format_plain_decimal(double value);

}  // namespace lanternix::application::dto
