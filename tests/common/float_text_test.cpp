/*
 * Checks the shortest decimal text for doubles and floats, and the double that makes the JSON
 * library print a float with the float's own digits. Whole numbers keep ".0", so they still read
 * as floating point.
 */
#include "common/float_text.hpp"

#include <gtest/gtest.h>

namespace lanternix::common {
namespace {

TEST(FloatTextTest, ShortestForms) {
    struct Case {
        double v;
        const char* text;
    };
    // The pairs mark where the exponent form begins: 0.00001 is written out but 0.000001 is
    // "1e-6", and sixteen digits are written out but 1e16 is not.
    for (const auto& c : std::vector<Case>{{70.0, "70.0"},
                                           {0.7, "0.7"},
                                           {-1.5, "-1.5"},
                                           {0.0, "0.0"},
                                           {1e16, "1e16"},
                                           {1234567890123456.0, "1234567890123456.0"},
                                           {0.0001, "0.0001"},
                                           {0.00001, "0.00001"},
                                           {0.000001, "1e-6"},
                                           {1.5e-7, "1.5e-7"},
                                           {123.456, "123.456"}}) {
        EXPECT_EQ(format_f64(c.v), c.text);
    }
    EXPECT_EQ(format_f32(70.0f), "70.0");
    EXPECT_EQ(format_f32(0.7f), "0.7");
    EXPECT_EQ(format_f32(0.1f), "0.1");
    EXPECT_EQ(format_f32(1e13f), "1e13");
}

TEST(FloatTextTest, F32WrittenByJsonWithItsOwnDigits) {
    nlohmann::json j = {{"t", f32_as_json_double(0.7f)}, {"p", f32_as_json_double(70.0f)}};
    // Plain widening of 0.7f gives about 0.699999988, which would be dumped with all those digits.
    EXPECT_EQ(j.dump(), R"({"p":70.0,"t":0.7})");
    EXPECT_EQ(static_cast<float>(f32_as_json_double(0.7f)), 0.7f);
}

}  // namespace
}  // namespace lanternix::common
