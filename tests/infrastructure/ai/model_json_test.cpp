// Reading a model's JSON text under the answer rules (the mending itself is tested with the shared
// reader, tests/common/strict_json_test.cpp).

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "infrastructure/ai/model_json.hpp"

namespace lanternix::infrastructure::ai {
namespace {

TEST(ModelJsonTest, ParsesAsTheStrictReaderDoesOnceMended) {
    auto lone = parse_model_json(R"({"delta":"a\ud83db","n":-1e400})");
    ASSERT_TRUE(lone) << lone.error().text();
    EXPECT_EQ(lone->find("delta")->string, "a\uFFFDb");
    EXPECT_EQ(lone->find("n")->number, std::numeric_limits<double>::lowest());

    // A text that is not JSON fails with the reader's own message, mended or not.
    auto broken = parse_model_json(R"({"delta":"\ud83d",})");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().text().find("at line 1 column"), std::string::npos) << broken.error().text();
    EXPECT_FALSE(parse_model_json("not json"));

    // Nesting is not refused for its depth, only for its number of values.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    EXPECT_TRUE(parse_model_json(deep));
    const std::string past = std::string(300'000, '[') + std::string(300'000, ']');
    auto crowded = parse_model_json(past);
    ASSERT_FALSE(crowded);
    EXPECT_TRUE(crowded.error().over_value_limit()) << crowded.error().text();
}

}  // namespace
}  // namespace lanternix::infrastructure::ai
