/*
 * Checks that Result chains like std::expected and mixes with it. Two small steps feed the chains:
 * one returns a Result, the other a plain std::expected, so both kinds of continuation are
 * covered. After an error the value steps are skipped and the first error arrives at the end.
 */
#include "common/result.hpp"

#include <string>

#include <gtest/gtest.h>

namespace lanternix::common {
namespace {

Result<int, std::string> parse_digit(char c) {
    if (c < '0' || c > '9') return std::unexpected(std::string("not a digit: ") + c);
    return c - '0';
}

std::expected<int, std::string> halve(int n) {
    if (n % 2 != 0) return std::unexpected("odd");
    return n / 2;
}

TEST(ResultTest, ChainsContinuationsThatReturnResultsOrPlainExpecteds) {
    // '8' gives 8, halve gives 4, and the last step reads '4' back as 4. The type stays Result
    // although halve returns a plain expected.
    auto four = parse_digit('8').and_then(halve).and_then([](int n) { return parse_digit(static_cast<char>('0' + n)); });
    static_assert(std::is_same_v<decltype(four), Result<int, std::string>>);
    ASSERT_TRUE(four);
    EXPECT_EQ(*four, 4);

    EXPECT_EQ(parse_digit('7').and_then(halve).error(), "odd");
    EXPECT_EQ(parse_digit('x').and_then(halve).error(), "not a digit: x");

    // transform to a value and to nothing; transform_error to another error type.
    EXPECT_EQ(parse_digit('3').transform([](int n) { return std::to_string(n * 2); }).value(), "6");
    int seen = 0;
    // A function that returns nothing turns the Result into one of void, which still tells
    // success.
    Result<void, std::string> done = parse_digit('5').transform([&](int n) { seen = n; });
    EXPECT_TRUE(done);
    EXPECT_EQ(seen, 5);
    auto sized = parse_digit('?').transform_error([](const std::string& e) { return e.size(); });
    static_assert(std::is_same_v<decltype(sized), Result<int, std::size_t>>);
    // "not a digit: " is 13 characters, and the '?' makes 14.
    EXPECT_EQ(sized.error(), 14u);

    // or_else recovers from the error only.
    auto zero = [](const std::string&) -> Result<int, std::string> { return 0; };
    EXPECT_EQ(parse_digit('x').or_else(zero).value(), 0);
    // A success passes through or_else untouched.
    EXPECT_EQ(parse_digit('2').or_else(zero).value(), 2);

    // void results chain too.
    Result<void, std::string> ok;
    EXPECT_EQ(ok.and_then([] { return parse_digit('1'); }).value(), 1);
    Result<void, std::string> failed = std::unexpected(std::string("gone"));
    // `failed` is not consumed by the chain: the next line uses its error again.
    EXPECT_EQ(failed.and_then([] { return parse_digit('1'); }).error(), "gone");
    EXPECT_EQ(failed.transform_error([](std::string e) { return e + "!"; }).error(), "gone!");

    // A plain std::expected converts both ways.
    std::expected<int, std::string> plain = parse_digit('9');
    Result<int, std::string> back = plain;
    EXPECT_EQ(back.base(), plain);
}

}  // namespace
}  // namespace lanternix::common
