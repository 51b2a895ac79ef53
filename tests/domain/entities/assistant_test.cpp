/*
 * Checks the assistant entity: which values it accepts, how its links, time stamp and change hash
 * move together, and its JSON form. Setters consume the assistant and return a changed one, so the
 * tests call them on copies of a shared base. The creating functions trim and validate,
 * from_stored takes values as stored but still refuses a prompt together with a flow, and the JSON
 * reader lets even that through. FixedTime pins the clock, and HashBytes builds the expected hash
 * separately from the entity.
 */
#include "domain/entities/assistant.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "entity_test_support.hpp"

namespace lanternix::domain {
namespace {

using namespace std::chrono_literals;
using testing::FixedTime;
using testing::HashBytes;
using testing::kT0Millis;
using testing::repeat;

// This exact text serves twice, as JSON output and as input to the change hash, so a different
// number format such as 70 for 70.0 would alter the hash. maxContextTokens is unset by default and
// then left out, not written as null.
constexpr const char* kDefaultStrategyJson =
    R"({"strategy":"sliding_window","minRecentMessages":4,"summarizationThresholdPercent":70.0,"recentMessagesToKeep":6})";

const DomainError kBothLinks = DomainError::business_rule("Assistant cannot reference both a prompt and a flow");

// A stored assistant with every field present.
Assistant full_assistant() {
    // The flow stays absent because it cannot stand beside a prompt. updated_at lies 1.5 s after
    // created_at so the two cannot be mistaken for each other, and h1 is kept as given, which is
    // why the hash test calls compute_change_hash on this assistant.
    auto a = Assistant::from_stored(
        LocalAssistantId("a1"), "Full", std::string("desc"), LocalPromptId("p1"), VersionId("v1"), std::nullopt,
        std::string("gpt-4o"), std::string("Be brief."), 0.7, 1024U, true, false, true, false,
        ContextStrategyConfig{ContextStrategy::None, 8000, 2, 75.5F, 3}, testing::t0(), testing::t0() + 1500ms, "h1",
        std::string("m1"), std::string("fork"), std::string("r1"), 3);
    EXPECT_TRUE(a);
    return *a;
}

TEST(AssistantTest, TextRules) {
    struct Case {
        const char* name;
        std::function<DomainResult<Assistant>()> make;
        std::optional<DomainError> error;
    };
    // Lengths count bytes after trimming. 51 characters of two bytes make 102 and exceed the name
    // limit of 100, while a prompt of 4000 bytes passes with a blank on either side, 4002 in all.
    // The link rule looks at prompt and flow alone, so a version beside a flow is accepted.
    const Case cases[] = {
        {"100-byte name", [] { return Assistant::new_standalone(repeat("a", 100), std::nullopt); }, std::nullopt},
        {"101-byte name", [] { return Assistant::new_standalone(repeat("a", 101), std::nullopt); },
         DomainError::invalid_length("name", 1, 100, 101)},
        {"51 two-byte characters", [] { return Assistant::new_standalone(repeat("\xC3\xA9", 51), std::nullopt); },
         DomainError::invalid_length("name", 1, 100, 102)},
        {"blank name", [] { return Assistant::new_standalone(" \t\n", std::nullopt); },
         DomainError::invalid_input("name", "Assistant name cannot be empty")},
        {"501-byte description", [] { return Assistant::new_standalone("a", repeat("d", 501)); },
         DomainError::invalid_length("description", std::nullopt, 500, 501)},
        {"4000-byte system prompt",
         [] {
             return Assistant::new_from_marketplace("a", fmt::format(" {} ", repeat("s", 4000)), "m", "install", "r",
                                                    1);
         },
         std::nullopt},
        {"4001-byte system prompt",
         [] { return Assistant::new_from_marketplace("a", repeat("s", 4001), "m", "install", "r", 1); },
         DomainError::invalid_length("system_prompt", std::nullopt, 4000, 4001)},
        {"prompt and flow",
         [] { return Assistant::create("a", std::nullopt, LocalPromptId("p"), std::nullopt, FlowId("f")); },
         kBothLinks},
        {"version and flow without prompt",
         [] { return Assistant::create("a", std::nullopt, std::nullopt, VersionId("v"), FlowId("f")); }, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = c.make();
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), *c.error) << c.name << ": " << r.error().display();
        } else {
            // The message is built only if the expectation fails, so error() is not called on a
            // successful result.
            EXPECT_TRUE(r) << c.name << ": " << r.error().display();
        }
    }

    auto trimmed = Assistant::new_standalone("  Helper  ", std::string("   "));
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->name(), "Helper");
    EXPECT_FALSE(trimmed->description());
    auto blank_prompt = Assistant::validate_system_prompt(std::string(" \n "));
    ASSERT_TRUE(blank_prompt);
    // There are two layers: the validation succeeds, and the optional inside is empty because a
    // blank prompt counts as none.
    EXPECT_FALSE(*blank_prompt);
}

TEST(AssistantTest, TemperatureAndOutputLimitRanges) {
    const auto base = full_assistant();
    const DomainError bad_temperature = DomainError::invalid_configuration("temperature", "must be between 0 and 2");
    for (double ok : {0.0, -0.0, 2.0, 1.3}) {
        auto r = Assistant(base).set_temperature(ok);
        ASSERT_TRUE(r) << ok;
        EXPECT_EQ(r->temperature(), ok);
    }
    // NaN needs the range to be tested as inside, not outside: both NaN < 0 and NaN > 2 are false,
    // so a check for values outside would let it pass.
    for (double bad :
         {2.0000001, -0.1, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        auto r = Assistant(base).set_temperature(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), bad_temperature);
    }
    // An absent value is not held to the range and clears the setting.
    auto cleared = Assistant(base).set_temperature(std::nullopt);
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->temperature());

    for (std::uint32_t ok : {256U, 16384U}) EXPECT_TRUE(Assistant(base).set_max_tokens(ok)) << ok;
    // Both ends of the range are allowed. 0 does not mean unlimited; it is refused like 255.
    for (std::uint32_t bad : {0U, 255U, 16385U}) {
        auto r = Assistant(base).set_max_tokens(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), DomainError::invalid_configuration("max_tokens", "must be between 256 and 16384"));
    }
}

TEST(AssistantTest, ConstructorDefaults) {
    FixedTime clock;
    auto a = Assistant::create("A", std::nullopt, LocalPromptId("p"), VersionId("v"), std::nullopt);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->enable_context_injection());
    EXPECT_FALSE(a->enable_web_search());
    EXPECT_FALSE(a->is_default());
    EXPECT_FALSE(a->is_favorite());
    EXPECT_EQ(a->context_strategy(), ContextStrategyConfig{});
    EXPECT_EQ(a->created_at(), testing::t0());
    EXPECT_EQ(a->updated_at(), testing::t0());
    EXPECT_EQ(a->prompt_version_id(), VersionId("v"));

    auto m = Assistant::new_from_marketplace("M", std::string(" sys "), "mk", "install", "rec", 7);
    ASSERT_TRUE(m);
    // Marketplace assistants start with context injection off, the opposite of create. Their
    // system prompt is trimmed, so " sys " is stored as "sys".
    EXPECT_FALSE(m->enable_context_injection());
    EXPECT_FALSE(m->enable_web_search());
    EXPECT_EQ(m->system_prompt(), "sys");
    EXPECT_FALSE(m->description());
    EXPECT_FALSE(m->model());
    EXPECT_EQ(m->marketplace_id(), "mk");
    EXPECT_EQ(m->install_type(), "install");
    EXPECT_EQ(m->install_record_id(), "rec");
    EXPECT_EQ(m->marketplace_version_number(), 7);
}

TEST(AssistantTest, ChangeHashVectorPinsTheFieldOrder) {
    FixedTime clock;
    auto a = Assistant::new_standalone("Helper", std::nullopt);
    ASSERT_TRUE(a);
    // Each optional field feeds a marker, followed by its value if present, so an absent
    // description and an absent prompt still hold their places. The stored hash equals this only
    // if the entity hashes after id and time are set.
    EXPECT_EQ(a->change_hash(), HashBytes()
                                    .text(a->id().as_str())
                                    .text("Helper")
                                    .absent()  // description
                                    .absent()  // prompt
                                    .absent()  // version
                                    .absent()  // flow
                                    .absent()  // model
                                    .absent()  // system prompt
                                    .absent()  // temperature
                                    .absent()  // output limit
                                    .boolean(false)
                                    .boolean(false)
                                    .boolean(true)
                                    .boolean(false)
                                    .text(kDefaultStrategyJson)
                                    .millis(kT0Millis)
                                    .hex());

    // Every hashed field present; created_at and the marketplace fields are not fed.
    const auto full = full_assistant();
    // Time enters in whole milliseconds: updated_at has nanoseconds, but the hash takes kT0Millis
    // + 1500. Changes within one millisecond therefore hash alike if nothing else differs. Number
    // widths matter too: the temperature is fed as a 64-bit float, the token limit as 32 bits.
    EXPECT_EQ(full.compute_change_hash(),
              HashBytes()
                  .text("a1")
                  .text("Full")
                  .present()
                  .text("desc")
                  .present()
                  .text("p1")
                  .present()
                  .text("v1")
                  .absent()
                  .present()
                  .text("gpt-4o")
                  .present()
                  .text("Be brief.")
                  .present()
                  .f64(0.7)
                  .present()
                  .u32(1024)
                  .boolean(true)
                  .boolean(false)
                  .boolean(true)
                  .boolean(false)
                  .text(R"({"strategy":"none","maxContextTokens":8000,"minRecentMessages":2,)"
                        R"("summarizationThresholdPercent":75.5,"recentMessagesToKeep":3})")
                  .millis(kT0Millis + 1500)
                  .hex());
}

TEST(AssistantTest, EveryChangeRestampsAndRehashesButTheInstallType) {
    FixedTime clock;
    const auto base = full_assistant();
    clock.advance(1h);
    using Change = std::function<Assistant(Assistant)>;
    // On failure a default assistant is returned, after the error has been recorded, so that the
    // loop can go on and name the row.
    auto must = [](DomainResult<Assistant> r) {
        EXPECT_TRUE(r) << r.error().display();
        return r.value_or(Assistant{});
    };
    // Several rows set the value the base already has, such as the name Full and temperature 0.7,
    // and are still expected to restamp and rehash: setters do not skip equal values. The link
    // setters need no must, since they replace a conflicting link instead of refusing.
    const std::pair<const char*, Change> changes[] = {
        {"set_name", [&](Assistant a) { return must(std::move(a).set_name("Full")); }},
        {"set_description", [&](Assistant a) { return must(std::move(a).set_description(std::string("desc"))); }},
        {"set_prompt", [](Assistant a) { return std::move(a).set_prompt(LocalPromptId("p1"), VersionId("v1")); }},
        {"set_flow", [](Assistant a) { return std::move(a).set_flow(FlowId("f")); }},
        {"clear_prompt", [](Assistant a) { return std::move(a).clear_prompt(); }},
        {"clear_flow", [](Assistant a) { return std::move(a).clear_flow(); }},
        {"clear_all_references", [](Assistant a) { return std::move(a).clear_all_references(); }},
        {"set_model", [](Assistant a) { return std::move(a).set_model(std::string("gpt-4o")); }},
        {"set_system_prompt", [&](Assistant a) { return must(std::move(a).set_system_prompt(std::string("x"))); }},
        {"set_temperature", [&](Assistant a) { return must(std::move(a).set_temperature(0.7)); }},
        {"set_max_tokens", [&](Assistant a) { return must(std::move(a).set_max_tokens(1024)); }},
        {"set_favorite", [](Assistant a) { return std::move(a).set_favorite(true); }},
        {"update_web_search", [](Assistant a) { return std::move(a).update_web_search(true); }},
        {"update_context_injection", [](Assistant a) { return std::move(a).update_context_injection(false); }},
        {"set_context_strategy", [](Assistant a) { return std::move(a).set_context_strategy({}); }},
    };
    for (const auto& [name, change] : changes) {
        const auto changed = change(base);
        EXPECT_EQ(changed.updated_at(), testing::t0() + 1h) << name;
        EXPECT_EQ(changed.created_at(), base.created_at()) << name;
        EXPECT_NE(changed.change_hash(), base.change_hash()) << name;
        // Differing from h1 proves little; this shows that the hash was taken after the field and
        // the new time were in place.
        EXPECT_EQ(changed.change_hash(), changed.compute_change_hash()) << name;
    }

    // The install type is not hashed, so its setter keeps the stored hash while moving updated_at.
    // As updated_at is hashed, a recomputation then no longer matches, so a mismatch alone does
    // not mean that another hashed field was changed.
    const auto installed = Assistant(base).set_install_type(std::string("install"));
    EXPECT_EQ(installed.install_type(), "install");
    EXPECT_EQ(installed.updated_at(), testing::t0() + 1h);
    EXPECT_EQ(installed.change_hash(), base.change_hash());
    EXPECT_NE(installed.compute_change_hash(), installed.change_hash());
}

TEST(AssistantTest, LinksStayExclusive) {
    auto linked = Assistant::create("A", std::nullopt, LocalPromptId("p"), VersionId("v"), std::nullopt);
    ASSERT_TRUE(linked);
    // Setting one link clears the other side: a flow drops both prompt and version, and a prompt
    // drops the flow, so switching needs no clear call first.
    const auto to_flow = Assistant(*linked).set_flow(FlowId("f"));
    EXPECT_EQ(to_flow.flow_id(), FlowId("f"));
    EXPECT_FALSE(to_flow.prompt_id());
    EXPECT_FALSE(to_flow.prompt_version_id());

    const auto back_to_prompt = Assistant(to_flow).set_prompt(LocalPromptId("q"), std::nullopt);
    EXPECT_EQ(back_to_prompt.prompt_id(), LocalPromptId("q"));
    EXPECT_FALSE(back_to_prompt.flow_id());

    const auto none = Assistant(*linked).clear_all_references();
    EXPECT_FALSE(none.prompt_id() || none.prompt_version_id() || none.flow_id());
    const auto flow_cleared = Assistant(*linked).clear_flow();
    EXPECT_EQ(flow_cleared.prompt_id(), LocalPromptId("p"));
}

TEST(AssistantTest, FromStoredTakesValuesAsTheyAre) {
    // Values that the setters refuse, such as an empty name, temperature 5.0 and a limit of 1,
    // load as they are, and the hash is kept instead of recomputed. A stored record thus comes
    // back unchanged even if it breaks those rules.
    auto odd = Assistant::from_stored(LocalAssistantId("a"), "", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, 5.0, 1U, false, false, true, false, {}, testing::t0(),
                                      testing::t0(), "stale", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->name(), "");
    EXPECT_EQ(odd->temperature(), 5.0);
    EXPECT_EQ(odd->change_hash(), "stale");

    // The link rule holds on loading too, with the same error as from create.
    auto both = Assistant::from_stored(LocalAssistantId("a"), "n", std::nullopt, LocalPromptId("p"), std::nullopt,
                                       FlowId("f"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
                                       false, true, false, {}, testing::t0(), testing::t0(), "h", std::nullopt,
                                       std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error(), kBothLinks);
}

TEST(AssistantTest, JsonForms) {
    FixedTime clock;
    auto fresh = Assistant::new_standalone("New", std::nullopt);
    ASSERT_TRUE(fresh);
    // The entire text is compared, so member order and explicit nulls are fixed too. Id and hash
    // are spliced in because the id is generated and the hash depends on it.
    EXPECT_EQ(
        testing::dump(*fresh),
        R"({"id":")" + fresh->id().as_str() +
            R"(","name":"New","description":null,"prompt_id":null,"prompt_version_id":null,"flow_id":null,)"
            R"("model":null,"system_prompt":null,"temperature":null,"max_tokens":null,"is_default":false,)"
            R"("is_favorite":false,"enable_context_injection":true,"enable_web_search":false,"context_strategy":)" +
            kDefaultStrategyJson +
            R"(,"created_at":"2024-05-06T07:08:09.123456789Z","updated_at":"2024-05-06T07:08:09.123456789Z",)"
            R"("change_hash":")" +
            fresh->change_hash() +
            R"(","marketplace_id":null,"install_type":null,"install_record_id":null,"marketplace_version_number":null})");

    const auto full = full_assistant();
    const auto text = testing::dump(full);
    EXPECT_NE(text.find(R"("temperature":0.7,"max_tokens":1024,)"), std::string::npos) << text;
    // The 1.5 s carry into the seconds: 09.123456789 becomes 10.623456789, with all nine digits
    // kept, which the equality after reading depends on.
    EXPECT_NE(text.find(R"("updated_at":"2024-05-06T07:08:10.623456789Z")"), std::string::npos) << text;
    auto back = testing::read<Assistant>(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, full);

    // As the array of 22 values; and an object with missing optional members and an extra one.
    const auto parsed = nlohmann::ordered_json::parse(text);
    // The array form goes by position, so the values are taken from an ordered_json; plain json
    // would sort the keys and put them in the wrong places.
    auto values = nlohmann::ordered_json::array();
    for (const auto& [key, value] : parsed.items()) values.push_back(value);
    const auto as_array = values.dump();
    auto from_array = testing::read<Assistant>(as_array);
    ASSERT_TRUE(from_array) << from_array.error().text();
    EXPECT_EQ(*from_array, full);

    // The reader applies no domain rules: the name keeps its blanks, temperature 9 is out of
    // range, and prompt and flow are both set. Left-out optional members read as absent, and the
    // unknown member is skipped.
    auto sparse = testing::read<Assistant>(
        R"({"id":"a","name":" x ","is_default":true,"is_favorite":false,"enable_context_injection":false,)"
        R"("enable_web_search":true,"context_strategy":)" +
        std::string(kDefaultStrategyJson) +
        R"(,"created_at":"2024-05-06T07:08:09Z","updated_at":"2024-05-06T07:08:09Z","change_hash":"h",)"
        R"("temperature":9,"prompt_id":"p","flow_id":"f","other":{}})");
    ASSERT_TRUE(sparse) << sparse.error().text();
    EXPECT_EQ(sparse->name(), " x ");
    EXPECT_FALSE(sparse->description());
    EXPECT_EQ(sparse->temperature(), 9.0);
    EXPECT_TRUE(sparse->prompt_id() && sparse->flow_id());
}

TEST(AssistantTest, JsonRefusals) {
    // Shared members without change_hash and without outer commas, so each text adds its own part
    // around them.
    const std::string rest = std::string(R"("is_default":true,"is_favorite":false,"enable_context_injection":false,)") +
                             R"("enable_web_search":true,"context_strategy":)" + kDefaultStrategyJson +
                             R"(,"created_at":"2024-05-06T07:08:09Z","updated_at":"2024-05-06T07:08:09Z")";
    const std::string no_hash = R"({"id":"a","name":"n",)" + rest + "}";
    const std::string twice = R"({"id":"a","name":"n","model":"x","model":"y",)" + rest + R"(,"change_hash":"h"})";
    // The cut ends just after the opening quote of context_strategy, which is why the next literal
    // starts with the bare name and only then closes the quote.
    const std::string bad_strategy =
        R"({"id":"a","name":"n",)" + rest.substr(0, rest.find("context_strategy")) +
        R"(context_strategy":{"strategy":"ai_summarization"},"created_at":"2024-05-06T07:08:09Z","updated_at":"2024-05-06T07:08:09Z","change_hash":"h"})";
    const std::string bad_tokens = R"({"id":"a","name":"n","max_tokens":"1024",)" + rest + R"(,"change_hash":"h"})";
    // The c_str pointers stay valid because the named strings live until the end of the test. A
    // quoted 1024 is not converted to a number, and a repeated member is refused instead of the
    // last one winning.
    testing::expect_refusals<Assistant>({
        {no_hash.c_str(), "missing field `change_hash`"},
        {twice.c_str(), "duplicate field `model`"},
        {bad_strategy.c_str(), "unknown variant `ai_summarization`"},
        {bad_tokens.c_str(), "invalid type: string \"1024\", expected u32"},
        {R"(["a","n"])", "invalid length 2, expected struct Assistant with 22 elements"},
        {"null", "invalid type: null, expected struct Assistant"},
    });
}

}  // namespace
}  // namespace lanternix::domain
