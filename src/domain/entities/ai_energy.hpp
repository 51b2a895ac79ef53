#pragma once
// The usage limit that the backend reports for the signed-in user.

#include <cstdint>
#include <optional>
#include <string>

#include "common/strict_json.hpp"

namespace lanternix::domain {

struct UsageMetrics {
    std::int64_t limit = 0;
    std::int64_t used = 0;
    std::int64_t remaining = 0;

    bool operator==(const UsageMetrics&) const = default;
};

struct UserLimit {
    std::string name;
    std::string display_name;
    std::optional<std::string> description;
    std::optional<std::string> unit;
    UsageMetrics ai_input_tokens;
    UsageMetrics ai_output_tokens;
    UsageMetrics ai_requests;
    // The used share of the allowance, in percent.
    std::optional<double> ai_energy_percent;
    std::optional<std::string> reset_period;
    std::optional<std::string> period_start;
    std::optional<std::string> period_end;

    bool operator==(const UserLimit&) const = default;
};

// camelCase keys ("displayName", "aiInputTokens", ...); unknown members are ignored.
std::optional<common::json::Error> read_json(const common::json::Value& v, UsageMetrics& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, UserLimit& out);

}  // namespace lanternix::domain
