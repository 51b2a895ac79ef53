// The cloud record form: how a sync record is kept as one flat cloud record and read back, strictly.
#include <gtest/gtest.h>

#include "domain/entities/assistant.hpp"
#include "domain/entities/flow.hpp"
#include "domain/entities/prompt.hpp"
#include "domain/entities/refinement.hpp"
#include "domain/entities/sync.hpp"
#include "domain/entities/test_case.hpp"
#include "fakes/test_time.hpp"

namespace lanternix::domain {
namespace {

namespace json = common::json;

using ::lanternix::fakes::at;

// The session is filled by hand instead of through create, so its id and times are fixed and it
// can match kEntity member for member. The messages and last_response_id are left untouched, which
// kEntity shows as [] and null.
RefinementSession cloud_record_form_session() {
    RefinementSession s;
    s.id = "session_1";
    s.prompt_id = "p1";
    s.created_at = at("2025-03-01T09:00:00Z");
    s.updated_at = at("2025-03-01T09:00:00Z");
    s.change_hash = "abc";
    return s;
}

// In a raw string the backslashes stay in the text. This is therefore the session's JSON already
// escaped, ready to sit between the quotes of the outer "entity" member, and a change to the
// session above must be made here too.
constexpr std::string_view kEntity =
    R"({\"id\":\"session_1\",\"prompt_id\":\"p1\",\"messages\":[],\"created_at\":\"2025-03-01T09:00:00Z\",)"
    R"(\"updated_at\":\"2025-03-01T09:00:00Z\",\"last_response_id\":null,\"change_hash\":\"abc\"})";

// A cloud record of the session as the bridge hands it back, with `members` after its id and entity.
std::string cloud_object(std::string_view members, std::string_view id = "session_1") {
    // With an `id` other than the default, the outer id no longer agrees with the one inside the
    // entity, which is how the mismatch refusal is built. The comma is left out for empty
    // `members`, so the object stays valid JSON.
    return std::string(R"({"id":")") + std::string(id) + R"(","entity":")" + std::string(kEntity) + "\"" +
           (members.empty() ? "" : ",") + std::string(members) + "}";
}

// The time carries a +02:00 offset on purpose: 12:00 there is 10:00 UTC, the instant the reading
// test compares with.
constexpr std::string_view kRest =
    R"("changeHash":"h","updatedAt":"2024-05-01T12:00:00+02:00","deleted":1,"syncStatus":"synced")";

TEST(CloudRecordFormTest, WritesAFlatObjectTheBridgeCanStore) {
    // The values follow the record's member order: entity, change hash, update time, deleted,
    // status. The quarter second shows that fractions are written, and the hash stays empty
    // although the session has its own "abc".
    SyncRecord<RefinementSession> r{cloud_record_form_session(), "", at("2025-03-01T09:00:00.250Z"), false,
                                    SyncStatus::Pending};
    // The writer takes a span, so a single record is passed as a span of length one without
    // building a vector.
    auto text = write_cloud_records<RefinementSession>(std::span(&r, 1));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "[" +
                         cloud_object(R"("changeHash":"","updatedAt":"2025-03-01T09:00:00.250Z","deleted":0,)"
                                      R"("syncStatus":"pending")") +
                         "]");
    EXPECT_EQ(write_cloud_records<RefinementSession>({}).value(), "[]");
}

TEST(CloudRecordFormTest, ReadsTheBridgesAnswerInAnyMemberOrder) {
    // The two members at the end are unknown to the record. The reader must skip them, even when
    // one holds an array, while the known members stay strict.
    auto read = read_cloud_records<RefinementSession>(
        "[" + cloud_object(std::string(kRest) + R"(,"_modificationDate":1714557600,"extra":[1])") + "]");
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(read->size(), 1u);
    const auto& r = read->front();
    // Comparing whole sessions proves that the inner JSON was unescaped and parsed, not just
    // carried along as text.
    EXPECT_EQ(r.entity, cloud_record_form_session());
    EXPECT_EQ(r.change_hash, "h");
    EXPECT_EQ(r.updated_at, at("2024-05-01T10:00:00Z"));
    EXPECT_TRUE(r.deleted);
    EXPECT_EQ(r.sync_status, SyncStatus::Synced);

    // The id comes last here, after the entity, so the check that both ids agree can't depend on
    // having read the outer id first. The time also has a space where the other cases have a T.
    auto reordered = read_cloud_records<RefinementSession>(
        R"([{"syncStatus":"pending","deleted":0,"updatedAt":"2024-05-01 10:00:00Z","changeHash":"",)"
        R"("entity":")" +
        std::string(kEntity) + R"(","id":"session_1"}])");
    ASSERT_TRUE(reordered) << reordered.error().text();
    EXPECT_FALSE(reordered->front().deleted);
}

TEST(CloudRecordFormTest, RefusesAnythingButTheExactForm) {
    // Each pair is one record object and a part of the error text it must give. All but the last
    // few start from a valid entity and spoil one record member, so the refusal can be traced to
    // that member.
    const std::pair<std::string, std::string> refusals[] = {
        {cloud_object(R"("updatedAt":"2024-05-01T10:00:00Z","deleted":0,"syncStatus":"pending")"),
         "missing field `changeHash`"},
        {cloud_object(R"("changeHash":"h","updatedAt":"2024-05-01T10:00:00Z","deleted":true,"syncStatus":"pending")"),
         "invalid type: boolean `true`"},
        {cloud_object(R"("changeHash":"h","updatedAt":"2024-05-01T10:00:00Z","deleted":2,"syncStatus":"pending")"),
         "expected 0 or 1"},
        {cloud_object(R"("changeHash":"h","updatedAt":"2024-05-01T10:00:00Z","deleted":0.0,"syncStatus":"pending")"),
         "invalid type"},
        {cloud_object(
             R"("changeHash":"h","updatedAt":"2024-05-01T10:00:00Z","deleted":0,"syncStatus":{"pending":null})"),
         "invalid type"},
        {cloud_object(R"("changeHash":"h","updatedAt":"2024-05-01T10:00:00Z","deleted":0,"syncStatus":"Pending")"),
         "unknown variant `Pending`"},
        {cloud_object(R"("changeHash":"h","changeHash":"h","updatedAt":"2024-05-01T10:00:00Z","deleted":0,)"
                      R"("syncStatus":"pending")"),
         "duplicate field `changeHash`"},
        {cloud_object(R"("changeHash":null,"updatedAt":"2024-05-01T10:00:00Z","deleted":0,"syncStatus":"pending")"),
         "invalid type: null"},
        {cloud_object(std::string(kRest), "session_2"), "the entity of cloud record `session_2` carries another id"},
        {R"({"id":"session_1","entity":"{}",)" + std::string(kRest) + "}",
         "invalid entity of cloud record `session_1`: missing field `id`"},
        {R"({"id":"session_1","entity":{"id":"session_1"},)" + std::string(kRest) + "}", "invalid type: map"},
        {R"(["session_1",")" + std::string(kEntity) + R"(","h","2024-05-01T10:00:00Z",0,"pending"])",
         "expected a cloud record object"},
    };
    // The object is wrapped in a list because the reader takes only arrays. The expected text is
    // searched for, not compared whole, so the error may add its position or other context.
    for (const auto& [object, expected] : refusals) {
        auto r = read_cloud_records<RefinementSession>("[" + object + "]");
        ASSERT_FALSE(r) << object;
        EXPECT_NE(r.error().text().find(expected), std::string::npos) << r.error().text();
    }
    // One bad record spoils the list; a list must be an array.
    auto mixed = read_cloud_records<RefinementSession>("[" + cloud_object(kRest) + R"(,{"id":"x"}])");
    EXPECT_FALSE(mixed);
    // The same object is accepted inside brackets, so the missing array is the only reason for
    // this refusal.
    EXPECT_FALSE(read_cloud_records<RefinementSession>(cloud_object(kRest)));
    EXPECT_TRUE(read_cloud_records<RefinementSession>(" [ ] ").value().empty());
}

// Writes two records of one entity and requires the list to come back equal. T needs equality and
// support from both the writer and the reader.
template <class T>
void expect_cloud_round_trip(T entity) {
    // The last digit is one nanosecond, so a form that kept only milli- or microseconds would fail
    // the comparison.
    SyncRecord<T> record{std::move(entity), "", at("2025-03-01T09:00:00.250000001Z"), false, SyncStatus::Pending};
    // Both records hold the same id, so the round trip also shows that repeated ids in a list are
    // kept, in order.
    std::vector<SyncRecord<T>> list{record, record};
    list[1].deleted = true;
    list[1].sync_status = SyncStatus::Conflict;
    auto text = write_cloud_records<T>(list);
    ASSERT_TRUE(text) << text.error();
    auto back = read_cloud_records<T>(*text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, list);
}

TEST(CloudRecordFormTest, EverySynchronisedTypeRoundTrips) {
    // The clock is fixed at half a second past nine, so the times the entities take on creation
    // carry a fraction that has to survive inside the nested JSON.
    common::ScopedClock guard(std::make_shared<common::FixedClock>(at("2025-03-01T09:00:00.5Z")));
    auto prompt = *Prompt::create("Prompt", std::string("desc"));
    expect_cloud_round_trip(prompt);
    // The quotes in the content are escaped once in the entity's JSON and again in the record's
    // string, so both layers must be undone in turn. The accented letters check text outside
    // ASCII.
    expect_cloud_round_trip(*PromptVersion::create(prompt.id(), 2, "content \"quoted\" ünï"));
    expect_cloud_round_trip(*PromptFlow::create("Flow", std::nullopt, {{0, "p1", std::string("v1")}}));
    expect_cloud_round_trip(
        *TestCase::create("Case", std::nullopt, std::nullopt, FlowId("f1"), "input", "behaviour", "mock"));
    expect_cloud_round_trip(*Assistant::new_standalone("Helper", std::string("helps")));
    auto s = RefinementSession::create("p1");
    // With a message added, the session's nested list is no longer empty, unlike in the fixed
    // session used above.
    s.add_message(*RefinementMessage::create(RefinementRole::Assistant, "hi"));
    expect_cloud_round_trip(s);
    expect_cloud_round_trip(*RefinementMessage::create(RefinementRole::System, ""));
}

}  // namespace
}  // namespace lanternix::domain
