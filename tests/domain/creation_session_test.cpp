/*
 * Checks how facts gathered in a dialogue become the input for a new assistant, and how the
 * session holding them changes. CollectedInfo turns role, name, specialization, tone and language
 * into a name, a description and a system prompt, and refuses without a role. The session tests
 * run under a fixed clock, so stamps and change hashes compare exactly. Expected hashes are fed by
 * hand through ChangeHasher, which pins both the fields and their order.
 */
#include "domain/entities/creation_session.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "common/ids.hpp"
#include "common/siphash.hpp"
#include "fakes/test_time.hpp"

namespace lanternix::domain {
namespace {

using namespace std::chrono_literals;

using ::lanternix::fakes::at;

// Members initialise in declaration order, so clock must stay above guard, which takes it as its
// argument. Tests keep the shared pointer to advance the very clock that the code under test
// reads.
struct CreationSessionTest : ::testing::Test {
    std::shared_ptr<common::FixedClock> clock = std::make_shared<common::FixedClock>(at("2025-03-01T09:00:00Z"));
    common::ScopedClock guard{clock};
};

TEST(CollectedInfoTest, OnlyTheRoleIsRequired) {
    CollectedInfo only_name;
    only_name.name = "Ada";
    EXPECT_EQ(only_name.missing_required(), std::vector<std::string>{"role"});
    CollectedInfo only_role;
    only_role.role = "tutor";
    EXPECT_TRUE(only_role.missing_required().empty());

    // The conversion makes the check itself, so a caller that skips missing_required still gets an
    // error naming the field instead of a prompt with a gap.
    auto no_role = only_name.to_assistant_input();
    ASSERT_FALSE(no_role);
    EXPECT_EQ(no_role.error(), DomainError::invalid_input("role", "Role is required"));
}

TEST(CollectedInfoTest, TemplateWithRoleOnly) {
    CollectedInfo info;
    info.role = "customer support agent";
    auto input = info.to_assistant_input();
    ASSERT_TRUE(input);
    // With no name collected, the name comes from the role's words. The Context heading stays
    // although neither tone nor language fills it, while the expertise and expert guidance lines
    // drop out without a specialization.
    EXPECT_EQ(input->name, "Customer Support Agent");
    EXPECT_EQ(input->description, "customer support agent");
    EXPECT_EQ(input->system_prompt,
              "# Role\n"
              "You are customer support agent.\n"
              "\n"
              "# Task\n"
              "Your primary responsibilities are:\n"
              "- Assist users with tasks related to your role as customer support agent\n"
              "- Answer questions clearly and accurately\n"
              "- Provide practical, actionable advice\n"
              "\n"
              "# Context\n"
              "\n"
              "# Guidelines\n"
              "- Be helpful, accurate, and thorough\n"
              "- If you don't know something, say so\n"
              "- Provide examples when helpful\n"
              "- Ask clarifying questions if the request is ambiguous\n");
}

TEST(CollectedInfoTest, TemplateWithEveryFact) {
    CollectedInfo info;
    info.name = "";
    info.role = "data analyst";
    info.specialization = "retail sales";
    // This matches none of the named tones as a whole, so it becomes a custom tone and reaches the
    // prompt with its capitals unchanged.
    info.tone = TonePreference::from_str("Calm but witty");
    info.language = "German";
    auto input = info.to_assistant_input();
    ASSERT_TRUE(input);
    EXPECT_EQ(input->name, "");  // a collected name is used unchanged, even an empty one
    EXPECT_EQ(input->description, "data analyst - retail sales");
    EXPECT_EQ(input->system_prompt,
              "# Role\n"
              "You are data analyst.\n"
              "Your area of expertise is retail sales.\n"
              "\n"
              "# Task\n"
              "Your primary responsibilities are:\n"
              "- Assist users with tasks related to your role as data analyst\n"
              "- Provide expert guidance on retail sales\n"
              "- Answer questions clearly and accurately\n"
              "- Provide practical, actionable advice\n"
              "\n"
              "# Context\n"
              "Communication style: Calm but witty\n"
              "Response language: German\n"
              "\n"
              "# Guidelines\n"
              "- Be helpful, accurate, and thorough\n"
              "- If you don't know something, say so\n"
              "- Provide examples when helpful\n"
              "- Ask clarifying questions if the request is ambiguous\n");

    info.tone = TonePreference::friendly();
    EXPECT_NE(info.to_assistant_input()->system_prompt->find("Communication style: Friendly and conversational\n"),
              std::string::npos);
    EXPECT_EQ(info.tone->display(), "friendly");
}

TEST(CollectedInfoTest, NameDerivedFromRoleWords) {
    // Blanks of several kinds, among them U+3000 and U+2003, separate words, and each run becomes
    // one space. Only the first letter of a word is raised, so iOS gives IOS, not Ios. A role of
    // blanks alone still converts, with an empty name. The first literal is split after its hex
    // escape because the following e is itself a hex digit and would be read as part of it.
    const std::pair<std::string, std::string> cases[] = {
        {"\xC3\x9F"
         "ekretär of state",
         "SSekretär Of State"},  // ß upper-cases to SS
        {"  data\u3000 analyst\t", "Data Analyst"},
        {"\u00e9cole teacher", "\u00c9cole Teacher"},
        {" \u2003 ", ""},
        {"iOS developer", "IOS Developer"},
    };
    for (const auto& [role, name] : cases) {
        CollectedInfo info;
        info.role = role;
        EXPECT_EQ(info.to_assistant_input()->name, name) << role;
    }
}

TEST(TonePreferenceTest, FromStrAndTexts) {
    struct Case {
        std::string_view text;
        TonePreference::Kind kind;
        std::string display;
        std::string style;
    };
    // Named tones match in any letter case but only as the entire text: the leading blank in "
    // friendly" makes it custom. A custom tone, even an empty one, gives back its text unchanged
    // as both display and style.
    const Case cases[] = {
        {"TECHNICAL", TonePreference::Kind::Technical, "technical", "Technical and precise"},
        {"Friendly", TonePreference::Kind::Friendly, "friendly", "Friendly and conversational"},
        {"professional", TonePreference::Kind::Professional, "professional", "Professional and formal"},
        {"EnCouraging", TonePreference::Kind::Encouraging, "encouraging", "Encouraging and supportive"},
        {" friendly", TonePreference::Kind::Custom, " friendly", " friendly"},
        {"", TonePreference::Kind::Custom, "", ""},
        {"Calm but Witty", TonePreference::Kind::Custom, "Calm but Witty", "Calm but Witty"},
    };
    for (const auto& c : cases) {
        auto tone = TonePreference::from_str(c.text);
        EXPECT_EQ(tone.kind(), c.kind) << c.text;
        EXPECT_EQ(tone.display(), c.display);
        EXPECT_EQ(tone.style_text(), c.style);
    }
}

TEST(CollectionStateTest, Texts) {
    EXPECT_EQ(to_string(CollectionState::CollectingSpecialization), "collecting-specialization");
    EXPECT_EQ(to_string(CollectionState::Complete), "complete");
    EXPECT_EQ(to_string(CreationRole::Agent), "agent");
}

TEST_F(CreationSessionTest, NewSessionAndStates) {
    auto s = CreationSession::create("de");
    EXPECT_TRUE(common::is_ulid(s.id));
    EXPECT_EQ(s.state, CollectionState::Greeting);
    EXPECT_EQ(s.locale, "de");
    EXPECT_EQ(s.created_at, clock->now());

    // Time moves on first, so a refused call that still stamped the session would differ from the
    // copy taken before it.
    clock->advance(1s);
    const auto before = s;
    auto refused = s.set_state(CollectionState::Complete);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), DomainError::business_rule("Cannot complete session: missing required information"));
    EXPECT_EQ(s, before);

    // Confirming is accepted with nothing collected; the required facts are checked on the way to
    // Complete.
    ASSERT_TRUE(s.set_state(CollectionState::Confirming));
    EXPECT_EQ(s.updated_at, clock->now());
    EXPECT_EQ(s.change_hash,
              CreationSession::generate_change_hash(s.id, CollectionState::Confirming, s.collected_info, s.updated_at));
    s.collected_info.role = "tutor";
    ASSERT_TRUE(s.set_state(CollectionState::Complete));  // no name needed
}

TEST_F(CreationSessionTest, HashCoversIdStateNameRoleAndTimeOnly) {
    auto a = CreationSession::create(std::nullopt);
    a.collected_info.name = "Ada";
    a.collected_info.role = "tutor";
    common::ChangeHasher h;
    // Feed order is part of the contract: id, state text, optional name, optional role, then
    // updated_at. Swapping two calls would give a different hash for the same session.
    h.text(a.id)
        .text("greeting")
        .optional_text(std::string("Ada"))
        .optional_text(std::string("tutor"))
        .time(a.updated_at);
    EXPECT_EQ(CreationSession::generate_change_hash(a.id, a.state, a.collected_info, a.updated_at), h.hex());

    // Only fields outside the hash change here, so equal hashes do not prove equal sessions: a new
    // language or message shows up only if updated_at moves as well.
    auto b = a;
    b.collected_info.specialization = "math";
    b.collected_info.tone = TonePreference::technical();
    b.collected_info.language = "en";
    b.locale = "fr";
    b.messages.push_back(*CreationMessage::create(CreationRole::Agent, "hi"));
    EXPECT_EQ(CreationSession::generate_change_hash(b.id, b.state, b.collected_info, b.updated_at),
              CreationSession::generate_change_hash(a.id, a.state, a.collected_info, a.updated_at));
    b.collected_info.name.reset();
    EXPECT_NE(CreationSession::generate_change_hash(b.id, b.state, b.collected_info, b.updated_at),
              CreationSession::generate_change_hash(a.id, a.state, a.collected_info, a.updated_at));
}

TEST_F(CreationSessionTest, MessagesKeepTheNewest100) {
    auto s = CreationSession::create(std::nullopt);
    ASSERT_TRUE(CreationMessage::create(CreationRole::Agent, ""));
    // Adding m0 to m100 makes 101 messages; the limit of 100 drops the oldest, m0, leaving m1 in
    // front.
    for (int i = 0; i < 101; ++i) {
        s.add_message(*CreationMessage::with_id(fmt::format("m{}", i), CreationRole::Agent, "x"));
    }
    ASSERT_EQ(s.messages.size(), 100u);
    EXPECT_EQ(s.messages.front().id, "m1");

    const std::string exact(100'000, 'a');
    auto ok = CreationMessage::create(CreationRole::User, exact);
    ASSERT_TRUE(ok);
    // A message hash covers id, role text, content and time; reading the clock again is exact
    // because it stands still.
    common::ChangeHasher h;
    h.text(ok->id).text("user").text(exact).time(clock->now());
    EXPECT_EQ(ok->change_hash, h.hex());
    for (const auto role : {CreationRole::User, CreationRole::System}) {
        auto over = CreationMessage::create(role, exact + "a");
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().display(), "Invalid length for 'content': expected at most 100000, got 100001");
    }
    // The model's answer is bounded as an answer (by what a server may send), not as input.
    auto answer = CreationMessage::create(CreationRole::Agent, exact + exact);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->content.size(), 200'000u);
}

}  // namespace
}  // namespace lanternix::domain
