/*
 * Pins down the rules of conversations and their messages, then the JSON text they are stored as.
 * Checks on content, limits, duplicates and blank ids belong to the creating and changing calls;
 * the file reader checks only the form, so it loads data those calls would refuse. Tests that look
 * at update times share a fixture with a fixed clock and advance it before a call, which makes a
 * new stamp distinguishable from an old one. The file tests compare exact text as well as values,
 * because member order, spacing and omitted members are part of the stored form.
 */
#include "domain/entities/conversation.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "common/ids.hpp"
#include "fakes/test_time.hpp"

namespace lanternix::domain {
namespace {

using namespace std::chrono_literals;

using ::lanternix::fakes::at;

// Gives each test its own clock, starting at nine, that moves only when the test advances it.
struct ConversationClockTest : ::testing::Test {
    std::shared_ptr<common::FixedClock> clock = std::make_shared<common::FixedClock>(at("2025-03-01T09:00:00Z"));
    // Must be declared after `clock`: members are initialised in declaration order, and the guard
    // is built from the clock. Destruction runs in reverse, so the guard goes first.
    common::ScopedClock guard{clock};
};

// Binary mode prevents line-end translation, which a byte-for-byte comparison needs. A file that
// can't be opened gives an empty string, so callers have to check for that.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Takes the result without checking it, so the content must be acceptable to Message::create:
// neither blank nor over the limit.
Message msg(MessageRole role, std::string_view content) { return *Message::create(role, content); }

// --------------------------------------------------------------------------------------- Message

TEST(MessageTest, ContentIsTrimmedAndLimitedInBytes) {
    // Exactly at the limit, so it must be accepted. The case that pads it with whitespace passes
    // too, which shows that trimming happens before the length is measured.
    const std::string exact(kMaxMessageContentBytes, 'a');
    // 50,000 two-byte characters plus one byte: 100,001 bytes but only 50,001 characters.
    std::string over;
    for (int i = 0; i < 50'000; ++i) over += "\xC3\xA9";
    // The extra byte brings 2 × 50,000 up to 100,001, one over the limit. A check that counted
    // characters would see 50,001 and accept the text.
    over += "a";

    struct Case {
        std::string content;
        bool ok;
        std::string stored_or_error;
    };
    // The second case surrounds the text with Unicode spaces, so trimming only ASCII whitespace
    // would fail it. Blank input gives the empty error, not a length error.
    const Case cases[] = {
        {"  hello  ", true, "hello"},
        {"\u3000\u00A0hi\u2028", true, "hi"},
        {"\t\n " + exact + " \n", true, exact},
        {"   ", false, "Invalid input for 'content': Message content cannot be empty or only whitespace"},
        {"", false, "Invalid input for 'content': Message content cannot be empty or only whitespace"},
        {over, false, "Invalid length for 'content': expected between 1 and 100000, got 100001"},
    };
    for (const auto& c : cases) {
        auto m = Message::create(MessageRole::User, c.content);
        ASSERT_EQ(m.has_value(), c.ok) << c.stored_or_error;
        if (c.ok) {
            EXPECT_EQ(m->content, c.stored_or_error);
            // Message::create makes the id itself, in ULID form, while with_id below keeps the one
            // it is given.
            EXPECT_TRUE(common::is_ulid(m->id));
        } else {
            EXPECT_EQ(m.error().display(), c.stored_or_error);
        }
    }

    // The answer under its announced id: the same empty check and text, and no upper limit.
    auto with_id = Message::with_id("m-1", MessageRole::Assistant, "   ");
    ASSERT_FALSE(with_id);
    EXPECT_EQ(with_id.error(),
              DomainError::invalid_input("content", "Message content cannot be empty or only whitespace"));
    auto given = Message::with_id("m-1", MessageRole::Assistant, " answer ");
    ASSERT_TRUE(given);
    EXPECT_EQ(given->id, "m-1");
    EXPECT_EQ(given->content, "answer");
    // The same text that create refused is stored here in full; only the trailing space is
    // trimmed.
    auto long_answer = Message::with_id("m-2", MessageRole::Assistant, over + " ");
    ASSERT_TRUE(long_answer);
    EXPECT_EQ(long_answer->content, over);
}

// Ids must differ even when two messages are created one right after the other, since a
// conversation refuses an id it already holds.
TEST(MessageTest, NewMessagesMadeTogetherHaveDistinctIds) {
    auto a = msg(MessageRole::User, "a");
    auto b = msg(MessageRole::User, "b");
    EXPECT_NE(a.id, b.id);
}

// ---------------------------------------------------------------------------------- Conversation

TEST_F(ConversationClockTest, NewConversationHasOnlyItsIdAndTimes) {
    auto c = Conversation::create("c1");
    EXPECT_EQ(c.created_at, c.updated_at);
    EXPECT_EQ(c.created_at, at("2025-03-01T09:00:00Z"));
    // Members without a value, such as the title and the assistant id, are left out instead of
    // being written as null, while the two lock flags are written even when false. The text ends
    // at the closing brace with no newline.
    EXPECT_EQ(to_file_text(c),
              "{\n"
              "  \"id\": \"c1\",\n"
              "  \"assistant_locked\": false,\n"
              "  \"locked\": false,\n"
              "  \"messages\": [],\n"
              "  \"created_at\": \"2025-03-01T09:00:00Z\",\n"
              "  \"updated_at\": \"2025-03-01T09:00:00Z\"\n"
              "}");
    auto back = conversation_from_file_text(to_file_text(c));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c);
}

TEST_F(ConversationClockTest, AddMessageEnforcesTheLimitBeforeTheDuplicateCheck) {
    auto c = Conversation::create("c1");
    // Fills the conversation with m0 to m998, which is 999 messages and leaves room for exactly
    // one. The ids are given explicitly so that a known one, m5, can be repeated later.
    for (std::size_t i = 0; i < kMaxConversationMessages - 1; ++i) {
        ASSERT_TRUE(c.add_message(*Message::with_id(fmt::format("m{}", i), MessageRole::User, "x")));
    }
    // The duplicate check: a conversation with room refuses a held id and keeps its update time.
    clock->advance(1s);
    // The clock has already moved on by a second, so a refused call that still stamped the time
    // would show up as a difference from this value.
    const auto before = c.updated_at;
    auto dup = c.add_message(*Message::with_id("m5", MessageRole::User, "x"));
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error(), DomainError::business_rule("Message with ID m5 already exists"));
    EXPECT_EQ(c.updated_at, before);

    // The 1000th message is taken and stamps the time.
    ASSERT_TRUE(c.add_message(*Message::with_id("last", MessageRole::User, "x")));
    EXPECT_EQ(c.messages.size(), 1000u);
    EXPECT_EQ(c.updated_at, clock->now());

    // The 1001st fails with the limit text, also when its id duplicates a held one.
    for (const std::string id : {"fresh", "m5"}) {
        // For "m5" both rules are broken at once. Getting the limit text for it shows that the
        // size is checked before the ids are.
        auto over = c.add_message(*Message::with_id(id, MessageRole::User, "x"));
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error(), DomainError::business_rule("Cannot add more than 1000 messages to a conversation"));
    }
    EXPECT_EQ(c.messages.size(), 1000u);
}

// Locking a second time must change nothing, or repeated calls would make the conversation look
// newly updated.
TEST_F(ConversationClockTest, LocksStampOnlyTheFirstTime) {
    auto c = Conversation::create("c1");
    c.assistant_id = "a1";

    clock->advance(1s);
    c.lock_assistant();
    EXPECT_TRUE(c.assistant_locked);
    const auto first = c.updated_at;
    EXPECT_EQ(first, clock->now());
    clock->advance(1s);
    c.lock_assistant();
    EXPECT_EQ(c.updated_at, first);

    clock->advance(1s);
    // The conversation already has its assistant locked, and this separate lock still stamps the
    // time, so the two locks are tracked independently.
    c.lock_for_deleted_assistant("Helper");
    const auto locked_at = c.updated_at;
    EXPECT_EQ(locked_at, clock->now());
    clock->advance(1s);
    // The other name makes an overwrite visible: the first call's name, reason and time must all
    // stay.
    c.lock_for_deleted_assistant("Other");
    EXPECT_TRUE(c.locked);
    EXPECT_EQ(c.locked_reason, "Assistant deleted");
    EXPECT_EQ(c.deleted_assistant_name, "Helper");
    EXPECT_EQ(c.updated_at, locked_at);
    // The id stays although the assistant is gone; the lock doesn't clear the reference.
    EXPECT_EQ(c.assistant_id, "a1");
}

TEST_F(ConversationClockTest, SetLastResponseIdTrimsAndRefusesBlank) {
    auto c = Conversation::create("c1");
    clock->advance(1s);
    ASSERT_TRUE(c.set_last_response_id("  resp_1  "));
    EXPECT_EQ(c.last_response_id, "resp_1");
    EXPECT_EQ(c.updated_at, clock->now());

    clock->advance(1s);
    // The clock was advanced just before, so the final comparison proves that the refused call
    // neither replaced the id nor touched the time.
    auto blank = c.set_last_response_id("   ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), DomainError::invalid_input("last_response_id", "Response ID cannot be empty"));
    EXPECT_EQ(c.last_response_id, "resp_1");
    EXPECT_NE(c.updated_at, clock->now());
}

// Titles are cut at 50 characters and previews at 60. The trim comes after the cut, so a result
// can be shorter than its limit.
TEST(ConversationTest, TitleAndPreviewCutByCharactersThenTrim) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    // 51 signs take 153 bytes. A cut at 50 bytes would fall inside the 17th sign, while a cut by
    // characters leaves 50 whole ones.
    std::string euros51;
    for (int i = 0; i < 51; ++i) euros51 += euro;
    std::string euros50;
    for (int i = 0; i < 50; ++i) euros50 += euro;

    // Used for both tables: in the previews, first_user holds the assistant's text and title the
    // expected preview.
    struct Case {
        std::string first_user;
        std::optional<std::string> title;
    };
    const Case titles[] = {
        {std::string(51, 'a'), std::string(50, 'a')},
        {std::string(49, 'a') + " bcd", std::string(49, 'a')},  // 50th character is a space
        {euros51, euros50},
        {"short", "short"},
    };
    for (const auto& t : titles) {
        auto c = Conversation::create("c");
        // The assistant speaks first, so a title taken simply from the first message would be
        // wrong; it has to come from the first user message.
        ASSERT_TRUE(c.add_message(msg(MessageRole::Assistant, "Hi, I am your assistant")));
        ASSERT_TRUE(c.add_message(msg(MessageRole::User, t.first_user)));
        EXPECT_EQ(c.get_title(), t.title);
    }

    // In the second case, 59 letters, a space and a q make 61 characters. The cut drops the q, the
    // trim drops the space, and 59 letters remain.
    const Case previews[] = {
        {std::string(60, 'p'), std::string(60, 'p')},
        {std::string(59, 'p') + " q", std::string(59, 'p')},
        {std::string(61, 'p'), std::string(60, 'p')},
    };
    for (const auto& p : previews) {
        auto c = Conversation::create("c");
        ASSERT_TRUE(c.add_message(msg(MessageRole::User, "question")));
        ASSERT_TRUE(c.add_message(msg(MessageRole::Assistant, p.first_user)));
        EXPECT_EQ(c.get_last_message_preview(), p.title);
    }

    auto empty = Conversation::create("c");
    EXPECT_FALSE(empty.get_title());
    EXPECT_FALSE(empty.get_last_message_preview());

    auto only_assistant = Conversation::create("c");
    ASSERT_TRUE(only_assistant.add_message(msg(MessageRole::Assistant, "hello")));
    EXPECT_FALSE(only_assistant.get_title());

    auto stored = Conversation::create("c");
    ASSERT_TRUE(stored.add_message(msg(MessageRole::User, "question")));
    // A stored title wins even when it is empty: the result is "" and not "question", so being set
    // is what counts, not having text.
    stored.set_title("");
    EXPECT_EQ(stored.get_title(), "");
}

// --------------------------------------------------------------------------------- file JSON form

TEST(ConversationJsonTest, GoldenFileRoundTripsByteForByte) {
    const auto golden = read_file(std::string(LANTERNIX_TEST_DATA) + "/domain/conversation_golden.json");
    // An unreadable golden file would otherwise reach the parser as empty text and fail with a
    // misleading error.
    ASSERT_FALSE(golden.empty());
    auto c = conversation_from_file_text(golden);
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_FALSE(c->summary);
    EXPECT_FALSE(c->title_by_user);  // a file without the member: the title is not the user's
    EXPECT_EQ(c->messages.size(), 3u);
    EXPECT_EQ(c->messages[1].role, MessageRole::Assistant);
    // Reading and writing again must give the same bytes, so a change to the member order,
    // indentation or omitted members fails here.
    EXPECT_EQ(to_file_text(*c), golden);
}

TEST_F(ConversationClockTest, TheUsersTitleIsMarkedInTheFileOnlyWhenItIsTheirs) {
    auto c = Conversation::create("c1");
    c.set_title("Generated");
    // A false mark is left out of the file altogether, so conversations without a user's title
    // keep their earlier form.
    EXPECT_EQ(to_file_text(c).find("title_by_user"), std::string::npos);
    EXPECT_FALSE(c.has_user_title());

    clock->advance(1s);
    c.set_user_title("Summer menu");
    EXPECT_TRUE(c.has_user_title());
    EXPECT_EQ(c.updated_at, clock->now());
    const auto text = to_file_text(c);
    // The searched text also fixes the position of the mark, directly after the title and before
    // `locked`.
    EXPECT_NE(text.find("  \"title\": \"Summer menu\",\n  \"title_by_user\": true,\n  \"locked\": false,"),
              std::string::npos)
        << text;
    auto back = conversation_from_file_text(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c);

    // Written false by hand, or without a title beside it, the mark claims no title.
    for (const auto* file : {R"({"id":"c","title":"T","title_by_user":false,"messages":[],)"
                             R"("created_at":"2025-03-01T09:15:30Z","updated_at":"2025-03-01T09:15:30Z"})",
                             R"({"id":"c","title_by_user":true,"messages":[],)"
                             R"("created_at":"2025-03-01T09:15:30Z","updated_at":"2025-03-01T09:15:30Z"})"}) {
        auto read = conversation_from_file_text(file);
        ASSERT_TRUE(read) << read.error().text();
        // The first file has a title marked false and the second a mark without a title. Both must
        // answer no, so has_user_title needs the mark and the title together.
        EXPECT_FALSE(read->has_user_title()) << file;
    }
}

TEST_F(ConversationClockTest, AnAnswerKeepsTheToolsThatFailedWhileItWasWritten) {
    auto c = Conversation::create("c1");
    ASSERT_TRUE(c.add_message(msg(MessageRole::User, "What happened today?")));
    auto answer = *Message::with_id("a1", MessageRole::Assistant, "From what I know.");
    // The names are set on the message before it is added, and the text below must list them in
    // this order after the timestamp.
    answer.failed_tools = {"web_search", "fetch"};
    ASSERT_TRUE(c.add_message(answer));
    const auto text = to_file_text(c);
    EXPECT_NE(text.find("      \"timestamp\": \"2025-03-01T09:00:00Z\",\n      \"failed_tools\": [\n        \"web_search\",\n"
                        "        \"fetch\"\n      ]\n    }"),
              std::string::npos)
        << text;
    // Only the answer names them: a message without failed tools is written as before.
    EXPECT_EQ(text.find("failed_tools"), text.rfind("failed_tools"));
    auto back = conversation_from_file_text(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c);

    // A message stored before (no member, or null) has none; the array form keeps its four values.
    for (const auto* file : {R"({"id":"m","role":"assistant","content":"x","timestamp":"2025-03-01T09:15:30Z"})",
                             R"({"id":"m","role":"assistant","content":"x","timestamp":"2025-03-01T09:15:30Z",)"
                             R"("failed_tools":null})",
                             R"(["m","assistant","x","2025-03-01T09:15:30Z"])"}) {
        // The doubled braces are how fmt writes literal ones; the single pair in `messages` takes
        // each message form in turn.
        auto read = conversation_from_file_text(
            fmt::format(R"({{"id":"c","messages":[{}],"created_at":"2025-03-01T09:15:30Z",)"
                        R"("updated_at":"2025-03-01T09:15:30Z"}})",
                        file));
        ASSERT_TRUE(read) << read.error().text() << " " << file;
        EXPECT_TRUE(read->messages.at(0).failed_tools.empty()) << file;
    }
    auto bad = conversation_from_file_text(
        R"({"id":"c","messages":[{"id":"m","role":"assistant","content":"x","timestamp":"2025-03-01T09:15:30Z",)"
        R"("failed_tools":"web_search"}],"created_at":"2025-03-01T09:15:30Z","updated_at":"2025-03-01T09:15:30Z"})");
    // A lone string isn't taken as a list of one name; the whole file is refused.
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().text().find("invalid type"), std::string::npos) << bad.error().text();
}

TEST(ConversationJsonTest, ReaderDefaultsOffsetsAndArrayForm) {
    // 11:15:30 at +02:00 is 09:15:30 UTC. The reader turns it into that instant and the writer
    // gives it back with Z, so the original offset isn't kept. The null title reads as absent and
    // the unknown `extra` is skipped.
    auto c = conversation_from_file_text(R"({"id":"c","messages":[],"created_at":"2025-03-01T09:15:30Z",
        "updated_at":"2025-03-01T11:15:30+02:00","title":null,"extra":{"x":1}})");
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_FALSE(c->assistant_locked);
    EXPECT_FALSE(c->locked);
    EXPECT_FALSE(c->title);
    EXPECT_EQ(c->updated_at, at("2025-03-01T09:15:30Z"));
    EXPECT_NE(to_file_text(*c).find("\"updated_at\": \"2025-03-01T09:15:30Z\""), std::string::npos);

    // In the array form the position alone names the value: the third of the 13 is the last
    // response id, the fifth the assistant lock and the eleventh the messages, each an array
    // itself. The order must stay fixed for such files to be readable.
    auto arr = conversation_from_file_text(
        R"(["c",null,"r",null,true,null,null,false,null,null,[["m","user","","2025-03-01T09:15:30Z"]],)"
        R"("2025-03-01T09:15:30Z","2025-03-01T09:15:30Z"])");
    ASSERT_TRUE(arr) << arr.error().text();
    EXPECT_EQ(arr->last_response_id, "r");
    EXPECT_TRUE(arr->assistant_locked);
    ASSERT_EQ(arr->messages.size(), 1u);
    EXPECT_EQ(arr->messages[0].content, "");  // the reader checks nothing
}

TEST(ConversationJsonTest, ReaderRefusals) {
    // The expected parts name the exact cause. Two are easy to miss: roles are matched by case, so
    // `User` is unknown, and a null `locked` is refused although leaving `locked` out is allowed.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"id":"c","created_at":"2025-03-01T09:15:30Z","updated_at":"2025-03-01T09:15:30Z"})",
         "missing field `messages`"},
        {R"({"id":"c","messages":[{"id":"m","role":"User","content":"x","timestamp":"2025-03-01T09:15:30Z"}],)"
         R"("created_at":"2025-03-01T09:15:30Z","updated_at":"2025-03-01T09:15:30Z"})",
         "unknown variant `User`, expected one of `user`, `assistant`, `system`"},
        {R"({"id":"c","messages":[{"id":"m","role":"user","content":"x"}],)"
         R"("created_at":"2025-03-01T09:15:30Z","updated_at":"2025-03-01T09:15:30Z"})",
         "missing field `timestamp`"},
        {R"({"id":"c","id":"d","messages":[],"created_at":"2025-03-01T09:15:30Z","updated_at":"2025-03-01T09:15:30Z"})",
         "duplicate field `id`"},
        {R"({"id":"c","locked":null,"messages":[],"created_at":"2025-03-01T09:15:30Z",)"
         R"("updated_at":"2025-03-01T09:15:30Z"})",
         "invalid type: null, expected a boolean"},
        {R"(["c",null])", "invalid length 2, expected struct Conversation with 13 elements"},
        {R"("c")", "expected struct Conversation"},
        {R"({"id":"c","messages":[],"created_at":"yesterday","updated_at":"2025-03-01T09:15:30Z"})",
         "invalid RFC 3339 time"},
    };
    for (const auto& [text, expected] : cases) {
        auto c = conversation_from_file_text(text);
        ASSERT_FALSE(c) << text;
        EXPECT_NE(c.error().text().find(expected), std::string::npos) << c.error().text();
    }
}

TEST(ConversationJsonTest, ReaderKeepsMoreThanTheLimit) {
    std::string text = R"({"id":"c","messages":[)";
    // Every message has the same id "m", so the load also shows that the reader doesn't apply the
    // duplicate check.
    for (int i = 0; i < 1001; ++i) {
        if (i) text += ',';
        text += R"({"id":"m","role":"user","content":"x","timestamp":"2025-03-01T09:15:30Z"})";
    }
    text += R"(],"created_at":"2025-03-01T09:15:30Z","updated_at":"2025-03-01T09:15:30Z"})";
    auto c = conversation_from_file_text(text);
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(c->messages.size(), 1001u);
    // At 1001 the conversation is already past the limit, so the check in add_message must hold
    // for any size from 1000 up, not only for exactly 1000.
    EXPECT_FALSE(c->add_message(msg(MessageRole::User, "one more")));
}

}  // namespace
}  // namespace lanternix::domain
