// Compiled by the "results_must_be_used" check, never linked: each call below drops a result and
// must be refused by the compiler; the discards marked with (void) must be accepted.
#include "domain/services/token_provider.hpp"
#include "error.hpp"

namespace lanternix {

DomainResult<int> domain_step();
InfraResult<void> infra_step();
AppResult<int> app_step();
CommandResult<int> command_step();
ToolResult<int> tool_step();
domain::TokenResult<int> token_step();

void drops_every_kind() {
    domain_step();   // DROPPED
    infra_step();    // DROPPED
    app_step();      // DROPPED
    command_step();  // DROPPED
    tool_step();     // DROPPED
    token_step();    // DROPPED
}

void discards_on_purpose() {
    (void)domain_step();  // accepted: an explicit discard
    auto kept = infra_step();
    (void)kept;
}

}  // namespace lanternix
