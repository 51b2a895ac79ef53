#pragma once
// `AgentService`: what the agent tools share across the application: the authenticated HTTP
// client, the agent tool registry, and a circuit breaker and metrics store for tool calls. Built
// once at start-up and held by the container.

#include <chrono>
#include <memory>

#include "infrastructure/agent/circuit_breaker.hpp"
#include "infrastructure/agent/default_registry.hpp"
#include "infrastructure/agent/metrics.hpp"
#include "infrastructure/http/resilient_client.hpp"

namespace lanternix::application {

// The breaker's settings: a tool's circuit would open after 3 failures and close after 60 s.
inline constexpr infrastructure::agent::CircuitBreakerConfig kToolCircuitBreakerConfig{
    .failure_threshold = 3, .reset_timeout = std::chrono::seconds(60)};

class AgentService {
public:
    AgentService(infrastructure::http::ResilientHttpClient auth_http_client,
                 std::shared_ptr<infrastructure::agent::DefaultToolRegistry> tool_registry);

    const infrastructure::http::ResilientHttpClient& auth_http_client() const { return auth_http_client_; }
    const std::shared_ptr<infrastructure::agent::DefaultToolRegistry>& tool_registry() const { return tool_registry_; }
    const std::shared_ptr<infrastructure::agent::ToolCircuitBreaker>& circuit_breaker() const {
        return circuit_breaker_;
    }
    const std::shared_ptr<infrastructure::agent::MetricsStore>& metrics() const { return metrics_; }

private:
    infrastructure::http::ResilientHttpClient auth_http_client_;
    std::shared_ptr<infrastructure::agent::DefaultToolRegistry> tool_registry_;
    std::shared_ptr<infrastructure::agent::ToolCircuitBreaker> circuit_breaker_;
    std::shared_ptr<infrastructure::agent::MetricsStore> metrics_;
};

}  // namespace lanternix::application
