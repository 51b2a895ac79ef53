/*
 * Exchanges local entities with a cloud provider in both directions, type by type in a fixed
 * order, each from its own last sync time. A Plan read at the start holds these times and one
 * common mark. Kind tells the generic code how to reach a type's store and, where pulled records
 * are applied, how to date, find and delete an entity. In a full sync the push goes first and
 * notes its counts in the plan; the pull then settles overlaps by time and decides whether the
 * type's stored time moves to the mark.
 */
#include "application/services/sync_service.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/logging.hpp"
#include "domain/entities/assistant.hpp"
#include "domain/entities/flow.hpp"
#include "domain/entities/prompt.hpp"
#include "domain/entities/refinement.hpp"
#include "domain/entities/test_case.hpp"
#include "platform/os/cloud_bridge/cloudkit_bridge.hpp"

namespace lanternix::application {
namespace {

using common::Timestamp;
using domain::EntityType;
using domain::SyncRecord;
namespace repos = infrastructure::repositories;

std::shared_ptr<spdlog::logger> sync_service_log() {
    return common::logging::get("lanternix_lib::application::services::sync_service");
}

// "1970-01-01 00:00:00 UTC", with the fraction when there is one.
std::string since_text(Timestamp t) {
    // Works by position: in "1970-01-01T00:00:00Z" index 10 is the T, which becomes a space, and
    // the last character is the Z that " UTC" replaces. It relies on the formatter ending in Z and
    // not in a numeric offset.
    std::string s = common::format_rfc3339(t, true);
    s[10] = ' ';
    s.pop_back();
    return s + " UTC";
}

// What a sync needs of each type: its store's sync interface, and how to find, date and delete
// one of its entities.
template <class T>
struct Kind;

// A further type needs such a specialization, an entry in Kinds and an enum value that fits the
// plan's array. Without the entry in Kinds it would be neither pushed nor pulled.
template <>
struct Kind<domain::Prompt> {
    static constexpr EntityType type = EntityType::Prompt;
    static constexpr bool applied = true;
    static std::shared_ptr<domain::SyncRepository<domain::Prompt, domain::LocalPromptId>> repository(
        const SyncStores& s) {
        return s.prompts;
    }
    static const std::string& id(const domain::Prompt& e) { return e.id().as_str(); }
    static Timestamp modified(const domain::Prompt& e) { return e.updated_at(); }
    // Takes the pulled entity but uses just its id. An empty optional means there is no local
    // copy, which is different from the error of a failed read.
    static DomainResult<std::optional<domain::Prompt>> find(const SyncStores& s, const domain::Prompt& e) {
        return s.prompts->get_prompt(e.id());
    }
    static DomainResult<void> remove(const SyncStores& s, const domain::Prompt& local) {
        return s.prompts->delete_prompt(local.id());
    }
};

template <>
struct Kind<domain::PromptVersion> {
    static constexpr EntityType type = EntityType::PromptVersion;
    static constexpr bool applied = true;
    // The prompts store serves two types: here it is handed out under the interface for versions,
    // above under the one for prompts.
    static std::shared_ptr<domain::SyncRepository<domain::PromptVersion, domain::VersionId>> repository(
        const SyncStores& s) {
        return s.prompts;
    }
    static const std::string& id(const domain::PromptVersion& e) { return e.id().as_str(); }
    // A version is dated by its creation, so two copies with the same creation time tie and the
    // pulled one is taken.
    static Timestamp modified(const domain::PromptVersion& e) { return e.created_at(); }
    static DomainResult<std::optional<domain::PromptVersion>> find(const SyncStores& s,
                                                                   const domain::PromptVersion& e) {
        return s.prompts->get_version(e.id());
    }
    static DomainResult<void> remove(const SyncStores& s, const domain::PromptVersion& local) {
        return s.prompts->delete_version(local.id());
    }
};

template <>
struct Kind<domain::PromptFlow> {
    static constexpr EntityType type = EntityType::PromptFlow;
    static constexpr bool applied = true;
    static std::shared_ptr<domain::SyncRepository<domain::PromptFlow, domain::FlowId>> repository(const SyncStores& s) {
        return s.flows;
    }
    static const std::string& id(const domain::PromptFlow& e) { return e.id().as_str(); }
    static Timestamp modified(const domain::PromptFlow& e) { return e.updated_at(); }
    static DomainResult<std::optional<domain::PromptFlow>> find(const SyncStores& s, const domain::PromptFlow& e) {
        return s.flows->get_flow(e.id());
    }
    static DomainResult<void> remove(const SyncStores& s, const domain::PromptFlow& local) {
        return s.flows->delete_flow(local.id());
    }
};

template <>
struct Kind<domain::TestCase> {
    static constexpr EntityType type = EntityType::TestCase;
    static constexpr bool applied = true;
    static std::shared_ptr<domain::SyncRepository<domain::TestCase, domain::TestCaseId>> repository(
        const SyncStores& s) {
        return s.test_cases;
    }
    static const std::string& id(const domain::TestCase& e) { return e.id().as_str(); }
    static Timestamp modified(const domain::TestCase& e) { return e.updated_at(); }
    static DomainResult<std::optional<domain::TestCase>> find(const SyncStores& s, const domain::TestCase& e) {
        return s.test_cases->get_test_case(e.id());
    }
    static DomainResult<void> remove(const SyncStores& s, const domain::TestCase& local) {
        return s.test_cases->delete_test_case(local.id());
    }
};

template <>
struct Kind<domain::Assistant> {
    static constexpr EntityType type = EntityType::Assistant;
    static constexpr bool applied = true;
    static std::shared_ptr<domain::SyncRepository<domain::Assistant, domain::LocalAssistantId>> repository(
        const SyncStores& s) {
        return s.assistants;
    }
    static const std::string& id(const domain::Assistant& e) { return e.id().as_str(); }
    static Timestamp modified(const domain::Assistant& e) { return e.updated_at(); }
    static DomainResult<std::optional<domain::Assistant>> find(const SyncStores& s, const domain::Assistant& e) {
        return s.assistants->get_assistant(e.id());
    }
    static DomainResult<void> remove(const SyncStores& s, const domain::Assistant& local) {
        return s.assistants->delete_assistant(local.id());
    }
};

template <>
struct Kind<domain::RefinementSession> {
    static constexpr EntityType type = EntityType::RefinementSession;
    static constexpr bool applied = true;
    static std::shared_ptr<domain::SyncRepository<domain::RefinementSession, domain::RefinementSessionId>> repository(
        const SyncStores& s) {
        // The refinement store is reached through an adapter that is made anew on each call; the
        // adapters all work on the same shared store.
        return std::make_shared<repos::SqliteRefinementSessionSync>(s.refinement);
    }
    static const std::string& id(const domain::RefinementSession& e) { return e.id; }
    static Timestamp modified(const domain::RefinementSession& e) { return e.updated_at; }
    static DomainResult<std::optional<domain::RefinementSession>> find(const SyncStores& s,
                                                                       const domain::RefinementSession& e) {
        return s.refinement->get_session_by_id(domain::RefinementSessionId(e.id));
    }
    static DomainResult<void> remove(const SyncStores& s, const domain::RefinementSession& local) {
        // Deletes by the session's prompt_id, not by its id as find does. The value comes from the
        // local copy, so the deletion follows what is stored here and not what the pulled record
        // says.
        return s.refinement->delete_session(local.prompt_id);
    }
};

// Messages are written only inside their sessions: pulled message records are counted, not applied.
template <>
struct Kind<domain::RefinementMessage> {
    static constexpr EntityType type = EntityType::RefinementMessage;
    // With false, apply_pulled returns before it uses modified, find or remove, which is why they
    // are absent here. Setting it to true requires them.
    static constexpr bool applied = false;
    static std::shared_ptr<domain::SyncRepository<domain::RefinementMessage, domain::RefinementMessageId>> repository(
        const SyncStores& s) {
        return std::make_shared<repos::SqliteRefinementMessageSync>(s.refinement);
    }
};

// The seven types in the order of every push and pull.
using Kinds = std::tuple<domain::Prompt, domain::PromptVersion, domain::PromptFlow, domain::TestCase, domain::Assistant,
                         domain::RefinementSession, domain::RefinementMessage>;

// Runs `step` for each type in order until one fails; gives that failure.
template <class F>
std::optional<ApplicationError> for_each_kind(F&& step) {
    // Holds the first failure and also acts as the stop flag for the steps after it.
    std::optional<ApplicationError> failure;
    // The fold expands to one step per type, from left to right. Once failure is set the remaining
    // steps do nothing: if the third type fails, the last four are not touched. type_identity
    // hands over a type without constructing an entity.
    [&]<class... T>(std::type_identity<std::tuple<T...>>) {
        ((failure ? void() : void(failure = step(std::type_identity<T>{}))), ...);
    }(std::type_identity<Kinds>{});
    return failure;
}

// The enum value serves directly as the index into Plan::steps, in the same way as plan fills it,
// so the values must stay below the number of entity types.
template <class T>
constexpr std::size_t index_of() {
    return static_cast<std::size_t>(Kind<T>::type);
}

// When a pulled record's change happened: its deletion's time for a deletion, else the time of the
// entity's own last change.
template <class T>
Timestamp changed_at(const SyncRecord<T>& r) {
    // Say the local copy changed at 10:05. A pulled entity last changed at 10:00 loses to it. A
    // deletion made at 10:10 of that same entity counts as 10:10 and wins, although the entity it
    // carries still says 10:00.
    return r.deleted ? r.updated_at : Kind<T>::modified(r.entity);
}

// Writes the pulled records that are later than (or as late as) the local entities; gives how many
// entities were written or deleted.
template <class T>
DomainResult<std::size_t> apply_pulled(const SyncStores& stores, std::vector<SyncRecord<T>>& records) {
    using K = Kind<T>;
    // Decided at compile time: for a type that is not applied the other branch is not
    // instantiated, so its Kind may lack the functions used there.
    if constexpr (!K::applied) {
        return std::size_t{0};
    } else {
        // Upserts are gathered for one bulk write after the loop, while deletions are carried out
        // as they are met.
        std::vector<T> upserts;
        std::size_t deleted = 0;
        for (auto& r : records) {
            auto local = K::find(stores, r.entity);
            if (!local) return std::unexpected(std::move(local).error());
            // A local change later than the cloud's is kept; on a tie the cloud's version wins.
            if (*local && K::modified(**local) > changed_at(r)) continue;
            // A deletion without a local copy has nothing to do and is not counted. The continue
            // keeps the record out of the upserts, which would otherwise bring the entity back.
            if (r.deleted) {
                if (*local) {
                    if (auto done = K::remove(stores, **local); !done) return std::unexpected(std::move(done).error());
                    ++deleted;
                }
                continue;
            }
            // Empties the entity in the caller's records; pull_entities needs nothing but their
            // number, which it has already taken.
            upserts.push_back(std::move(r.entity));
        }
        std::size_t written = 0;
        if (!upserts.empty()) {
            auto w = K::repository(stores)->bulk_upsert(upserts);
            if (!w) return std::unexpected(std::move(w).error());
            written = *w;
        }
        // pull_entities uses this sum to decide whether the type's time moves, so skipped records
        // must not add to it.
        return written + deleted;
    }
}

}  // namespace

struct SyncService::Plan {
    // One slot per entity type. The count pushed starts at 0 and is filled by run_push, so a pull
    // without a push in the same plan sees 0.
    struct Step {
        // Changes after this time are exchanged.
        Timestamp since{};
        // The time the type's last-sync time moves to.
        Timestamp mark{};
        // What this sync pushed of the type.
        std::uint32_t pushed = 0;
    };
    std::array<Step, domain::kAllEntityTypes.size()> steps{};
};

// An empty availability function is replaced by the CloudKit check, so available_ can be called
// without a test. The provider gets no such default.
SyncService::SyncService(std::shared_ptr<domain::CloudSyncProvider> provider, SyncStoreSource stores,
                         Availability available)
    : provider_(std::move(provider)),
      stores_(std::move(stores)),
      available_(available ? std::move(available) : Availability([] { return cloudkit_is_available(); })) {}

bool SyncService::is_available() const { return available_(); }

// Where the cloud is unavailable the answer is a plain false and the provider is not asked. An
// error therefore means that the provider's own check failed.
AppResult<bool> SyncService::is_signed_in() {
    if (!is_available()) return false;
    auto signed_in = provider_->is_signed_in();
    if (!signed_in) return std::unexpected(ApplicationError(std::move(signed_in).error()));
    return *signed_in;
}

// Reads the stored times and changes nothing. One unreadable time fails the whole plan, so no
// exchange starts with a part of the bounds.
AppResult<SyncService::Plan> SyncService::plan(const SyncStores& stores) {
    Plan plan;
    // One moment for every type, taken before anything is read: whatever changes after it, on
    // either side, is exchanged by the next sync.
    const Timestamp mark = common::now();
    for (const EntityType type : domain::kAllEntityTypes) {
        auto stored = stores.sync_metadata->get_last_sync_time(type);
        if (!stored) return std::unexpected(ApplicationError(std::move(stored).error()));
        auto& step = plan.steps[static_cast<std::size_t>(type)];
        // With no stored time, as before a type's first exchange, the default Timestamp is the
        // lower bound.
        step.since = stored->value_or(Timestamp{});
        // If the mark is 10:00:00 and an entity is edited at 10:00:05 while the sync runs, the
        // next sync starts from 10:00:00 and finds the edit.
        step.mark = mark;
    }
    return plan;
}

// Sends the type's local changes since the plan's bound and returns the provider's count.
// move_time is true for a push on its own; within a full sync the time is left to pull_entities.
template <class T>
AppResult<std::uint32_t> SyncService::push_entities(const SyncStores& stores, const Plan& plan, bool move_time) {
    using K = Kind<T>;
    const auto& step = plan.steps[index_of<T>()];
    const std::string_view name = domain::as_str(K::type);
    sync_service_log()->debug("Pushing {} entities modified since {}", name, since_text(step.since));

    auto entities = K::repository(stores)->get_modified_since(step.since);
    if (!entities) return std::unexpected(ApplicationError(std::move(entities).error()));
    // Returning here also skips the time update, so a type with nothing to push keeps its old
    // bound.
    if (entities->empty()) {
        sync_service_log()->debug("No {} entities to push", name);
        return 0u;
    }
    std::vector<SyncRecord<T>> records;
    records.reserve(entities->size());
    for (auto& entity : *entities) {
        // Each record goes out as not deleted, so a push carries existing entities and no
        // deletions. The time set here is that of the push; the entity keeps its own, which
        // changed_at compares for records that are not deletions.
        records.push_back(SyncRecord<T>{std::move(entity), "", common::now(), false, domain::SyncStatus::Pending});
    }
    sync_service_log()->info("Pushing {} {} entities to cloud", records.size(), name);

    auto count = provider_->push<T>(records, K::type);
    if (!count) return std::unexpected(ApplicationError(std::move(count).error()));
    // With a stored time of 10:00 and a mark of 12:00, 3 accepted entities move the time to 12:00,
    // while a count of 0 leaves it at 10:00 and the same entities are offered again.
    if (move_time && *count != 0) {
        if (auto set = stores.sync_metadata->set_last_sync_time(K::type, step.mark); !set) {
            return std::unexpected(ApplicationError(std::move(set).error()));
        }
    }
    sync_service_log()->info("Successfully pushed {} {} entities", *count, name);
    return *count;
}

// Fetches, applies and then moves the time, in that order: an error in the first two returns early
// and leaves the stored time as it was, so the next pull asks for the same span again.
template <class T>
AppResult<std::uint32_t> SyncService::pull_entities(const SyncStores& stores, const Plan& plan) {
    using K = Kind<T>;
    const auto& step = plan.steps[index_of<T>()];
    const std::string_view name = domain::as_str(K::type);
    sync_service_log()->debug("Pulling {} entities modified since {}", name, since_text(step.since));

    auto records = provider_->pull<T>(K::type, step.since);
    if (!records) return std::unexpected(ApplicationError(std::move(records).error()));
    const auto received = static_cast<std::uint32_t>(records->size());
    std::size_t applied = 0;
    if (records->empty()) {
        sync_service_log()->debug("No {} entities to pull", name);
    } else {
        sync_service_log()->info("Pulled {} {} entities from cloud", received, name);
        auto written = apply_pulled<T>(stores, *records);
        if (!written) return std::unexpected(ApplicationError(std::move(written).error()));
        applied = *written;
    }
    // Either direction is enough to move the time. With 2 pushed, 5 received and 0 applied it
    // moves; with 0 pushed, 5 received and 0 applied it stays. For refinement messages applied is
    // always 0, so the pushed count alone decides.
    if (step.pushed != 0 || applied != 0) {
        if (auto set = stores.sync_metadata->set_last_sync_time(K::type, step.mark); !set) {
            return std::unexpected(ApplicationError(std::move(set).error()));
        }
    }
    if (received != 0) {
        sync_service_log()->info("Successfully applied {} {} entities (upserted {} with changes)", received, name,
                                 applied);
    }
    // Returns what arrived, not what was written, so records skipped in favour of a later local
    // change are included.
    return received;
}

// The plan is not const because each type's count is written into it for the pull that may follow.
AppResult<std::uint32_t> SyncService::run_push(const SyncStores& stores, Plan& plan, bool move_times) {
    sync_service_log()->info("Starting push operation for all entity types");
    std::uint32_t total = 0;
    auto failure = for_each_kind([&]<class T>(std::type_identity<T>) -> std::optional<ApplicationError> {
        auto count = push_entities<T>(stores, plan, move_times);
        if (!count) return std::move(count).error();
        // Set after the push of the type succeeded; pull_entities reads it from the same slot.
        plan.steps[index_of<T>()].pushed = *count;
        total += *count;
        return std::nullopt;
    });
    // The total is dropped on failure, but the types pushed before the failing one stay pushed.
    if (failure) return std::unexpected(std::move(*failure));
    sync_service_log()->info("Push operation completed: {} total entities pushed", total);
    return total;
}

// The types are independent in their times: when one fails, those before it keep the time they
// moved to, and it and those after it keep their old one.
AppResult<std::uint32_t> SyncService::run_pull(const SyncStores& stores, Plan& plan) {
    sync_service_log()->info("Starting pull operation for all entity types");
    std::uint32_t total = 0;
    auto failure = for_each_kind([&]<class T>(std::type_identity<T>) -> std::optional<ApplicationError> {
        auto count = pull_entities<T>(stores, plan);
        if (!count) return std::move(count).error();
        total += *count;
        return std::nullopt;
    });
    if (failure) return std::unexpected(std::move(*failure));
    sync_service_log()->info("Pull operation completed: {} total entities pulled", total);
    return total;
}

// A push on its own, so it moves the times itself. Unlike sync it does not ask about availability
// or sign-in first.
AppResult<SyncResult> SyncService::push_all() {
    // The source is asked once, and this one set of stores serves the plan and every step, even if
    // the source would later give another.
    const SyncStores stores = stores_();
    auto p = plan(stores);
    if (!p) return std::unexpected(std::move(p).error());
    auto pushed = run_push(stores, *p, /*move_times=*/true);
    if (!pushed) return std::unexpected(std::move(pushed).error());
    // Pulled count, conflicts and duration are 0 here; a single direction is not timed.
    return SyncResult{*pushed, 0, 0, 0};
}

// No push ran on this plan, so its pushed counts are all 0 and a type's time moves just when a
// pulled record changed something locally.
AppResult<SyncResult> SyncService::pull_all() {
    const SyncStores stores = stores_();
    auto p = plan(stores);
    if (!p) return std::unexpected(std::move(p).error());
    auto pulled = run_pull(stores, *p);
    if (!pulled) return std::unexpected(std::move(pulled).error());
    return SyncResult{0, *pulled, 0, 0};
}

// The early exits differ: on a platform without cloud sync the result is a success with an empty
// SyncResult, while a signed-out user gets an invalid state error. Both come before any store is
// opened or the plan is read.
AppResult<SyncResult> SyncService::sync() {
    if (!is_available()) {
        sync_service_log()->info("Sync not available on this platform");
        return SyncResult{};
    }
    auto signed_in = is_signed_in();
    if (!signed_in) return std::unexpected(std::move(signed_in).error());
    if (!*signed_in) {
        sync_service_log()->warn("User not signed into cloud service");
        return std::unexpected(ApplicationError::invalid_state("Not signed into cloud service"));
    }

    // The steady clock measures the duration because it does not jump when the system time is set;
    // the sync marks use common::now instead.
    const auto started = std::chrono::steady_clock::now();
    sync_service_log()->info("Starting full sync operation");
    const SyncStores stores = stores_();
    // Push and pull share this plan, so both work from the same lower bounds. If an entity just
    // pushed comes back unchanged, its times tie and apply_pulled writes it once more.
    auto p = plan(stores);
    if (!p) return std::unexpected(std::move(p).error());

    // The push moves no time: the pull of each type moves it, so that a failed pull leaves the
    // type to be exchanged again in full.
    auto pushed = run_push(stores, *p, /*move_times=*/false);
    // A failed push ends the sync before anything is pulled. No stored time has moved by then, so
    // the next sync starts from the same bounds.
    if (!pushed) return std::unexpected(std::move(pushed).error());
    sync_service_log()->info("Push completed: {} entities pushed", *pushed);

    auto pulled = run_pull(stores, *p);
    if (!pulled) return std::unexpected(std::move(pulled).error());
    sync_service_log()->info("Pull completed: {} entities pulled", *pulled);

    const auto duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    // apply_pulled settles overlaps by time and reports no conflicts, so there is no count to pass
    // on and the result carries 0.
    const std::uint32_t conflicts = 0;
    sync_service_log()->info("Sync operation completed in {}ms: {} pushed, {} pulled, {} conflicts", duration_ms,
                             *pushed, *pulled, conflicts);
    return SyncResult{*pushed, *pulled, conflicts, duration_ms};
}

// Sign-in is checked just where the cloud is available. The metadata is read in either case, and a
// failure to read it is the one thing that makes this call fail.
AppResult<domain::SyncServiceStatus> SyncService::get_status() {
    domain::SyncServiceStatus status;
    status.available = is_available();
    if (status.available) {
        // A failed check counts as not signed in.
        auto signed_in = is_signed_in();
        status.signed_in = signed_in && *signed_in;
    }
    auto metadata = stores_().sync_metadata->get_all_metadata();
    if (!metadata) return std::unexpected(ApplicationError(std::move(metadata).error()));
    status.metadata = std::move(*metadata);
    return status;
}

}  // namespace lanternix::application
