/*
 * Holds flows to their rules from first creation to stored JSON: step checking and renumbering,
 * text limits, change hash, restamping and reading back. Values that come in through create or a
 * setter are checked and normalized, while from_stored and JSON reading take them as they come.
 * Expected hashes are rebuilt by feeding HashBytes the fields one by one, so a change of field
 * order or of an absent marker shows up as a mismatch. Tests that predict the time a flow gets
 * declare a FixedTime before the first create and move it by hand.
 */
#include "domain/entities/flow.hpp"

#include <gtest/gtest.h>

#include "entity_test_support.hpp"

namespace lanternix::domain {
namespace {

using namespace std::chrono_literals;
using testing::FixedTime;
using testing::HashBytes;
using testing::kT0Millis;
using testing::repeat;

FlowStep step(std::uint32_t order, std::string prompt, std::optional<std::string> version = std::nullopt) {
    return FlowStep{order, std::move(prompt), std::move(version)};
}

// Orders run from 0 to n-1 with ids p0, p1 and so on, none of them empty, so only the count can
// make such a list fail; n = 0 gives the empty list.
std::vector<FlowStep> steps_of(std::size_t n) {
    std::vector<FlowStep> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(step(static_cast<std::uint32_t>(i), fmt::format("p{}", i)));
    return out;
}

TEST(FlowTest, StepsAreStablySortedByUnsignedOrderAndRenumbered) {
    struct Case {
        const char* name;
        std::vector<FlowStep> given;
        std::vector<std::string> prompts_in_order;
    };
    // In the ties row A and C share order 2 and must stay in that sequence behind B, which an
    // unstable sort would not guarantee. 4294967295 read as a signed 32-bit number is -1, so a
    // signed compare would put "max" before "zero".
    const Case cases[] = {
        {"gaps", {step(5, "a"), step(1, "b"), step(3, "c")}, {"b", "c", "a"}},
        {"ties keep input order", {step(2, "A"), step(1, "B"), step(2, "C")}, {"B", "A", "C"}},
        {"unsigned compare", {step(4294967295U, "max"), step(0, "zero")}, {"zero", "max"}},
        {"same prompt twice", {step(0, "p"), step(0, "p")}, {"p", "p"}},
        {"one", {step(9, "only", "v")}, {"only"}},
    };
    for (const auto& c : cases) {
        auto checked = PromptFlow::validate_steps(c.given);
        ASSERT_TRUE(checked) << c.name;
        // Has to be fatal: the loop below indexes prompts_in_order by the size of the checked
        // list.
        ASSERT_EQ(checked->size(), c.prompts_in_order.size()) << c.name;
        for (std::size_t i = 0; i < checked->size(); ++i) {
            // The given numbers matter for sorting alone; 5, 1, 3 come back as 0, 1, 2 without
            // gaps.
            EXPECT_EQ((*checked)[i].order, i) << c.name;
            EXPECT_EQ((*checked)[i].prompt_id, c.prompts_in_order[i]) << c.name;
        }
    }
    // The version must travel with its step: order 7 sorts behind order 3 and becomes 1, while
    // "v7" stays attached to "p".
    auto pinned = PromptFlow::validate_steps({step(7, "p", "v7"), step(3, "q")});
    ASSERT_TRUE(pinned);
    EXPECT_EQ((*pinned)[1], step(1, "p", "v7"));
}

TEST(FlowTest, ValidationTableInCheckOrder) {
    struct Case {
        const char* name;
        std::string flow_name;
        std::optional<std::string> description;
        std::size_t steps;
        std::optional<DomainError> error;
    };
    // Rows with two faults fix the check order: an empty name wins over missing steps, and so does
    // a 501-byte description. Names are limited by bytes, not characters, so 34 characters of
    // three bytes count as 102 and are refused. An empty step list has its own message instead of
    // a length error, although the length error for 51 steps names 1 as the minimum.
    const Case cases[] = {
        {"50 steps", "f", std::nullopt, 50, std::nullopt},
        {"51 steps", "f", std::nullopt, 51, DomainError::invalid_length("steps", 1, 50, 51)},
        {"no step", "f", std::nullopt, 0, DomainError::invalid_input("steps", "Flow must have at least one step")},
        {"name first", "", std::nullopt, 0, DomainError::invalid_input("name", "Flow name cannot be empty")},
        {"description before steps", "f", repeat("d", 501), 0,
         DomainError::invalid_length("description", std::nullopt, 500, 501)},
        {"100-byte name", repeat("n", 100), std::string("  "), 1, std::nullopt},
        {"101-byte name", repeat("n", 101), std::nullopt, 1, DomainError::invalid_length("name", 1, 100, 101)},
        {"34 three-byte characters", repeat("\xE2\x82\xAC", 34), std::nullopt, 1,
         DomainError::invalid_length("name", 1, 100, 102)},
    };
    for (const auto& c : cases) {
        auto f = PromptFlow::create(c.flow_name, c.description, steps_of(c.steps));
        if (c.error) {
            ASSERT_FALSE(f) << c.name;
            EXPECT_EQ(f.error(), *c.error) << c.name << ": " << f.error().display();
        } else {
            // The streamed error() is evaluated only when the assertion fails, so a flow that was
            // created is not asked for an error it does not hold.
            ASSERT_TRUE(f) << c.name << ": " << f.error().display();
            EXPECT_EQ(f->steps().size(), c.steps);
            // Holds for each accepted row, including the one given two spaces: a blank description
            // is stored as absent.
            EXPECT_FALSE(f->description());
        }
    }
    auto many = PromptFlow::validate_steps(steps_of(51));
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().display(), "Invalid length for 'steps': expected between 1 and 50, got 51");

    // An empty id in a step is refused on every write: it could be stored but never read back.
    const std::pair<std::vector<FlowStep>, DomainError> empty_ids[] = {
        {{step(0, "p"), step(1, "")}, DomainError::invalid_input("prompt_id", "Prompt ID cannot be empty")},
        {{step(0, "p", "")}, DomainError::invalid_input("version_id", "Version ID cannot be empty")},
    };
    // The first list has a good step ahead of the bad one, so the check must look past the first
    // step. Both create and set_steps have to give the same error.
    for (const auto& [given, error] : empty_ids) {
        auto created = PromptFlow::create("f", std::nullopt, given);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error(), error) << created.error().display();
        // The starting flow is valid, so value() succeeds and the refusal can come only from
        // set_steps.
        auto updated = PromptFlow::create("f", std::nullopt, steps_of(1)).value().set_steps(given);
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error(), error);
    }
}

TEST(FlowTest, ChangeHashFeedsTheCheckedSteps) {
    FixedTime clock;
    // Padded name and unsorted steps on purpose: the hash must cover the stored form, "Chain" with
    // "first" at 0 and "second" at 1, not the arguments.
    auto f = PromptFlow::create(" Chain ", std::nullopt, {step(9, "second", "v2"), step(1, "first")});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name(), "Chain");
    EXPECT_EQ(f->created_at(), testing::t0());
    // The id is read from the flow because create takes none. The number of steps goes in ahead of
    // the steps, and an optional value is preceded by a marker, so a missing version cannot be
    // mistaken for an empty one.
    const auto expected = HashBytes()
                              .text(f->id().as_str())
                              .text("Chain")
                              .absent()
                              .le(2, 8)
                              .u32(0)
                              .text("first")
                              .absent()
                              .u32(1)
                              .text("second")
                              .present()
                              .text("v2")
                              .millis(kT0Millis)
                              .hex();
    EXPECT_EQ(f->change_hash(), expected);

    // The same steps given in another list order feed the same bytes.
    EXPECT_EQ(PromptFlow::generate_change_hash(f->id(), "Chain", std::nullopt,
                                               *PromptFlow::validate_steps({step(1, "first"), step(9, "second", "v2")}),
                                               testing::t0()),
              expected);
}

// with_steps attaches steps without counting as an edit, whereas set_steps, set_description and
// set_name are edits that take a new time and hash.
TEST(FlowTest, WithStepsKeepsTimeAndHashWhileSettersRestamp) {
    FixedTime clock;
    auto f = PromptFlow::create("Flow", std::string("desc"), {step(0, "a")});
    ASSERT_TRUE(f);
    // Each call below works on a fresh copy of this flow, so no case sees the result of another.
    // The clock moves after creation, so a restamp would show as t0 + 5s.
    const auto original = *f;
    clock.advance(5s);

    // Keeping the time and hash does not mean skipping the check: the steps are still sorted and
    // renumbered, and an empty list is refused.
    auto attached = PromptFlow(original).with_steps({step(3, "x"), step(1, "y")});
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached->steps(), (std::vector<FlowStep>{step(0, "y"), step(1, "x")}));
    EXPECT_EQ(attached->updated_at(), original.updated_at());
    EXPECT_EQ(attached->change_hash(), original.change_hash());
    EXPECT_FALSE(PromptFlow(original).with_steps({}));

    // Setting identical steps still counts as an edit; there is no shortcut for equal values.
    auto same = PromptFlow(original).set_steps(original.steps());
    ASSERT_TRUE(same);
    EXPECT_EQ(same->updated_at(), testing::t0() + 5s);
    // The time fed is updated_at, hence 5000 ms past the start, and not created_at, which stays at
    // t0.
    EXPECT_EQ(same->change_hash(), HashBytes()
                                       .text(original.id().as_str())
                                       .text("Flow")
                                       .present()
                                       .text("desc")
                                       .le(1, 8)
                                       .u32(0)
                                       .text("a")
                                       .absent()
                                       .millis(kT0Millis + 5000)
                                       .hex());

    auto described = PromptFlow(original).set_description(std::nullopt);
    ASSERT_TRUE(described);
    EXPECT_FALSE(described->description());
    EXPECT_NE(described->change_hash(), original.change_hash());
    // A lone tab is trimmed to nothing, so it meets the same error as an empty name.
    auto renamed = PromptFlow(original).set_name("\t");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), DomainError::invalid_input("name", "Flow name cannot be empty"));
    EXPECT_FALSE(PromptFlow(original).set_steps(steps_of(51)));
}

TEST(FlowTest, StoredFlowsAreTakenAsGiven) {
    // from_stored returns a plain flow, not a result that can fail, and takes no steps; they are
    // attached by a second call.
    auto f = PromptFlow::from_stored(FlowId("f1"), "  raw  ", std::string(""), testing::t0(), testing::t0() + 1s, "h");
    EXPECT_EQ(f.name(), "  raw  ");
    // An optional equals "" only if it holds a value, so this also proves that the empty
    // description was not turned into an absent one.
    EXPECT_EQ(f.description(), "");
    EXPECT_TRUE(f.steps().empty());
    // The stored hash "h" and the later updated_at must survive, since attaching steps is part of
    // loading a flow here.
    auto attached = std::move(f).with_steps({step(2, "p")});
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached->change_hash(), "h");
    EXPECT_EQ(attached->updated_at(), testing::t0() + 1s);
}

TEST(FlowTest, JsonRoundTripKeepsStepsAsTheyCome) {
    auto f = PromptFlow::from_stored(FlowId("f1"), "Flow", std::nullopt, testing::t0(), testing::t0(), "h");
    auto attached = std::move(f).with_steps({step(0, "a", "v"), step(1, "b")});
    ASSERT_TRUE(attached);
    const auto text = testing::dump(*attached);
    // Compared as exact text: member order is fixed, absent values are written as null rather than
    // left out, and times keep nine fractional digits.
    EXPECT_EQ(text,
              R"({"id":"f1","name":"Flow","description":null,"steps":[{"order":0,"prompt_id":"a","version_id":"v"},)"
              R"({"order":1,"prompt_id":"b","version_id":null}],"created_at":"2024-05-06T07:08:09.123456789Z",)"
              R"("updated_at":"2024-05-06T07:08:09.123456789Z","change_hash":"h"})");
    auto back = testing::read<PromptFlow>(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, *attached);

    // Reading does not sort or renumber: orders 3 and 1 stay in that sequence. The input also
    // mixes an object step with an array step, omits optional members and carries an unknown "x".
    auto unsorted = testing::read<PromptFlow>(
        R"({"id":"f","name":"n","steps":[{"order":3,"prompt_id":"a"},[1,"b",null]],)"
        R"("created_at":"2024-05-06T07:08:09Z","updated_at":"2024-05-06T07:08:09Z","change_hash":"h","x":[]})");
    ASSERT_TRUE(unsorted) << unsorted.error().text();
    EXPECT_EQ(unsorted->steps(), (std::vector<FlowStep>{step(3, "a"), step(1, "b")}));

    // An empty step list can be read although create refuses it. In array form the position names
    // the field, so the absent description needs an explicit null.
    auto empty_steps =
        testing::read<PromptFlow>(R"(["f","n",null,[],"2024-05-06T07:08:09Z","2024-05-06T07:08:09Z","h"])");
    ASSERT_TRUE(empty_steps) << empty_steps.error().text();
    EXPECT_TRUE(empty_steps->steps().empty());
}

TEST(FlowTest, JsonRefusals) {
    // The objects leave out description as well, yet the error is about something else, because a
    // missing optional member is read as absent. The array form has no such leniency and must have
    // the full length.
    testing::expect_refusals<PromptFlow>({
        {R"({"id":"f","name":"n","created_at":"2024-05-06T07:08:09Z","updated_at":"2024-05-06T07:08:09Z","change_hash":"h"})",
         "missing field `steps`"},
        {R"({"id":"f","id":"g","name":"n","steps":[],"created_at":"2024-05-06T07:08:09Z","updated_at":"2024-05-06T07:08:09Z","change_hash":"h"})",
         "duplicate field `id`"},
        {R"({"id":"f","name":"n","steps":{},"created_at":"2024-05-06T07:08:09Z","updated_at":"2024-05-06T07:08:09Z","change_hash":"h"})",
         "invalid type: map, expected a sequence"},
        {R"(["f","n",null,[]])", "invalid length 4, expected struct PromptFlow with 7 elements"},
        {"1", "invalid type: integer `1`, expected struct PromptFlow"},
    });
    // 4294967296 is one more than the largest 32-bit unsigned value and must be refused, not
    // wrapped to 0. The two-element array fails although an object may omit version_id.
    testing::expect_refusals<FlowStep>({
        {R"({"prompt_id":"p"})", "missing field `order`"},
        {R"({"order":-1,"prompt_id":"p"})", "invalid value: integer `-1`, expected u32"},
        {R"({"order":4294967296,"prompt_id":"p"})", "invalid value: integer `4294967296`, expected u32"},
        {R"([0,"p"])", "invalid length 2, expected struct FlowStep with 3 elements"},
        {R"("p")", "invalid type: string \"p\", expected struct FlowStep"},
    });
}

}  // namespace
}  // namespace lanternix::domain
