// Cloud sync between two devices that share one in-memory cloud record service, each with its own
// stores, with the service's availability forced on.
#include "application/services/sync_service.hpp"

#include <gtest/gtest.h>

#include "fakes/log_capture.hpp"
#include "infrastructure/repositories/store_test_support.hpp"
#include "infrastructure/sync/cloudkit_provider.hpp"
#include "platform/os/scoped_cloud_platform.hpp"

namespace lanternix::application {
namespace {

namespace fs = std::filesystem;
namespace repos = infrastructure::repositories;
using namespace std::chrono_literals;
using domain::EntityType;
using domain::Prompt;
using domain::SyncRecord;
using domain::SyncStatus;
using lanternix::testing::at;
using lanternix::testing::make_prompt;

// T needs a static with_user_dir(dir) whose result holds a shared_ptr<T>. A failure to open is
// reported with the store's own error text.
template <class T>
std::shared_ptr<T> open_store(const fs::path& dir) {
    auto s = T::with_user_dir(dir);
    EXPECT_TRUE(s) << s.error().display();
    return *s;
}

// The stores are given by position, so their order must follow the fields of SyncStores. All of
// them open the same directory and so make up one device's data.
SyncStores open_stores(const fs::path& dir) {
    return SyncStores{
        open_store<repos::SqliteSyncMetadataRepository>(dir), open_store<repos::SqlitePromptRepository>(dir),
        open_store<repos::SqliteFlowRepository>(dir),         open_store<repos::SqliteTestCaseRepository>(dir),
        open_store<repos::SqliteAssistantRepository>(dir),    open_store<repos::SqliteRefinementRepository>(dir)};
}

// One device: its stores and its sync service, the cloud record service taken as available.
struct Device {
    // The service asks for the stores through a lambda that holds `this`, so a Device must stay
    // where it was built. Each device has its own provider; what two devices share is the cloud
    // behind the providers.
    explicit Device(const fs::path& dir, bool available = true)
        : stores(open_stores(dir)),
          service(
              std::make_shared<infrastructure::sync::CloudKitSyncProvider>(), [this] { return stores; },
              [available] { return available; }) {}

    // value() unwraps the store's result, so the optional that is left says just whether the
    // prompt exists.
    std::optional<Prompt> prompt(const domain::LocalPromptId& id) { return stores.prompts->get_prompt(id).value(); }
    std::optional<common::Timestamp> last_sync(EntityType type) {
        return stores.sync_metadata->get_last_sync_time(type).value();
    }

    // Kept before the service, whose callback reads it: members are built in this order and
    // destroyed in reverse.
    SyncStores stores;
    SyncService service;
};

// Builds a session whose ids follow from the prompt id: for prompt "p" the session is "session_p"
// and its messages "session_p_m0", "session_p_m1" and so on. All times are `t`.
domain::RefinementSession session_with_messages(std::string prompt_id, std::size_t messages, common::Timestamp t) {
    domain::RefinementSession s;
    s.id = "session_" + prompt_id;
    // Moved from only now, since the session id above is built from the same string.
    s.prompt_id = std::move(prompt_id);
    for (std::size_t i = 0; i < messages; ++i) {
        const std::string id = s.id + "_m" + std::to_string(i);
        // reconstruct() gets a hash made from the very fields it is given. Changing a field in one
        // place and not in the other would make the two disagree.
        s.messages.push_back(*domain::RefinementMessage::reconstruct(
            id, domain::RefinementRole::User, "text", t,
            domain::RefinementMessage::generate_change_hash(id, domain::RefinementRole::User, "text", t)));
    }
    s.created_at = t;
    s.updated_at = t;
    s.change_hash = domain::RefinementSession::generate_change_hash(s.id, s.prompt_id, t);
    return s;
}

class SyncServiceTest : public ::testing::Test {
protected:
    // Moves the process clock (and with it the cloud's) to a whole second after `at()`.
    void clock_at(std::chrono::seconds offset) { clock->set(at(offset)); }

    // Puts a record straight into the cloud, as another device's push would.
    void cloud_push(SyncRecord<Prompt> record) {
        // Goes through a provider of its own and past SyncService, so no device's last sync time
        // changes.
        infrastructure::sync::CloudKitSyncProvider provider;
        ASSERT_TRUE(provider.push<Prompt>(std::span(&record, 1), EntityType::Prompt));
    }

    // The order of these members matters: the directory, the clock and the cloud exist before the
    // devices that use them and outlive them when the test ends.
    lanternix::testing::TempHome home;
    std::shared_ptr<common::FixedClock> clock = std::make_shared<common::FixedClock>(at());
    common::ScopedClock clock_guard{clock};
    lanternix::testing::ScopedCloudPlatform cloud;
    Device a{home.path() / "a"};
    Device b{home.path() / "b"};
};

TEST_F(SyncServiceTest, UnavailableServiceDoesNothing) {
    Device off(home.path() / "off", /*available=*/false);
    ASSERT_TRUE(off.stores.prompts->save_prompt(make_prompt("Local")));
    // A stored time, so that the status has something to report: it reads the local metadata even
    // when the service is not available.
    ASSERT_TRUE(off.stores.sync_metadata->set_last_sync_time(EntityType::Assistant, at(1h)));

    fakes::LogCapture capture("lanternix_lib::application::services::sync_service");
    EXPECT_EQ(off.service.sync().value(), SyncResult{});
    EXPECT_EQ(capture.texts(spdlog::level::info), std::vector<std::string>{"Sync not available on this platform"});
    // Not even an account check reached the cloud.
    EXPECT_TRUE(cloud.service->operations().empty());
    EXPECT_FALSE(off.service.is_signed_in().value());

    auto status = off.service.get_status().value();
    EXPECT_FALSE(status.available);
    EXPECT_FALSE(status.signed_in);
    ASSERT_EQ(status.metadata.size(), 1u);
    EXPECT_EQ(status.metadata[0].last_sync_time, at(1h));
}

TEST_F(SyncServiceTest, WithoutACloudAccountNothingMoves) {
    ASSERT_TRUE(a.stores.prompts->save_prompt(make_prompt("Local")));
    cloud.service->set_account(platform::os::cloud::AccountStatus::NoAccount);
    auto refused = a.service.sync();
    // Being signed out is an error for sync(), whereas an unavailable platform gives an empty
    // result.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Invalid state: Not signed into cloud service");
    EXPECT_TRUE(cloud.service->records("prompt").empty());
    EXPECT_FALSE(a.service.get_status().value().signed_in);

    // A failing check only makes the status "not signed in".
    cloud.service->set_account(platform::os::cloud::AccountStatus::Available, platform::os::cloud::CloudError{"x"});
    // The account is reported as available here but the check itself fails. The status still
    // succeeds, and the failure outweighs the account state.
    auto status = a.service.get_status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->available);
    EXPECT_FALSE(status->signed_in);
}

// Covers one entity of each stored kind over three syncs: the first device sends all, then has
// nothing to do, then the second device receives all.
TEST_F(SyncServiceTest, SyncCarriesTheWholeLibraryToAnotherDevice) {
    const Prompt prompt = make_prompt("Prompt", at(-1h));
    const auto version = lanternix::testing::make_version(prompt, 1, at(-1h));
    const auto flow = lanternix::testing::make_flow("Flow", {prompt.id().as_str()}, at(-1h));
    const auto test_case = lanternix::testing::make_test_case("Case", prompt.id(), std::nullopt, at(-1h));
    const auto assistant = lanternix::testing::make_assistant(
        {.name = "Helper", .prompt_id = prompt.id(), .created = at(-1h), .updated = at(-1h)});
    const auto session = session_with_messages(prompt.id().as_str(), 2, at(-1h));
    ASSERT_TRUE(a.stores.prompts->save_prompt(prompt));
    ASSERT_TRUE(a.stores.prompts->save_version(version));
    ASSERT_TRUE(a.stores.flows->save_flow(flow));
    ASSERT_TRUE(a.stores.test_cases->save_test_case(test_case));
    ASSERT_TRUE(a.stores.assistants->save_assistant(assistant));
    ASSERT_TRUE(a.stores.refinement->save_session(session));

    clock_at(10s);
    auto first = a.service.sync();
    ASSERT_TRUE(first) << first.error().display();
    // Seven entities and two messages out; the same come back from the cloud (the device's own).
    EXPECT_EQ(first->pushed, 8u);
    // Eight is the prompt, version, flow, test case, assistant and session, plus the session's two
    // messages, which travel as records of their own too.
    EXPECT_EQ(first->pulled, 8u);
    EXPECT_EQ(first->conflicts, 0u);
    // This includes RefinementMessage, whose time is set here because the first device pushed
    // messages.
    for (const EntityType type : domain::kAllEntityTypes) EXPECT_EQ(a.last_sync(type), at(10s)) << as_str(type);

    // Nothing changed since: nothing moves.
    clock_at(20s);
    auto second = a.service.sync().value();
    EXPECT_EQ(second.pushed, 0u);
    EXPECT_EQ(second.pulled, 0u);
    // Still 10 s although the clock says 20 s: a sync that moves nothing leaves the time alone.
    EXPECT_EQ(a.last_sync(EntityType::Prompt), at(10s));

    clock_at(30s);
    auto other = b.service.sync();
    ASSERT_TRUE(other) << other.error().display();
    EXPECT_EQ(other->pushed, 0u);
    EXPECT_EQ(other->pulled, 8u);
    EXPECT_EQ(b.prompt(prompt.id()), prompt);
    EXPECT_EQ(b.stores.prompts->get_version(version.id()).value(), version);
    EXPECT_EQ(b.stores.flows->get_flow(flow.id()).value(), flow);
    EXPECT_EQ(b.stores.test_cases->get_test_case(test_case.id()).value(), test_case);
    EXPECT_EQ(b.stores.assistants->get_assistant(assistant.id()).value(), assistant);
    // The messages arrive inside their session; their own records are counted and not written.
    auto pulled_session = b.stores.refinement->get_session(prompt.id().as_str()).value();
    ASSERT_TRUE(pulled_session);
    EXPECT_EQ(pulled_session->messages.size(), 2u);
    // The second device pushed no messages and wrote none from their own records, so this type
    // gets no time, unlike on the first device.
    EXPECT_EQ(b.last_sync(EntityType::RefinementMessage), std::nullopt);
    EXPECT_EQ(b.last_sync(EntityType::Prompt), at(30s));
}

TEST_F(SyncServiceTest, TheLaterChangeWinsAndATieGoesToTheCloud) {
    const auto id = domain::LocalPromptId::generate();
    cloud_push({make_prompt("Cloud", at(5s), std::nullopt, id), "", at(5s), false, SyncStatus::Pending});

    // The local prompt changed later: it stays.
    ASSERT_TRUE(b.stores.prompts->save_prompt(make_prompt("Local later", at(6s), std::nullopt, id)));
    clock_at(10s);
    auto pulled = b.service.pull_all().value();
    // Counts records received, not records written: the cloud's prompt was fetched and then lost
    // to the local one, 5 s against 6 s.
    EXPECT_EQ(pulled.pulled, 1u);
    EXPECT_EQ(b.prompt(id)->name(), "Local later");
    // Nothing was written, so the time did not move.
    EXPECT_EQ(b.last_sync(EntityType::Prompt), std::nullopt);

    // Changed at the same moment: the cloud's version is taken.
    ASSERT_TRUE(b.stores.prompts->save_prompt(make_prompt("Local tie", at(5s), std::nullopt, id)));
    // The first pull left no sync time behind, so this one is given the same cloud record again.
    // Had the time moved to 10 s, the tie would not be tested.
    b.service.pull_all().value();
    EXPECT_EQ(b.prompt(id)->name(), "Cloud");
    EXPECT_EQ(b.last_sync(EntityType::Prompt), at(10s));
}

// A deletion competes by time like any other change: at 5 s it beats the prompt changed at 1 s and
// loses to the one changed at 9 s.
TEST_F(SyncServiceTest, ADeletionDeletesUnlessTheLocalChangeIsLater) {
    const Prompt gone = make_prompt("Gone", at(1s));
    const Prompt kept = make_prompt("Kept", at(9s));
    ASSERT_TRUE(b.stores.prompts->save_prompt(gone));
    ASSERT_TRUE(b.stores.prompts->save_version(lanternix::testing::make_version(gone, 1, at(1s))));
    ASSERT_TRUE(b.stores.prompts->save_prompt(kept));
    // Deleted at 5 s on another device (the record's time is the deletion's).
    cloud_push({gone, "", at(5s), true, SyncStatus::Pending});
    // The prompt inside the record says 1 s, but the record's own time of 5 s is the deletion's.
    // The local change at 9 s is later than both.
    cloud_push({make_prompt("Kept", at(1s), std::nullopt, kept.id()), "", at(5s), true, SyncStatus::Pending});
    // A deletion of a prompt this device never had must pass without an error; it still counts as
    // pulled below.
    cloud_push({make_prompt("Never here"), "", at(5s), true, SyncStatus::Pending});

    clock_at(10s);
    EXPECT_EQ(b.service.pull_all().value().pulled, 3u);
    EXPECT_FALSE(b.prompt(gone.id()).has_value());
    // The versions of a deleted prompt go with it.
    EXPECT_TRUE(b.stores.prompts->get_versions(gone.id()).value().empty());
    EXPECT_EQ(b.prompt(kept.id()), kept);
    EXPECT_EQ(b.stores.prompts->list_prompts().value().size(), 1u);
    // Removing "Gone" was a write, so the time moves, though the two other records changed
    // nothing.
    EXPECT_EQ(b.last_sync(EntityType::Prompt), at(10s));
}

TEST_F(SyncServiceTest, APushDoesNotHideEarlierChangesOfOtherDevices) {
    // B synced a prompt of its own at 10 s; A then adds a prompt and syncs at 20 s.
    ASSERT_TRUE(b.stores.prompts->save_prompt(make_prompt("B's first", at(5s))));
    clock_at(10s);
    ASSERT_TRUE(b.service.sync());
    ASSERT_EQ(b.last_sync(EntityType::Prompt), at(10s));
    clock_at(15s);
    const Prompt from_a = make_prompt("From A", at(15s));
    ASSERT_TRUE(a.stores.prompts->save_prompt(from_a));
    clock_at(20s);
    ASSERT_TRUE(a.service.sync());

    // B changes something of its own at 25 s and syncs at 30 s: its push must not move the time its
    // pull asks from past A's change.
    clock_at(25s);
    ASSERT_TRUE(b.stores.prompts->save_prompt(make_prompt("From B", at(25s))));
    clock_at(30s);
    auto result = b.service.sync().value();
    EXPECT_EQ(result.pushed, 1u);
    // The two are A's prompt and B's own new one coming back. Had the push at 30 s moved the time
    // first, the pull would have asked from 30 s on and missed what A sent at 20 s.
    EXPECT_EQ(result.pulled, 2u);
    EXPECT_EQ(b.prompt(from_a.id()), from_a);
    EXPECT_EQ(b.last_sync(EntityType::Prompt), at(30s));
}

TEST_F(SyncServiceTest, APullReadsEveryBatch) {
    // Five prompts in batches of two need three reads (2, 2 and 1), so a pull that stopped after
    // the first would find two.
    cloud.service->set_batch_size(2);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(a.stores.prompts->save_prompt(make_prompt(fmt::format("P{}", i))));
    clock_at(10s);
    ASSERT_TRUE(a.service.push_all());
    // A push on its own does record its time, unlike the push inside sync(), which must leave the
    // starting point of the pull that follows untouched.
    EXPECT_EQ(a.last_sync(EntityType::Prompt), at(10s));
    EXPECT_EQ(b.service.pull_all().value().pulled, 5u);
    EXPECT_EQ(b.stores.prompts->list_prompts().value().size(), 5u);
}

TEST_F(SyncServiceTest, AFailureKeepsWhatEarlierStepsDid) {
    const Prompt prompt = make_prompt("Prompt");
    cloud_push({prompt, "", at(), false, SyncStatus::Pending});
    // A flow record that no flow reader accepts.
    cloud.service->put({"prompt_flow", "broken", {{"entity", std::string("{}")}}, std::nullopt});

    clock_at(10s);
    auto failed = b.service.sync();
    ASSERT_FALSE(failed);
    // The original error is kept inside the service's error, so a caller can still tell its kind
    // and need not read the text.
    EXPECT_NE(failed.error().get_if<InfrastructureError>(), nullptr);
    EXPECT_EQ(failed.error().display(), "Infrastructure error: Serialization failed");
    // Prompts and versions were done before the flows failed.
    EXPECT_EQ(b.prompt(prompt.id()), prompt);
    // Times are kept per entity type and written as each type is done, so the failing flows do not
    // undo the prompts and get no time themselves.
    EXPECT_EQ(b.last_sync(EntityType::Prompt), at(10s));
    EXPECT_EQ(b.last_sync(EntityType::PromptFlow), std::nullopt);
}

TEST_F(SyncServiceTest, EachCallUsesTheStoresCurrentThen) {
    // A copy that the service's callback reads by reference, so assigning to it later switches the
    // device behind a service already built.
    SyncStores current = a.stores;
    SyncService service(
        std::make_shared<infrastructure::sync::CloudKitSyncProvider>(), [&] { return current; }, [] { return true; });
    ASSERT_TRUE(a.stores.prompts->save_prompt(make_prompt("A's")));
    ASSERT_TRUE(b.stores.prompts->save_prompt(make_prompt("B's")));

    current = b.stores;
    clock_at(10s);
    // Both devices hold one unsent prompt. The checks below show that B's was the one sent: B's
    // metadata got the time and A's stayed empty.
    EXPECT_EQ(service.push_all().value().pushed, 1u);
    ASSERT_EQ(cloud.service->records("prompt").size(), 1u);
    EXPECT_EQ(service.get_status().value().metadata.size(), 1u);
    EXPECT_EQ(b.last_sync(EntityType::Prompt), at(10s));
    EXPECT_EQ(a.last_sync(EntityType::Prompt), std::nullopt);
}

}  // namespace
}  // namespace lanternix::application
