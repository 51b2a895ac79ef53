// Golden JSON of the creation, support, account, wizard-context, usage and status records.
#include <gtest/gtest.h>

#include "application/dto/ai_energy_dto.hpp"
#include "application/dto/auth_dto.hpp"
#include "application/dto/creation_session.hpp"
#include "application/dto/response.hpp"
#include "application/dto/support.hpp"
#include "application/dto/wizard.hpp"
#include "fakes/test_time.hpp"

namespace lanternix::application::dto {
namespace {

using namespace std::chrono_literals;
namespace json = common::json;

using ::lanternix::fakes::at;

// Key order survives only because of ordered_json, so golden strings made with this helper also
// pin the order of members.
template <class T>
std::string session_records_dump(const T& record) {
    nlohmann::ordered_json j = record;
    return j.dump();
}

// ------------------------------------------------------------------------------------- creation

TEST(CreationRecordsTest, ProgressPercentages) {
    // The flags say which pieces of information the session has been given, and the last value is
    // the percentage expected for that combination.
    struct Case {
        bool name, role, specialization, tone, language;
        unsigned percent;
    };
    // Name and role count 40 each, and the three optional pieces share the remaining 20, rounded
    // down: one gives 6, two give 13, three give 20. So role and language make 40 + 6 = 46, and
    // name, role and two optional pieces make 80 + 13 = 93.
    const Case cases[] = {
        {false, false, false, false, false, 0}, {false, false, true, false, false, 6},
        {false, false, true, true, false, 13},  {false, false, true, true, true, 20},
        {true, false, false, false, false, 40}, {true, true, false, false, false, 80},
        {true, true, false, true, false, 86},   {true, true, true, false, true, 93},
        {true, true, true, true, true, 100},    {false, true, false, false, true, 46},
    };
    for (const auto& c : cases) {
        auto s = domain::CreationSession::create(std::nullopt);
        // An empty name is used on purpose: a piece counts as collected once it is set, whatever
        // its content.
        if (c.name) s.collected_info.name = "";
        if (c.role) s.collected_info.role = "r";
        if (c.specialization) s.collected_info.specialization = "s";
        if (c.tone) s.collected_info.tone = domain::TonePreference::friendly();
        if (c.language) s.collected_info.language = "en";
        EXPECT_EQ(CreationProgress::from_session(s).percent_complete, c.percent);
    }

    // Only name and role are ever listed as pending in these checks. The optional pieces show up
    // under collected once set, as language does below, but are not reported as pending while
    // missing.
    auto fresh = domain::CreationSession::create(std::nullopt);
    EXPECT_EQ(session_records_dump(CreationProgress::from_session(fresh)),
              R"({"collected":[],"pending":["name","role"],"percentComplete":0,"currentState":"greeting"})");
    fresh.collected_info.role = "r";
    fresh.collected_info.language = "de";
    EXPECT_EQ(session_records_dump(CreationProgress::from_session(fresh)),
              R"({"collected":["role","language"],"pending":["name"],"percentComplete":46,"currentState":"greeting"})");
}

TEST(CreationRecordsTest, SessionDtoGolden) {
    // Has to be in place before the session is created, because the creation, update and message
    // times in the golden text all come from it.
    common::ScopedClock guard(std::make_shared<common::FixedClock>(at("2025-03-01T09:15:30.123Z")));
    auto s = domain::CreationSession::create("en");
    // Replaces the id given at creation with a fixed one, so that the whole expected string can be
    // written out literally.
    s.id = "01J00000000000000000000000";
    s.collected_info.role = "tutor";
    s.collected_info.tone = domain::TonePreference::custom("Calm");
    // The quotes in the text check that content is escaped in the JSON. The message gets a fixed
    // id for the same reason as the session.
    s.add_message(*domain::CreationMessage::with_id("m1", domain::CreationRole::Agent, "Hi! \"Pipkin\" here"));
    // The state appears twice in the output, at the top level and as currentState within progress,
    // and both must show the new one.
    ASSERT_TRUE(s.set_state(domain::CollectionState::CollectingName));

    // Missing pieces are written as null in collectedInfo, unlike in progress, where they are just
    // not listed as collected. The custom tone is written as its own text, and role plus tone give
    // 40 + 6 = 46 percent.
    EXPECT_EQ(session_records_dump(CreationSessionDto::from(s)),
              R"({"id":"01J00000000000000000000000","state":"collecting-name",)"
              R"("collectedInfo":{"name":null,"role":"tutor","specialization":null,"tone":"Calm","language":null},)"
              R"("messages":[{"id":"m1","role":"agent","content":"Hi! \"Pipkin\" here",)"
              R"("timestamp":"2025-03-01T09:15:30.123+00:00"}],)"
              R"("progress":{"collected":["role","tone"],"pending":["name"],"percentComplete":46,)"
              R"("currentState":"collecting-name"},)"
              R"("createdAt":"2025-03-01T09:15:30.123+00:00","updatedAt":"2025-03-01T09:15:30.123+00:00"})");

    EXPECT_EQ(session_records_dump(CreatedAssistantResult{"a1", "Tutor", std::nullopt}),
              R"({"assistantId":"a1","name":"Tutor","description":null})");
    // Default information still writes all five keys, so readers can rely on them being there.
    EXPECT_EQ(session_records_dump(CollectedInfoDto::from({})),
              R"({"name":null,"role":null,"specialization":null,"tone":null,"language":null})");
}

TEST(CreationRecordsTest, UpdateCollectedInfoInputReading) {
    // A null counts as not given, and the unknown member x is skipped even though its value is an
    // array.
    auto in = json::read_text<UpdateCollectedInfoInput>(R"({"role":null,"tone":"friendly","x":[1]})");
    ASSERT_TRUE(in) << in.error().text();
    EXPECT_FALSE(in->role);
    EXPECT_EQ(in->tone, "friendly");
    // The same input can be an array, read by position in the order name, role, specialization,
    // tone, language. Nulls hold the places of values that are not given.
    auto arr = json::read_text<UpdateCollectedInfoInput>(R"(["n","r",null,null,"de"])");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->language, "de");

    // Wrong types, repeated keys and short arrays are refused. The array form needs all five
    // elements, so a single name is not taken as the rest being absent.
    const std::pair<std::string, std::string> refusals[] = {
        {R"({"name":5})", "invalid type: integer `5`"},
        {R"({"name":"a","name":"b"})", "duplicate field `name`"},
        {R"(["n"])", "struct UpdateCollectedInfoInput with 5 elements"},
    };
    for (const auto& [text, expected] : refusals) {
        auto r = json::read_text<UpdateCollectedInfoInput>(text);
        ASSERT_FALSE(r) << text;
        // Looks for a part of the message, so text around it, such as a position, can change
        // without breaking the test.
        EXPECT_NE(r.error().text().find(expected), std::string::npos) << r.error().text();
    }
}

// --------------------------------------------------------------------------- support and account

TEST(SupportRecordsTest, MessageAndSessionGolden) {
    domain::SupportMessage m{"m1", "s1", domain::MessageRole::System, "note", at("2025-03-01T09:30:00.250Z")};
    EXPECT_EQ(
        session_records_dump(SupportMessageDto::from(m)),
        R"({"id":"m1","sessionId":"s1","role":"system","content":"note","createdAt":"2025-03-01T09:30:00.250+00:00"})");

    // The last value, "resp", has no place in the output. The message count is 0 because the
    // record is made from the session alone, which carries no messages here.
    domain::SupportSession untitled{"s1", std::nullopt, at("2025-03-01T09:30:00Z"), at("2025-03-01T10:00:00Z"), "resp"};
    EXPECT_EQ(session_records_dump(SupportSessionDto::from(untitled)),
              R"({"id":"s1","title":null,"createdAt":"2025-03-01T09:30:00+00:00",)"
              R"("updatedAt":"2025-03-01T10:00:00+00:00","messageCount":0})");
    domain::SupportSession titled = untitled;
    titled.title = "Billing";
    EXPECT_EQ(nlohmann::ordered_json(SupportSessionDto::from(titled))["title"], "Billing");
}

TEST(AccountRecordsTest, ProfileLeavesOutAbsentMembers) {
    // Absent name and last login leave no key, in contrast to the null title of a support session.
    // The creation time is not optional, so an empty one is still written as an empty string.
    domain::UserProfile bare{"u1", "a@b.c", std::nullopt, false, "", std::nullopt};
    EXPECT_EQ(session_records_dump(UserProfileDto::from(bare)),
              R"({"id":"u1","email":"a@b.c","emailVerified":false,"createdAt":""})");
    // These times are plain strings and pass through as given: the fraction .5 is not padded to
    // three digits and the Z is not turned into an offset.
    domain::UserProfile full{"u1", "a@b.c", "Ada", true, "2025-01-01T00:00:00Z", "2025-03-01T09:00:00.5Z"};
    EXPECT_EQ(session_records_dump(AuthResponseDto{UserProfileDto::from(full), std::nullopt}),
              R"({"profile":{"id":"u1","email":"a@b.c","name":"Ada","emailVerified":true,)"
              R"("createdAt":"2025-01-01T00:00:00Z","lastLoginAt":"2025-03-01T09:00:00.5Z"}})");
    // What the user is told when the keychain did not take the sign-in comes after the profile.
    EXPECT_EQ(session_records_dump(AuthResponseDto{UserProfileDto::from(bare), "the keychain did not answer"}),
              R"({"profile":{"id":"u1","email":"a@b.c","emailVerified":false,"createdAt":""},)"
              R"("keychain":"the keychain did not answer"})");
}

// --------------------------------------------------------------------------------- wizard context

TEST(AssistantContextTest, ContextStringForAStandaloneAssistant) {
    // The optional members are missing and the unknown id is ignored. In the context string an
    // absent description or system prompt drops its whole section, while the configuration lines
    // stay and say that the global default applies.
    auto ctx = json::read_text<AssistantContext>(R"({"name":"Helper","hasPrompt":false,"hasFlow":false,"id":"x"})");
    ASSERT_TRUE(ctx) << ctx.error().text();
    EXPECT_EQ(ctx->to_context_string(),
              "**Assistant Name**: Helper\n"
              "\n"
              "**Configuration**:\n"
              "- Model: (not set, will use global default)\n"
              "- Temperature: (not set, will use global default)\n"
              "- Max Tokens: (not set, will use global default)\n"
              "\n"
              "**References**:\n"
              "- Standalone assistant (no linked Prompt or Flow)\n");
}

TEST(AssistantContextTest, ContextStringWithEveryValue) {
    // The description is present but empty, so its heading is still written: the section depends
    // on the value being set, not on it having text. With both links set, the reference lines
    // replace the one for a standalone assistant.
    AssistantContext ctx{"Coder", "", "Use ``` fences", "gpt-4o", 0.75, 2048, true, true};
    EXPECT_EQ(ctx.to_context_string(),
              "**Assistant Name**: Coder\n"
              "\n"
              "**Description**: \n"
              "\n"
              "**Current System Prompt**:\n"
              "```\n"
              "Use ``` fences\n"
              "```\n"
              "\n"
              "**Configuration**:\n"
              "- Model: gpt-4o\n"
              "- Temperature: 0.75\n"
              "- Max Tokens: 2048\n"
              "\n"
              "**References**:\n"
              "- Has a linked Prompt\n"
              "- Has a linked Flow\n");

    // Numbers are written without an exponent and without a trailing .0, however small or large:
    // 1.0 gives 1, 1e-7 gives 0.0000001, and 1e21 is spelled out with all its zeros.
    const std::pair<double, std::string> temperatures[] = {
        {1.0, "1"}, {0.7, "0.7"}, {0.0, "0"}, {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"}, {2.5, "2.5"}};
    for (const auto& [value, text] : temperatures) EXPECT_EQ(format_plain_decimal(value), text);
}

TEST(AssistantContextTest, ReaderRules) {
    // A whole number is accepted for the temperature and becomes 1.0. The token limit is at the
    // top of the unsigned 32-bit range, and a null model reads as not set.
    auto whole = json::read_text<AssistantContext>(
        R"({"name":"n","temperature":1,"maxTokens":4294967295,"model":null,"hasPrompt":true,"hasFlow":false})");
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(whole->temperature, 1.0);
    EXPECT_EQ(whole->max_tokens, 4294967295u);
    EXPECT_FALSE(whole->model);

    // The two flags are required and, unlike the optional members, do not accept null. The second
    // input lacks both name and hasPrompt, and the error is expected to name the first of them.
    // The token counts fall on either side of the 32-bit range: -1 is below it and 5000000000 is
    // above 4294967295.
    const std::pair<std::string, std::string> refusals[] = {
        {R"({"name":"n","hasPrompt":true})", "missing field `hasFlow`"},
        {R"({"hasFlow":true})", "missing field `name`"},
        {R"({"name":"n","hasPrompt":true,"hasFlow":false,"maxTokens":-1})", "u32"},
        {R"({"name":"n","hasPrompt":true,"hasFlow":false,"maxTokens":5000000000})", "u32"},
        {R"({"name":"n","hasPrompt":null,"hasFlow":false})", "expected a boolean"},
        {R"({"name":"n","hasPrompt":true,"hasFlow":false,"temperature":"0.5"})", "invalid type"},
    };
    for (const auto& [text, expected] : refusals) {
        auto r = json::read_text<AssistantContext>(text);
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error().text().find(expected), std::string::npos) << r.error().text();
    }
}

// ------------------------------------------------------------------------ usage and status records

TEST(StatusRecordsTest, AIEnergyStatus) {
    domain::UserLimit limit;
    // The name is set to show that it is not used for the period, which stays empty until
    // reset_period is filled in below. With no percentage known, the status is unavailable and
    // percentRemaining is null.
    limit.name = "monthly";
    EXPECT_EQ(session_records_dump(AIEnergyStatusDto::from_limit(limit)),
              R"({"percentRemaining":null,"isAvailable":false,"resetAt":"","period":""})");

    // The remainder is 100 minus the used share, held at 0 from below but not capped above: 42.5
    // gives 57.5, 130 gives 0.0, and -10 gives 110.0. Whole results keep their .0 because the
    // value is a double.
    const std::pair<double, std::string> cases[] = {
        {42.5, "57.5"}, {100, "0.0"}, {130, "0.0"}, {-10, "110.0"}, {30, "70.0"}};
    for (const auto& [used, remaining] : cases) {
        limit.ai_energy_percent = used;
        limit.period_end = "2025-04-01T00:00:00Z";
        limit.reset_period = "monthly";
        EXPECT_EQ(session_records_dump(AIEnergyStatusDto::from_limit(limit)),
                  R"({"percentRemaining":)" + remaining +
                      R"(,"isAvailable":true,"resetAt":"2025-04-01T00:00:00Z","period":"monthly"})");
    }
}

TEST(StatusRecordsTest, ConversationSummary) {
    common::ScopedClock guard(std::make_shared<common::FixedClock>(at("2025-03-01T09:30:00Z")));
    auto c = domain::Conversation::create("c1");
    // An absent thread id is written as null, while an absent title, preview or assistant id
    // leaves no key. The two styles exist side by side in this one record.
    EXPECT_EQ(session_records_dump(ConversationResponse::from_conversation(c)),
              R"({"id":"c1","threadId":null,"messageCount":0,"hasThread":false,"createdAt":"2025-03-01T09:30:00Z",)"
              R"("updatedAt":"2025-03-01T09:30:00Z","hasStoredTitle":false,"assistantLocked":false,"locked":false})");

    c.thread_id = "t1";
    c.assistant_id = "a1";
    // No title is ever set on the conversation, so the title in the next check comes from this
    // message, and hasStoredTitle stays false. The preview shows the same text because it is the
    // only message.
    ASSERT_TRUE(c.add_message(*domain::Message::create(domain::MessageRole::User, "How do I bake bread?")));
    c.lock_assistant();
    // After this call the record also has a lock reason and the name of the deleted assistant,
    // while the assistant id is still reported. updatedAt does not move because the clock is
    // fixed.
    c.lock_for_deleted_assistant("Baker");
    EXPECT_EQ(session_records_dump(ConversationResponse::from_conversation(c)),
              R"({"id":"c1","threadId":"t1","messageCount":1,"hasThread":true,"createdAt":"2025-03-01T09:30:00Z",)"
              R"("updatedAt":"2025-03-01T09:30:00Z","title":"How do I bake bread?","hasStoredTitle":false,)"
              R"("lastMessagePreview":"How do I bake bread?","assistantId":"a1","assistantLocked":true,"locked":true,)"
              R"("lockedReason":"Assistant deleted","deletedAssistantName":"Baker"})");

    EXPECT_EQ(session_records_dump(MessageResponse{"m1", "m2", "c1"}),
              R"({"messageId":"m1","assistantMessageId":"m2","conversationId":"c1"})");
}

TEST(StatusRecordsTest, SyncStatusAndStats) {
    // With no sync metadata there is no last sync time, and its key is left out rather than
    // written as null.
    EXPECT_EQ(session_records_dump(SyncStatusResponse::from({})),
              R"({"available":false,"signedIn":false,"pendingCount":0})");

    domain::SyncServiceStatus status;
    status.available = true;
    status.signed_in = true;
    // The pending count is the sum over the entries, 1 + 2 + 0 = 3, and the last sync time is the
    // latest among them. The latest one is placed in the middle, so taking simply the first or the
    // last entry would fail.
    status.metadata.push_back({domain::EntityType::Prompt, at("2025-03-01T09:00:00Z"), 1, "d"});
    status.metadata.push_back({domain::EntityType::Assistant, at("2025-03-02T09:00:00.250Z"), 2, "d"});
    status.metadata.push_back({domain::EntityType::TestCase, at("2025-03-01T12:00:00Z"), 0, "d"});
    EXPECT_EQ(session_records_dump(SyncStatusResponse::from(status)),
              R"({"available":true,"signedIn":true,"lastSyncTime":"2025-03-02T09:00:00.250+00:00","pendingCount":3})");

    // A default record must start with every counter at zero, and the zeros are written rather
    // than left out.
    EXPECT_EQ(session_records_dump(SyncStatsResponse{}), R"({"pushed":0,"pulled":0,"conflicts":0,"durationMs":0})");
}

}  // namespace
}  // namespace lanternix::application::dto
