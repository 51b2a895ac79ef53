#pragma once
// Cloud sync of the library: prompts, their versions, flows, test cases, assistants, refinement
// sessions and refinement messages, in that order, pushed to the cloud record service and pulled
// back through the cloud sync provider.
//
// Every call works on the stores that are current at that moment (the signed-in user's, or the data
// root's before anybody signs in), taken once from the store source for the whole call, and keeps
// each type's last-sync time in the sync-metadata store among them.
//
// A sync first asks whether the cloud record service can be used at all (on this platform it
// cannot, and the sync ends there) and whether the cloud account is signed in. It then takes each
// type's last-sync time once and pushes, for every type, the entities changed since that time; then
// it pulls, for every type, the cloud records changed since that same time, so that a push never
// hides the other devices' changes from the pull that follows it. Pulled records are applied by
// modification time: a local entity changed later than the cloud's version is kept; otherwise the
// cloud's version replaces it (also on a tie), and a record marked deleted deletes it. Refinement
// messages travel inside their sessions: pulled message records are counted and not written.
// A type's time moves, to the moment the sync started, once its push or pull has moved something.
//
// Thread rules: shared between threads; it keeps no state of its own between calls.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "domain/entities/sync.hpp"
#include "domain/services/cloud_sync_provider.hpp"
#include "error.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "infrastructure/repositories/sqlite_flow_repository.hpp"
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"
#include "infrastructure/repositories/sqlite_refinement_repository.hpp"
#include "infrastructure/repositories/sqlite_sync_metadata_repository.hpp"
#include "infrastructure/repositories/sqlite_test_case_repository.hpp"

namespace lanternix::application {

struct SyncResult {
    std::uint32_t pushed = 0;
    std::uint32_t pulled = 0;
    std::uint32_t conflicts = 0;
    // Whole milliseconds of a sync; 0 for a push or pull on its own.
    std::uint64_t duration_ms = 0;

    bool operator==(const SyncResult&) const = default;
};

// The stores one call works on, all of one user (or all of the data root).
struct SyncStores {
    std::shared_ptr<infrastructure::repositories::SqliteSyncMetadataRepository> sync_metadata;
    std::shared_ptr<infrastructure::repositories::SqlitePromptRepository> prompts;
    std::shared_ptr<infrastructure::repositories::SqliteFlowRepository> flows;
    std::shared_ptr<infrastructure::repositories::SqliteTestCaseRepository> test_cases;
    std::shared_ptr<infrastructure::repositories::SqliteAssistantRepository> assistants;
    std::shared_ptr<infrastructure::repositories::SqliteRefinementRepository> refinement;
};

// Gives the stores current at the moment of the call.
using SyncStoreSource = std::function<SyncStores()>;

class SyncService {
public:
    // The name under which the sync commands take the service.
    static constexpr std::string_view kStateName = "syncService";

    // Whether the cloud record service can be used.
    using Availability = std::function<bool()>;

    // `available` defaults to the cloud record bridge's own answer.
    SyncService(std::shared_ptr<domain::CloudSyncProvider> provider, SyncStoreSource stores,
                Availability available = {});

    bool is_available() const;
    // False when the service cannot be used; otherwise the provider's answer.
    AppResult<bool> is_signed_in();

    // Pushes every type, each from its own last-sync time, moving a type's time when its push
    // counted something.
    AppResult<SyncResult> push_all();
    // Pulls every type likewise, moving a type's time when its pull wrote something.
    AppResult<SyncResult> pull_all();
    // All zeros when the service cannot be used; the invalid-state error "Not signed into cloud
    // service" without a signed-in account; else the push and the pull with counts and duration.
    // The first failure ends it; what earlier steps did stays done.
    AppResult<SyncResult> sync();
    // Availability, sign-in (a failed check counts as not signed in) and the current
    // sync-metadata rows.
    AppResult<domain::SyncServiceStatus> get_status();

private:
    struct Plan;

    AppResult<Plan> plan(const SyncStores& stores);
    AppResult<std::uint32_t> run_push(const SyncStores& stores, Plan& plan, bool move_times);
    AppResult<std::uint32_t> run_pull(const SyncStores& stores, Plan& plan);

    template <class T>
    AppResult<std::uint32_t> push_entities(const SyncStores& stores, const Plan& plan, bool move_time);
    template <class T>
    AppResult<std::uint32_t> pull_entities(const SyncStores& stores, const Plan& plan);

    std::shared_ptr<domain::CloudSyncProvider> provider_;
    SyncStoreSource stores_;
    Availability available_;
};

}  // namespace lanternix::application
