#include "infrastructure/container/app_container.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "application/services/token_counter_service.hpp"
#include "common/logging.hpp"
#include "infrastructure/http/traffic_logging/config.hpp"
#include "infrastructure/http/traffic_logging/middleware.hpp"
#include "infrastructure/repositories/in_memory_creation_session_repository.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "infrastructure/storage/paths.hpp"
#include "platform/libsecret_secret_store.hpp"

namespace lanternix::infrastructure::container {
namespace {

namespace fs = std::filesystem;
using storage::quoted_path;

std::shared_ptr<spdlog::logger> log() { return common::logging::get("lanternix::infrastructure::container"); }

constexpr std::uint32_t kRetryLimit = 3;
constexpr std::chrono::seconds kTimeout{30};

// The conversation store on a directory, created with its missing parents.
DomainResult<std::shared_ptr<storage::FileConversationRepository>> open_conversations(const fs::path& dir) {
    auto store = storage::FileConversationRepository::create(dir);
    if (!store) return std::unexpected(std::move(store).error());
    return std::make_shared<storage::FileConversationRepository>(std::move(*store));
}

// The ten per-user stores opened on one set of directories, in the switch's order.
InfraResult<UserStores> open_user_stores(const fs::path& db_dir, const fs::path& conversations_dir) {
    UserStores s;
    auto conversations = open_conversations(conversations_dir);
    if (!conversations) {
        return std::unexpected(InfrastructureError::keychain(
            "Failed to initialize user conversation repository: " + conversations.error().display()));
    }
    s.conversations = std::move(*conversations);

    auto prompts = repositories::SqlitePromptRepository::with_user_dir(db_dir);
    if (!prompts) return std::unexpected(std::move(prompts).error());
    s.prompts = std::move(*prompts);

    auto flows = repositories::SqliteFlowRepository::with_user_dir(db_dir);
    if (!flows) return std::unexpected(std::move(flows).error());
    s.flows = std::move(*flows);

    auto test_cases = repositories::SqliteTestCaseRepository::with_user_dir(db_dir);
    if (!test_cases) return std::unexpected(std::move(test_cases).error());
    s.test_cases = std::move(*test_cases);

    auto assistants = repositories::SqliteAssistantRepository::with_user_dir(db_dir);
    if (!assistants) return std::unexpected(std::move(assistants).error());
    s.assistants = std::move(*assistants);

    // The sync-metadata store opens here with cloud sync.

    return s;
}

}  // namespace

struct AppContainer::Parts {
    fs::path app_data_dir;
    UserStores stores;
    std::shared_ptr<domain::CreationSessionRepository> creation_sessions;
    http::ResilientHttpClient http_client;
    std::shared_ptr<domain::TokenRepository> token_repository;
    std::shared_ptr<domain::TokenCounter> token_counter;
};

AppContainer::AppContainer(Parts parts)
    : current_user_id_(std::nullopt),
      app_data_dir_(std::move(parts.app_data_dir)),
      conversation_repository_(std::move(parts.stores.conversations)),
      prompt_repository_(std::move(parts.stores.prompts)),
      flow_repository_(std::move(parts.stores.flows)),
      test_case_repository_(std::move(parts.stores.test_cases)),
      creation_session_repository_(std::move(parts.creation_sessions)),
      assistant_repository_(std::move(parts.stores.assistants)),
      http_client_(std::move(parts.http_client)),
      token_repository_(std::move(parts.token_repository)),
      token_counter_(std::move(parts.token_counter)) {}


InfraResult<std::shared_ptr<AppContainer>> AppContainer::create(fs::path app_data_dir, fs::path conversations_dir,
                                                                ContainerOptions options) {
    log()->info("Initializing application container");

    // Traffic log: one writer shared by both clients, or none.
    auto traffic_logging =
        http::traffic_logging_from_config(http::TrafficLogConfig::for_app_data_dir(app_data_dir));

    auto http_client = http::ResilientHttpClient::create(kRetryLimit, kTimeout, traffic_logging);
    if (!http_client) return std::unexpected(std::move(http_client).error());
    log()->info("Base HTTP client initialized (retries: {}, timeout: {}s)", kRetryLimit, kTimeout.count());

    auto secret_store = options.secret_store ? std::move(options.secret_store)
                                             : std::make_shared<platform::LibsecretSecretStore>();
    auto token_repository = std::make_shared<repositories::KeychainAuthRepository>(std::move(secret_store));
    log()->info("Authentication token repository initialized");

    // The token provider, the protected hosts and the authenticated client follow here, with the
    // account's token provider.

    // Stores on the data root.
    UserStores stores;
    auto conversations = open_conversations(conversations_dir);
    if (!conversations) {
        return std::unexpected(InfrastructureError::keychain("Failed to initialize conversation repository: " +
                                                             conversations.error().display()));
    }
    stores.conversations = std::move(*conversations);
    log()->info("Conversation repository initialized at {}", quoted_path(conversations_dir));

    auto prompts = repositories::SqlitePromptRepository::create();
    if (!prompts) return std::unexpected(std::move(prompts).error());
    stores.prompts = std::move(*prompts);
    log()->info("Prompt repository initialized");

    auto flows = repositories::SqliteFlowRepository::create();
    if (!flows) return std::unexpected(std::move(flows).error());
    stores.flows = std::move(*flows);
    log()->info("Flow repository initialized");

    auto test_cases = repositories::SqliteTestCaseRepository::create();
    if (!test_cases) return std::unexpected(std::move(test_cases).error());
    stores.test_cases = std::move(*test_cases);
    log()->info("Test case repository initialized");

    auto creation_sessions = std::make_shared<repositories::InMemoryCreationSessionRepository>();
    log()->info("Creation session repository initialized");

    auto assistants = repositories::SqliteAssistantRepository::create();
    if (!assistants) return std::unexpected(std::move(assistants).error());
    stores.assistants = std::move(*assistants);
    log()->info("Assistant repository initialized");

    // The sync-metadata store opens here with cloud sync ("Sync metadata repository initialized").

    // The settings and assistant services are built here with their features.

    auto token_counter = application::TokenCounterService::create();
    if (!token_counter) {
        return std::unexpected(InfrastructureError::keychain("Failed to initialize token counter: " + token_counter.error()));
    }
    log()->info("Token counter service initialized");

    // With their features, in this order: the context manager, the agent tool registry, the chat,
    // prompt and test-runner services, the cloud provider and sync service, export and import, the
    // account client and service, the usage client and AI-energy service, the marketplace client,
    // the support client and its tool registry, the marketplace service, the agent service, the
    // AI client with the quality service, the model router, and last the analytics client and
    // tracker with its periodic flush.

    log()->info("Application container initialization complete");

    return std::shared_ptr<AppContainer>(new AppContainer(Parts{
        std::move(app_data_dir),
        std::move(stores),
        std::move(creation_sessions),
        std::move(*http_client),
        std::move(token_repository),
        std::shared_ptr<domain::TokenCounter>(std::move(*token_counter)),
    }));
}

CommandResult<std::string> AppContainer::require_auth() const {
    auto id = current_user_id_.get();
    if (!id) return std::unexpected(CommandError::unauthorized("User not authenticated"));
    return std::move(*id);
}

bool AppContainer::is_user_authenticated() const { return current_user_id_.get().has_value(); }

InfraResult<void> AppContainer::switch_user_context(const std::string& user_id) {
    std::lock_guard serial(switch_mutex_);
    log()->info("Switching user context to user: {}", user_id);

    // "." would name the users directory itself.
    if (user_id == ".") {
        return std::unexpected(InfrastructureError::validation("Invalid user_id: contains disallowed characters"));
    }
    auto user_path = storage::UserDataPath::create(user_id);
    if (!user_path) return std::unexpected(std::move(user_path).error());

    // Only a signed-in account may open a user's data.
    auto has_tokens = token_repository_->has_tokens();
    if (!has_tokens) return std::unexpected(std::move(has_tokens).error());
    if (!*has_tokens) {
        return std::unexpected(InfrastructureError(InfrastructureError::AuthenticationRequired{"User not authenticated"}));
    }

    const fs::path db_dir = user_path->user_dir();
    const fs::path conversations_dir = app_data_dir_ / storage::kConversationsDirName / user_id;
    log()->info("User data directories: sqlite={}, conversations={}", quoted_path(db_dir), quoted_path(conversations_dir));

    auto opened = open_user_stores(db_dir, conversations_dir);
    if (!opened) return std::unexpected(std::move(opened).error());

    conversation_repository_.replace(std::move(opened->conversations));
    prompt_repository_.replace(std::move(opened->prompts));
    flow_repository_.replace(std::move(opened->flows));
    test_case_repository_.replace(std::move(opened->test_cases));
    assistant_repository_.replace(std::move(opened->assistants));
    // The sync-metadata store is replaced here with cloud sync.

    if (auto cleared = creation_session_repository_->clear_all(); !cleared) {
        return std::unexpected(
            InfrastructureError::keychain("Failed to clear creation sessions: " + cleared.error().display()));
    }

    current_user_id_.replace(user_id);
    // The analytics tracker learns the user id here, with analytics.
    log()->info("User context switched successfully to: {}", user_id);
    return {};
}

InfraResult<void> AppContainer::clear_user_context() {
    std::lock_guard serial(switch_mutex_);
    log()->info("Clearing user context");
    // The analytics tracker forgets the user id here, with analytics.
    if (auto cleared = creation_session_repository_->clear_all(); !cleared) {
        return std::unexpected(
            InfrastructureError::keychain("Failed to clear creation sessions: " + cleared.error().display()));
    }
    current_user_id_.replace(std::nullopt);
    log()->info("User context cleared");
    return {};
}

UserStores AppContainer::current_stores() const {
    UserStores s;
    s.conversations = conversation_repository_.get();
    s.prompts = prompt_repository_.get();
    s.flows = flow_repository_.get();
    s.test_cases = test_case_repository_.get();
    s.assistants = assistant_repository_.get();
    return s;
}

}  // namespace lanternix::infrastructure::container
