/*
 * Drives the CloudKit sync provider against an in-memory cloud service and checks what it stores,
 * what it asks for and how failures reach the caller. Each test sets up the service through
 * cloud.service, calls push, pull or is_signed_in, and then looks at the result or at what the
 * service recorded. Settings such as a forced failure stay in force until they are changed, so the
 * order of steps within a test matters.
 */
#include "infrastructure/sync/cloudkit_provider.hpp"

#include <gtest/gtest.h>

#include "domain/entities/prompt.hpp"
#include "infrastructure/repositories/store_test_support.hpp"
#include "platform/os/scoped_cloud_platform.hpp"

namespace lanternix::infrastructure::sync {
namespace {

using namespace std::chrono_literals;
using domain::EntityType;
using domain::Prompt;
using domain::SyncRecord;
using domain::SyncStatus;
using lanternix::testing::at;
using lanternix::testing::make_prompt;
using Kind = platform::os::cloud::InMemoryCloudPlatform::LoggedOperation::Kind;

class CloudKitProviderTest : public ::testing::Test {
protected:
    std::vector<platform::os::cloud::InMemoryCloudPlatform::LoggedOperation> queries() const {
        std::vector<platform::os::cloud::InMemoryCloudPlatform::LoggedOperation> out;
        for (const auto& op : cloud.service->operations()) {
            // Keeps the logged order, so a test can match the first entry to its first pull.
            if (op.kind == Kind::Query) out.push_back(op);
        }
        return out;
    }

    // Declared before the provider, so it is constructed first and destroyed last.
    lanternix::testing::ScopedCloudPlatform cloud;
    CloudKitSyncProvider provider;
};

TEST_F(CloudKitProviderTest, PushedRecordsComeBackFromAPull) {
    // The two records differ in hash, time, deleted flag and status, so a field lost or fixed to a
    // default on the way shows up when the pulled list is compared.
    std::vector<SyncRecord<Prompt>> records{
        {make_prompt("One"), "", at(), false, SyncStatus::Pending},
        {make_prompt("Two", at(1s)), "hash", at(250ms), true, SyncStatus::Synced},
    };
    EXPECT_EQ(provider.push<Prompt>(records, EntityType::Prompt).value(), 2u);

    // Kept as one cloud record per entity, named by its id, under the type's key.
    const auto stored = cloud.service->records("prompt");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].record_name, records[0].entity.id().as_str());
    // The deleted flag is stored as an integer, 1 for true.
    EXPECT_EQ(*stored[1].get("deleted"), platform::os::cloud::FieldValue(std::int64_t{1}));
    EXPECT_EQ(*stored[1].get("updatedAt"), platform::os::cloud::FieldValue(std::string("2025-03-01T09:30:00.250Z")));

    auto pulled = provider.pull<Prompt>(EntityType::Prompt, common::Timestamp{});
    ASSERT_TRUE(pulled) << pulled.error().display();
    EXPECT_EQ(*pulled, records);
    // Nothing was pushed under this other type, so the prompts above must not appear.
    EXPECT_TRUE(provider.pull<Prompt>(EntityType::PromptVersion, common::Timestamp{}).value().empty());
}

TEST_F(CloudKitProviderTest, PullAsksFromTheWholeSecondAtOrBeforeSince) {
    ASSERT_TRUE(provider.pull<Prompt>(EntityType::Prompt, common::Timestamp{}));
    ASSERT_TRUE(provider.pull<Prompt>(EntityType::Prompt, common::from_unix_millis(1900)));
    const auto q = queries();
    ASSERT_EQ(q.size(), 2u);
    // A since of the epoch sends no lower bound at all.
    EXPECT_FALSE(q[0].modified_after.has_value());
    // 1900 ms is 1.9 s, which goes down to 1. Rounding up to 2 would miss records changed between
    // 1.9 s and 2 s.
    EXPECT_EQ(q[1].modified_after, platform::os::cloud::CloudDate{1});
    EXPECT_EQ(q[1].record_type, "prompt");
}

TEST_F(CloudKitProviderTest, FailuresOfTheBridgeBecomeErrors) {
    // An empty push sends "[]": nothing to save, and nothing counted.
    EXPECT_EQ(provider.push<Prompt>({}, EntityType::Prompt).value(), 0u);
    EXPECT_EQ(cloud.lines(), std::vector<std::string>{"CloudKit push: No valid records to push"});

    cloud.service->fail_saves(platform::os::cloud::CloudError{"quota"});
    std::vector<SyncRecord<Prompt>> one{{make_prompt("One"), "", at(), false, SyncStatus::Pending}};
    auto pushed = provider.push<Prompt>(one, EntityType::Prompt);
    ASSERT_FALSE(pushed);
    // The service's own text, "quota", does not reach the caller; only the code does.
    EXPECT_EQ(pushed.error().display(), "Cloud sync error: CloudKit push failed with code: -1");

    cloud.service->fail_queries(platform::os::cloud::CloudError{"down"});
    auto pulled = provider.pull<Prompt>(EntityType::Prompt, common::Timestamp{});
    ASSERT_FALSE(pulled);
    EXPECT_EQ(pulled.error().display(), "Cloud sync error: CloudKit pull failed: NULL returned");

    // Records that are not sync records.
    cloud.service->fail_queries(std::nullopt);
    // This has the right type but lacks the fields of a sync record, so the query succeeds and the
    // failure arises in reading the answer.
    cloud.service->put({"prompt", "plain", {{"name", std::string("x")}}, std::nullopt});
    auto unreadable = provider.pull<Prompt>(EntityType::Prompt, common::Timestamp{});
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().get_if<InfrastructureError::Serialization>(), nullptr);
}

TEST_F(CloudKitProviderTest, SignInIsFalseWhenTheCheckFails) {
    EXPECT_TRUE(provider.is_signed_in().value());
    cloud.service->set_account(platform::os::cloud::AccountStatus::Restricted);
    EXPECT_FALSE(provider.is_signed_in().value());
    // The status alone would count as signed in; the error beside it makes the answer false.
    cloud.service->set_account(platform::os::cloud::AccountStatus::Available, platform::os::cloud::CloudError{"x"});
    EXPECT_FALSE(provider.is_signed_in().value());
    // Clears the error first, so that the held answers are the only reason left for false.
    cloud.service->set_account(platform::os::cloud::AccountStatus::Available);
    cloud.service->hold_answers(true);
    EXPECT_FALSE(provider.is_signed_in().value());
}

}  // namespace
}  // namespace lanternix::infrastructure::sync
