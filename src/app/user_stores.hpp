#pragma once
// The ten per-user stores of the container, each behind its own read-write lock.
//
// `UserStoreHandles` is shared: the container holds it, and so may any long-lived service that
// must always act on the signed-in user's stores (export, import, marketplace, sync): such a
// service keeps the handles, not the stores, and asks for `current()` at each operation. A user
// switch replaces the stores one at a time; a reader copies a store out under a short read lock and
// uses its copy without any lock.

#include <memory>

#include "app/locked_handle.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "infrastructure/repositories/sqlite_flow_repository.hpp"
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"
#include "infrastructure/repositories/sqlite_refinement_repository.hpp"
#include "infrastructure/repositories/sqlite_settings_repository.hpp"
#include "infrastructure/repositories/sqlite_support_repository.hpp"
#include "infrastructure/repositories/sqlite_test_case_repository.hpp"
#include "infrastructure/repositories/sqlite_wizard_repository.hpp"
#include "infrastructure/storage/file_conversation_repository.hpp"

namespace lanternix::app {

// The per-user stores as they stand at one moment, in the order of a switch. The stores keep
// their concrete types so that services needing more than the repository interface (cloud sync)
// can be built on them too.
struct UserStores {
    std::shared_ptr<infrastructure::repositories::SqliteSettingsRepository> settings;
    std::shared_ptr<infrastructure::storage::FileConversationRepository> conversations;
    std::shared_ptr<infrastructure::repositories::SqlitePromptRepository> prompts;
    std::shared_ptr<infrastructure::repositories::SqliteFlowRepository> flows;
    std::shared_ptr<infrastructure::repositories::SqliteTestCaseRepository> test_cases;
    std::shared_ptr<infrastructure::repositories::SqliteRefinementRepository> refinement;
    std::shared_ptr<infrastructure::repositories::SqliteWizardRepository> wizard;
    std::shared_ptr<infrastructure::repositories::SqliteAssistantRepository> assistants;
    // The sync-metadata store joins here, between the assistant and support stores, with cloud sync.
    std::shared_ptr<infrastructure::repositories::SqliteSupportRepository> support;
};

class UserStoreHandles {
public:
    explicit UserStoreHandles(UserStores stores);
    UserStoreHandles(const UserStoreHandles&) = delete;
    UserStoreHandles& operator=(const UserStoreHandles&) = delete;

    // Every store as it stands now, each copied under its own read lock (one at a time): during a
    // switch some may be the old user's and some the new one's, each whole.
    UserStores current() const;

    // Puts the new stores in place one at a time, each under its own write lock, in the order of
    // `UserStores`; no lock is held while another is taken.
    void replace(UserStores stores);

    LockedHandle<std::shared_ptr<infrastructure::repositories::SqliteSettingsRepository>> settings;
    LockedHandle<std::shared_ptr<infrastructure::storage::FileConversationRepository>> conversations;
    LockedHandle<std::shared_ptr<infrastructure::repositories::SqlitePromptRepository>> prompts;
    LockedHandle<std::shared_ptr<infrastructure::repositories::SqliteFlowRepository>> flows;
    LockedHandle<std::shared_ptr<infrastructure::repositories::SqliteTestCaseRepository>> test_cases;
    LockedHandle<std::shared_ptr<infrastructure::repositories::SqliteRefinementRepository>> refinement;
    LockedHandle<std::shared_ptr<infrastructure::repositories::SqliteWizardRepository>> wizard;
    LockedHandle<std::shared_ptr<infrastructure::repositories::SqliteAssistantRepository>> assistants;
    LockedHandle<std::shared_ptr<infrastructure::repositories::SqliteSupportRepository>> support;
};

}  // namespace lanternix::app
