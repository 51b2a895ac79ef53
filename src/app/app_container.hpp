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
// therefore see some stores of the old user and some of the new one, each whole. Switching and
// signing out are serialised with each other.
//
// A request belongs to the user it was made for from the moment it arrives: the command bridge has
// the container stamp it then (`admit`, before any worker thread takes it) with the sign-in epoch,
// the signed-in user, the stores and the creation sessions of that moment, and the turn of the
// session it names. While it runs, its stamp is in scope on its thread (`CallScope`): the container
// answers `require_auth`, `is_user_authenticated`, the stores and the creation sessions from it. A
// sign-out, a clearing of the user context and a user switch begin a new epoch, in which a request
// stamped before finds nobody signed in and its turns cancelled; and its stores stay those of the
// user it was made for. So a request still waiting for a thread when the user changes never reads
// or writes the next user's data, and sends no event once the change has answered.
//
// Each epoch is a sign-in (common/sign_in.hpp) that a request carries to the network: its HTTP
// calls, and the parts of it that run on other threads, ask it before every attempt and send only
// its own tokens, and its end stops them where they stand. A sign-out, a clearing of the user
// context and the sign-in of another account leave the core as it starts, with nobody signed in:
// the per-user stores back on the data root and the creation sessions empty.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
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
#include "common/sign_in.hpp"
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
    ContainerOptions() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): options are most often just the token store
    ContainerOptions(std::shared_ptr<platform::os::SecretStore> store) : secret_store(std::move(store)) {}

    // Where the account's tokens are kept: the desktop's Secret Service when empty. The headless
    // bridge may hand in a store that lives in its own memory (see src/bridge_main.cpp).
    std::shared_ptr<platform::os::SecretStore> secret_store;
    // For tests against a fake backend on loopback: one more host that receives the access token,
    // also over plain http ("127.0.0.1:port").
    std::optional<std::string> test_protected_host;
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

    // The signed-in user's id, or the Unauthorized error "User not authenticated". For a request
    // stamped before the latest sign-out, clearing or switch, "User not authenticated".
    CommandResult<std::string> require_auth() const;
    bool is_user_authenticated() const;

    // ------------------------------------------------------------------------------ requests

    // Whom a request was made for, and what it was given when it arrived.
    struct CallOwner {
        std::optional<std::string> user_id;
        UserStores stores;
        std::shared_ptr<domain::CreationSessionRepository> creation_sessions;
        application::TurnTicket ticket;
        // The sign-in of its epoch, which ends with the epoch.
        std::shared_ptr<const common::SignIn> sign_in;
        // Work the request leaves to run after its answer, in its place (`defer_after_answer`); set
        // by the request's own thread while it runs.
        mutable std::function<void(std::stop_token)> after_answer;
    };

    // Stamps a request as it arrives (on the thread that receives it; waits for no input or
    // output): the signed-in state of this moment, and the turn of the session it names,
    // registered from now on.
    std::shared_ptr<CallOwner> admit(std::optional<application::TurnSession> session) const;

    // Whether a stamped request was made in the sign-in that holds now: no sign-out, clearing of the
    // user context or user switch has come since it arrived.
    bool made_in_this_sign_in(const CallOwner& owner) const;

    // Where a stamped request sends its events: on to `sink` while the request belongs to the
    // sign-in that holds; once a sign-out, clearing or switch has answered, none of them goes out.
    std::shared_ptr<application::EventSink> events_of(const CallOwner& owner,
                                                      std::shared_ptr<application::EventSink> sink) const;

    // Runs a stamped request: while alive on a thread, the container answers from `owner` there.
    // Confined to its thread.
    class CallScope {
    public:
        CallScope(const AppContainer& container, CallOwner& owner);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        friend class AppContainer;
        const AppContainer* container_;
        const CallOwner* owner_;
        const CallScope* previous_;
        UserStoreHandles::Stamp stores_;
        application::TurnTicket::Scope ticket_;
        common::SignInScope sign_in_;
    };

    // Leaves `task` to run once the request this thread runs has answered, on its thread and in its
    // place in its session's order, within its stamp (given a stop token that its sign-in's end
    // triggers): a support answer streams so. Takes the task over; false, leaving it with the
    // caller, on a thread that runs no stamped request.
    [[nodiscard]] bool defer_after_answer(std::function<void(std::stop_token)>& task) const;
    // Takes the work a stamped request left for after its answer, ready to run on any thread within
    // the request's stamp; empty when it left none.
    std::function<void()> take_after_answer(const std::shared_ptr<CallOwner>& owner) const;
    // Whether the keychain holds tokens (the token provider's answer).
    bool has_ai_client() const;

    // Moves the per-user stores to the user's own directories and records the user. Refuses an id
    // that cannot name a directory ("", ".", one holding "..", "/", "\" or NUL) with the Validation
    // error "Invalid user_id: contains disallowed characters", and a switch while no tokens are
    // stored with AuthenticationRequired "User not authenticated". A store that cannot be opened
    // leaves every earlier store and the earlier user id in place. Once the new stores are open,
    // nobody is signed in until the switch is done: the requests of the previous user end
    // (`cancel_turns`), the creation sessions are emptied, and the new stores and the user id are
    // put in place together.
    InfraResult<void> switch_user_context(const std::string& user_id);
    // Ends the sign-in in progress (`end_sign_in`), then forgets the analytics user id, which sends
    // the analytics events buffered so far.
    InfraResult<void> clear_user_context();
    // Ends the sign-in in progress and leaves the core as it starts, with nobody signed in: every
    // request of the sign-in so far ends (`cancel_turns`), the per-user stores go back to the data
    // root and the creation sessions are emptied. At a sign-out, at a clearing of the user context
    // and before the tokens of a new sign-in are stored.
    void end_sign_in();

    // ------------------------------------------------------------------------------- stores

    // Each per-user store as it stands now, all copied together (`UserStoreHandles::current`); for a
    // stamped request, those of its stamp.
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
    // The guided-creation sessions: one store for all users, emptied (replaced by an empty one) at
    // every sign-out and switch, so that a request of the previous user keeps writing only into the
    // store it was stamped with. For a stamped request, the store of its stamp.
    std::shared_ptr<domain::CreationSessionRepository> creation_session_repository() const;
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
    // Ends every request of the signed-in state so far: begins a new epoch, in which the requests
    // stamped before find nobody signed in, and cancels every turn (chat, creation, wizard,
    // refinement, support; running, waiting for their session or still waiting for a thread). At
    // sign-out, at a clearing of the user context and at a user switch. When it returns, no event of
    // those turns goes out any more.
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

    // The request this thread runs for this container, if any.
    const CallOwner* this_call() const;
    // Whether a stamped request still belongs to the signed-in state.
    bool current(const CallOwner& call) const;
    // Begins a new epoch with the given user (none: signed out), under `owner_mutex_`, with these
    // stores and an empty creation-session store.
    void begin_epoch(std::optional<std::string> user_id, UserStores stores);
    // Under `owner_mutex_`: the registry's next epoch and its sign-in; answers the sign-in that
    // ended, to be told so once the lock is released.
    std::shared_ptr<common::SignIn> next_sign_in_locked();
    // `end_sign_in` with `switch_mutex_` held.
    void end_sign_in_locked();

    // The events of the requests of earlier epochs stop once this has moved on (`close_events`).
    struct EventEpoch;
    // A stamped request's events, passed on while its epoch holds.
    class SignInEvents;
    // Moves the events' epoch on to the turns' one: no event of an earlier request goes out after it.
    void close_events();

    // Held while a request is stamped and while the signed-in state changes, so that a stamp holds
    // one epoch's user, stores and creation sessions. Never held across input or output.
    mutable std::mutex owner_mutex_;
    std::shared_ptr<EventEpoch> event_epoch_;
    std::shared_ptr<common::SignIn> sign_in_ = std::make_shared<common::SignIn>();
    LockedHandle<std::optional<std::string>> current_user_id_;
    LockedHandle<std::shared_ptr<domain::CreationSessionRepository>> creation_sessions_;
    std::filesystem::path app_data_dir_;
    std::shared_ptr<UserStoreHandles> stores_;
    std::shared_ptr<const UserStoreHandles> store_handles_;
    // The stores on the data root, where nobody is signed in.
    UserStores root_stores_;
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
