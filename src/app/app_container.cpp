#include "app/app_container.hpp"

#include <chrono>
#include <shared_mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <asio/thread_pool.hpp>

#include "application/services/token_counter_service.hpp"
#include "commands/turn_events.hpp"
#include "common/json_writer.hpp"
#include "common/logging.hpp"
#include "common/strict_json.hpp"
#include "infrastructure/agents/support_tools.hpp"
#include "infrastructure/ai/openai_client.hpp"
#include "infrastructure/analytics/buffered_analytics_tracker.hpp"
#include "infrastructure/auth/token_provider_impl.hpp"
#include "infrastructure/config/service_addresses.hpp"
#include "infrastructure/http/analytics_client.hpp"
#include "infrastructure/http/auth_client.hpp"
#include "infrastructure/http/auth_middleware.hpp"
#include "infrastructure/http/traffic_logging/config.hpp"
#include "infrastructure/http/traffic_logging/middleware.hpp"
#include "infrastructure/http/usage_client.hpp"
#include "infrastructure/repositories/in_memory_creation_session_repository.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "infrastructure/repositories/write_behind_token_store.hpp"
#include "infrastructure/routing/heuristic_router.hpp"
#include "infrastructure/storage/paths.hpp"
#include "infrastructure/sync/cloudkit_provider.hpp"
#include "platform/os/libsecret_secret_store.hpp"

namespace lanternix::app {
namespace {

namespace fs = std::filesystem;
using infrastructure::storage::quoted_path;

std::shared_ptr<spdlog::logger> app_container_log() {
    return common::logging::get("lanternix_lib::infrastructure::container");
}

constexpr std::uint32_t kRetryLimit = 3;
constexpr std::chrono::seconds kTimeout{30};
// The background pool needs one thread: only the analytics tracker's periodic flush runs there.
constexpr std::size_t kBackgroundThreads = 1;

// ["host", "host"]
std::string host_list(const std::vector<std::string>& hosts) {
    std::string out = "[";
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("{:?}", hosts[i]);
    }
    return out + "]";
}

// The stores of one sync, all of one user: a copy taken while a user switch is exchanging the
// stores may hold some of each user, and is taken again. The exchange itself is quick (the new
// stores are open before it starts); should it take longer than a second, the last copy is used.
application::SyncStores sync_stores(const UserStoreHandles& handles) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        const UserStores s = handles.current();
        application::SyncStores out{s.sync_metadata, s.prompts, s.flows, s.test_cases, s.assistants, s.refinement};
        const fs::path dir = out.sync_metadata->db_path().parent_path();
        const bool one_user =
            out.prompts->db_path().parent_path() == dir && out.flows->db_path().parent_path() == dir &&
            out.test_cases->db_path().parent_path() == dir && out.assistants->db_path().parent_path() == dir &&
            out.refinement->db_path().parent_path() == dir;
        if (one_user || std::chrono::steady_clock::now() >= give_up) return out;
        std::this_thread::yield();
    }
}

}  // namespace

struct AppContainer::Parts {
    fs::path app_data_dir;
    std::shared_ptr<UserStoreHandles> stores;
    UserStores root_stores;
    std::shared_ptr<domain::CreationSessionRepository> creation_sessions;
    infrastructure::http::ResilientHttpClient http_client;
    infrastructure::http::ResilientHttpClient auth_http_client;
    std::shared_ptr<domain::TokenProvider> token_provider;
    std::shared_ptr<domain::TokenCounter> token_counter;
    std::shared_ptr<application::AuthApplicationService> auth_service;
    std::shared_ptr<domain::TokenRepository> token_repository;
    std::shared_ptr<infrastructure::auth::TokenRenewalGate> renewal_gate;
    std::shared_ptr<application::AssistantService> assistant_service;
    std::shared_ptr<application::PromptService> prompt_service;
    std::shared_ptr<application::TestRunnerService> test_runner_service;
    std::shared_ptr<infrastructure::agent::DefaultToolRegistry> tool_registry;
    std::shared_ptr<application::AgentService> agent_service;
    std::shared_ptr<domain::ModelRouter> model_router;
    std::shared_ptr<application::SettingsService> settings_service;
    std::shared_ptr<application::AiEnergyService> ai_energy_service;
    std::shared_ptr<asio::thread_pool> background;
    std::shared_ptr<application::AnalyticsService> analytics_service;
    std::shared_ptr<application::SyncService> sync_service;
    std::shared_ptr<application::MarketplaceService> marketplace_service;
    std::shared_ptr<const infrastructure::http::SupportHttpClient> support_http_client;
    std::shared_ptr<const infrastructure::agent::DefaultToolRegistry> support_tool_registry;
};

AppContainer::AppContainer(Parts parts)
    : event_epoch_(std::make_shared<EventEpoch>()),
      current_user_id_(std::nullopt),
      creation_sessions_(std::move(parts.creation_sessions)),
      app_data_dir_(std::move(parts.app_data_dir)),
      stores_(std::move(parts.stores)),
      store_handles_(stores_),
      root_stores_(std::move(parts.root_stores)),
      http_client_(std::move(parts.http_client)),
      auth_http_client_(std::move(parts.auth_http_client)),
      token_provider_(std::move(parts.token_provider)),
      token_counter_(std::move(parts.token_counter)),
      auth_service_(std::move(parts.auth_service)),
      token_repository_(std::move(parts.token_repository)),
      renewal_gate_(std::move(parts.renewal_gate)),
      assistant_service_(std::move(parts.assistant_service)),
      prompt_service_(std::move(parts.prompt_service)),
      test_runner_service_(std::move(parts.test_runner_service)),
      tool_registry_(std::move(parts.tool_registry)),
      agent_service_(std::move(parts.agent_service)),
      model_router_(std::move(parts.model_router)),
      settings_service_(std::move(parts.settings_service)),
      ai_energy_service_(std::move(parts.ai_energy_service)),
      background_(std::move(parts.background)),
      analytics_service_(std::move(parts.analytics_service)),
      sync_service_(std::move(parts.sync_service)),
      context_manager_(std::make_shared<application::ContextManagerService>(token_counter_)),
      turns_(application::TurnRegistry::create()),
      marketplace_service_(std::move(parts.marketplace_service)),
      support_http_client_(std::move(parts.support_http_client)),
      support_tool_registry_(std::move(parts.support_tool_registry)),
      quality_service_(std::make_shared<application::QualityService>(
          std::make_shared<infrastructure::ai::OpenAIClientAdapter>(auth_http_client_))),
      farewells_(std::make_unique<application::Farewells>()),
      support_tasks_(std::make_shared<application::BackgroundTasks>()) {
    // The stored tokens change hands only through this container's door. The service lives as long
    // as the container.
    auth_service_->set_door(this);
    // Every refusal of the stored sign-in, whoever meets it, ends it here.
    renewal_gate_->set_refusal_handler(
        [this](std::string_view refused_refresh_token, const std::optional<InfrastructureError>& refusal) {
            return end_refused_sign_in(refused_refresh_token, refusal);
        });
    analytics_service_->tracker().begin_sign_in(sign_in_);
}

AppContainer::~AppContainer() {
    renewal_gate_->set_refusal_handler({});
    // What is still being sent for ended sign-ins stops now, and so does a send stalled on an
    // unreachable backend: neither holds up the end of the process.
    farewells_.reset();
    if (analytics_service_) analytics_service_->tracker().shutdown();
}

// The analytics outcome of the sign-in the quit ended, once its farewell has sent it.
struct AppContainer::ExitReport {
    std::mutex mutex;
    std::optional<InfraResult<domain::AnalyticsFlushResult>> outcome;
};

// ------------------------------------------------------------------------------------ requests

struct AppContainer::EventEpoch {
    std::shared_mutex mutex;
    std::uint64_t epoch = 0;
};

// Passes a request's events on while its epoch is the events' one. Emitting holds the read lock, so
// once `close_events` has taken the write lock, no event of an earlier request is on its way.
// A turn that the server's refusal of its sign-in cancelled closes with that refusal's words, as every
// road tells it, not as a cancel of the user's ("Stream cancelled").
class AppContainer::SignInEvents final : public application::EventSink {
public:
    SignInEvents(std::shared_ptr<EventEpoch> gate, std::uint64_t epoch, std::shared_ptr<const common::SignIn> sign_in,
                 std::shared_ptr<application::EventSink> sink)
        : gate_(std::move(gate)), epoch_(epoch), sign_in_(std::move(sign_in)), sink_(std::move(sink)) {}

    std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override {
        std::shared_lock lock(gate_->mutex);
        if (epoch_ < gate_->epoch) return {};
        if (sign_in_ != nullptr && event.ends_with("-error")) {
            if (auto refusal = sign_in_->refusal()) {
                if (auto told = with_refusal_words(payload_json, refusal->words)) return sink_->emit(event, *told);
            }
        }
        return sink_->emit(event, payload_json);
    }

private:
    // The error event's payload with its "message" in the refusal's words, when it tells of a cancel.
    static std::optional<std::string> with_refusal_words(std::string_view payload_json, const std::string& words) {
        auto payload = common::json::parse_generic_ordered(payload_json);
        if (!payload || !payload->is_object()) return std::nullopt;
        const auto message = payload->find("message");
        if (message == payload->end() || !message->is_string() ||
            !commands::tells_of_a_cancel(message->get<std::string>())) {
            return std::nullopt;
        }
        *message = words;
        return payload->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }

    std::shared_ptr<EventEpoch> gate_;
    std::uint64_t epoch_;
    std::shared_ptr<const common::SignIn> sign_in_;
    std::shared_ptr<application::EventSink> sink_;
};

namespace {
// The request this thread runs, if any (of any container: each scope names its own).
thread_local const AppContainer::CallScope* t_call = nullptr;
}  // namespace

AppContainer::CallScope::CallScope(const AppContainer& container, CallOwner& owner)
    : container_(&container),
      owner_(&owner),
      previous_(t_call),
      stores_(*container.stores_, owner.stores),
      ticket_(owner.ticket),
      sign_in_(owner.sign_in) {
    t_call = this;
}

AppContainer::CallScope::~CallScope() { t_call = previous_; }

std::shared_ptr<AppContainer::CallOwner> AppContainer::admit(std::optional<application::TurnSession> session) const {
    auto owner = std::make_shared<CallOwner>();
    std::lock_guard lock(owner_mutex_);
    owner->user_id = current_user_id_.get();
    owner->stores = stores_->current();
    owner->creation_sessions = creation_sessions_.get();
    owner->ticket = turns_->admit(std::move(session));
    owner->sign_in = sign_in_;
    return owner;
}

const AppContainer::CallOwner* AppContainer::this_call() const {
    for (const CallScope* scope = t_call; scope != nullptr; scope = scope->previous_) {
        if (scope->container_ == this) return scope->owner_;
    }
    return nullptr;
}

bool AppContainer::made_in_this_sign_in(const CallOwner& owner) const { return owner.ticket.epoch == turns_->epoch(); }

std::shared_ptr<application::EventSink> AppContainer::events_of(const CallOwner& owner,
                                                                std::shared_ptr<application::EventSink> sink) const {
    if (!sink) return nullptr;
    return std::make_shared<SignInEvents>(event_epoch_, owner.ticket.epoch, owner.sign_in, std::move(sink));
}

void AppContainer::close_events() {
    const std::uint64_t epoch = turns_->epoch();
    std::unique_lock lock(event_epoch_->mutex);
    event_epoch_->epoch = epoch;
}

bool AppContainer::current(const CallOwner& call) const {
    return call.user_id.has_value() && call.ticket.epoch == turns_->epoch();
}

std::shared_ptr<domain::CreationSessionRepository> AppContainer::creation_session_repository() const {
    if (const CallOwner* call = this_call()) return call->creation_sessions;
    return creation_sessions_.get();
}

bool AppContainer::defer_after_answer(std::function<void(std::stop_token)>& task) const {
    const CallOwner* call = this_call();
    if (call == nullptr) return false;
    call->after_answer = std::move(task);
    return true;
}

std::function<void()> AppContainer::take_after_answer(const std::shared_ptr<CallOwner>& owner) const {
    if (!owner->after_answer) return {};
    return [this, owner, task = std::exchange(owner->after_answer, {})] {
        const CallScope scope(*this, *owner);
        task(owner->sign_in->ending());
    };
}

void AppContainer::end_turns() {
    if (const auto cancelled = turns_->shut_down(); cancelled > 0) {
        app_container_log()->info("Cancelled {} running turn(s) at exit", cancelled);
    }
    // A renewal that is out may have been carried out by the server, which then no longer takes the
    // stored refresh token: its answer is waited for and stored, not cut off with the sign-in. (Before
    // the door's lock, which a refusal it meets takes to end the sign-in.)
    if (!renewal_gate_->wait_idle(std::chrono::steady_clock::now() + renewal_at_quit_)) {
        app_container_log()->warn("A token renewal did not answer within {} ms of the quit: it is cancelled",
                                  renewal_at_quit_.count());
    }
    std::lock_guard serial(switch_mutex_);
    if (exit_report_) return;
    exit_report_ = std::make_shared<ExitReport>();
    // The requests in flight stop where they stand; the keychain keeps the tokens for the next start.
    hand_over_locked(std::make_shared<common::SignIn>(), Ending{}, exit_report_);
}

InfraResult<domain::AnalyticsFlushResult> AppContainer::flush_at_exit(std::chrono::milliseconds limit) {
    end_turns();
    const bool finished = farewells_->finish_within(limit);
    std::lock_guard lock(exit_report_->mutex);
    if (exit_report_->outcome) return *exit_report_->outcome;
    if (finished) return domain::AnalyticsFlushResult{};
    return std::unexpected(InfrastructureError::cancelled(fmt::format(
        "the analytics events did not leave within {} ms and are dropped", limit.count())));
}

InfraResult<std::shared_ptr<AppContainer>> AppContainer::create(fs::path app_data_dir, fs::path conversations_dir,
                                                                ContainerOptions options) {
    app_container_log()->info("Initializing application container");

    // Traffic log: one writer shared by both clients, or none.
    auto traffic_logging = infrastructure::http::traffic_logging_from_config(
        infrastructure::http::TrafficLogConfig::for_app_data_dir(app_data_dir));

    const std::chrono::milliseconds timeout = options.http_timeout.value_or(kTimeout);
    auto http_client = infrastructure::http::ResilientHttpClient::create(kRetryLimit, timeout, traffic_logging);
    if (!http_client) return std::unexpected(std::move(http_client).error());
    app_container_log()->info("Base HTTP client initialized (retries: {}, timeout: {}s)", kRetryLimit,
                              std::chrono::duration_cast<std::chrono::seconds>(timeout).count());

    auto secret_store =
        options.secret_store ? std::move(options.secret_store) : std::make_shared<platform::os::LibsecretSecretStore>();
    // The core works on a copy of the keychain's sign-in, written to it behind the callers: nothing
    // that changes who is signed in waits for a keychain that does not answer.
    infrastructure::repositories::WriteBehindTokenStore::Options kept;
    kept.keychain_answers_at_once = secret_store->answers_at_once();
    // A keychain that does not answer keeps the start no longer than the backend may.
    kept.first_read_bound = application::kOfflineAfter;
    if (auto root = infrastructure::storage::data_root()) {
        kept.marker = *root / infrastructure::repositories::kKeychainPendingMarker;
    } else {
        app_container_log()->warn("No data root for the keychain's pending-change marker: {}", root.error().display());
    }
    auto token_repository = std::make_shared<infrastructure::repositories::WriteBehindTokenStore>(
        std::make_shared<infrastructure::repositories::KeychainAuthRepository>(std::move(secret_store)),
        std::move(kept));
    app_container_log()->info("Authentication token repository initialized");

    // One renewal gate for the token store: the provider and the account service renew through it,
    // so one refresh token is never sent twice at once.
    auto renewal_gate = std::make_shared<infrastructure::auth::TokenRenewalGate>();
    std::shared_ptr<domain::TokenProvider> token_provider =
        std::make_shared<infrastructure::auth::KeychainTokenProvider>(token_repository, *http_client, renewal_gate);
    app_container_log()->info("Token provider initialized");

    auto protected_hosts = infrastructure::config::get_protected_hosts();
    infrastructure::http::AuthMiddlewareOptions auth_options;
    if (options.test_protected_host) {
        protected_hosts.push_back(*options.test_protected_host);
        auth_options.allow_loopback_http = true;
    }
    auto auth_http_client = infrastructure::http::ResilientHttpClient::create_with_auth(
        kRetryLimit, timeout, token_provider, protected_hosts, traffic_logging, auth_options);
    if (!auth_http_client) return std::unexpected(std::move(auth_http_client).error());
    app_container_log()->info("Authenticated HTTP client initialized (protected hosts: {})",
                              host_list(protected_hosts));

    // Stores on the data root, in the list's order; the creation-session store, shared by every user
    // and never replaced, opens in its place between the wizard and assistant stores.
    std::shared_ptr<domain::CreationSessionRepository> creation_sessions;
    auto stores = open_user_stores(StoreLocation{{}, conversations_dir}, [&](std::string_view member) {
        if (member != "assistants") return;
        creation_sessions = std::make_shared<infrastructure::repositories::InMemoryCreationSessionRepository>();
        app_container_log()->info("Creation session repository initialized");
    });
    if (!stores) return std::unexpected(std::move(stores).error());
    auto store_handles = std::make_shared<UserStoreHandles>(*stores);

    auto settings_service = std::make_shared<application::SettingsService>(stores->settings);
    app_container_log()->info("Settings service initialized");

    auto assistant_service = std::make_shared<application::AssistantService>(stores->assistants, stores->prompts,
                                                                             stores->flows, stores->conversations);
    app_container_log()->info("Assistant service initialized");

    auto token_counter = application::TokenCounterService::create();
    if (!token_counter) {
        return std::unexpected(
            InfrastructureError::keychain("Failed to initialize token counter: " + token_counter.error()));
    }
    app_container_log()->info("Token counter service initialized");

    // The context manager is built here with the chat feature.

    // Empty: the features that give the model tools register them in their own registries.
    auto tool_registry = std::make_shared<infrastructure::agent::DefaultToolRegistry>();
    app_container_log()->info("Agent tool registry initialized");

    // The chat service is built here with its feature.

    auto prompt_service = std::make_shared<application::PromptService>(stores->prompts, stores->flows);
    app_container_log()->info("Prompt service initialized");
    // Mock runs only: no model client.
    auto test_runner_service = std::make_shared<application::TestRunnerService>(stores->test_cases);
    app_container_log()->info("Test runner service initialized");

    // Cloud sync follows the signed-in user: the service takes the current stores at each call.
    auto sync_service = std::make_shared<application::SyncService>(
        std::make_shared<infrastructure::sync::CloudKitSyncProvider>(),
        [handles = std::shared_ptr<const UserStoreHandles>(store_handles)] { return sync_stores(*handles); });
    app_container_log()->info("Sync service initialized");

    // Export and import services are made per call on the current user's stores (app/contexts).

    auto account_client = std::make_shared<infrastructure::http::AuthHttpClient>(*http_client);
    app_container_log()->info("Authentication HTTP client initialized");
    auto auth_service =
        std::make_shared<application::AuthApplicationService>(account_client, token_repository, renewal_gate);
    auth_service->set_request_timeout(timeout);
    if (options.keychain_wait) auth_service->set_keychain_wait(*options.keychain_wait);
    app_container_log()->info("Authentication service initialized");

    auto usage_client = std::make_shared<const infrastructure::http::UsageHttpClient>(*auth_http_client);
    app_container_log()->info("Usage HTTP client initialized");
    auto ai_energy_service = std::make_shared<application::AiEnergyService>(std::move(usage_client));
    app_container_log()->info("AI energy service initialized");

    infrastructure::http::MarketplaceHttpClient marketplace_client(*auth_http_client);
    app_container_log()->info("Marketplace HTTP client initialized");

    auto support_http_client = std::make_shared<const infrastructure::http::SupportHttpClient>(*auth_http_client);
    app_container_log()->info("Support HTTP client initialized");
    std::shared_ptr<const infrastructure::agent::DefaultToolRegistry> support_tool_registry =
        infrastructure::agents::create_support_tool_registry(support_http_client);

    // The marketplace keeps its local assistants in the signed-in user's store, asked for at each
    // operation, so a user switch moves them with the user's library.
    auto marketplace_service = std::make_shared<application::MarketplaceService>(
        std::move(marketplace_client), [handles = store_handles]() -> std::shared_ptr<domain::AssistantRepository> {
            return handles->current().assistants;
        });
    app_container_log()->info("Marketplace service initialized");

    auto agent_service = std::make_shared<application::AgentService>(*auth_http_client, tool_registry);
    app_container_log()->info("Agent service initialized");

    // The quality service and its model client are built with the container itself, on the
    // authenticated client.

    std::shared_ptr<domain::ModelRouter> model_router =
        std::make_shared<infrastructure::routing::HeuristicModelRouter>();
    app_container_log()->info("Model router initialized");

    // Last, after every step that can fail, so that a failed construction starts no flush timer.
    auto analytics_client = std::make_shared<const infrastructure::http::AnalyticsHttpClient>(*auth_http_client);
    app_container_log()->info("Analytics HTTP client initialized");
    auto background = std::make_shared<asio::thread_pool>(kBackgroundThreads);
    auto analytics_service =
        std::make_shared<application::AnalyticsService>(infrastructure::analytics::BufferedAnalyticsTracker::create(
            std::move(analytics_client), background->get_executor(),
            options.analytics_interval.value_or(infrastructure::analytics::BufferedAnalyticsTracker::kFlushInterval)));
    app_container_log()->info("Analytics service initialized");
    if (app_container_log()->should_log(spdlog::level::info)) {
        app_container_log()->info("[Analytics] Events will be sent to {}{}", infrastructure::config::get_vexa_url(),
                                  infrastructure::http::AnalyticsHttpClient::kEventsPath);
    }

    app_container_log()->info("Application container initialization complete");

    auto container = std::shared_ptr<AppContainer>(new AppContainer(Parts{
        std::move(app_data_dir),
        std::move(store_handles),
        *stores,
        std::move(creation_sessions),
        std::move(*http_client),
        std::move(*auth_http_client),
        std::move(token_provider),
        std::shared_ptr<domain::TokenCounter>(std::move(*token_counter)),
        std::move(auth_service),
        std::move(token_repository),
        std::move(renewal_gate),
        std::move(assistant_service),
        std::move(prompt_service),
        std::move(test_runner_service),
        std::move(tool_registry),
        std::move(agent_service),
        std::move(model_router),
        std::move(settings_service),
        std::move(ai_energy_service),
        std::move(background),
        std::move(analytics_service),
        std::move(sync_service),
        std::move(marketplace_service),
        std::move(support_http_client),
        std::move(support_tool_registry),
    }));
    if (options.renewal_at_quit) container->renewal_at_quit_ = *options.renewal_at_quit;
    return container;
}

CommandResult<std::string> AppContainer::require_auth() const {
    if (const CallOwner* call = this_call()) {
        if (!current(*call)) return std::unexpected(CommandError::unauthorized("User not authenticated"));
        return *call->user_id;
    }
    auto id = current_user_id_.get();
    if (!id) return std::unexpected(CommandError::unauthorized("User not authenticated"));
    return std::move(*id);
}

CommandResult<std::string> AppContainer::require_account() const {
    std::shared_ptr<const common::SignIn> sign_in;
    if (const CallOwner* call = this_call()) {
        if (!made_in_this_sign_in(*call)) return std::unexpected(CommandError::unauthorized("User not authenticated"));
        sign_in = call->sign_in;
    } else {
        std::lock_guard owner(owner_mutex_);
        sign_in = sign_in_;
    }
    std::optional<std::string> account;
    if (sign_in != nullptr && !sign_in->ended() && !sign_in->is_fixed()) account = sign_in->account();
    if (!account) return std::unexpected(CommandError::unauthorized("User not authenticated"));
    return std::move(*account);
}

bool AppContainer::is_user_authenticated() const {
    if (const CallOwner* call = this_call()) return current(*call);
    return current_user_id_.get().has_value();
}

bool AppContainer::has_ai_client() const { return token_provider_->has_tokens(); }

application::SettingsService AppContainer::create_settings_service() const {
    return application::SettingsService(current_stores().settings);
}

std::optional<std::string> AppContainer::signed_in_account() const {
    std::lock_guard lock(owner_mutex_);
    return sign_in_->account();
}

InfraResult<void> AppContainer::switch_user_context(const std::string& user_id) {
    std::lock_guard serial(switch_mutex_);
    app_container_log()->info("Switching user context to user: {}", user_id);

    // "." would name the users directory itself.
    if (user_id == ".") {
        return std::unexpected(InfrastructureError::validation("Invalid user_id: contains disallowed characters"));
    }
    auto user_path = infrastructure::storage::UserDataPath::create(user_id);
    if (!user_path) return std::unexpected(std::move(user_path).error());

    // Only the library of the account signed in now: user ids are no secret.
    std::optional<std::string> account;
    std::optional<std::string> open;
    {
        std::lock_guard owner(owner_mutex_);
        account = sign_in_->account();
        open = current_user_id_.get();
    }
    if (!account) {
        return std::unexpected(
            InfrastructureError(InfrastructureError::AuthenticationRequired{"User not authenticated"}));
    }
    if (*account != user_id) {
        app_container_log()->warn("Refused to open the library of another user than the signed-in one");
        return std::unexpected(
            InfrastructureError(InfrastructureError::AuthenticationRequired{"Signed in as another user"}));
    }
    // Every page load opens the library again: what runs in it goes on.
    if (open == user_id) {
        app_container_log()->info("User context already open for: {}", user_id);
        return {};
    }

    const fs::path db_dir = user_path->user_dir();
    const fs::path conversations_dir = app_data_dir_ / infrastructure::storage::kConversationsDirName / user_id;
    app_container_log()->info("User data directories: sqlite={}, conversations={}", quoted_path(db_dir),
                              quoted_path(conversations_dir));

    auto opened = open_user_stores(StoreLocation{db_dir, conversations_dir});
    if (!opened) return std::unexpected(std::move(opened).error());
    // Nothing can have changed hands meanwhile: that takes `switch_mutex_`. The requests stamped so
    // far, with nobody's library open, stay refused; those stamped from here have the user's.
    {
        std::lock_guard owner(owner_mutex_);
        stores_->replace(std::move(*opened));
        current_user_id_.replace(user_id);
    }

    analytics_service_->tracker().set_user_id(user_id);
    app_container_log()->info("User context switched successfully to: {}", user_id);
    return {};
}

std::optional<std::string> AppContainer::stored_access_token() const {
    // As far as it is known without waiting for the keychain: the door never waits for it.
    auto stored = token_repository_->known_tokens();
    if (!stored || !*stored) return std::nullopt;
    return std::move((*stored)->access_token);
}

void AppContainer::end_sign_in(Ending ending) {
    std::lock_guard serial(switch_mutex_);
    hand_over_locked(std::make_shared<common::SignIn>(), std::move(ending));
}

void AppContainer::end_sign_in_for_new_account() {
    std::lock_guard serial(switch_mutex_);
    hand_over_locked(common::SignIn::fixed(std::nullopt), Ending{});
}

void AppContainer::hand_over_locked(std::shared_ptr<common::SignIn> next, Ending ending,
                                    std::shared_ptr<ExitReport> report,
                                    const std::function<common::SignIn::Refusal()>& refused) {
    std::shared_ptr<common::SignIn> ended;
    std::optional<std::string> stored;
    std::optional<std::string> last_token;
    domain::TokensAtChange notice_tokens;
    std::vector<domain::AnalyticsEvent> events;
    {
        // The stored tokens change before anything of the next sign-in can see them, and no renewal
        // of the ended one stores anything in between (it stores only in place of what it renewed).
        const auto storing = renewal_gate_->lock_store();
        {
            std::lock_guard owner(owner_mutex_);
            ended = sign_in_;
        }
        stored = stored_access_token();
        // Its events carry its own token, only once the backend has named its account.
        if (ended->account()) last_token = stored;
        // The notice carries the token the keychain holds, also when its copy has not been read yet
        // (a sign-out as the start's first call): read before the keychain takes the change, after
        // the answer.
        if (ending.last_words) notice_tokens = token_repository_->tokens_before_change();
        if (ending.change_tokens) ending.change_tokens();

        // The previous user's sessions stay only with the requests stamped with them.
        auto no_sessions = std::make_shared<infrastructure::repositories::InMemoryCreationSessionRepository>();
        std::lock_guard owner(owner_mutex_);
        turns_->advance_epoch();
        sign_in_ = std::move(next);
        current_user_id_.replace(std::nullopt);
        stores_->replace(root_stores_);
        creation_sessions_.replace(std::move(no_sessions));
        events = analytics_service_->tracker().begin_sign_in(sign_in_);
    }
    // Its work hears why it ended, before the cancel tells it.
    const bool was_refused = static_cast<bool>(refused);
    if (refused) ended->set_refusal(refused());
    // Every turn registered before the new epoch; one of an earlier request registered later starts
    // cancelled.
    if (const auto cancelled = turns_->cancel_all(); cancelled > 0) {
        app_container_log()->info("Cancelled {} running turn(s)", cancelled);
    }
    // Then whatever else its requests have in flight stops where it stands: a request waiting for an
    // answer, a wait between attempts, a wait for a renewal. (After the turns, which thus end as
    // cancelled turns.)
    ended->end();
    // The cancelled turns have closed what they showed; nothing more of the earlier requests.
    close_events();

    // Each on its own bound: the backend hears of a sign-out however long the analytics take.
    if (ending.last_words) {
        farewells_->send("the notice of a sign-out",
                         application::Farewells::LaterToken(
                             [tokens = std::move(notice_tokens)](std::stop_token stop) -> std::optional<std::string> {
                                 auto found = tokens(std::move(stop));
                                 if (!found) return std::nullopt;
                                 return std::move(found->access_token);
                             }),
                         std::move(ending.last_words));
    }
    if (was_refused && !events.empty()) {
        // The server refused the token they would go with: nothing more goes out with it.
        app_container_log()->warn(
            "[Analytics] {} event(s) of a sign-in the server refused are dropped: its token is "
            "not sent again",
            events.size());
        events.clear();
    }
    if (events.empty()) {
        if (report) {
            std::lock_guard lock(report->mutex);
            report->outcome = domain::AnalyticsFlushResult{};
        }
        return;
    }
    if (!last_token) {
        app_container_log()->info("[Analytics] {} event(s) of a sign-in without a known account go without a token",
                                  events.size());
    }
    farewells_->send("the analytics events of an ended sign-in", std::move(last_token),
                     [analytics = analytics_service_, events = std::move(events), report = std::move(report)]() mutable {
                         app_container_log()->info("[Analytics] Sending the {} event(s) of an ended sign-in",
                                                   events.size());
                         InfraResult<domain::AnalyticsFlushResult> sent = analytics->tracker().send(std::move(events), {});
                         if (!sent) {
                             app_container_log()->warn("[Analytics] The events of an ended sign-in are dropped: {}",
                                                       sent.error().display());
                         }
                         if (report) {
                             std::lock_guard lock(report->mutex);
                             report->outcome = std::move(sent);
                         }
                     });
}

InfraResult<bool> AppContainer::end_refused_sign_in(std::string_view refused_refresh_token,
                                                    const std::optional<InfrastructureError>& refusal) {
    std::lock_guard serial(switch_mutex_);
    {
        const auto storing = renewal_gate_->lock_store();
        const auto known = token_repository_->known_tokens();
        // Another set came in meanwhile (a sign-in), or none is left: nothing of it is refused.
        if (known && (!*known || (*known)->refresh_token != refused_refresh_token)) return false;
    }
    app_container_log()->warn("The server refused the stored sign-in: it ends, as at a sign-out");
    InfraResult<bool> cleared = false;
    std::string unkept;
    Ending ending;
    ending.change_tokens = [&] {
        cleared = infrastructure::auth::clear_refused_tokens(*token_repository_, refused_refresh_token);
        // Neither the keychain nor the marker holds the clearing yet: the sign-out stands in this run
        // only until one of them takes it (the store keeps trying both), and every road says so.
        if (auto lag = token_repository_->wait_kept(std::chrono::milliseconds(0)); lag && lag->unmarked) {
            unkept = fmt::format(
                "this sign-out cannot be kept yet: the system keychain has not taken it and the data folder cannot "
                "record it ({}); unlock the keychain or free space in the data folder, or the next start may sign "
                "this account in again (the app keeps trying)",
                *lag->unmarked);
            app_container_log()->error("The refused sign-in's clearing cannot be kept yet: {}", *lag->unmarked);
        }
    };
    // Told as every road tells a refusal: "Session expired: ..." (Authentication), or the backend's own
    // code and words (ApiError).
    const auto told_words = [&] {
        const CommandError told(
            infrastructure::http::refusal_with_note(infrastructure::http::refusal_told(refusal), unkept));
        common::SignIn::Refusal words{common::json::Text(told.to_json()).str(), told.message(), unkept};
        if (told.type_name() == "ApiError") words.words = told.display();
        return words;
    };
    hand_over_locked(std::make_shared<common::SignIn>(), std::move(ending), nullptr, told_words);
    analytics_service_->tracker().clear_user_id();
    return cleared;
}

std::optional<InfraResult<void>> AppContainer::begin_account(const std::string& account,
                                                             const std::function<InfraResult<void>()>& store_tokens) {
    std::lock_guard serial(switch_mutex_);
    {
        const auto storing = renewal_gate_->lock_store();
        {
            std::lock_guard owner(owner_mutex_);
            const auto& caller = common::current_sign_in();
            if ((caller != nullptr && caller != sign_in_) || sign_in_->ended() || exit_report_) return std::nullopt;
        }
        if (auto stored = store_tokens(); !stored) return stored;
    }
    // The account's own sign-in: nothing of the one it was made in (the login page's) goes out with
    // its tokens.
    auto next = std::make_shared<common::SignIn>();
    next->confirm(account);
    hand_over_locked(std::move(next), Ending{});
    return InfraResult<void>{};
}

bool AppContainer::confirm_account(const std::string& account, const std::function<void()>& keep) {
    const auto storing = renewal_gate_->lock_store();
    if (!stored_access_token()) return false;
    {
        std::lock_guard owner(owner_mutex_);
        const auto& caller = common::current_sign_in();
        // The sign-in of a sign-in on its way is no one's the stored tokens could name.
        if ((caller != nullptr && caller != sign_in_) || sign_in_->ended() || sign_in_->is_fixed()) return false;
        sign_in_->confirm(account);
    }
    if (keep) keep();
    return true;
}

InfraResult<void> AppContainer::clear_user_context() {
    app_container_log()->info("Clearing user context");
    end_sign_in();
    analytics_service_->tracker().clear_user_id();
    app_container_log()->info("User context cleared");
    return {};
}

}  // namespace lanternix::app
