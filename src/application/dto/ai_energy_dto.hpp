#pragma once
// The user's AI-usage status as the interface shows it.

#include <optional>
#include <string>
#include <string_view>

#include "common/record.hpp"
#include "domain/entities/ai_energy.hpp"

namespace lanternix::application::dto {

namespace record = common::record;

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

    // "percentRemaining" is written as null when absent.
    static constexpr std::string_view kRecordName = "AIEnergyStatusDto";
    static constexpr auto fields() {
        using R = AIEnergyStatusDto;
        return record::fields(record::field("percentRemaining", &R::percent_remaining, record::Empty::Null),
                              record::field("isAvailable", &R::is_available), record::field("resetAt", &R::reset_at),
                              record::field("period", &R::period));
    }
};

}  // namespace lanternix::application::dto
