// Outside values as errors and log lines quote them.

#include <gtest/gtest.h>

#include "common/excerpt.hpp"

namespace lanternix::common {
namespace {

// The bound counts bytes, and the "…" comes on top of it: 201 bytes with a bound of 200 give 200
// bytes and the mark. The note gives the size of the whole value and stays empty when nothing was
// cut.
TEST(ExcerptTest, LongValuesAreCutOnACharacterBoundaryWithTheirLength) {
    struct Case {
        const char* label;
        std::string value;
        std::size_t max;
        std::string text;    // what `excerpt_parts` keeps, "…" included
        std::string length;  // and the note after it
    };
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    // Eight bytes: "ab" at 0 and 1, one euro at 2 to 4, the next at 5 to 7. A bound of 6 lands
    // inside the second euro and falls back to 5; a bound of 5 already lies between the two.
    const std::string cut_euro = "ab" + euro + euro;
    const std::vector<Case> cases = {
        {"short ASCII unchanged", "hello", 200, "hello", ""},
        {"exactly the bound unchanged", std::string(200, 'a'), 200, std::string(200, 'a'), ""},
        {"empty unchanged", "", 200, "", ""},
        {"one byte past the bound", std::string(201, 'a'), 200, std::string(200, 'a') + "…", " (201 bytes)"},
        {"4 MiB of ASCII", std::string(4u << 20, 'x'), 200, std::string(200, 'x') + "…", " (4194304 bytes)"},
        {"a character the cut would split is left out whole", cut_euro, 6, "ab" + euro + "…", " (8 bytes)"},
        {"a cut that falls between characters keeps both", cut_euro, 5, "ab" + euro + "…", " (8 bytes)"},
        {"short multi-byte text unchanged", "Grüße", 200, "Grüße", ""},
        {"bytes that are not UTF-8 are cut where they stand", std::string(10, '\x80'), 4, std::string(4, '\x80') + "…",
         " (10 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Excerpt parts = excerpt_parts(c.value, c.max);
        EXPECT_EQ(parts.text, c.text);
        EXPECT_EQ(parts.length, c.length);
        EXPECT_EQ(excerpt(c.value, c.max), c.text + c.length);
    }
}

TEST(ExcerptTest, QuotedValuesKeepTheLengthOutsideTheMarks) {
    EXPECT_EQ(quoted_excerpt("done", "`"), "`done`");
    // Without a third argument the bound is 200. The "…" belongs inside the closing mark, the byte
    // count after it.
    EXPECT_EQ(quoted_excerpt(std::string(300, 'z'), "`"), "`" + std::string(200, 'z') + "…` (300 bytes)");
    EXPECT_EQ(quoted_excerpt(std::string(12, 'q'), "\"", 10), "\"" + std::string(10, 'q') + "…\" (12 bytes)");
}

}  // namespace
}  // namespace lanternix::common
