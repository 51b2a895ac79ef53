#pragma once
// AppContainer: the composition root of the core and the one shared state every command takes.
//
// It is built once at start-up, in a fixed and logged order, from the application-data directory
// and the conversations directory below it: the HTTP clients, the keychain token store, every
// store on the data root, the token counter and the long-lived services. Afterwards it answers who
// is signed in, moves the ten per-user stores to a signed-in user's own directories and back, and
// hands commands the stores current at the moment of the call.
//
// Each per-user store sits behind its own read-write lock (`LockedHandle`): a command copies the
// handle out under a short read lock and never holds it across I/O; a user switch opens every new
// store first and then exchanges them one at a time. A command running during a switch may
// therefore see some stores of the old user and some of the new one, each whole; one that has read
// the new user id finds all new stores, because the id is written last. Switching and signing out
// are serialised with each other.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "domain/repositories/creation_session_repository.hpp"
#include "domain/services/token_counter.hpp"
#include "domain/services/token_repository.hpp"
#include "error.hpp"
#include "infrastructure/container/locked_handle.hpp"
#include "infrastructure/http/resilient_client.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "infrastructure/repositories/sqlite_flow_repository.hpp"
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"
#include "infrastructure/repositories/sqlite_test_case_repository.hpp"
#include "infrastructure/storage/file_conversation_repository.hpp"
#include "platform/secret_store.hpp"

namespace lanternix::infrastructure::container {

// The per-user stores as they stand at one moment. The stores keep their concrete types so that
// services needing more than the repository interface (cloud sync) can be built on them too.
struct UserStores {
    // The settings store comes first here, with the settings store.
    std::shared_ptr<storage::FileConversationRepository> conversations;
    std::shared_ptr<repositories::SqlitePromptRepository> prompts;
    std::shared_ptr<repositories::SqliteFlowRepository> flows;
    std::shared_ptr<repositories::SqliteTestCaseRepository> test_cases;
    // The refinement and wizard stores follow here, with their stores.
    std::shared_ptr<repositories::SqliteAssistantRepository> assistants;
    // The sync-metadata store joins here, between the assistant and support stores, with cloud sync.
    // The support store comes last here, with the support store.
};

struct ContainerOptions {
    // Where the account's tokens are kept: the desktop's Secret Service when empty. The headless
    // bridge may hand in a store that lives in its own memory (see src/bridge_main.cpp).
    std::shared_ptr<platform::SecretStore> secret_store;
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

    // ------------------------------------------------------------------------- sign-in state

    // The signed-in user's id, or the Unauthorized error "User not authenticated".
    CommandResult<std::string> require_auth() const;
    bool is_user_authenticated() const;

    // Moves the per-user stores to the user's own directories and records the user. Refuses an id
    // that cannot name a directory ("", ".", one holding "..", "/", "\" or NUL) with the Validation
    // error "Invalid user_id: contains disallowed characters", and a switch while no tokens are
    // stored with AuthenticationRequired "User not authenticated". A store that cannot be opened
    // leaves every earlier store and the earlier user id in place.
    InfraResult<void> switch_user_context(const std::string& user_id);
    // Forgets the signed-in user and empties the creation sessions; the stores stay where they are.
    InfraResult<void> clear_user_context();

    // ------------------------------------------------------------------------------- stores

    // Each per-user store as it stands now, each copied under its own read lock. Services built
    // for a command call (and the long-lived ones that must follow the signed-in user) are built
    // on these.
    UserStores current_stores() const;

    std::shared_ptr<storage::FileConversationRepository> conversation_repository() const { return conversation_repository_.get(); }
    std::shared_ptr<repositories::SqlitePromptRepository> prompt_repository() const { return prompt_repository_.get(); }
    std::shared_ptr<repositories::SqliteFlowRepository> flow_repository() const { return flow_repository_.get(); }
    std::shared_ptr<repositories::SqliteTestCaseRepository> test_case_repository() const { return test_case_repository_.get(); }
    std::shared_ptr<repositories::SqliteAssistantRepository> assistant_repository() const { return assistant_repository_.get(); }

    // The locked handles themselves, for factories that hold several read locks together.
    const LockedHandle<std::shared_ptr<storage::FileConversationRepository>>& conversation_handle() const { return conversation_repository_; }
    const LockedHandle<std::shared_ptr<repositories::SqlitePromptRepository>>& prompt_handle() const { return prompt_repository_; }
    const LockedHandle<std::shared_ptr<repositories::SqliteFlowRepository>>& flow_handle() const { return flow_repository_; }
    const LockedHandle<std::shared_ptr<repositories::SqliteAssistantRepository>>& assistant_handle() const { return assistant_repository_; }

    // ------------------------------------------------------------------------ shared handles

    const std::filesystem::path& app_data_dir() const { return app_data_dir_; }
    // Shared by every user and never replaced.
    const std::shared_ptr<domain::CreationSessionRepository>& creation_session_repository() const {
        return creation_session_repository_;
    }
    const http::ResilientHttpClient& http_client() const { return http_client_; }
    const std::shared_ptr<domain::TokenCounter>& token_counter() const { return token_counter_; }

private:
    struct Parts;
    explicit AppContainer(Parts parts);

    LockedHandle<std::optional<std::string>> current_user_id_;
    std::filesystem::path app_data_dir_;
    LockedHandle<std::shared_ptr<storage::FileConversationRepository>> conversation_repository_;
    LockedHandle<std::shared_ptr<repositories::SqlitePromptRepository>> prompt_repository_;
    LockedHandle<std::shared_ptr<repositories::SqliteFlowRepository>> flow_repository_;
    LockedHandle<std::shared_ptr<repositories::SqliteTestCaseRepository>> test_case_repository_;
    std::shared_ptr<domain::CreationSessionRepository> creation_session_repository_;
    LockedHandle<std::shared_ptr<repositories::SqliteAssistantRepository>> assistant_repository_;
    // The sync-metadata store's lock joins here with cloud sync.
    http::ResilientHttpClient http_client_;
    // The store of the account's tokens: a switch needs tokens to be present.
    std::shared_ptr<domain::TokenRepository> token_repository_;
    std::shared_ptr<domain::TokenCounter> token_counter_;

    // Serialises switching and signing out, so that two of them never interleave their steps.
    std::mutex switch_mutex_;
};

}  // namespace lanternix::infrastructure::container
