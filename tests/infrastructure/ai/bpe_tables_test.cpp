// The quick check of an encoding's table against its full build: every fault the build refuses,
// the check refuses with the same text, so that a broken table is found at start without building.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "infrastructure/ai/tokenizer/bpe_encoding.hpp"

namespace lanternix::infrastructure::ai::tokenizer {
namespace {

// Takes the real cl100k_base table, spoils a fresh copy of its bytes in one way per case, and
// expects BpeEncoding::check and BpeEncoding::build to refuse it with the same text. The offsets
// of the table's sections are worked out from its header, so the cases can aim at a chosen
// section. At the end the unspoilt table has to pass the check with its known counts.
std::uint32_t u32_at(const std::vector<unsigned char>& b, std::size_t pos) {
    std::uint32_t v;
    // Copied because pos need not be aligned for a 32-bit read.
    std::memcpy(&v, b.data() + pos, 4);
    return v;
}

TEST(BpeTablesTest, TheCheckRefusesWhatTheBuildRefusesWithTheSameText) {
    const BpeEncoding::Table good = BpeEncoding::cl100k_base_table();
    const std::vector<unsigned char> original(good.data, good.data + good.size);
    const std::uint32_t ranks = u32_at(original, 8);
    const std::uint32_t bytes = u32_at(original, 16);
    // After the 24-byte header come one length byte for each rank, then the bytes of all tokens
    // run together, then the special tokens.
    const std::size_t lengths = 24;
    const std::size_t token_bytes = lengths + ranks;
    const std::size_t specials = token_bytes + bytes;
    // The case that copies one token byte over another relies on this: with two lengths of 1, the
    // first two token bytes are whole tokens, so the copy leaves one byte value without a token.
    ASSERT_EQ(original[lengths], 1);  // the first ranks are single bytes
    ASSERT_EQ(original[lengths + 1], 1);

    struct Case {
        const char* what;
        std::function<void(std::vector<unsigned char>&)> spoil;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"another format", [](auto& b) { b[5] = 'X'; }, "is malformed"},
        {"cut in the tokens", [&](auto& b) { b.resize(token_bytes + 10); }, "is truncated"},
        {"cut in the special tokens", [&](auto& b) { b.resize(specials + 3); }, "is truncated"},
        {"lengths that miss the byte count", [&](auto& b) { ++b[lengths + 5]; }, "has inconsistent lengths"},
        {"an empty token",
         [&](auto& b) {
             b[lengths] = 0;
             // Makes up for the byte taken away above. The lengths still add up to the byte count,
             // so the empty token is what gets reported.
             ++b[lengths + 300];
         },
         "holds an empty token"},
        {"a byte without a token of its own", [&](auto& b) { b[token_bytes] = b[token_bytes + 1]; },
         "lacks a single-byte token"},
        {"a special token among the ordinary ranks", [&](auto& b) { std::memset(&b[specials], 0, 4); },
         "gives a special token an ordinary rank"},
        {"a special token without its marker", [&](auto& b) { b[specials + 5] = 'x'; },
         "has a special token not starting with '<'"},
        {"bytes after the last special token", [](auto& b) { b.push_back(0); }, "has trailing bytes"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> spoilt = original;
        c.spoil(spoilt);
        // Points into spoilt, which has to outlive both calls below.
        const BpeEncoding::Table table{good.name, good.pattern, spoilt.data(), spoilt.size()};
        const std::string expected = "the embedded cl100k_base table " + c.error;
        auto checked = BpeEncoding::check(table);
        ASSERT_FALSE(checked) << c.what;
        EXPECT_EQ(checked.error(), expected) << c.what;
        auto built = BpeEncoding::build(table);
        ASSERT_FALSE(built) << c.what;
        EXPECT_EQ(built.error(), expected) << c.what;
    }

    auto shape = BpeEncoding::check(good);
    ASSERT_TRUE(shape) << shape.error();
    EXPECT_EQ(shape->rank_count, 100'256u);
    EXPECT_EQ(shape->specials.size(), 5u);
}

}  // namespace
}  // namespace lanternix::infrastructure::ai::tokenizer
