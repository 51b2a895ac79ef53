/*
 * Checks UTF-8 validation and repair, counting and cutting by characters or bytes, and trimming of
 * Unicode white space. Cuts must fall between characters, so that the result stays valid.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace lanternix::common::utf8 {
namespace {

TEST(Utf8Test, Validation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"plain", true},
        {"z\u00e9\u4e2d\U0001F600", true},
        {"\xC0\xAF", false},          // overlong '/'
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE4\xB8", false},          // cut short
        {"\x80", false},              // lone continuation
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid(c.bytes), c.valid) << c.bytes;
    // The literal is split because `b` is a hex digit and would otherwise be read as part of the
    // `\x80` escape.
    EXPECT_EQ(to_valid_lossy("a\x80"
                             "b"),
              "a\uFFFDb");
}

TEST(Utf8Test, CountingAndCutting) {
    const std::string text = "h\u00e9\u4e2d\U0001F600!";  // 5 characters, 1+2+3+4+1 bytes
    EXPECT_EQ(char_count(text), 5u);
    EXPECT_EQ(take_chars(text, 3), "h\u00e9\u4e2d");
    EXPECT_EQ(take_chars(text, 99), text);
    // Characters end at bytes 1, 3, 6, 10 and 11, so a limit of 5 falls back to 3.
    EXPECT_EQ(truncate_bytes(text, 5), "h\u00e9");  // would split the 3-byte character
    EXPECT_EQ(truncate_bytes(text, 6), "h\u00e9\u4e2d");
    EXPECT_EQ(truncate_bytes(text, 0), "");
}

TEST(Utf8Test, TrimsUnicodeWhiteSpaceOnly) {
    // The set goes beyond ASCII: no-break space, em space, ideographic space and paragraph
    // separator are removed too.
    EXPECT_EQ(trim(" \t\n\u00a0\u2003name\u3000\u2029"), "name");
    EXPECT_EQ(trim("\u200bname\u200b"), "\u200bname\u200b") << "zero-width space is not White_Space";
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim_start("  a "), "a ");
    EXPECT_EQ(trim_end("  a \u0085"), "  a");
}

}  // namespace
}  // namespace lanternix::common::utf8
