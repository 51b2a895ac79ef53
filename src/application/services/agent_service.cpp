/*
 * Takes over the HTTP client and the tool registry it is given, creates the metrics store itself
 * and gets the circuit breaker from with_config with the settings in kToolCircuitBreakerConfig.
 */
#include "application/services/agent_service.hpp"

namespace lanternix::application {

AgentService::AgentService(infrastructure::http::ResilientHttpClient auth_http_client,
                           std::shared_ptr<infrastructure::agent::DefaultToolRegistry> tool_registry)
    : auth_http_client_(std::move(auth_http_client)),
      tool_registry_(std::move(tool_registry)),
      circuit_breaker_(infrastructure::agent::ToolCircuitBreaker::with_config(kToolCircuitBreakerConfig)),
      metrics_(std::make_shared<infrastructure::agent::MetricsStore>()) {}

}  // namespace lanternix::application
