#pragma once
// How much of a conversation's history goes with the next model request. The configuration's JSON
// keys are camelCase, also inside the entities that hold it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"

namespace lanternix::domain {

enum class ContextStrategy {
    None,
    SlidingWindow,
    AISummarization,
};

// "none", "sliding_window", "a_i_summarization".
std::string_view to_string(ContextStrategy strategy);

struct ContextStrategyConfig {
    ContextStrategy strategy = ContextStrategy::SlidingWindow;
    std::optional<std::uint32_t> max_context_tokens;
    std::uint32_t min_recent_messages = 4;
    float summarization_threshold_percent = 70.0F;
    std::uint32_t recent_messages_to_keep = 6;

    bool operator==(const ContextStrategyConfig&) const = default;
};

// Compact JSON text of the configuration, e.g. for the default one
// {"strategy":"sliding_window","minRecentMessages":4,"summarizationThresholdPercent":70.0,"recentMessagesToKeep":6}
std::string to_compact_json(const ContextStrategyConfig& config);

void to_json(nlohmann::ordered_json& j, ContextStrategy strategy);
void to_json(nlohmann::ordered_json& j, const ContextStrategyConfig& config);

// A string of one of the three texts (exact case), or an object whose only member is one of them
// with the value null.
std::optional<common::json::Error> read_json(const common::json::Value& v, ContextStrategy& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, ContextStrategyConfig& out);

}  // namespace lanternix::domain
