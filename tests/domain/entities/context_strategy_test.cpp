/*
 * Pins the JSON form of a context strategy configuration, both as text written and as text read.
 * The writing test compares whole strings from to_compact_json, so key order and number format
 * count as much as the values. The reading tests go through the shared read and dump helpers,
 * which use the nlohmann conversion and the strict reader. They cover a round trip, the looser
 * inputs that are accepted and the start of each refusal message. Most tests are tables, where a
 * new case is one more row.
 */
#include "domain/entities/context_strategy.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "entity_test_support.hpp"

namespace lanternix::domain {
namespace {

using testing::dump;
using testing::read;

TEST(ContextStrategyTest, WritesTheExactCompactForms) {
    // An unset maxContextTokens is left out altogether, not written as null, so a default
    // configuration has four keys and not five.
    EXPECT_EQ(
        to_compact_json(ContextStrategyConfig{}),
        R"({"strategy":"sliding_window","minRecentMessages":4,"summarizationThresholdPercent":70.0,"recentMessagesToKeep":6})");

    struct Case {
        ContextStrategyConfig config;
        const char* text;
    };
    // Values are given by position: strategy, context limit, recent minimum, threshold, messages
    // kept. A limit of 0 is still written, since only nullopt drops the key. NaN has no JSON
    // number and becomes null.
    const Case cases[] = {
        {{ContextStrategy::None, 8000, 2, 75.5F, 3},
         R"({"strategy":"none","maxContextTokens":8000,"minRecentMessages":2,"summarizationThresholdPercent":75.5,"recentMessagesToKeep":3})"},
        {{ContextStrategy::AISummarization, std::nullopt, 0, 80.0F, 0},
         R"({"strategy":"a_i_summarization","minRecentMessages":0,"summarizationThresholdPercent":80.0,"recentMessagesToKeep":0})"},
        // A 32-bit value is written with its own shortest digits, not those of the widened double.
        {{ContextStrategy::SlidingWindow, 0, 4, 0.1F, 6},
         R"({"strategy":"sliding_window","maxContextTokens":0,"minRecentMessages":4,"summarizationThresholdPercent":0.1,"recentMessagesToKeep":6})"},
        {{ContextStrategy::SlidingWindow, std::nullopt, 4, std::numeric_limits<float>::quiet_NaN(), 6},
         R"({"strategy":"sliding_window","minRecentMessages":4,"summarizationThresholdPercent":null,"recentMessagesToKeep":6})"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_compact_json(c.config), c.text);
}

TEST(ContextStrategyTest, ReadsWhatItWritesAndTheLenientForms) {
    // 4294967295 is the largest 32-bit unsigned value, and 33.3F has no exact binary form, so
    // equality holds only if the written digits lead back to the same float.
    const ContextStrategyConfig full{ContextStrategy::AISummarization, 4294967295U, 1, 33.3F, 9};
    auto back = read<ContextStrategyConfig>(dump(full));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, full);

    struct Case {
        const char* text;
        ContextStrategyConfig expected;
    };
    // The first row gives the threshold as an integer. The second shuffles the keys, sets the
    // limit to null and adds the unknown min_recent_messages, whose 9 must not displace the 2. The
    // third is an array read by position.
    const Case cases[] = {
        {R"({"strategy":"a_i_summarization","minRecentMessages":4,"summarizationThresholdPercent":70,"recentMessagesToKeep":6})",
         {ContextStrategy::AISummarization, std::nullopt, 4, 70.0F, 6}},
        {R"({"maxContextTokens":null,"recentMessagesToKeep":1,"strategy":"none","min_recent_messages":9,"minRecentMessages":2,"summarizationThresholdPercent":1.5})",
         {ContextStrategy::None, std::nullopt, 2, 1.5F, 1}},
        {R"(["sliding_window", 100, 3, 50.0, 5])", {ContextStrategy::SlidingWindow, 100, 3, 50.0F, 5}},
    };
    for (const auto& c : cases) {
        auto r = read<ContextStrategyConfig>(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().text();
        EXPECT_EQ(*r, c.expected) << c.text;
    }
}

TEST(ContextStrategyTest, RefusesMalformedConfigurations) {
    // Messages are matched by their start only, so a row may stop before the list of variants or
    // the position.
    testing::expect_refusals<ContextStrategyConfig>({
        {R"({"strategy":"ai_summarization","minRecentMessages":4,"summarizationThresholdPercent":70.0,"recentMessagesToKeep":6})",
         "unknown variant `ai_summarization`, expected one of `none`, `sliding_window`, `a_i_summarization`"},
        {R"({"strategy":"Sliding_Window","minRecentMessages":4,"summarizationThresholdPercent":70.0,"recentMessagesToKeep":6})",
         "unknown variant `Sliding_Window`"},
        {R"({"strategy":"none","minRecentMessages":4,"summarizationThresholdPercent":70.0})",
         "missing field `recentMessagesToKeep`"},
        {R"({"strategy":"none","minRecentMessages":4,"minRecentMessages":5,"summarizationThresholdPercent":70.0,"recentMessagesToKeep":6})",
         "duplicate field `minRecentMessages`"},
        {R"({"strategy":"none","minRecentMessages":-1,"summarizationThresholdPercent":70.0,"recentMessagesToKeep":6})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"strategy":"none","minRecentMessages":4,"summarizationThresholdPercent":"70","recentMessagesToKeep":6})",
         "invalid type: string \"70\""},
        {R"(["none", null, 4, 70.0])", "invalid length 4, expected struct ContextStrategyConfig with 5 elements"},
        {R"("sliding_window")", "invalid type: string \"sliding_window\", expected struct ContextStrategyConfig"},
    });
}

TEST(ContextStrategyTest, ReadsTheStrategyAsTextOrAsAUnitVariantObject) {
    auto text = read<ContextStrategy>(R"("none")");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, ContextStrategy::None);
    auto object = read<ContextStrategy>(R"({"sliding_window":null})");
    ASSERT_TRUE(object);
    EXPECT_EQ(*object, ContextStrategy::SlidingWindow);
    EXPECT_EQ(dump(ContextStrategy::AISummarization), R"("a_i_summarization")");

    // A variant object must hold exactly one known name with null as its value; a payload, a
    // second key, another letter case, a number or a bare null is refused.
    for (const char* bad : {R"("Sliding_Window")", R"({"sliding_window":1})", R"({"none":null,"x":null})",
                            R"({"foo":null})", "3", "null"}) {
        EXPECT_FALSE(read<ContextStrategy>(bad)) << bad;
    }
}

}  // namespace
}  // namespace lanternix::domain
