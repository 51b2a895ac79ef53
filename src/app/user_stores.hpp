#pragma once
// The per-user stores of the container, each behind its own read-write lock.
//
// `LANTERNIX_USER_STORES` is the one list of them, in the order of construction and of a user
// switch: each entry names the member, the store's type and the line logged when the store has been
// opened on the data root. `UserStores`, `UserStoreHandles`, their copying and replacing, and the
// opening of every store on the data root and on a user's directories all come from this list; a
// new per-user store is one entry here (and, when it does not open like the SQLite stores, one
// `open_store` overload in user_stores.cpp).
//
// `UserStoreHandles` is shared: the container holds it, and so may any long-lived service that
// must always act on the signed-in user's stores (export, import, marketplace, sync): such a
// service keeps the handles, not the stores, and asks for `current()` at each operation. A user
// switch replaces the stores one at a time; a reader copies a store out under a short read lock and
// uses its copy without any lock. Thread rules: `UserStoreHandles` is shared between threads;
// `UserStores` is a plain value confined to its holder.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "app/locked_handle.hpp"
#include "error.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "infrastructure/repositories/sqlite_flow_repository.hpp"
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"
#include "infrastructure/repositories/sqlite_refinement_repository.hpp"
#include "infrastructure/repositories/sqlite_settings_repository.hpp"
#include "infrastructure/repositories/sqlite_support_repository.hpp"
#include "infrastructure/repositories/sqlite_sync_metadata_repository.hpp"
#include "infrastructure/repositories/sqlite_test_case_repository.hpp"
#include "infrastructure/repositories/sqlite_wizard_repository.hpp"
#include "infrastructure/storage/file_conversation_repository.hpp"

// X(member, store type, log line after opening it on the data root)
#define LANTERNIX_USER_STORES(X)                                                                                \
    X(settings, ::lanternix::infrastructure::repositories::SqliteSettingsRepository,                            \
      "Settings repository initialized successfully")                                                           \
    X(conversations, ::lanternix::infrastructure::storage::FileConversationRepository, "")                      \
    X(prompts, ::lanternix::infrastructure::repositories::SqlitePromptRepository, "Prompt repository initialized") \
    X(flows, ::lanternix::infrastructure::repositories::SqliteFlowRepository, "Flow repository initialized")    \
    X(test_cases, ::lanternix::infrastructure::repositories::SqliteTestCaseRepository,                          \
      "Test case repository initialized")                                                                       \
    X(refinement, ::lanternix::infrastructure::repositories::SqliteRefinementRepository,                        \
      "Refinement repository initialized")                                                                      \
    X(wizard, ::lanternix::infrastructure::repositories::SqliteWizardRepository, "Wizard repository initialized") \
    X(assistants, ::lanternix::infrastructure::repositories::SqliteAssistantRepository,                         \
      "Assistant repository initialized")                                                                       \
    X(sync_metadata, ::lanternix::infrastructure::repositories::SqliteSyncMetadataRepository,                   \
      "Sync metadata repository initialized")                                                                   \
    X(support, ::lanternix::infrastructure::repositories::SqliteSupportRepository, "Support repository initialized")

namespace lanternix::app {

// The per-user stores as they stand at one moment. The stores keep their concrete types so that
// services needing more than the repository interface (cloud sync) can be built on them too.
struct UserStores {
#define LANTERNIX_STORE_MEMBER(member, Type, line) std::shared_ptr<Type> member;
    LANTERNIX_USER_STORES(LANTERNIX_STORE_MEMBER)
#undef LANTERNIX_STORE_MEMBER
};

// Where a set of stores opens: the data root (before sign-in) or one user's directories.
struct StoreLocation {
    // Empty for the data root; else the user's database directory.
    std::filesystem::path db_dir;
    // The conversation files' directory.
    std::filesystem::path conversations_dir;
    bool on_data_root() const { return db_dir.empty(); }
};

// Opens every per-user store at `where`, in the list's order; the first failure ends it and the
// stores opened so far are released. On the data root each store's log line is written once it is
// open, and `before_store` runs ahead of each store with its member name (the container opens the
// shared creation-session store in its place in the order).
[[nodiscard]] InfraResult<UserStores> open_user_stores(
    const StoreLocation& where, const std::function<void(std::string_view member)>& before_store = {});

class UserStoreHandles {
public:
    explicit UserStoreHandles(UserStores stores);
    UserStoreHandles(const UserStoreHandles&) = delete;
    UserStoreHandles& operator=(const UserStoreHandles&) = delete;

    // Every store as it stands now, copied while all read locks are held, taken in the list's
    // order: the one way to copy several stores, so that every reader holds its locks in the same
    // order. A replacement of any one store waits until all are copied; during a switch some may
    // still be the old user's and some the new one's, each whole. On a thread that runs a request
    // stamped on these handles (`Stamp`), the stores of the stamp.
    UserStores current() const;

    // The stores a request was given when it arrived. While a stamp lives on a thread, `current()`
    // of its handles answers its stores on that thread, whatever a user switch put in place since:
    // a request made for one user never reaches another's data. Confined to its thread.
    class Stamp {
    public:
        Stamp(const UserStoreHandles& handles, const UserStores& stores);
        ~Stamp();
        Stamp(const Stamp&) = delete;
        Stamp& operator=(const Stamp&) = delete;

    private:
        friend class UserStoreHandles;
        const UserStoreHandles* handles_;
        const UserStores* stores_;
        const Stamp* previous_;
    };

    // Puts the new stores in place one at a time, each under its own write lock, in the list's
    // order; no lock is held while another is taken.
    void replace(UserStores stores);

#define LANTERNIX_STORE_HANDLE(member, Type, line) LockedHandle<std::shared_ptr<Type>> member;
    LANTERNIX_USER_STORES(LANTERNIX_STORE_HANDLE)
#undef LANTERNIX_STORE_HANDLE
};

}  // namespace lanternix::app
