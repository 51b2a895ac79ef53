// Mending a model's JSON text: the lone surrogate escapes and the numbers past a double's range that
// the strict reader refuses, and nothing else.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/ai/model_json.hpp"

namespace lanternix::infrastructure::ai {
namespace {

TEST(ModelJsonTest, MendsOnlyWhatTheReaderRefuses) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> mended;  // none: the text stays as it is
    };
    const std::string digits_400 = "1" + std::string(400, '0');
    const std::vector<Case> cases = {
        {"plain JSON", R"({"a":[1,-2.5e10,"x"],"b":null})", std::nullopt},
        {"a surrogate pair", R"(["\ud83d\ude80", "\uD83D\uDE80"])", std::nullopt},
        {"other escapes", R"(["\u00e9\n\"\\", "\u0041"])", std::nullopt},
        {"a lone high half", R"(["a\ud83db"])", R"(["a\ufffdb"])"},
        {"a lone low half", R"(["\ude80"])", R"(["\ufffd"])"},
        {"a high half before another high half and its pair", R"(["\udbff\udbff\udfff"])", R"(["\ufffd\udbff\udfff"])"},
        {"a high half at the end of the string", R"({"k":"\ud800"})", R"({"k":"\ufffd"})"},
        {"a lone half as a key", R"({"\udc00":1})", R"({"\ufffd":1})"},
        {"an escaped backslash before u", R"(["\\ud800"])", std::nullopt},
        {"a number past a double's range", R"({"t":1e400})", R"({"t":1.7976931348623157e308})"},
        {"a negative one", R"([-1E+309,2])", R"([-1.7976931348623157e308,2])"},
        {"a whole number of 401 digits", "[" + digits_400 + "]", "[1.7976931348623157e308]"},
        {"a number too small for a double (the reader takes it as zero)", "[1e-400]", std::nullopt},
        {"the largest double", "[1.7976931348623157e308]", std::nullopt},
        {"2^64 (the reader takes it as a double)", "[18446744073709551616]", std::nullopt},
        {"such numbers inside a string", R"(["1e400", "x 1e999"])", std::nullopt},
        {"both in one text", R"({"d":"\udead","n":9e999})", R"({"d":"\ufffd","n":1.7976931348623157e308})"},
        {"a text cut inside an escape", R"(["\ud8)", std::nullopt},
        {"a text cut after a lone half", R"(["\ud800)", R"(["\ufffd)"},
        {"no JSON at all", "not json 1e400", "not json 1.7976931348623157e308"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mend_model_json(c.text), c.mended) << c.name;
    }
}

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
