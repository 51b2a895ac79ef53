/*
 * Checks the rules for provider ids, temperature, token limit and system prompt, and the JSON form
 * in which settings are exported. Values pass through checking factories before they are placed in
 * the settings, which are then turned into an export record, written as text and read back. The
 * last test feeds hand-written JSON to the reader, which checks shape and types but does not
 * repeat the factories' range and prefix rules.
 */
#include "domain/entities/settings.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "entity_test_support.hpp"

namespace lanternix::domain {
namespace {

TEST(SettingsTest, ProviderIdRules) {
    struct Case {
        bool assistant;
        const char* text;
        // Empty means the id must be accepted; kept is then the text expected after trimming.
        std::optional<DomainError> error;
        const char* kept;
    };
    // Ids are trimmed first, then need a case-sensitive prefix and at least 10 characters:
    // asst_12345 has exactly 10, asst_1234 has 9. Blank text is reported as empty rather than as
    // too short.
    const Case cases[] = {
        {true, "  asst_12345  ", std::nullopt, "asst_12345"},
        {true, "asst_1234", DomainError::invalid_length("assistant_id", 10, std::nullopt, 9), ""},
        {true, "ASST_12345", DomainError::invalid_format("assistant_id", "must start with 'asst_'"), ""},
        {true, " \t ", DomainError::invalid_input("assistant_id", "Assistant ID cannot be empty"), ""},
        {false, "prompt_123", std::nullopt, "prompt_123"},
        {false, "prompt_12", DomainError::invalid_length("prompt_id", 10, std::nullopt, 9), ""},
        {false, "prompts_123", DomainError::invalid_format("prompt_id", "must start with 'prompt_'"), ""},
        {false, "", DomainError::invalid_input("prompt_id", "Prompt ID cannot be empty"), ""},
    };
    for (const auto& c : cases) {
        // Both id types are reduced to one string result, so a single set of checks below serves
        // them. The initial empty string is replaced in either branch.
        DomainResult<std::string> text = std::string();
        if (c.assistant) {
            auto id = AssistantId::create(c.text);
            text = id ? DomainResult<std::string>(id->as_str()) : std::unexpected(id.error());
        } else {
            auto id = PromptId::create(c.text);
            text = id ? DomainResult<std::string>(id->as_str()) : std::unexpected(id.error());
        }
        if (c.error) {
            // An ASSERT leaves the test here, so error() is not read from a result that holds a
            // value.
            ASSERT_FALSE(text) << c.text;
            EXPECT_EQ(text.error(), *c.error) << text.error().display();
        } else {
            ASSERT_TRUE(text) << c.text;
            EXPECT_EQ(*text, c.kept);
        }
    }
    // With no maximum in the error, the message says "at least 10" instead of giving a range.
    EXPECT_EQ(AssistantId::create("asst_1234").error().display(),
              "Invalid length for 'assistant_id': expected at least 10, got 9");
}

TEST(SettingsTest, NumericRanges) {
    // Both ends are allowed, and -0.0 passes because it compares equal to 0.0.
    for (double ok : {0.0, -0.0, 0.7, 2.0}) EXPECT_TRUE(Temperature::create(ok)) << ok;
    // NaN compares false with everything, so a check that merely looked for values below 0 or
    // above 2 would let it through.
    for (double bad : {2.0000001, -0.1, std::numeric_limits<double>::quiet_NaN()}) {
        auto r = Temperature::create(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), DomainError::invalid_configuration("temperature", "must be between 0 and 2"));
    }
    for (std::uint32_t ok : {256U, 16384U}) EXPECT_TRUE(MaxTokens::create(ok)) << ok;
    for (std::uint32_t bad : {255U, 16385U}) {
        auto r = MaxTokens::create(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), DomainError::invalid_configuration("max_tokens", "must be between 256 and 16384"));
    }
}

TEST(SettingsTest, SystemPromptAndExport) {
    Settings s;
    s.updated_at = testing::t0();
    s.change_hash = "c";
    // Text that trims to nothing is stored as no prompt at all, not as an empty string.
    s = std::move(s).set_system_prompt(std::string("   "));
    EXPECT_FALSE(s.system_prompt);
    s = std::move(s).set_system_prompt(std::string(" be kind\n"));
    EXPECT_EQ(s.system_prompt, "be kind");
    // The setter leaves the update time and hash alone, so a caller that wants them renewed must
    // do it separately.
    EXPECT_EQ(s.updated_at, testing::t0());
    EXPECT_EQ(s.change_hash, "c");

    Settings empty;
    // Absent values are written as null rather than left out, so the set of keys stays the same.
    empty.updated_at = testing::t0();
    EXPECT_EQ(testing::dump(empty.to_export()),
              R"({"prompt_id":null,"assistant_id":null,"model":null,"system_prompt":null,"temperature":null,)"
              R"("max_tokens":null,"updated_at":"2024-05-06T07:08:09.123456789Z","change_hash":null,"version":1})");

    s.assistant_id = *AssistantId::create("asst_12345");
    s.prompt_id = *PromptId::create("prompt_123");
    s.temperature = *Temperature::create(1.0);
    s.max_tokens = *MaxTokens::create(2048);
    s.model = "gpt-4o";
    // Locale and test panels are set to show that they do not reach the exported text.
    s.locale = "de";
    s.show_test_panels = true;
    const auto exported = s.to_export();
    const auto text = testing::dump(exported);
    EXPECT_EQ(text,
              R"({"prompt_id":"prompt_123","assistant_id":"asst_12345","model":"gpt-4o","system_prompt":"be kind",)"
              R"("temperature":1.0,"max_tokens":2048,"updated_at":"2024-05-06T07:08:09.123456789Z",)"
              R"("change_hash":"c","version":1})");
    auto back = testing::read<SettingsExport>(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, exported);
}

TEST(SettingsTest, ExportReading) {
    // Only updated_at and version are required. The unknown locale key is ignored, and temperature
    // 9 is read although Temperature::create would refuse it.
    auto sparse = testing::read<SettingsExport>(
        R"({"updated_at":"2024-05-06T09:08:09+02:00","version":7,"locale":"fr","temperature":9})");
    ASSERT_TRUE(sparse) << sparse.error().text();
    EXPECT_EQ(sparse->version, 7u);
    EXPECT_EQ(sparse->temperature, 9.0);
    // 09:08:09+02:00 is 07:08:09 UTC, which is the fixed time without its 123456789 nanoseconds.
    EXPECT_EQ(sparse->updated_at, testing::t0() - std::chrono::nanoseconds(123456789));
    EXPECT_FALSE(sparse->model);

    // The record can also be read from an array in field order. asst_x is kept as plain text,
    // though it is too short for AssistantId.
    auto array = testing::read<SettingsExport>(R"([null,"asst_x",null,null,0.5,256,"2024-05-06T07:08:09Z",null,1])");
    ASSERT_TRUE(array) << array.error().text();
    EXPECT_EQ(array->assistant_id, "asst_x");

    // 4294967296 is 2^32, one more than a u32 can hold. The array has 8 of its 9 elements.
    testing::expect_refusals<SettingsExport>({
        {R"({"updated_at":"2024-05-06T07:08:09Z"})", "missing field `version`"},
        {R"({"version":1})", "missing field `updated_at`"},
        {R"({"version":1,"version":1,"updated_at":"2024-05-06T07:08:09Z"})", "duplicate field `version`"},
        {R"({"version":1,"updated_at":"2024-05-06T07:08:09Z","max_tokens":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"version":1,"updated_at":"2024-05-06T07:08:09Z","model":5})", "invalid type: integer `5`"},
        {R"([null,null,null,null,null,null,"2024-05-06T07:08:09Z",null])",
         "invalid length 8, expected struct SettingsExport with 9 elements"},
    });
}

}  // namespace
}  // namespace lanternix::domain
