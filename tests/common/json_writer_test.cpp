// JSON written straight into text: the bytes nlohmann's dump (with U+FFFD for bad UTF-8) gives for
// the same value, which the interface and the golden tests saw before answers were written as text.
#include "common/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/float_text.hpp"

namespace lanternix::common::json {
namespace {

std::string dumped(const nlohmann::ordered_json& j) {
    // Compact and with non-ASCII characters left as they are. The replace handler puts U+FFFD for
    // bad UTF-8, where the default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The string with a NUL inside passes its length, 12, since a plain literal would end at the NUL.
TEST(JsonWriterTest, StringsAreEscapedAsTheTreeDumpsThem) {
    const std::vector<std::string> cases = {
        "",
        "plain text that is longer than one block of eight",
        "quote \" backslash \\ slash /",
        "controls \x01\x02\x1f \b\t\n\f\r end\x7f",
        std::string("nul \0 inside", 12),
        "Grüße, 日本語, emoji 😀, edge \xEF\xBF\xBF \xF4\x8F\xBF\xBF",
        // Not UTF-8: stray continuation, overlong, surrogate, beyond U+10FFFF, cut short, cut at the end.
        "a\x80z",
        "overlong \xC0\xAF and \xE0\x80\xAF",
        "surrogate \xED\xA0\x80 here",
        "too big \xF4\x90\x80\x80!",
        "cut \xE6\x97 short",
        "ends cut \xF0\x9F\x98",
        "\xFF\xFE mixed é \xC3",
    };
    for (const auto& text : cases) {
        // Starting from "[" shows that the writer appends and leaves what is already there.
        std::string out = "[";
        append_string(out, text);
        EXPECT_EQ(out, "[" + dumped(text)) << text;
    }
}

TEST(JsonWriterTest, NumbersAreWrittenAsTheTreeDumpsThem) {
    std::vector<double> doubles = {0.0,    -0.0, 1.0,  -1.5,  0.1,     1e15,   1e16, 1e17,
                                   1.5e-7, 1e-4, 1e-5, 1e300, -1e-300, 5e-324, 1e21, 123456789012.25};
    doubles.push_back(std::numeric_limits<double>::max());
    // JSON has no text for NaN or infinity; the library dumps both as null, and the writer has to
    // follow.
    doubles.push_back(std::nan(""));
    doubles.push_back(std::numeric_limits<double>::infinity());
    for (const double d : doubles) {
        std::string out;
        append_double(out, d);
        EXPECT_EQ(out, dumped(d)) << d;
    }
    // 16777217 is 2^24 + 1, which a float cannot hold, so the value under test is really 16777216.
    for (const float f : {0.7F, 1e-8F, 3.4e38F, 16777217.0F}) {
        std::string out;
        append_double(out, f32_as_json_double(f));
        EXPECT_EQ(out, dumped(f32_as_json_double(f))) << f;
    }
    // The smallest 64-bit integer is included because its magnitude has no positive counterpart in
    // the type.
    for (const std::int64_t i : {std::int64_t{0}, std::int64_t{-42}, std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max()}) {
        std::string out;
        append_int(out, i);
        EXPECT_EQ(out, dumped(i));
    }
    std::string out;
    // This value lies above the int64 range, so append_int could not take it.
    append_uint(out, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(out, dumped(std::numeric_limits<std::uint64_t>::max()));
}

TEST(JsonWriterTest, TextHoldsAValueWrittenOnce) {
    // A Text that was given nothing is the JSON value null, not an empty string, so it can be
    // placed in an answer as it is.
    EXPECT_EQ(Text().str(), "null");
    const nlohmann::ordered_json tree = {{"z", 1}, {"a", "\xFF"}};
    EXPECT_EQ(Text(tree).str(), R"({"z":1,"a":"�"})");
    // Going through nlohmann::json sorts the keys, so "a" now comes before "z"; the ordered tree
    // above kept them as inserted.
    EXPECT_EQ(Text(nlohmann::json(tree)).str(), R"({"a":"�","z":1})");
    // written takes text that is JSON already, and parse turns it back into a tree.
    EXPECT_EQ(Text::written(R"({"z":[1,2]})").parse(), nlohmann::ordered_json({{"z", {1, 2}}}));
}

}  // namespace
}  // namespace lanternix::common::json
