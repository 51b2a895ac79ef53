#pragma once
// `AiEnergyService`: the user's remaining AI allowance, from the first usage limit the backend
// reports. Built once with the container; keeps nothing between calls; shared between threads.

#include <memory>

#include "application/dto/ai_energy_dto.hpp"
#include "error.hpp"
#include "infrastructure/http/usage_client.hpp"

namespace lanternix::application {

class AiEnergyService {
public:
    explicit AiEnergyService(std::shared_ptr<const infrastructure::http::UsageHttpClient> usage_client)
        : usage_client_(std::move(usage_client)) {}

    // The status of the first limit; no limits at all is the Validation error "No usage limits found".
    AppResult<dto::AIEnergyStatusDto> fetch_status() const;

private:
    std::shared_ptr<const infrastructure::http::UsageHttpClient> usage_client_;
};

}  // namespace lanternix::application
