/*
 * Holds prompts and their versions to their rules: text limits, change hash, restamping,
 * rebuilding from stored values, and JSON. There are three strictness levels: create and the
 * setters check texts and stamp time and hash, reconstruct checks texts but keeps the stored time
 * and hash, and JSON reading does not apply the text rules. Expected hashes are rebuilt with
 * HashBytes, field by field. Tests that predict a stamped time declare a FixedTime before creating
 * anything, then advance it between edits.
 */
#include "domain/entities/prompt.hpp"

#include <gtest/gtest.h>

#include "entity_test_support.hpp"

namespace lanternix::domain {
namespace {

using namespace std::chrono_literals;
using testing::FixedTime;
using testing::HashBytes;
using testing::kT0Millis;
using testing::repeat;

// Shared by the create, set_name and reconstruct tests, which must all report a blank name in the
// same way.
const DomainError kNameEmpty = DomainError::invalid_input("name", "Prompt name cannot be empty");

TEST(PromptTest, NameAndDescriptionRules) {
    struct Case {
        std::string name;
        std::optional<std::string> description;
        std::optional<DomainError> error;
        std::string stored_name;
        std::optional<std::string> stored_description;
    };
    const std::string n100 = repeat("a", 100);
    const std::string d500 = repeat("d", 500);
    // The stored fields of refused rows are fillers, because the loop moves on before comparing
    // them. Limits apply after trimming: 500 d's with two spaces on either side are 504 bytes, yet
    // pass and are stored as 500. A blank description is no error but becomes absent, whereas a
    // blank name is refused.
    const Case cases[] = {
        {n100, std::nullopt, std::nullopt, n100, std::nullopt},
        {repeat("a", 101), std::nullopt, DomainError::invalid_length("name", 1, 100, 101), "", std::nullopt},
        // 34 three-byte characters: 102 bytes, although only 34 characters.
        {repeat("\xE2\x82\xAC", 34), std::nullopt, DomainError::invalid_length("name", 1, 100, 102), "", std::nullopt},
        // Trimming is by Unicode White_Space (no-break space, ideographic space) before counting.
        {fmt::format("\xC2\xA0 {}\t\xE3\x80\x80", n100), std::nullopt, std::nullopt, n100, std::nullopt},
        {"   ", std::nullopt, kNameEmpty, "", std::nullopt},
        {"", std::nullopt, kNameEmpty, "", std::nullopt},
        {"p", std::string(" \n "), std::nullopt, "p", std::nullopt},
        {"p", fmt::format("  {}  ", d500), std::nullopt, "p", d500},
        {"p", d500 + "x", DomainError::invalid_length("description", std::nullopt, 500, 501), "", std::nullopt},
        // The name is checked first.
        {"", repeat("d", 600), kNameEmpty, "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = Prompt::create(c.name, c.description);
        if (c.error) {
            ASSERT_FALSE(p) << c.name;
            EXPECT_EQ(p.error(), *c.error) << p.error().display();
            continue;
        }
        ASSERT_TRUE(p) << p.error().display();
        EXPECT_EQ(p->name(), c.stored_name);
        EXPECT_EQ(p->description(), c.stored_description);
    }
    // The static checks can be called without creating a prompt. The name has both bounds, so its
    // message gives a range; the description has no minimum, so its constraint reads "at most
    // 500".
    auto long_name = Prompt::validate_name(repeat("a", 101));
    ASSERT_FALSE(long_name);
    EXPECT_EQ(long_name.error().display(), "Invalid length for 'name': expected between 1 and 100, got 101");
    auto long_description = Prompt::validate_description(repeat("d", 501));
    ASSERT_FALSE(long_description);
    EXPECT_EQ(std::get<DomainError::InvalidLength>(long_description.error().value()).constraint, "at most 500");
}

TEST(PromptTest, ContentRules) {
    struct Case {
        std::string content;
        std::optional<DomainError> error;
    };
    // Unlike names, content is limited by characters and is not trimmed: a single space is valid,
    // and 100,000 four-byte characters pass although they take 400,000 bytes.
    const Case cases[] = {
        {" ", std::nullopt},
        {"", DomainError::invalid_input("content", "Prompt content cannot be empty")},
        {repeat("\xF0\x9F\x98\x80", 100000), std::nullopt},  // 400,000 bytes, 100,000 characters
        {repeat("x", 100001), DomainError::invalid_length("content", 1, 100000, 100001)},
    };
    for (const auto& c : cases) {
        // Version number 0 is accepted, so numbering need not start at 1.
        auto v = PromptVersion::create(LocalPromptId("p"), 0, c.content);
        if (c.error) {
            ASSERT_FALSE(v);
            EXPECT_EQ(v.error(), *c.error) << v.error().display();
        } else {
            ASSERT_TRUE(v) << v.error().display();
            EXPECT_EQ(v->content(), c.content);
        }
    }
}

TEST(PromptTest, ChangeHashVectors) {
    FixedTime clock;
    auto p = Prompt::create("  Greeter ", std::string("says hi"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->created_at(), testing::t0());
    EXPECT_EQ(p->updated_at(), p->created_at());
    // The trimmed name "Greeter" is hashed, not the padded argument. The id comes from the prompt
    // itself, since create makes it.
    EXPECT_EQ(p->change_hash(),
              HashBytes().text(p->id().as_str()).text("Greeter").present().text("says hi").millis(kT0Millis).hex());

    EXPECT_EQ(Prompt::generate_change_hash(LocalPromptId("id-1"), "n", std::nullopt, testing::t0()),
              HashBytes().text("id-1").text("n").absent().millis(kT0Millis).hex());
    // An absent and an empty description feed different bytes.
    EXPECT_NE(Prompt::generate_change_hash(LocalPromptId("id-1"), "n", std::nullopt, testing::t0()),
              Prompt::generate_change_hash(LocalPromptId("id-1"), "n", std::string(), testing::t0()));
    // Time below the millisecond is not fed.
    EXPECT_EQ(Prompt::generate_change_hash(LocalPromptId("id-1"), "n", std::nullopt, testing::t0() + 500us),
              Prompt::generate_change_hash(LocalPromptId("id-1"), "n", std::nullopt, testing::t0()));

    // The four bytes of 0x01020304 all differ, so feeding the number in another byte order would
    // change the hash. The braces in the content are hashed literally, with nothing filled in.
    auto v = PromptVersion::create(LocalPromptId("prompt-1"), 0x01020304, "Hello {{name}}");
    ASSERT_TRUE(v);
    // A version feeds the id of its prompt and its number between its own id and the content, and
    // ends with its creation time.
    EXPECT_EQ(v->change_hash(), HashBytes()
                                    .text(v->id().as_str())
                                    .text("prompt-1")
                                    .u32(0x01020304)
                                    .text("Hello {{name}}")
                                    .millis(kT0Millis)
                                    .hex());
}

TEST(PromptTest, SettersRestampAndRehash) {
    FixedTime clock;
    auto p = Prompt::create("Name", std::string("old"));
    ASSERT_TRUE(p);
    // Setters are called on copies, so this value stays the baseline for the comparisons after the
    // clock has moved.
    const auto created = *p;

    clock.advance(2s);
    auto cleared = Prompt(created).set_description(std::nullopt);
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->description());
    EXPECT_EQ(cleared->created_at(), created.created_at());
    EXPECT_EQ(cleared->updated_at(), testing::t0() + 2s);
    // The hash must be rebuilt from the new state: the description is now marked absent, and the
    // time is the updated one, 2000 ms on, while created_at stays put.
    EXPECT_EQ(cleared->change_hash(),
              HashBytes().text(created.id().as_str()).text("Name").absent().millis(kT0Millis + 2000).hex());

    // The same name again still restamps.
    clock.advance(1s);
    // Starts from the cleared prompt, so the two advances add up to t0 + 3s.
    auto renamed = Prompt(*cleared).set_name(" Name ");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name(), "Name");
    EXPECT_EQ(renamed->updated_at(), testing::t0() + 3s);
    // Name, id and missing description are equal on both sides here, so the time alone makes the
    // hashes differ.
    EXPECT_NE(renamed->change_hash(), cleared->change_hash());

    auto refused = Prompt(*renamed).set_name(" ");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kNameEmpty);
}

TEST(PromptTest, ReconstructChecksTextsButKeepsStoredIdTimesAndHash) {
    const auto created = testing::t0();
    const auto updated = created + std::chrono::hours(1);
    // No FixedTime is needed, because the times are handed in. "bogus" can match no real hash, so
    // getting it back shows that reconstruct neither recomputes nor verifies it, even though
    // trimming altered the name and dropped the blank description.
    auto p = Prompt::reconstruct(LocalPromptId("stored"), "  Spaced  ", std::string(" "), created, updated, "bogus");
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_EQ(p->id().as_str(), "stored");
    EXPECT_EQ(p->name(), "Spaced");
    EXPECT_FALSE(p->description());
    EXPECT_EQ(p->created_at(), created);
    EXPECT_EQ(p->updated_at(), updated);
    EXPECT_EQ(p->change_hash(), "bogus");

    // A stored prompt with an empty name cannot be rebuilt; callers must expect reconstruct to
    // fail.
    auto empty = Prompt::reconstruct(LocalPromptId("stored"), "", std::nullopt, created, updated, "h");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), kNameEmpty);

    // Content keeps its surrounding spaces, in contrast to the name above, but empty content is
    // still refused.
    auto v = PromptVersion::reconstruct(VersionId("v"), LocalPromptId("p"), 7, "  body  ", created, "kept");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->content(), "  body  ");
    EXPECT_EQ(v->change_hash(), "kept");
    EXPECT_FALSE(PromptVersion::reconstruct(VersionId("v"), LocalPromptId("p"), 7, "", created, "kept"));
}

TEST(PromptTest, JsonFormsRoundTrip) {
    auto p = Prompt::reconstruct(LocalPromptId("p1"), "Name", std::nullopt, testing::t0(),
                                 testing::t0() + std::chrono::seconds(1), "abc");
    ASSERT_TRUE(p);
    const auto text = testing::dump(*p);
    // Exact text on purpose: it fixes member order, null for an absent description and nine
    // fractional digits in times.
    EXPECT_EQ(text, R"({"id":"p1","name":"Name","description":null,"created_at":"2024-05-06T07:08:09.123456789Z",)"
                    R"("updated_at":"2024-05-06T07:08:10.123456789Z","change_hash":"abc"})");
    auto back = testing::read<Prompt>(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, *p);

    // Uses the largest 32-bit unsigned number, which would come out as -1 if it passed through a
    // signed 32-bit type.
    auto v = PromptVersion::reconstruct(VersionId("v1"), LocalPromptId("p1"), 4294967295U, "x", testing::t0(), "h");
    ASSERT_TRUE(v);
    const auto vtext = testing::dump(*v);
    EXPECT_EQ(vtext, R"({"id":"v1","prompt_id":"p1","version_number":4294967295,"content":"x",)"
                     R"("created_at":"2024-05-06T07:08:09.123456789Z","change_hash":"h"})");
    auto vback = testing::read<PromptVersion>(vtext);
    ASSERT_TRUE(vback) << vback.error().text();
    EXPECT_EQ(*vback, *v);

    // Read as they come: no trimming, other offsets converted, unknown members ignored, array form.
    auto loose = testing::read<Prompt>(
        R"({"id":"p","name":"  ","created_at":"2024-05-06T09:08:09+02:00","updated_at":"2024-05-06T07:08:09Z",)"
        R"("change_hash":"h","extra":1})");
    ASSERT_TRUE(loose) << loose.error().text();
    // create would refuse this name as blank; reading keeps both spaces, so a prompt read from
    // JSON may break the rules that create enforces.
    EXPECT_EQ(loose->name(), "  ");
    EXPECT_FALSE(loose->description());
    // 09:08:09 at +02:00 is the same instant as 07:08:09Z, so the two times must compare equal
    // once read.
    EXPECT_EQ(loose->created_at(), loose->updated_at());
    auto array = testing::read<Prompt>(R"(["p","n","d","2024-05-06T07:08:09Z","2024-05-06T07:08:09Z","h"])");
    ASSERT_TRUE(array) << array.error().text();
    EXPECT_EQ(array->description(), "d");
}

TEST(PromptTest, JsonRefusals) {
    // Only description may be missing from an object; change_hash may not. A repeated member is an
    // error rather than the last one winning. The array form needs six elements, with null holding
    // the place of an absent description.
    testing::expect_refusals<Prompt>({
        {R"({"id":"p","name":"n","created_at":"2024-05-06T07:08:09Z","updated_at":"2024-05-06T07:08:09Z"})",
         "missing field `change_hash`"},
        {R"({"id":"p","name":"n","name":"m","created_at":"2024-05-06T07:08:09Z","updated_at":"2024-05-06T07:08:09Z","change_hash":"h"})",
         "duplicate field `name`"},
        {R"({"id":"p","name":"n","created_at":"yesterday","updated_at":"2024-05-06T07:08:09Z","change_hash":"h"})", ""},
        {R"(["p","n",null,"2024-05-06T07:08:09Z","2024-05-06T07:08:09Z"])",
         "invalid length 5, expected struct Prompt with 6 elements"},
        {"true", "invalid type: boolean `true`, expected struct Prompt"},
    });
    // Numbers are not coerced: -1 is out of range for an unsigned field, 1.5 is the wrong type
    // instead of being cut to 1, and a numeric prompt_id is not turned into text.
    testing::expect_refusals<PromptVersion>({
        {R"({"id":"v","prompt_id":"p","version_number":-1,"content":"c","created_at":"2024-05-06T07:08:09Z","change_hash":"h"})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"id":"v","prompt_id":"p","version_number":1.5,"content":"c","created_at":"2024-05-06T07:08:09Z","change_hash":"h"})",
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"id":"v","prompt_id":1,"version_number":1,"content":"c","created_at":"2024-05-06T07:08:09Z","change_hash":"h"})",
         "invalid type: integer `1`, expected a string"},
        {R"(["v","p",1,"c","2024-05-06T07:08:09Z"])",
         "invalid length 5, expected struct PromptVersion with 6 elements"},
    });
}

}  // namespace
}  // namespace lanternix::domain
