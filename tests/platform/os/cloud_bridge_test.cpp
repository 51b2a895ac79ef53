// The cloud record bridge over the in-memory service: its five functions, their lines and results,
// the mapping of fields both ways, batches, time limits, and the platform's stand-in.
#include "platform/os/cloud_bridge/cloudkit_bridge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os/cloud_bridge/cloud_platform.hpp"
#include "platform/os/cloud_bridge/in_memory_cloud_platform.hpp"

namespace lanternix::platform::os::cloud {
namespace {

using namespace std::chrono_literals;
using Kind = InMemoryCloudPlatform::LoggedOperation::Kind;

// The platform, the line writer and the time limits are set through free functions and outlive a
// single test. The writer captures this fixture, so TearDown has to take it out before the fixture
// goes away.
class CloudBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        install_platform(service);
        set_line_writer([this](std::string_view line) {
            std::lock_guard lock(mutex);
            written.emplace_back(line);
        });
        // Tests that hold back an answer wait for a limit to run out, so short limits keep them
        // quick.
        set_time_limits({50ms, 50ms});
    }
    void TearDown() override {
        // Answers still held are let go first, while the service is installed and the fixture's
        // members are alive.
        service->release_held();
        install_platform(nullptr);
        set_line_writer({});
        set_time_limits({});
    }

    // Returns a copy made under the lock, so a line arriving from another thread cannot disturb
    // the caller's comparison.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex);
        return written;
    }

    // The text of a pull, released again; "null" for no answer.
    static std::string pull(const char* type, std::int64_t since) {
        char* text = cloudkit_pull_records(type, since);
        if (text == nullptr) return "null";
        // The text is copied before it is released, since the pointer must not be used after
        // cloudkit_free_string.
        std::string out(text);
        cloudkit_free_string(text);
        return out;
    }

    // Keeps the order of the service's log, which lets tests pick an operation by index.
    std::vector<InMemoryCloudPlatform::LoggedOperation> operations_of(Kind kind) const {
        std::vector<InMemoryCloudPlatform::LoggedOperation> out;
        for (const auto& op : service->operations()) {
            if (op.kind == kind) out.push_back(op);
        }
        return out;
    }

    // Each save one second after the previous, from 1000.5 s.
    double next_time = 1000.5;
    // Time moves only when the service asks for it, so stamps depend on the number of calls and
    // not on how fast the test runs.
    std::shared_ptr<InMemoryCloudPlatform> service =
        std::make_shared<InMemoryCloudPlatform>([this] { return CloudDate{next_time++}; });
    std::mutex mutex;
    std::vector<std::string> written;
};

// Availability is a separate question from being signed in: it is false even with the in-memory
// service, whose account the next test finds signed in.
TEST_F(CloudBridgeTest, IsNeverAvailable) {
    EXPECT_FALSE(cloudkit_is_available());
    install_platform(nullptr);
    EXPECT_FALSE(cloudkit_is_available());
    EXPECT_TRUE(lines().empty());
}

TEST_F(CloudBridgeTest, SignInFollowsTheAccountAndFailsClosed) {
    EXPECT_TRUE(cloudkit_is_signed_in());
    service->set_account(AccountStatus::NoAccount);
    EXPECT_FALSE(cloudkit_is_signed_in());
    // The status says Available but comes with an error, and the error wins. The single line
    // expected below also shows that a plain missing account is not logged.
    service->set_account(AccountStatus::Available, CloudError{"network down"});
    EXPECT_FALSE(cloudkit_is_signed_in());
    EXPECT_EQ(lines(), std::vector<std::string>{"CloudKit account status check failed: network down"});

    // No answer within the limit counts as not signed in; the late answer finds its cell alive.
    service->set_account(AccountStatus::Available);
    service->hold_answers(true);
    EXPECT_FALSE(cloudkit_is_signed_in());
    service->release_held();

    for (const auto& op : operations_of(Kind::AccountStatus)) EXPECT_EQ(op.container_id, "iCloud.app.lanternix");
}

TEST_F(CloudBridgeTest, PushMapsEachMemberToAField) {
    ASSERT_EQ(
        cloudkit_push_records(
            R"([{"id":"a","n":2.0,"f":2.5,"b":true,"s":"x","l":[1,2],"o":{"k":1},"z":null,"big":18446744073709551615}])",
            "prompt"),
        0);
    const auto saved = service->records("prompt");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].record_name, "a");
    // A number with no fraction is stored as an integer, so 2.0 becomes 2 while 2.5 stays a
    // double. True becomes 1, and arrays and objects become compact JSON text. The last value is
    // above the largest signed 64-bit integer, 9223372036854775807, so it falls back to a double.
    const std::vector<std::pair<std::string, FieldValue>> expected = {
        {"n", std::int64_t{2}},          {"f", 2.5},
        {"b", std::int64_t{1}},          {"s", std::string("x")},
        {"l", std::string("[1,2]")},     {"o", std::string(R"({"k":1})")},
        {"big", 18446744073709551615.0},
    };
    for (const auto& [key, value] : expected) {
        const FieldValue* field = saved[0].get(key);
        ASSERT_NE(field, nullptr) << key;
        EXPECT_EQ(*field, value) << key;
    }
    // A null member produces no field at all, and the id becomes the record's name instead of a
    // field.
    EXPECT_EQ(saved[0].get("z"), nullptr);
    EXPECT_EQ(saved[0].get("id"), nullptr);
    // Catches extra fields the loop would not notice: nine members go in, and without id and z
    // seven remain.
    EXPECT_EQ(saved[0].fields.size(), expected.size());
    EXPECT_EQ(lines(), std::vector<std::string>{"CloudKit push succeeded: 1 records saved"});

    const auto saves = operations_of(Kind::Save);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].container_id, "iCloud.app.lanternix");
    EXPECT_EQ(saves[0].save_policy, 1);
    EXPECT_EQ(saves[0].quality_of_service, 25);
    EXPECT_EQ(saves[0].record_type, "prompt");
}

TEST_F(CloudBridgeTest, PushRefusesWhatIsNotAnArrayOfObjects) {
    struct Case {
        const char* json;
        int32_t code;
        std::vector<std::string> lines;  // a line ending in '*' only has to begin with the rest
    };
    // An array that yields no usable record is a success with code 0, while input of the wrong
    // shape gives -1. A missing id and an id that is not a string, such as 5, get the same line.
    // One element that is not an object rejects the whole array, even next to a valid record. A
    // bare 42 or "text" is valid JSON, yet it ends in the same error line as unparsable input.
    const Case cases[] = {
        {"[]", 0, {"CloudKit push: No valid records to push"}},
        {R"([{"name":"x"},{"id":5}])",
         0,
         {"CloudKit push: Record missing 'id' field", "CloudKit push: Record missing 'id' field",
          "CloudKit push: No valid records to push"}},
        {R"({"id":"a"})", -1, {"CloudKit push: JSON is not an array of objects"}},
        {R"([{"id":"a"},3])", -1, {"CloudKit push: JSON is not an array of objects"}},
        {"not json", -1, {"CloudKit push error: *"}},
        {"42", -1, {"CloudKit push error: *"}},
        {R"("text")", -1, {"CloudKit push error: *"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Each case is compared with its own lines only.
        written.clear();
        EXPECT_EQ(cloudkit_push_records(c.json, "prompt"), c.code);
        const auto got = lines();
        // Stops here on a different count, because the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(got.size(), c.lines.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (c.lines[i].ends_with('*')) {
                // Compares without the trailing '*', leaving the rest of the error text open.
                EXPECT_TRUE(got[i].starts_with(c.lines[i].substr(0, c.lines[i].size() - 1))) << got[i];
            } else {
                EXPECT_EQ(got[i], c.lines[i]);
            }
        }
    }
    // Nothing reached the service.
    EXPECT_TRUE(operations_of(Kind::Save).empty());

    written.clear();
    EXPECT_EQ(cloudkit_push_records(nullptr, "prompt"), -1);
    // "[]" alone would return 0, so the -1 here comes from the null type.
    EXPECT_EQ(cloudkit_push_records("[]", nullptr), -1);
    EXPECT_EQ(lines(), (std::vector<std::string>{"CloudKit push: NULL parameters", "CloudKit push: NULL parameters"}));
}

TEST_F(CloudBridgeTest, PushFailsWhenTheSaveFailsOrGetsNoAnswer) {
    service->fail_saves(CloudError{"quota exceeded"});
    EXPECT_EQ(cloudkit_push_records(R"([{"id":"a"}])", "prompt"), -1);
    EXPECT_EQ(lines(), std::vector<std::string>{"CloudKit push failed: quota exceeded"});

    service->fail_saves(std::nullopt);
    service->hold_answers(true);
    // The save is never answered in time, so the push gives up at the limit and reports failure.
    // Holding is switched off before the next push, which needs its answer.
    EXPECT_EQ(cloudkit_push_records(R"([{"id":"a"}])", "prompt"), -1);
    service->release_held();

    // The record type is read as UTF-8, ill-formed bytes as U+FFFD.
    service->hold_answers(false);
    // Byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, whose encoding is EF BF BD, so
    // the record is found under the repaired type name.
    EXPECT_EQ(cloudkit_push_records(R"([{"id":"a"}])", "bad\xff"), 0);
    EXPECT_EQ(service->records("bad\xEF\xBF\xBD").size(), 1u);
}

TEST_F(CloudBridgeTest, PullAnswersFlatObjectsOldestFirst) {
    // No records is an empty array, distinct from the "null" that stands for a failed pull.
    EXPECT_EQ(pull("prompt", 0), "[]");

    CloudRecord one{"prompt", "r1", {}, std::nullopt};
    one.set("title", std::string("Hello"));
    one.set("count", std::int64_t{7});
    one.set("ratio", 2.5);
    one.set("whole", 3.0);
    // Dates come out as whole seconds cut toward zero: -1.9 gives -1, where rounding down would
    // give -2. In the same way the stamp 1000.5 is reported as 1000.
    one.set("seen", CloudDate{-1.9});
    one.set("blob", OtherValue{"<asset>"});
    service->put(one);
    // A field named id takes precedence over the record's name, so r2 is listed as "shadow".
    service->put(CloudRecord{"prompt", "r2", {{"id", std::string("shadow")}}, std::nullopt});
    service->put(CloudRecord{"other", "x", {}, std::nullopt});

    const auto all = nlohmann::json::parse(pull("prompt", 0));
    EXPECT_EQ(all, nlohmann::json::parse(R"([
        {"id":"r1","title":"Hello","count":7,"ratio":2.5,"whole":3,"seen":-1,"blob":"<asset>","_modificationDate":1000},
        {"id":"shadow","_modificationDate":1001}])"));

    // Below 1: every record; from 1: those modified strictly after that second (r1 at 1000.5, r2
    // at 1001.5).
    EXPECT_EQ(nlohmann::json::parse(pull("prompt", -5)).size(), 2u);
    // r2 at 1001.5 is not after 1002, so nothing matches. From 1001 only r2 does, and from 1000
    // both do. A caller that passes back the reported 1001 therefore receives r2 again, because
    // the fraction was cut off.
    EXPECT_EQ(nlohmann::json::parse(pull("prompt", 1002)).size(), 0u);
    EXPECT_EQ(nlohmann::json::parse(pull("prompt", 1001)).size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(pull("prompt", 1000)).size(), 2u);
    const auto queries = operations_of(Kind::Query);
    // One query for each pull so far, with since values 0, 0, -5, 1002, 1001 and 1000. Index 0 is
    // the pull from the empty store, 1 and 2 have no lower bound, and 4 is the one from 1001.
    ASSERT_EQ(queries.size(), 6u);
    EXPECT_FALSE(queries[1].modified_after.has_value());
    EXPECT_FALSE(queries[2].modified_after.has_value());
    EXPECT_EQ(queries[4].modified_after, CloudDate{1001});
    EXPECT_EQ(queries[1].record_type, "prompt");
    EXPECT_EQ(queries[1].quality_of_service, 25);
    EXPECT_EQ(queries[1].container_id, "iCloud.app.lanternix");
    EXPECT_TRUE(lines().empty());
}

TEST_F(CloudBridgeTest, PullReadsEveryBatch) {
    service->set_batch_size(2);
    const std::vector<std::string> names = {"r0", "r1", "r2", "r3", "r4"};
    for (const auto& name : names) service->put(CloudRecord{"prompt", name, {}, std::nullopt});
    const auto all = nlohmann::json::parse(pull("prompt", 0));
    ASSERT_EQ(all.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(all[i]["id"], names[i]);
    const auto queries = operations_of(Kind::Query);
    // Five records in batches of two arrive as 2, 2 and 1. The first query starts without a cursor
    // and the following ones continue from one.
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_FALSE(queries[0].cursor.has_value());
    EXPECT_TRUE(queries[1].cursor.has_value());
    EXPECT_TRUE(queries[2].cursor.has_value());
}

TEST_F(CloudBridgeTest, PullFailsWithoutAWholeAnswer) {
    service->put(CloudRecord{"prompt", "r1", {}, std::nullopt});
    EXPECT_EQ(pull(nullptr, 0), "null");
    EXPECT_EQ(lines(), std::vector<std::string>{"CloudKit pull: NULL entity_type"});

    written.clear();
    service->fail_queries(CloudError{"zone busy"});
    EXPECT_EQ(pull("prompt", 0), "null");
    EXPECT_EQ(lines(), std::vector<std::string>{"CloudKit pull failed: zone busy"});

    // A batch that is not answered in time: the records so far are not the whole answer.
    written.clear();
    service->fail_queries(std::nullopt);
    service->hold_answers(true);
    EXPECT_EQ(pull("prompt", 0), "null");
    EXPECT_EQ(lines(), std::vector<std::string>{"CloudKit pull: query timed out"});
    service->release_held();
    service->hold_answers(false);

    written.clear();
    // NaN has no JSON number form. One such field fails the whole pull, although r1 was stored
    // without any fields.
    service->put(CloudRecord{"prompt", "r2", {{"bad", std::nan("")}}, std::nullopt});
    EXPECT_EQ(pull("prompt", 0), "null");
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_TRUE(lines()[0].starts_with("CloudKit pull JSON serialization error: ")) << lines()[0];

    // Null is accepted, so a caller may release the result of a failed pull without checking it.
    cloudkit_free_string(nullptr);
}

TEST_F(CloudBridgeTest, StandInHasNoAccountAndRefusesOperations) {
    install_platform(nullptr);
    EXPECT_FALSE(cloudkit_is_signed_in());
    EXPECT_EQ(cloudkit_push_records(R"([{"id":"a"}])", "prompt"), -1);
    EXPECT_EQ(pull("prompt", 0), "null");
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "CloudKit push failed: The cloud record service is not available on this platform",
                           "CloudKit pull failed: The cloud record service is not available on this platform"}));
}

TEST_F(CloudBridgeTest, LinesGoToStandardOutputUnlessAWriterIsInstalled) {
    set_line_writer({});
    ::testing::internal::CaptureStdout();
    // Both parameters are null, yet one line is written, not one for each.
    EXPECT_EQ(cloudkit_push_records(nullptr, nullptr), -1);
    // The newline comes from the default output; an installed writer receives the line without it.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "CloudKit push: NULL parameters\n");
}

}  // namespace
}  // namespace lanternix::platform::os::cloud
