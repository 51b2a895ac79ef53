/*
 * Checks refinement and wizard sessions: their ids, message limit, change hashes and JSON form. A
 * fixture replaces the clock with one that moves when a test advances it, so times and the hashes
 * built on them are predictable. Adding a message renews the session's update time and hash and
 * trims the oldest messages, and the tests look at these effects together. Message hashes are
 * separate and cover content, whereas a session hash depends on id, owner and update time.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "common/ids.hpp"
#include "common/siphash.hpp"
#include "domain/entities/refinement.hpp"
#include "domain/entities/wizard.hpp"
#include "fakes/test_time.hpp"

namespace lanternix::domain {
namespace {

using namespace std::chrono_literals;

using ::lanternix::fakes::at;

// Time stands still unless a test advances the clock through the shared pointer. The clock must be
// declared before the guard, because members are initialized in declaration order and the guard
// takes the clock. Destruction runs in reverse, so the guard goes first.
struct GuidedSessionTest : ::testing::Test {
    std::shared_ptr<common::FixedClock> clock = std::make_shared<common::FixedClock>(at("2025-03-01T09:00:00Z"));
    common::ScopedClock guard{clock};
};

// Accepts lower-case hex digits in groups of 8-4-4-4-12, so the hyphens sit at positions 8, 13, 18
// and 23. Position 14 begins the third group and holds the version digit. The length test comes
// first because the later indexing relies on it.
bool is_uuid_v4(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-') return false;
        } else if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) {
            return false;
        }
    }
    return s[14] == '4';
}

TEST_F(GuidedSessionTest, NewSessionsHavePrefixedUuidIdsAndHashTheirOwner) {
    auto r = RefinementSession::create("p1");
    // 44 is the 8-character prefix plus a 36-character UUID; the wizard prefix is one shorter,
    // giving 43. The length is asserted because substr throws when its start lies beyond the end.
    ASSERT_EQ(r.id.size(), 44u);
    EXPECT_EQ(r.id.substr(0, 8), "session_");
    EXPECT_TRUE(is_uuid_v4(r.id.substr(8)));
    EXPECT_EQ(r.created_at, r.updated_at);
    EXPECT_FALSE(r.last_response_id);

    auto w = WizardSession::create("a1");
    ASSERT_EQ(w.id.size(), 43u);
    EXPECT_EQ(w.id.substr(0, 7), "wizard_");
    EXPECT_TRUE(is_uuid_v4(w.id.substr(7)));

    // The session hash feeds id, owner id and update time, in that order.
    common::ChangeHasher h;
    h.text(r.id).text("p1").time(r.updated_at);
    EXPECT_EQ(r.change_hash, h.hex());
    // A hasher accumulates what it is fed, so the second session needs a fresh one.
    common::ChangeHasher hw;
    hw.text(w.id).text("a1").time(w.updated_at);
    EXPECT_EQ(w.change_hash, hw.hex());
}

TEST_F(GuidedSessionTest, AddingThe101stMessageDropsTheOldest) {
    auto s = RefinementSession::create("p1");
    const auto created = s.created_at;
    // Fills the session exactly to its limit with m0 to m99, so nothing has been dropped yet. The
    // next message, m100, pushes out m0 and leaves m1 in front.
    for (int i = 0; i < 100; ++i)
        s.add_message(*RefinementMessage::with_id(fmt::format("m{}", i), RefinementRole::User, "x"));
    ASSERT_EQ(s.messages.size(), 100u);
    const auto hash_before = s.change_hash;

    // The hash covers the update time but not the messages. Without this step the new message
    // would leave the hash unchanged and the last expectation of this part would fail.
    clock->advance(5ms);
    s.add_message(*RefinementMessage::with_id("m100", RefinementRole::Assistant, "y"));
    ASSERT_EQ(s.messages.size(), 100u);
    EXPECT_EQ(s.messages.front().id, "m1");
    EXPECT_EQ(s.messages.back().id, "m100");
    EXPECT_EQ(s.created_at, created);
    EXPECT_EQ(s.updated_at, clock->now());
    EXPECT_NE(s.change_hash, hash_before);

    // A session read with 150 messages keeps its newest 99 and the new one.
    auto w = WizardSession::create("a1");
    // Pushing straight into the vector bypasses the limit that add_message applies. The one call
    // that follows makes 151 messages and must drop 51 at once, w0 to w50, not just a single one.
    for (int i = 0; i < 150; ++i) {
        w.messages.push_back(*WizardMessage::with_id(fmt::format("w{}", i), RefinementRole::User, "x"));
    }
    w.add_message(*WizardMessage::with_id("new", RefinementRole::User, "x"));
    ASSERT_EQ(w.messages.size(), 100u);
    EXPECT_EQ(w.messages.front().id, "w51");
    EXPECT_EQ(w.messages.back().id, "new");
}

TEST_F(GuidedSessionTest, SessionHashIgnoresMessagesAndResponseId) {
    auto a = RefinementSession::create("p1");
    auto b = a;
    // Adding a message recomputes the hash, but the clock has not moved, so id, owner and update
    // time are as before and the result is the same.
    b.add_message(*RefinementMessage::create(RefinementRole::User, "hello"));
    b.last_response_id = "resp";
    b.created_at -= 1h;
    EXPECT_EQ(b.updated_at, a.updated_at);  // the clock stands still
    EXPECT_EQ(b.change_hash, a.change_hash);
}

TEST_F(GuidedSessionTest, MessageContentLimitAndHash) {
    const std::string exact(kMaxSessionMessageBytes, 'a');
    // Content has an upper limit but no lower one: empty text is accepted, and so is text of
    // exactly the maximum size.
    EXPECT_TRUE(RefinementMessage::create(RefinementRole::User, ""));
    EXPECT_TRUE(RefinementMessage::create(RefinementRole::User, exact));
    // Unlike the system prompt or a test case name, message content is kept with its surrounding
    // spaces.
    auto kept = RefinementMessage::create(RefinementRole::User, "  spaced  ");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->content, "  spaced  ");
    EXPECT_TRUE(common::is_ulid(kept->id));

    // Creating and rebuilding share the limit for content, so a stored message that is one byte
    // too long is refused as well.
    for (auto result :
         {RefinementMessage::create(RefinementRole::User, exact + "a").error(),
          WizardMessage::create(RefinementRole::User, exact + "a").error(),
          WizardMessage::reconstruct("id", RefinementRole::User, exact + "a", clock->now(), "h").error()}) {
        EXPECT_EQ(result.display(), "Invalid length for 'content': expected at most 100000, got 100001");
    }

    // The message hash feeds id, role text, content and time, in that order.
    auto m = *WizardMessage::with_id("wm", RefinementRole::Assistant, "answer");
    common::ChangeHasher h;
    // The role enters the hash as its lower-case text, so changing that spelling would change the
    // hashes of new messages.
    h.text("wm").text("assistant").text("answer").time(clock->now());
    EXPECT_EQ(m.change_hash, h.hex());
    // Both message types hash alike: the same id, role, content and time give the same value.
    EXPECT_EQ(RefinementMessage::generate_change_hash("wm", RefinementRole::Assistant, "answer", clock->now()),
              m.change_hash);

    // Rebuilding keeps the stored hash as it is and does not compare it with the content.
    auto rebuilt = WizardMessage::reconstruct("wm", RefinementRole::User, "text", clock->now(), "not-the-hash");
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->change_hash, "not-the-hash");
}

TEST(RefinementRoleTest, FromTextLowerCasesAndFallsBackToUser) {
    // Case is folded but spaces are not trimmed, so " assistant" matches no role and falls back to
    // User. Unknown text therefore never produces an error here.
    const std::pair<std::string_view, RefinementRole> cases[] = {
        {"ASSISTANT", RefinementRole::Assistant},
        {"System", RefinementRole::System},
        {"assistant", RefinementRole::Assistant},
        {"tool", RefinementRole::User},
        {"", RefinementRole::User},
        {" assistant", RefinementRole::User},
    };
    for (const auto& [text, role] : cases) EXPECT_EQ(refinement_role_from_str(text), role) << text;
    EXPECT_EQ(to_string(WizardSuggestionType::SystemPrompt), "system-prompt");
    EXPECT_EQ(wizard_suggestion_type_from_str("metadata"), WizardSuggestionType::Metadata);
    // The suggestion parsers are stricter than the role parser: case matters, and unknown text
    // gives an empty result instead of a default.
    EXPECT_FALSE(wizard_suggestion_type_from_str("Metadata"));
    EXPECT_EQ(wizard_suggestion_state_from_str("skipped"), WizardSuggestionState::Skipped);
}

TEST_F(GuidedSessionTest, RefinementSessionJson) {
    auto s = RefinementSession::create("p1");
    // Separates the update time from the creation time and shows both time forms: whole seconds
    // are written without a fraction, 250 ms as .250.
    clock->advance(250ms);
    s.add_message(*RefinementMessage::with_id("01J0000000000000000000000A", RefinementRole::User, "hi \"you\""));
    // ordered_json keeps keys in insertion order, which the exact text comparison needs; plain
    // json would sort them. The session id is generated, so it and the hashes are spliced into the
    // expected text.
    nlohmann::ordered_json j = s;
    EXPECT_EQ(j.dump(),
              R"({"id":")" + s.id +
                  R"(","prompt_id":"p1","messages":[{"id":"01J0000000000000000000000A",)"
                  R"("role":"user","content":"hi \"you\"","timestamp":"2025-03-01T09:00:00.250Z","change_hash":")" +
                  s.messages[0].change_hash +
                  R"("}],"created_at":"2025-03-01T09:00:00Z","updated_at":"2025-03-01T09:00:00.250Z",)"
                  R"("last_response_id":null,"change_hash":")" +
                  s.change_hash + R"("})");

    auto back = common::json::read_text<RefinementSession>(j.dump());
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, s);

    // last_response_id may be missing and is then empty. 11:00 at +02:00 is read as 09:00 UTC, and
    // the hash "ab" is taken without recomputing it.
    auto without = common::json::read_text<RefinementSession>(
        R"({"id":"s","prompt_id":"p","messages":[],"created_at":"2025-03-01T09:00:00Z",)"
        R"("updated_at":"2025-03-01T11:00:00+02:00","change_hash":"ab"})");
    ASSERT_TRUE(without) << without.error().text();
    EXPECT_FALSE(without->last_response_id);
    EXPECT_EQ(without->updated_at, at("2025-03-01T09:00:00Z"));

    // JSON roles must match exactly: Assistant is refused here, although refinement_role_from_str
    // would accept it. The last row shows that a message inside the list is checked for its
    // element count too.
    const std::pair<std::string, std::string> refusals[] = {
        {R"({"id":"s","prompt_id":"p","messages":[],"created_at":"2025-03-01T09:00:00Z",)"
         R"("updated_at":"2025-03-01T09:00:00Z"})",
         "missing field `change_hash`"},
        {R"(["s","p",[]])", "expected struct RefinementSession with 7 elements"},
        {R"(true)", "expected struct RefinementSession"},
        {R"({"id":"s","prompt_id":"p","messages":[{"id":"m","role":"Assistant","content":"","timestamp":)"
         R"("2025-03-01T09:00:00Z","change_hash":"h"}],"created_at":"2025-03-01T09:00:00Z",)"
         R"("updated_at":"2025-03-01T09:00:00Z","change_hash":"h"})",
         "unknown variant `Assistant`"},
        {R"({"id":"s","prompt_id":"p","messages":[["m","user",""]],"created_at":"2025-03-01T09:00:00Z",)"
         R"("updated_at":"2025-03-01T09:00:00Z","change_hash":"h"})",
         "expected struct RefinementMessage with 5 elements"},
    };
    for (const auto& [text, expected] : refusals) {
        auto r = common::json::read_text<RefinementSession>(text);
        ASSERT_FALSE(r) << text;
        // Looks for the expected text anywhere in the message, so added detail around it does not
        // break the test.
        EXPECT_NE(r.error().text().find(expected), std::string::npos) << r.error().text();
    }
}

}  // namespace
}  // namespace lanternix::domain
