/*
 * Runs the sync commands against real stores in a temporary home and compares their JSON answers
 * and log lines with exact text. The fixture builds a whole core and sends each command by name
 * through its dispatcher, so command lookup, state lookup and error conversion are exercised
 * together. Tests then change what the commands see by writing rows straight into the SQLite files
 * or by switching the user. The last test leaves the dispatcher out and calls the command
 * functions on a hand-built service, which lets it choose the cloud account state.
 */
#include "commands/sync.hpp"

#include <gtest/gtest.h>

#include "app/core_state.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/sign_in_as.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "infrastructure/repositories/store_test_support.hpp"
#include "infrastructure/sync/cloudkit_provider.hpp"
#include "platform/os/in_memory_secret_store.hpp"
#include "platform/os/scoped_cloud_platform.hpp"

namespace lanternix::commands {
namespace {

using nlohmann::ordered_json;
namespace repos = infrastructure::repositories;

// The sync commands through the dispatcher, on the core as the shells build it.
class SyncCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto app_data = home.path() / "data";
        // The core gets the same secret store object the fixture holds, so a test can sign a user
        // in after the core is built.
        auto built = app::build_core(app_data, app_data / "conversations", app::ContainerOptions{secrets});
        // A fatal failure here leaves SetUp before the dereference below, and GoogleTest then
        // skips the test body.
        ASSERT_TRUE(built.has_value()) << built.error().display();
        core = std::move(*built);
    }

    // Flattens two levels of result into one string: an empty outer answer means the name is
    // unknown, while the inner one holds the command's value or its error. A command returning
    // false thus gives {"ok":false}, which stays distinct from a failure.
    std::string call(std::string_view name) {
        auto answer = core.dispatcher->dispatch(name, nlohmann::json::object(), lib::AppHandle());
        if (!answer) return "not a command";
        return *answer ? R"({"ok":)" + (*answer)->str() + "}" : R"({"error":)" + answer->error().str() + "}";
    }

    // Members are destroyed in reverse order, so the core goes first, while the secrets, the
    // environment setting and the temporary directory still exist.
    lanternix::testing::TempHome home;
    fakes::ScopedEnv no_traffic_log{"LANTERNIX_TRAFFIC_LOG", "0"};
    std::shared_ptr<platform::os::InMemorySecretStore> secrets = std::make_shared<platform::os::InMemorySecretStore>();
    app::CoreState core;
};

TEST_F(SyncCommandsTest, UnavailableServiceAnswersZerosAndFalse) {
    fakes::LogCapture capture("lanternix_lib::commands::sync");
    const std::string zeros = R"({"ok":{"pushed":0,"pulled":0,"conflicts":0,"durationMs":0}})";
    EXPECT_EQ(call("trigger_sync"), zeros);
    EXPECT_EQ(call("get_sync_stats"), zeros);
    EXPECT_EQ(call("is_sync_available"), R"({"ok":false})");
    EXPECT_EQ(call("get_sync_status"), R"({"ok":{"available":false,"signedIn":false,"pendingCount":0}})");
    // The whole list is compared, so an additional info line or a changed order fails the test.
    EXPECT_EQ(capture.texts(spdlog::level::info), (std::vector<std::string>{
                                                      "trigger_sync command invoked",
                                                      "Sync completed: pushed=0, pulled=0, conflicts=0, duration=0ms",
                                                      "get_sync_stats command invoked",
                                                      "is_sync_available command invoked",
                                                      "Sync availability: false",
                                                      "get_sync_status command invoked",
                                                      "Sync status: available=false, signed_in=false, metadata_count=0",
                                                  }));

    // The state the commands take is the container's own sync service.
    EXPECT_EQ(core.dispatcher->state().find<application::SyncService>(), core.container->sync_service());
}

TEST_F(SyncCommandsTest, StatusShowsTheLatestTimeOfTheCurrentStores) {
    const auto db = home.data_root() / "sync_metadata.db";
    // The latest time sits in the middle row, so taking the first or last row would not pass. The
    // third column is 0 in each row, and pendingCount stays 0 despite three rows.
    lanternix::testing::raw_exec(
        db,
        "INSERT INTO sync_metadata VALUES ('prompt', '2025-03-01T10:00:00+00:00', 0, 'd'),"
        " ('assistant', '2025-03-01T11:00:00.250+00:00', 0, 'd'), ('test_case', '2025-03-01T08:00:00Z', 0, 'd')");
    EXPECT_EQ(call("get_sync_status"),
              R"({"ok":{"available":false,"signedIn":false,"lastSyncTime":"2025-03-01T11:00:00.250+00:00",)"
              R"("pendingCount":0}})");

    // After a user switch the status is the user's own.
    fakes::sign_in_as(*core.container, *secrets, "user-1");
    ASSERT_TRUE(core.container->switch_user_context("user-1"));
    // lastSyncTime is gone although the earlier database still holds its rows, so the status must
    // follow the switched stores.
    EXPECT_EQ(call("get_sync_status"), R"({"ok":{"available":false,"signedIn":false,"pendingCount":0}})");
    lanternix::testing::raw_exec(home.data_root() / "users" / "user-1" / "sync_metadata.db",
                                 "INSERT INTO sync_metadata VALUES ('Prompt', '2025-03-01T10:00:00+00:00', 0, 'd')");
    // The capitalised type is rejected, and one such row fails the whole status instead of being
    // skipped.
    EXPECT_EQ(call("get_sync_status"),
              R"({"error":{"data":{"message":"Database error: Invalid entity type: Prompt"},"type":"Storage"}})");
}

TEST(SyncCommandTest, FailedSyncIsLoggedAndConverted) {
    lanternix::testing::TempHome home;
    lanternix::testing::ScopedCloudPlatform cloud;
    cloud.service->set_account(platform::os::cloud::AccountStatus::NoAccount);
    auto metadata = repos::SqliteSyncMetadataRepository::create().value();
    application::SyncStores stores{metadata,
                                   repos::SqlitePromptRepository::create().value(),
                                   repos::SqliteFlowRepository::create().value(),
                                   repos::SqliteTestCaseRepository::create().value(),
                                   repos::SqliteAssistantRepository::create().value(),
                                   repos::SqliteRefinementRepository::create().value()};
    // The second callback returns true, leaving the missing account as the reason the sync fails.
    application::SyncService service(
        std::make_shared<infrastructure::sync::CloudKitSyncProvider>(), [stores] { return stores; },
        [] { return true; });

    fakes::LogCapture capture("lanternix_lib::commands::sync");
    auto failed = trigger_sync(service);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_json().dump(),
              R"({"data":{"message":"Invalid state: Not signed into cloud service"},"type":"Internal"})");
    EXPECT_EQ(capture.texts(spdlog::level::err),
              std::vector<std::string>{"Failed to trigger sync: Invalid state: Not signed into cloud service"});
    // The statistics are not those of any sync.
    EXPECT_EQ(get_sync_stats(service).value(), application::dto::SyncStatsResponse{});
}

}  // namespace
}  // namespace lanternix::commands
