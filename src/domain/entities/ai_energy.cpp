/*
 * Maps the backend's usage report from JSON onto UsageMetrics and UserLimit. Each reader binds
 * JSON keys to fields in one ObjectReader chain, and finish() gives the outcome: nullopt on
 * success, otherwise the error.
 */
#include "domain/entities/ai_energy.hpp"

namespace lanternix::domain {

std::optional<common::json::Error> read_json(const common::json::Value& v, UsageMetrics& out) {
    return common::json::ObjectReader(v, "UsageMetrics")
        .required("limit", out.limit)
        .required("used", out.used)
        .required("remaining", out.remaining)
        .finish();
}

// Three members are themselves UsageMetrics objects, so their inner keys follow the reader above.
std::optional<common::json::Error> read_json(const common::json::Value& v, UserLimit& out) {
    return common::json::ObjectReader(v, "UserLimit")
        .required("name", out.name)
        .required("displayName", out.display_name)
        .optional("description", out.description)
        .optional("unit", out.unit)
        .required("aiInputTokens", out.ai_input_tokens)
        .required("aiOutputTokens", out.ai_output_tokens)
        .required("aiRequests", out.ai_requests)
        .optional("aiEnergyPercent", out.ai_energy_percent)
        .optional("resetPeriod", out.reset_period)
        .optional("periodStart", out.period_start)
        .optional("periodEnd", out.period_end)
        .finish();
}

}  // namespace lanternix::domain
