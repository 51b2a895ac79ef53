/*
 * Answers the account commands by forwarding to the shared container, including the calls that
 * switch or clear the user context. Clearing creation sessions is a separate call that neither of
 * those makes here.
 */
#pragma once

#include "app/contexts/container_context.hpp"
#include "commands/auth.hpp"

namespace lanternix::app {

class AccountCommandsContext final : public ContainerContext<commands::AccountContext> {
public:
    using ContainerContext::ContainerContext;

    // The reference carries no ownership, so it must not outlive the service.
    application::AuthApplicationService& auth_service() const override { return *container().auth_service(); }
    CommandResult<std::string> require_account() const override { return container().require_account(); }
    InfraResult<void> switch_user_context(const std::string& user_id) override {
        return container().switch_user_context(user_id);
    }
    InfraResult<void> clear_user_context() override { return container().clear_user_context(); }
    DomainResult<void> clear_creation_sessions() override {
        return container().creation_session_repository()->clear_all();
    }
};

}  // namespace lanternix::app
