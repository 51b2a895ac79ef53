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
// every change of the sign-in are serialised with each other.
//
// A request belongs to the user it was made for from the moment it arrives: the command bridge has
// the container stamp it then (`admit`, before any worker thread takes it) with the sign-in, the
// signed-in user, the stores and the creation sessions of that moment, and the turn of the session
// it names. While it runs, its stamp is in scope on its thread (`CallScope`): the container answers
// `require_auth`, `is_user_authenticated`, the stores and the creation sessions from it.
//
// Each sign-in (common/sign_in.hpp) is one epoch, and the container is the door between them
// (`application::SignInDoor`): a sign-out, a clearing of the user context, the sign-in of another
// account (as it arrives, and again as its tokens are stored) and the quit end the sign-in in
// progress and leave the core as it starts, with nobody signed in: the per-user stores back on the
// data root and the creation sessions empty. The requests of an ended sign-in find nobody signed in,
// their turns are cancelled, their HTTP calls stop where they stand and send nothing more, and none
// of their events goes out. What the ended sign-in still sends (its analytics events, a sign-out's
// notice) goes afterwards with its own last token, bounded (`application::Farewells`).
//
// A sign-in knows its account once the backend has named it (a sign-in or registration, or the
// stored tokens' owner at start), and only that account's library can be opened in it
// (`switch_user_context`); opening it again (every page load does) changes nothing.

#include <chrono>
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
#include "application/services/farewells.hpp"
#include "application/services/marketplace_service.hpp"
#include "application/services/prompt_service.hpp"
#include "application/services/quality_service.hpp"
#include "application/services/settings_service.hpp"
#include "application/services/sign_in_door.hpp"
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
#include "infrastructure/auth/token_renewal_gate.hpp"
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
    // For tests: the period of the analytics send instead of the tracker's own.
    std::optional<std::chrono::milliseconds> analytics_interval;
    // For tests: the HTTP clients' time-out of one send instead of 30 seconds.
    std::optional<std::chrono::milliseconds> http_timeout;
    // For tests: how long a sign-in or sign-out waits for the keychain's verdict before it answers
    // without it, instead of 250 ms.
    std::optional<std::chrono::milliseconds> keychain_wait;
    // For tests: how long the quit waits for a renewal that is out, instead of `kRenewalAtQuit`.
    std::optional<std::chrono::milliseconds> renewal_at_quit;
};

class AppContainer final : public application::SignInDoor {
public:
    // The name under which commands take the container.
    static constexpr std::string_view kStateName = "container";

    // Builds the container; stops at the first failure with that step's error.
    static InfraResult<std::shared_ptr<AppContainer>> create(std::filesystem::path app_data_dir,
                                                             std::filesystem::path conversations_dir,
                                                             ContainerOptions options = {});

    AppContainer(const AppContainer&) = delete;
    AppContainer& operator=(const AppContainer&) = delete;
    // Stops the background work first (what ended sign-ins still send, the analytics sends in
    // flight and the periodic flush).
    ~AppContainer() override;

    // ------------------------------------------------------------------------- sign-in state

    // The signed-in user's id, or the Unauthorized error "User not authenticated". For a request
    // stamped before its sign-in ended, or before its user's library was open, "User not
    // authenticated".
    CommandResult<std::string> require_auth() const;
    bool is_user_authenticated() const;
    // The account of the sign-in a request was made in (of the sign-in in progress, outside a
    // request), once the backend or the account kept beside the tokens has named it; else the
    // Unauthorized error "User not authenticated". Unlike `require_auth`, it needs no open library.
    CommandResult<std::string> require_account() const;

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
    // user context, sign-in of another account or quit has come since it arrived.
    bool made_in_this_sign_in(const CallOwner& owner) const;

    // Where a stamped request sends its events: on to `sink` while the request belongs to the
    // sign-in that holds; once its end has been answered, none of them goes out.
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

    // Opens the library of the account of the sign-in in progress: moves the per-user stores to the
    // user's own directories and records the user. Refuses an id that cannot name a directory ("",
    // ".", one holding "..", "/", "\" or NUL) with the Validation error "Invalid user_id: contains
    // disallowed characters", and with AuthenticationRequired any id while the sign-in's account is
    // not known ("User not authenticated") or is another one ("Signed in as another user"): nothing
    // is opened and no folder made. A store that cannot be opened leaves every earlier store in
    // place. Opening the library already open does nothing: the sign-in and its requests go on.
    InfraResult<void> switch_user_context(const std::string& user_id);
    // Ends the sign-in in progress (`end_sign_in`) and forgets the analytics user id; the ended
    // sign-in's analytics events go after it, with its token.
    InfraResult<void> clear_user_context();

    // The sign-in door (application/services/sign_in_door.hpp). `end_sign_in` returns at once: it
    // waits for no request of the ended sign-in and for nothing on the network.
    void end_sign_in(Ending ending) override;
    void end_sign_in() { end_sign_in(Ending{}); }
    // Ends the sign-in in progress for a sign-in or registration that has arrived: the sign-in that
    // follows, until the account's own begins, acts with no stored account (its requests carry no
    // token, and the tokens stored now, the previous account's, never name it).
    void end_sign_in_for_new_account();
    [[nodiscard]] std::optional<InfraResult<void>> begin_account(
        const std::string& account, const std::function<InfraResult<void>()>& store_tokens) override;
    bool confirm_account(const std::string& account, const std::function<void()>& keep = {}) override;
    // The server refused the stored sign-in whose refresh token is `refused_refresh_token` (at the
    // profile or the renewal): while that set is still stored, it is cleared with the account kept
    // beside it and the sign-in in progress ends as at a sign-out, nobody signed in. False when
    // another set (or none) is stored by then: nothing changes. The token store's renewal gate
    // calls it for every refusal it is told of. The ended sign-in's work, its streamed turns
    // included, is told of `refusal` as every road tells it (`http::refusal_told`).
    InfraResult<bool> end_refused_sign_in(std::string_view refused_refresh_token,
                                          const std::optional<InfrastructureError>& refusal = std::nullopt);

    // The account the sign-in in progress is of, once known.
    std::optional<std::string> signed_in_account() const;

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
    // The stored sign-in (the keychain's, as the core holds it).
    const std::shared_ptr<domain::TokenRepository>& token_repository() const { return token_repository_; }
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
    // At quit: cancels every turn, running or waiting, and every one started later, waits for a
    // token renewal that is out (at most `kRenewalAtQuit`: its answer holds the only refresh token
    // that works from then on, and is stored), and ends the sign-in in progress, which stops every
    // request in flight; its analytics events go as its farewell (`flush_at_exit`). Once only.
    void end_turns();
    static constexpr std::chrono::milliseconds kRenewalAtQuit{1'500};
    // The last send at exit: ends the sign-in (`end_turns`) if that has not happened, and waits for
    // what the ended sign-ins still send, at most `limit`; what is still going then is cancelled.
    // The outcome of the analytics events of the sign-in that the quit ended: nothing buffered
    // (`had_events` false), the backend's counts, or the send's error.
    InfraResult<domain::AnalyticsFlushResult> flush_at_exit(std::chrono::milliseconds limit);
    // What the ended sign-ins still send.
    application::Farewells& farewells() const { return *farewells_; }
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
    struct ExitReport;
    // Puts `next` in place of the sign-in in progress, nobody signed in, under `switch_mutex_`: the
    // stored tokens change first (`ending.change_tokens`, under their write lock), then the new epoch
    // begins with the data root's stores and no creation sessions; then the ended sign-in's turns
    // are cancelled, its requests stopped and its events closed, and its farewell starts. The
    // farewell's analytics outcome goes to `report` when given. A sign-in the server `refused` says
    // nothing more: its token is not sent again, and its analytics events are dropped.
    // `refused` gives what the refusal is told as, once the tokens have changed.
    void hand_over_locked(std::shared_ptr<common::SignIn> next, Ending ending,
                          std::shared_ptr<ExitReport> report = nullptr,
                          const std::function<common::SignIn::Refusal()>& refused = {});
    // The stored access token, or nothing (none stored, or the keychain cannot be read).
    std::optional<std::string> stored_access_token() const;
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
    // The token store and its gate, whose write lock every change of hands holds.
    std::shared_ptr<domain::TokenRepository> token_repository_;
    std::shared_ptr<infrastructure::auth::TokenRenewalGate> renewal_gate_;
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
    // The analytics outcome of the sign-in the quit ended; set by `end_turns`.
    std::shared_ptr<ExitReport> exit_report_;
    std::chrono::milliseconds renewal_at_quit_ = kRenewalAtQuit;
    // Destroyed before the services: what is still being sent stops before anything it uses goes.
    std::unique_ptr<application::Farewells> farewells_;
    // Last: destroyed first, so the running answers stop before anything they could use goes.
    std::shared_ptr<application::BackgroundTasks> support_tasks_;

    // Serialises the changes of the sign-in and the opening of a library, so that two of them never
    // interleave their steps. Taken before the token store's write lock, which comes before
    // `owner_mutex_`.
    std::mutex switch_mutex_;
};

}  // namespace lanternix::app
