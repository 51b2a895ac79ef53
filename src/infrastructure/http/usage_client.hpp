#pragma once
// The usage limits of the signed-in user: GET "/api/v1/limits" below the backend base address
// (VEXA_API_BASE when set, read at every call), through the authenticated client. The backend has
// answered in several shapes over time; all of them are read:
//
//   {"data": {"limits": [...]}}, {"data": [...]}, {"data": {<one limit>}}, {"limits": [...]}, [...]
//
// Nothing is cached. A cheap handle; safe to use from any thread.

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "domain/entities/ai_energy.hpp"
#include "error.hpp"
#include "infrastructure/http/resilient_client.hpp"

namespace lanternix::infrastructure::http {

class UsageHttpClient {
public:
    static constexpr std::string_view kLimitsPath = "/api/v1/limits";

    explicit UsageHttpClient(ResilientHttpClient client) : client_(std::move(client)) {}

    // The limits in the order the backend sent them. A failed request comes back unchanged; a body
    // that is not JSON or has no known shape fails as a network-request error marked as the
    // server's unreadable answer (`unreadable_answer`).
    InfraResult<std::vector<domain::UserLimit>> get_user_limits(std::stop_token stop = {}) const;

    // Reads the limits from a response body in any of the known shapes; the first shape that fits
    // decides, and its limits must all read. Of a key given twice in one object the last counts.
    static InfraResult<std::vector<domain::UserLimit>> parse_limits_response(std::string_view body);

    // VEXA_API_BASE when set (logged), else the built-in backend address.
    static std::string get_vexa_api_base_url();

private:
    ResilientHttpClient client_;
};

}  // namespace lanternix::infrastructure::http
