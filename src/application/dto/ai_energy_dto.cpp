/*
 * Turns a usage limit's consumed percentage into a remaining one.
 */
#include "application/dto/ai_energy_dto.hpp"

#include <algorithm>

namespace lanternix::application::dto {

AIEnergyStatusDto AIEnergyStatusDto::from_limit(const domain::UserLimit& limit) {
    AIEnergyStatusDto d;
    // 30 used gives 70 left; 120 used would give -20 and becomes 0.
    if (limit.ai_energy_percent) d.percent_remaining = std::max(100.0 - *limit.ai_energy_percent, 0.0);
    d.is_available = limit.ai_energy_percent.has_value();
    d.reset_at = limit.period_end.value_or("");
    d.period = limit.reset_period.value_or("");
    return d;
}

}  // namespace lanternix::application::dto
