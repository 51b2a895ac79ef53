// Usage limits, analytics events, support messages and sync records.
#include <gtest/gtest.h>

#include "application/dto/analytics.hpp"
#include "domain/entities/ai_energy.hpp"
#include "domain/entities/assistant.hpp"
#include "domain/entities/flow.hpp"
#include "domain/entities/prompt.hpp"
#include "domain/entities/refinement.hpp"
#include "domain/entities/support.hpp"
#include "domain/entities/sync.hpp"
#include "domain/entities/test_case.hpp"
#include "domain/services/analytics_tracker.hpp"
#include "domain/services/cloud_sync_provider.hpp"
#include "fakes/test_time.hpp"

namespace lanternix::domain {
namespace {

using namespace std::chrono_literals;
namespace json = common::json;

using ::lanternix::fakes::at;

constexpr std::string_view kMetrics = R"({"limit":100,"used":40,"remaining":60})";

// Joins members after two valid texts, so a case lists only what it is about. The caller passes
// the members without a leading or trailing comma.
std::string limit_json(std::string_view members) {
    return std::string(R"({"name":"monthly","displayName":"Monthly",)") + std::string(members) + "}";
}

TEST(UserLimitTest, ReadsRequiredAndOptionalMembers) {
    const auto full = limit_json(std::string(R"("aiInputTokens":)") + std::string(kMetrics) + R"(,"aiOutputTokens":)" +
                                 std::string(kMetrics) + R"(,"aiRequests":{"limit":-1,"used":-2,"remaining":-3},)" +
                                 R"("aiEnergyPercent":40,"periodEnd":"2025-04-01","unit":null,"other":[1])");
    auto limit = json::read_text<UserLimit>(full);
    ASSERT_TRUE(limit) << limit.error().text();
    // The integer 40 is accepted for a floating member. An explicit null and a left-out member
    // both read as absent, the unknown member other is skipped, and periodEnd stays plain text.
    EXPECT_EQ(limit->ai_energy_percent, 40.0);
    EXPECT_EQ(limit->period_end, "2025-04-01");
    EXPECT_FALSE(limit->unit);
    EXPECT_FALSE(limit->reset_period);
    EXPECT_EQ(limit->ai_requests, (UsageMetrics{-1, -2, -3}));
    EXPECT_EQ(limit->ai_input_tokens.remaining, 60);

    // Which error is reported depends on order. The second text lacks several members but names
    // displayName, the first one missing. The third also lacks members, yet its 1.5 is refused
    // while reading, before the check for missing ones.
    const std::pair<std::string, std::string> refusals[] = {
        {limit_json(std::string(R"("aiInputTokens":)") + std::string(kMetrics) + R"(,"aiOutputTokens":)" +
                    std::string(kMetrics)),
         "missing field `aiRequests`"},
        {R"({"name":"n","aiInputTokens":{"limit":1,"used":1,"remaining":1}})", "missing field `displayName`"},
        {limit_json(R"("aiInputTokens":{"limit":1.5,"used":1,"remaining":1})"), "invalid type: floating point `1.5`"},
        {limit_json(R"("aiInputTokens":{"used":1,"remaining":1})"), "missing field `limit`"},
    };
    for (const auto& [text, expected] : refusals) {
        auto r = json::read_text<UserLimit>(text);
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error().text().find(expected), std::string::npos) << r.error().text();
    }
}

TEST(AnalyticsEventTest, WithPropertiesAndJsonForms) {
    common::ScopedClock guard(std::make_shared<common::FixedClock>(at("2025-03-01T09:30:00.123456Z")));
    auto bare = AnalyticsEvent::with_properties("app_opened", {});
    // Event times are written with three fraction digits, also for a whole second, as .000Z below.
    EXPECT_EQ(bare.timestamp, "2025-03-01T09:30:00.123Z");
    // Empty properties are left out of the JSON, not written as null or an empty object.
    EXPECT_FALSE(bare.properties);
    nlohmann::ordered_json j = bare;
    EXPECT_EQ(j.dump(), R"({"eventName":"app_opened","timestamp":"2025-03-01T09:30:00.123Z"})");

    common::ScopedClock whole(std::make_shared<common::FixedClock>(at("2025-03-01T09:30:00Z")));
    auto e = AnalyticsEvent::with_properties("chat_sent", {{"zeta", 1}, {"alpha", {{"b", true}, {"a", nullptr}}}});
    EXPECT_EQ(e.timestamp, "2025-03-01T09:30:00.000Z");
    e.session_id = "s-1";
    // The ordered form keeps the event's own members in the order they are written, but the keys
    // inside properties come out sorted, so alpha precedes zeta in both forms. A null inside
    // properties is kept, unlike an absent member of the event.
    nlohmann::ordered_json ordered = e;
    EXPECT_EQ(ordered.dump(), R"({"eventName":"chat_sent","timestamp":"2025-03-01T09:30:00.000Z","sessionId":"s-1",)"
                              R"("properties":{"alpha":{"a":null,"b":true},"zeta":1}})");
    // Plain json sorts the outer keys too, so properties moves ahead of sessionId and timestamp.
    nlohmann::json wire = e;
    EXPECT_EQ(wire.dump(), R"({"eventName":"chat_sent","properties":{"alpha":{"a":null,"b":true},"zeta":1},)"
                           R"("sessionId":"s-1","timestamp":"2025-03-01T09:30:00.000Z"})");
}

TEST(AnalyticsRecordsTest, ApiErrorAndTrackRequestReading) {
    auto err = json::read_text<AnalyticsApiError>(R"({"index":3,"error":"bad name"})");
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, (AnalyticsApiError{3, "bad name"}));
    // The index is an unsigned 32-bit number: 4294967296 is 2^32, one past the largest value, and
    // must be refused rather than wrapped to 0.
    EXPECT_FALSE(json::read_text<AnalyticsApiError>(R"({"index":-1,"error":"x"})"));
    EXPECT_FALSE(json::read_text<AnalyticsApiError>(R"({"index":4294967296,"error":"x"})"));

    // The reader checks types, not meaning: an empty name, properties that are an array and an
    // unknown member pass, while a numeric name is refused.
    auto req = json::read_text<application::dto::TrackEventRequest>(R"({"eventName":"","properties":[1,"a"],"x":1})");
    ASSERT_TRUE(req);
    EXPECT_EQ(req->event_name, "");
    EXPECT_EQ(req->properties, nlohmann::json::parse(R"([1,"a"])"));
    auto null_props = json::read_text<application::dto::TrackEventRequest>(R"({"eventName":"e","properties":null})");
    ASSERT_TRUE(null_props);
    EXPECT_FALSE(null_props->properties);
    EXPECT_FALSE(json::read_text<application::dto::TrackEventRequest>(R"({"eventName":5})"));
}

TEST(SupportMessageTest, CreateCopiesAndStamps) {
    common::ScopedClock guard(std::make_shared<common::FixedClock>(at("2025-03-01T09:30:00Z")));
    const std::string content = "  keep me  ";
    auto m = SupportMessage::create("m1", "s1", MessageRole::Assistant, content);
    EXPECT_EQ(m.content, content);
    EXPECT_EQ(m.session_id, "s1");
    EXPECT_EQ(m.created_at, at("2025-03-01T09:30:00Z"));
}

// -------------------------------------------------------------------------------------------- sync

TEST(SyncStatusTest, ReadsExactTexts) {
    // A status is either an exact lower-case string or an object with the variant as its one key
    // and null as the value. So {"conflict":null} passes, while {"pending":1} fails on its value.
    const std::pair<std::string, std::optional<SyncStatus>> cases[] = {
        {R"("pending")", SyncStatus::Pending},
        {R"("synced")", SyncStatus::Synced},
        {R"({"conflict":null})", SyncStatus::Conflict},
        {R"("Pending")", std::nullopt},
        {R"(1)", std::nullopt},
        {R"({"pending":1})", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto s = json::read_text<SyncStatus>(text);
        EXPECT_EQ(s.has_value(), expected.has_value()) << text;
        // EXPECT_EQ above does not end the test, so both values are checked before they are
        // dereferenced.
        if (expected && s) {
            EXPECT_EQ(*s, *expected);
        }
    }
    auto bad = json::read_text<SyncStatus>(R"("Pending")");
    EXPECT_NE(bad.error().text().find("unknown variant `Pending`, expected one of `synced`, `pending`, `conflict`"),
              std::string::npos);
}

TEST(EntityTypeTest, NamesAndKeys) {
    // Rows are matched by position, so they must follow the order of kAllEntityTypes, and a type
    // added there needs its row at the same index here.
    const std::array<std::pair<std::string_view, std::string_view>, 7> expected{{
        {"Prompt", "prompt"},
        {"PromptVersion", "prompt_version"},
        {"PromptFlow", "prompt_flow"},
        {"TestCase", "test_case"},
        {"Assistant", "assistant"},
        {"RefinementSession", "refinement_session"},
        {"RefinementMessage", "refinement_message"},
    }};
    for (std::size_t i = 0; i < kAllEntityTypes.size(); ++i) {
        EXPECT_EQ(as_str(kAllEntityTypes[i]), expected[i].first);
        EXPECT_EQ(entity_type_key(kAllEntityTypes[i]), expected[i].second);
    }
}

// These texts and times are repeated in the JSON literals of the tests below, so a change must be
// made in both places. The unset last_response_id appears there as null.
RefinementSession sample_session() {
    RefinementSession s;
    s.id = "session_1";
    s.prompt_id = "p1";
    s.created_at = at("2025-03-01T09:00:00Z");
    s.updated_at = at("2025-03-01T09:00:00Z");
    s.change_hash = "abc";
    return s;
}

TEST(SyncRecordTest, WritesMembersInOrderWithFractionDigits) {
    // The record carries its own change hash, empty here, next to the entity's "abc". Record
    // members use camel case while the entity keeps its underscores.
    SyncRecord<RefinementSession> r{sample_session(), "", at("2025-03-01T09:00:00Z"), false, SyncStatus::Pending};
    nlohmann::ordered_json j = r;
    EXPECT_EQ(j.dump(), R"({"entity":{"id":"session_1","prompt_id":"p1","messages":[],)"
                        R"("created_at":"2025-03-01T09:00:00Z","updated_at":"2025-03-01T09:00:00Z",)"
                        R"("last_response_id":null,"change_hash":"abc"},"changeHash":"",)"
                        R"("updatedAt":"2025-03-01T09:00:00Z","deleted":false,"syncStatus":"pending"})");

    // Fractions are written in groups of three digits, as few as hold the value: 250 ms gives
    // .250, one more microsecond gives six digits, and a single extra nanosecond gives nine.
    // Reading back must restore the exact time, or the comparison with r fails.
    const std::pair<std::chrono::nanoseconds, std::string> fractions[] = {
        {250ms, ".250Z"}, {250001us, ".250001Z"}, {250000001ns, ".250000001Z"}};
    for (const auto& [sub, suffix] : fractions) {
        r.updated_at = at("2025-03-01T09:00:00Z") + sub;
        nlohmann::ordered_json k = r;
        EXPECT_EQ(k["updatedAt"], "2025-03-01T09:00:00" + suffix);
        auto back = json::read_text<SyncRecord<RefinementSession>>(k.dump());
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, r);
    }
}

TEST(SyncRecordTest, ReaderFormsAndRefusals) {
    const std::string entity =
        R"({"id":"session_1","prompt_id":"p1","messages":[],"created_at":"2025-03-01T09:00:00Z",)"
        R"("updated_at":"2025-03-01T09:00:00Z","last_response_id":null,"change_hash":"abc"})";
    // Members may come in any order and unknown ones are skipped, nested or not. The offset is
    // applied on reading: 12:00 at +02:00 becomes 10:00 UTC.
    auto reordered = json::read_text<SyncRecord<RefinementSession>>(
        R"({"syncStatus":"synced","x":{"deep":[1]},"deleted":true,"updatedAt":"2024-05-01T12:00:00+02:00",)"
        R"("changeHash":"h","entity":)" +
        entity + "}");
    ASSERT_TRUE(reordered) << reordered.error().text();
    EXPECT_EQ(reordered->entity, sample_session());
    EXPECT_TRUE(reordered->deleted);
    EXPECT_EQ(reordered->updated_at, at("2024-05-01T10:00:00Z"));

    // A record may also be an array of its five values in member order. The time text may have a
    // blank instead of T, and UTC in either case, with or without a blank before it, instead of Z.
    for (const std::string time : {"2024-05-01 10:00:00Z", "2024-05-01T10:00:00 UTC", "2024-05-01T10:00:00utc"}) {
        auto r =
            json::read_text<SyncRecord<RefinementSession>>("[" + entity + R"(,"h",")" + time + R"(",false,"pending"])");
        ASSERT_TRUE(r) << time << ": " << r.error().text();
        EXPECT_EQ(r->updated_at, at("2024-05-01T10:00:00Z"));
    }

    // A member given twice is refused even with equal values, 0 does not count as false, and
    // entity members at the top level do not stand in for entity. An array must have all five
    // values: the one here stops after deleted.
    const std::pair<std::string, std::string> refusals[] = {
        {"{\"entity\":" + entity + R"(,"changeHash":"h","updatedAt":"2024-05-01T10:00:00Z","syncStatus":"pending"})",
         "missing field `deleted`"},
        {"{\"entity\":" + entity +
             R"(,"changeHash":"h","updatedAt":"2024-05-01T10:00:00Z","deleted":false,)"
             R"("syncStatus":"Pending"})",
         "unknown variant `Pending`"},
        {"{\"entity\":" + entity +
             R"(,"changeHash":"h","updatedAt":"2024-05-01T10:00:00Z","deleted":false,)"
             R"("deleted":false,"syncStatus":"pending"})",
         "duplicate field `deleted`"},
        {"{\"entity\":" + entity +
             R"(,"changeHash":"h","updatedAt":"2024-05-01T10:00:00Z","deleted":0,)"
             R"("syncStatus":"pending"})",
         "expected a boolean"},
        {R"({"id":"session_1","prompt_id":"p1","changeHash":"h","updatedAt":"2024-05-01T10:00:00Z",)"
         R"("deleted":false,"syncStatus":"pending"})",
         "missing field `entity`"},
        {"[" + entity + R"(,"h","2024-05-01T10:00:00Z",false])", "struct SyncRecord with 5 elements"},
        {"null", "expected struct SyncRecord"},
    };
    for (const auto& [text, expected] : refusals) {
        auto r = json::read_text<SyncRecord<RefinementSession>>(text);
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error().text().find(expected), std::string::npos) << r.error().text();
    }
}

// A provider whose raw exchange is scripted, to check the typed pull and push around it.
class ScriptedProvider final : public CloudSyncProvider {
public:
    std::string pull_answer = "[]";
    std::string pushed;

    InfraResult<bool> is_signed_in() override { return false; }

protected:
    // Type and start time are ignored: a test sets pull_answer beforehand and gets it whatever it
    // asks for.
    InfraResult<std::string> pull_text(EntityType, common::Timestamp) override { return pull_answer; }
    InfraResult<std::uint32_t> push_text(std::string records_json, EntityType, std::uint32_t count) override {
        pushed = std::move(records_json);
        // Returning the given count lets a test see how many records the typed push counted.
        return count;
    }
};

TEST(CloudSyncProviderTest, TypedPullAndPushConvertRecordLists) {
    ScriptedProvider provider;
    auto empty = provider.pull<RefinementSession>(EntityType::RefinementSession, common::Timestamp{});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    std::vector<SyncRecord<RefinementSession>> records{
        {sample_session(), "", at("2025-03-01T09:00:00Z"), false, SyncStatus::Pending}};
    ASSERT_EQ(provider.push<RefinementSession>(records, EntityType::RefinementSession), 1u);
    EXPECT_EQ(provider.pushed.front(), '[');
    // What was pushed is served as the next answer, so pull must read exactly what push wrote.
    provider.pull_answer = provider.pushed;
    auto round = provider.pull<RefinementSession>(EntityType::RefinementSession, common::Timestamp{});
    ASSERT_TRUE(round);
    EXPECT_EQ(*round, records);

    // An empty list still reaches push_text, which shows as the earlier text being replaced by [].
    ASSERT_TRUE(provider.push<RefinementSession>({}, EntityType::RefinementSession));
    EXPECT_EQ(provider.pushed, "[]");

    // Cutting the outer brackets allows a second element to be appended, giving one valid record
    // followed by an object that lacks every record member.
    provider.pull_answer = "[" + provider.pull_answer.substr(1, provider.pull_answer.size() - 2) + R"(,{"id":"x"}])";
    auto partial = provider.pull<RefinementSession>(EntityType::RefinementSession, common::Timestamp{});
    // One unreadable record fails the whole pull as a serialization error; no shortened list is
    // returned.
    ASSERT_FALSE(partial);
    EXPECT_TRUE(partial.error().get_if<InfrastructureError::Serialization>());
}

// ------------------------------------------------------------------- records of every synced type

template <class T>
void expect_record_round_trip(T entity) {
    SyncRecord<T> record{std::move(entity), "", at("2025-03-01T09:00:00.250001Z"), false, SyncStatus::Pending};
    // Two records check the separators and, as the second differs in deleted and status, that each
    // element keeps its own values. The ASSERT lines return only from this helper, so the calls
    // after a failed one still run.
    std::vector<SyncRecord<T>> list{record, record};
    list[1].deleted = true;
    list[1].sync_status = SyncStatus::Conflict;
    auto text = write_sync_records<T>(list);
    ASSERT_TRUE(text);
    auto back = read_sync_records<T>(*text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, list);
}

TEST(SyncRecordTest, EverySynchronisedTypeRoundTrips) {
    // The half second puts fractions into the times of the entities created here, so their own
    // time format is exercised too.
    common::ScopedClock guard(std::make_shared<common::FixedClock>(at("2025-03-01T09:00:00.5Z")));
    // Results are dereferenced unchecked, so the arguments must be valid for each create. One
    // round trip stands for each entry of kAllEntityTypes; a new type needs its own line.
    auto prompt = *Prompt::create("Prompt", std::string("desc"));
    expect_record_round_trip(prompt);
    expect_record_round_trip(*PromptVersion::create(prompt.id(), 2, "content"));
    expect_record_round_trip(*PromptFlow::create("Flow", std::nullopt, {{0, "p1", std::string("v1")}}));
    expect_record_round_trip(
        *TestCase::create("Case", std::nullopt, std::nullopt, FlowId("f1"), "input", "behaviour", "mock"));
    expect_record_round_trip(*Assistant::new_standalone("Helper", std::string("helps")));
    auto session = RefinementSession::create("p1");
    session.add_message(*RefinementMessage::create(RefinementRole::Assistant, "hi"));
    expect_record_round_trip(session);
    expect_record_round_trip(*RefinementMessage::create(RefinementRole::System, ""));
}

}  // namespace
}  // namespace lanternix::domain
