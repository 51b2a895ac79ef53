/*
 * Turns the context strategy and its configuration into JSON and back. One table pairs the enum
 * values with their texts and serves both directions: writing searches it by value, reading by
 * text. The configuration's writer and reader name the same camelCase keys separately, so a
 * renamed key must change in both.
 */
#include "domain/entities/context_strategy.hpp"

#include <array>

#include <fmt/format.h>

#include "common/excerpt.hpp"
#include "common/float_text.hpp"

namespace lanternix::domain {
namespace {

// A new strategy needs a row here, a larger array size and its text in the error message below,
// which lists the choices by hand.
constexpr std::array<std::pair<ContextStrategy, std::string_view>, 3> kStrategies = {{
    {ContextStrategy::None, "none"},
    {ContextStrategy::SlidingWindow, "sliding_window"},
    {ContextStrategy::AISummarization, "a_i_summarization"},
}};

std::optional<ContextStrategy> strategy_from_text(std::string_view text) {
    for (const auto& [value, name] : kStrategies) {
        if (name == text) return value;
    }
    return std::nullopt;
}

common::json::Error context_strategy_unknown_variant(const common::json::Value& v, std::string_view text) {
    return common::json::custom_error(
        v, fmt::format("unknown variant {}, expected one of `none`, `sliding_window`, `a_i_summarization`",
                       common::quoted_excerpt(text, "`")));
}

}  // namespace

std::string_view to_string(ContextStrategy strategy) {
    for (const auto& [value, name] : kStrategies) {
        if (value == strategy) return name;
    }
    // Reached only by a value without a row in the table, such as an integer cast to the enum.
    return "none";
}

// The ordered JSON type keeps insertion order, so the keys come out in the order in which
// `to_json` assigns them.
std::string to_compact_json(const ContextStrategyConfig& config) { return nlohmann::ordered_json(config).dump(); }

void to_json(nlohmann::ordered_json& j, ContextStrategy strategy) { j = std::string(to_string(strategy)); }

void to_json(nlohmann::ordered_json& j, const ContextStrategyConfig& config) {
    j = nlohmann::ordered_json::object();
    j["strategy"] = std::string(to_string(config.strategy));
    // Without a limit the key is left out, not written as null.
    if (config.max_context_tokens) j["maxContextTokens"] = *config.max_context_tokens;
    j["minRecentMessages"] = config.min_recent_messages;
    // A non-finite value comes out as null.
    j["summarizationThresholdPercent"] = common::f32_as_json_double(config.summarization_threshold_percent);
    j["recentMessagesToKeep"] = config.recent_messages_to_keep;
}

// `out` is assigned only once the text has matched, so a failed read leaves it as it was.
std::optional<common::json::Error> read_json(const common::json::Value& v, ContextStrategy& out) {
    if (v.is_string()) {
        auto value = strategy_from_text(v.string);
        if (!value) return context_strategy_unknown_variant(v, v.string);
        out = *value;
        return std::nullopt;
    }
    // For example, {"none": null} gives None, while {"none": 1} fails on the member's type. An
    // object with no member or with two falls through to the error at the end.
    if (v.is_object() && v.members.size() == 1) {
        const auto& [key, member] = v.members.front();
        auto value = strategy_from_text(key);
        if (!value) return context_strategy_unknown_variant(v, key);
        if (!member.is_null()) return common::json::invalid_type(member, "unit variant");
        out = *value;
        return std::nullopt;
    }
    return common::json::invalid_type(v, "enum ContextStrategy");
}

std::optional<common::json::Error> read_json(const common::json::Value& v, ContextStrategyConfig& out) {
    return common::json::ObjectReader(v, "ContextStrategyConfig")
        .required("strategy", out.strategy)
        .optional("maxContextTokens", out.max_context_tokens)
        .required("minRecentMessages", out.min_recent_messages)
        .required("summarizationThresholdPercent", out.summarization_threshold_percent)
        .required("recentMessagesToKeep", out.recent_messages_to_keep)
        .finish();
}

}  // namespace lanternix::domain
