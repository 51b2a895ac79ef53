#pragma once
// AppContainer: the composition root of the core and the one shared state every command takes.
//
// It is built once at start-up, in a fixed and logged order, from the application-data directory
// and the conversations directory below it: the HTTP clients, the keychain token store and token
// provider, every store on the data root, the token counter, the agent tool registry, the account
// service, the agent service, the model router and the other long-lived services. Afterwards it
// answers who is signed in, moves the ten per-user stores to a signed-in user's own directories
// and back, and hands commands the stores current at the moment of the call.
//
// Each per-user store sits behind its own read-write lock (`UserStoreHandles`): a command copies
// the handle out under a short read lock and never holds it across I/O; a user switch opens every
// new store first and then exchanges them one at a time. A command running during a switch may
// therefore see some stores of the old user and some of the new one, each whole; one that has read
// the new user id finds all new stores, because the id is written last. Switching and signing out
// are serialised with each other.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/locked_handle.hpp"
#include "app/user_stores.hpp"
#include "application/services/agent_service.hpp"
#include "application/services/ai_energy_service.hpp"
#include "application/services/analytics_service.hpp"
#include "application/services/assistant_service.hpp"
#include "application/services/auth_application_service.hpp"
#include "application/services/background_tasks.hpp"
#include "application/services/context_manager_service.hpp"
#include "application/services/marketplace_service.hpp"
#include "application/services/prompt_service.hpp"
#include "application/services/quality_service.hpp"
#include "application/services/settings_service.hpp"
#include "application/services/sync_service.hpp"
#include "application/services/test_runner_service.hpp"
#include "application/services/turn_registry.hpp"
#include "domain/repositories/creation_session_repository.hpp"
#include "domain/services/model_router.hpp"
#include "domain/services/token_counter.hpp"
#include "domain/services/token_provider.hpp"
#include "error.hpp"
#include "infrastructure/agent/default_registry.hpp"
#include "infrastructure/http/resilient_client.hpp"
#include "infrastructure/http/support_client.hpp"
#include "platform/os/secret_store.hpp"

namespace asio {
class thread_pool;
}

namespace lanternix::app {

struct ContainerOptions {
    // Where the account's tokens are kept: the desktop's Secret Service when empty. The headless
    // bridge may hand in a store that lives in its own memory (see src/bridge_main.cpp).
    std::shared_ptr<platform::os::SecretStore> secret_store;
};

class AppContainer {
public:
    // The name under which commands take the container.
    static constexpr std::string_view kStateName = "container";

    // Builds the container; stops at the first failure with that step's error.
    static InfraResult<std::shared_ptr<AppContainer>> create(std::filesystem::path app_data_dir,
                                                             std::filesystem::path conversations_dir,
                                                             ContainerOptions options = {});

    AppContainer(const AppContainer&) = delete;
    AppContainer& operator=(const AppContainer&) = delete;
    // Stops the background work first (the analytics sends in flight and the periodic flush).
    ~AppContainer();

    // ------------------------------------------------------------------------- sign-in state

    // The signed-in user's id, or the Unauthorized error "User not authenticated".
    CommandResult<std::string> require_auth() const;
    bool is_user_authenticated() const;
    // Whether the keychain holds tokens (the token provider's answer).
    bool has_ai_client() const;

    // Moves the per-user stores to the user's own directories and records the user. Refuses an id
    // that cannot name a directory ("", ".", one holding "..", "/", "\" or NUL) with the Validation
    // error "Invalid user_id: contains disallowed characters", and a switch while no tokens are
    // stored with AuthenticationRequired "User not authenticated". A store that cannot be opened
    // leaves every earlier store and the earlier user id in place. Once the new stores are open,
    // every running turn is cancelled (`cancel_turns`) before they replace the previous ones.
    InfraResult<void> switch_user_context(const std::string& user_id);
    // Cancels every running turn, forgets the signed-in user and empties the creation sessions; the
    // stores stay where they are.
    InfraResult<void> clear_user_context();

    // ------------------------------------------------------------------------------- stores

    // Each per-user store as it stands now, all copied together (`UserStoreHandles::current`).
    UserStores current_stores() const { return stores_->current(); }
    // The locked store handles themselves: for factories that copy the stores they need
    // (`current()` for several, a handle's `get()` for one), and for long-lived services that must
    // follow the signed-in user.
    const std::shared_ptr<const UserStoreHandles>& store_handles() const { return store_handles_; }

    // ------------------------------------------------------------------------------ factories

    // A settings service on the settings store current at this moment.
    application::SettingsService create_settings_service() const;

    // ------------------------------------------------------------------------ shared handles

    const std::filesystem::path& app_data_dir() const { return app_data_dir_; }
    // Shared by every user and never replaced.
    const std::shared_ptr<domain::CreationSessionRepository>& creation_session_repository() const {
        return creation_session_repository_;
    }
    // The plain client (no authentication middleware) and the authenticated one.
    const infrastructure::http::ResilientHttpClient& http_client() const { return http_client_; }
    const infrastructure::http::ResilientHttpClient& auth_http_client() const { return auth_http_client_; }
    const std::shared_ptr<domain::TokenProvider>& token_provider() const { return token_provider_; }
    const std::shared_ptr<domain::TokenCounter>& token_counter() const { return token_counter_; }
    const std::shared_ptr<application::AuthApplicationService>& auth_service() const { return auth_service_; }
    // The library services built at start-up on the data-root stores, which they keep for the whole
    // run; commands build their own on the current stores instead.
    const std::shared_ptr<application::AssistantService>& assistant_service() const { return assistant_service_; }
    const std::shared_ptr<application::PromptService>& prompt_service() const { return prompt_service_; }
    const std::shared_ptr<application::TestRunnerService>& test_runner_service() const { return test_runner_service_; }
    // Empty at start; the chat, wizard and creation services build on it.
    const std::shared_ptr<infrastructure::agent::DefaultToolRegistry>& tool_registry() const { return tool_registry_; }
    const std::shared_ptr<application::AgentService>& agent_service() const { return agent_service_; }
    const std::shared_ptr<domain::ModelRouter>& model_router() const { return model_router_; }
    // Built on the data-root settings store; held only.
    const std::shared_ptr<application::SettingsService>& settings_service() const { return settings_service_; }
    const std::shared_ptr<application::AiEnergyService>& ai_energy_service() const { return ai_energy_service_; }
    // Holds the one analytics tracker, whose periodic flush runs on the container's background pool.
    const std::shared_ptr<application::AnalyticsService>& analytics_service() const { return analytics_service_; }
    // Cloud sync, on the stores current at each call; the commands take it as the state "syncService".
    const std::shared_ptr<application::SyncService>& sync_service() const { return sync_service_; }
    // Built at start-up on the token counter; shared by every chat.
    const std::shared_ptr<application::ContextManagerService>& context_manager() const { return context_manager_; }
    // The turns running now, of every kind, and the turn and record locks of every session.
    const std::shared_ptr<application::TurnRegistry>& turns() const { return turns_; }
    // Cancels every running turn (chat, creation, wizard, refinement, support, and those waiting
    // for their session): at sign-out and at a user switch. When it returns, no event of those
    // turns goes out any more.
    void cancel_turns();
    // The same when the application quits; turns started afterwards are cancelled at once.
    void end_turns();
    // Built once; its local assistants follow the signed-in user.
    const std::shared_ptr<application::MarketplaceService>& marketplace_service() const { return marketplace_service_; }
    // The support assistant's backend client and its four tools: built once, never replaced.
    const std::shared_ptr<const infrastructure::http::SupportHttpClient>& support_http_client() const {
        return support_http_client_;
    }
    const std::shared_ptr<const infrastructure::agent::DefaultToolRegistry>& support_tool_registry() const {
        return support_tool_registry_;
    }
    // The support answers streaming after their commands returned; stopped when the container goes.
    const std::shared_ptr<application::BackgroundTasks>& support_tasks() const { return support_tasks_; }
    // The prompt-quality pipeline's components and verification log, on one model client with no
    // options of its own; shared by every wizard service.
    const std::shared_ptr<const application::QualityService>& quality_service() const { return quality_service_; }

private:
    struct Parts;
    explicit AppContainer(Parts parts);

    LockedHandle<std::optional<std::string>> current_user_id_;
    std::filesystem::path app_data_dir_;
    std::shared_ptr<UserStoreHandles> stores_;
    std::shared_ptr<const UserStoreHandles> store_handles_;
    std::shared_ptr<domain::CreationSessionRepository> creation_session_repository_;
    infrastructure::http::ResilientHttpClient http_client_;
    infrastructure::http::ResilientHttpClient auth_http_client_;
    std::shared_ptr<domain::TokenProvider> token_provider_;
    std::shared_ptr<domain::TokenCounter> token_counter_;
    std::shared_ptr<application::AuthApplicationService> auth_service_;
    std::shared_ptr<application::AssistantService> assistant_service_;
    std::shared_ptr<application::PromptService> prompt_service_;
    std::shared_ptr<application::TestRunnerService> test_runner_service_;
    std::shared_ptr<infrastructure::agent::DefaultToolRegistry> tool_registry_;
    std::shared_ptr<application::AgentService> agent_service_;
    std::shared_ptr<domain::ModelRouter> model_router_;
    std::shared_ptr<application::SettingsService> settings_service_;
    std::shared_ptr<application::AiEnergyService> ai_energy_service_;
    // Where the long-lived services run their background work; released after them.
    std::shared_ptr<asio::thread_pool> background_;
    std::shared_ptr<application::AnalyticsService> analytics_service_;
    std::shared_ptr<application::SyncService> sync_service_;
    std::shared_ptr<application::ContextManagerService> context_manager_;
    std::shared_ptr<application::TurnRegistry> turns_;
    std::shared_ptr<application::MarketplaceService> marketplace_service_;
    std::shared_ptr<const infrastructure::http::SupportHttpClient> support_http_client_;
    std::shared_ptr<const infrastructure::agent::DefaultToolRegistry> support_tool_registry_;
    std::shared_ptr<const application::QualityService> quality_service_;
    // Last: destroyed first, so the running answers stop before anything they could use goes.
    std::shared_ptr<application::BackgroundTasks> support_tasks_;

    // Serialises switching and signing out, so that two of them never interleave their steps.
    std::mutex switch_mutex_;
};

}  // namespace lanternix::app
