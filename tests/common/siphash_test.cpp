/*
 * Pins down the hashes used to notice changes: fixed check values, the bytes that each kind of
 * value feeds to the hasher, and the hex form. ChangeHasher calls are chained and end in value()
 * or hex(). A failure here means that equal data would hash differently than before.
 */
#include "common/siphash.hpp"

#include <gtest/gtest.h>

namespace lanternix::common {
namespace {

using namespace std::chrono;

TEST(SipHashTest, CheckValues) {
    EXPECT_EQ(ChangeHasher().text("abc").hex(), "ef09e0f4895a251d");
    // Nothing fed still gives a definite hash.
    EXPECT_EQ(ChangeHasher().hex(), "d1fba762150c532c");
    // Splitting the writes does not change the result.
    SipHasher13 a, b;
    const std::string data = "the quick brown fox jumps over the lazy dog";
    a.write(data.data(), data.size());
    // Pieces of 5, 11 and 27 bytes: the first stops inside an eight-byte word, so the hasher has
    // to carry the remainder over to the next write.
    b.write(data.data(), 5);
    b.write(data.data() + 5, 11);
    b.write(data.data() + 16, data.size() - 16);
    EXPECT_EQ(a.finish(), b.finish());
}

// The hasher must feed exactly the bytes of the rules; compare against hand-fed bytes.
std::uint64_t raw(std::initializer_list<unsigned char> bytes) {
    SipHasher13 h;
    for (unsigned char c : bytes) h.write(&c, 1);
    return h.finish();
}

TEST(SipHashTest, FeedingRules) {
    struct Case {
        const char* name;
        std::uint64_t fed;
        std::uint64_t expected;
    };
    // 0x0102 milliseconds feed the bytes 02 01 and then zeros; the 999 microseconds are dropped.
    const Timestamp t = Timestamp(milliseconds(0x0102) + microseconds(999));
    // Integers go in with the low byte first. Text ends in 0xFF, a byte UTF-8 does not use, so "a"
    // and "" cannot run together. An optional starts with 0 or 1 in eight bytes, a sequence with
    // its length.
    const std::vector<Case> cases = {
        {"absent optional", ChangeHasher().optional_text(std::nullopt).value(), raw({0, 0, 0, 0, 0, 0, 0, 0})},
        {"present empty optional", ChangeHasher().optional_text(std::string()).value(),
         raw({1, 0, 0, 0, 0, 0, 0, 0, 0xFF})},
        {"boolean", ChangeHasher().boolean(true).boolean(false).value(), raw({1, 0})},
        {"i32", ChangeHasher().i32(-2).value(), raw({0xFE, 0xFF, 0xFF, 0xFF})},
        {"sequence", ChangeHasher().sequence_length(2).text("a").text("").value(),
         raw({2, 0, 0, 0, 0, 0, 0, 0, 'a', 0xFF, 0xFF})},
        {"time at millisecond precision", ChangeHasher().time(t).value(), raw({0x02, 0x01, 0, 0, 0, 0, 0, 0})},
        {"f64 bits", ChangeHasher().f64(1.0).value(), raw({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.fed, c.expected) << c.name;
    EXPECT_NE(ChangeHasher().optional_text(std::nullopt).hex(), ChangeHasher().optional_text(std::string()).hex());
    // Times that differ only below the millisecond hash alike.
    EXPECT_EQ(ChangeHasher().time(Timestamp(milliseconds(5))).hex(),
              ChangeHasher().time(Timestamp(milliseconds(5) + nanoseconds(999'999))).hex());
}

TEST(SipHashTest, HexHasNoLeadingZeros) {
    EXPECT_EQ(to_hex_no_padding(0x0fffULL), "fff");
    // Zero keeps one digit; stripping its zeros outright would leave an empty string.
    EXPECT_EQ(to_hex_no_padding(0), "0");
    EXPECT_EQ(to_hex_no_padding(0xffffffffffffffffULL), "ffffffffffffffff");
}

}  // namespace
}  // namespace lanternix::common
