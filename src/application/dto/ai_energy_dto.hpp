#pragma once
// The user's AI-usage status as the interface shows it.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "domain/entities/ai_energy.hpp"

namespace lanternix::application::dto {

struct AIEnergyStatusDto {
    // 100 minus the used percentage, never below 0; absent when the limit reports no percentage.
    std::optional<double> percent_remaining;
    bool is_available = false;
    // The limit's "periodEnd" and "resetPeriod" texts as the backend sent them, or empty.
    std::string reset_at;
    std::string period;

    // The status of one usage limit (the first one the backend reports).
    static AIEnergyStatusDto from_limit(const domain::UserLimit& limit);
    bool operator==(const AIEnergyStatusDto&) const = default;
};

// "percentRemaining" is written as null when absent.
void to_json(nlohmann::ordered_json& j, const AIEnergyStatusDto& d);

}  // namespace lanternix::application::dto
