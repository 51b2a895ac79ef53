/*
 * Asks the usage client for the user's limits and turns the first one into the status record. A
 * failure of the client is logged and passed on as an ApplicationError, and an empty list becomes
 * a validation error. A limit without a percentage still counts as a success and only leaves a
 * warning in the log.
 */
#include "application/services/ai_energy_service.hpp"

#include "common/float_text.hpp"
#include "common/logging.hpp"

namespace lanternix::application {
namespace {

std::shared_ptr<spdlog::logger> ai_energy_service_log() {
    static auto logger = common::logging::get("lanternix_lib::application::services::ai_energy_service");
    return logger;
}

// 57.5, 100, 0: the shortest decimal form, without a trailing ".0".
std::string shortest(double value) {
    std::string text = common::format_f64(value);
    // Drops exactly two characters: "100.0" becomes "100", while "57.5" stays as it is.
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    return text;
}

}  // namespace

AppResult<dto::AIEnergyStatusDto> AiEnergyService::fetch_status() const {
    ai_energy_service_log()->info("[AIEnergy:Service] Fetching AI energy status");
    auto limits = usage_client_->get_user_limits();
    if (!limits) {
        ai_energy_service_log()->error("[AIEnergy:Service] Failed to fetch user limits: {}", limits.error().display());
        return std::unexpected(ApplicationError(std::move(limits).error()));
    }
    // Must come before front(), which is undefined on an empty list.
    if (limits->empty()) {
        ai_energy_service_log()->warn("[AIEnergy:Service] No usage limits found in API response");
        return std::unexpected(ApplicationError(InfrastructureError::validation("No usage limits found")));
    }
    // A reference into limits, which has to stay alive and unchanged until the warning below has
    // used the name.
    const auto& first = limits->front();
    auto status = dto::AIEnergyStatusDto::from_limit(first);
    if (status.percent_remaining) {
        ai_energy_service_log()->info("[AIEnergy:Service] AI energy status fetched: {}% remaining",
                                      shortest(*status.percent_remaining));
    } else {
        ai_energy_service_log()->warn("[AIEnergy:Service] AI energy percentage not available from API for limit '{}'",
                                      first.name);
    }
    return status;
}

}  // namespace lanternix::application
