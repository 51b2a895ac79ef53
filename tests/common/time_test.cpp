/*
 * Checks the conversions between `Timestamp` and RFC 3339 text in both directions, the count of
 * milliseconds since the epoch, and a clock that tests can replace. A `Timestamp` is compared at
 * nanosecond precision, so expected values are built with `at` from whole seconds plus
 * nanoseconds. Parsing reduces any offset to UTC and reports failure through its result, with a
 * reason in `error()`.
 */
#include "common/time.hpp"

#include <gtest/gtest.h>

namespace lanternix::common {
namespace {

using namespace std::chrono;

// The parts are added, so a time before the epoch takes negative seconds and a positive remainder:
// `at(-1, 500'000'000)` is half a second before 1970.
Timestamp at(std::int64_t secs, std::int64_t nanos = 0) { return Timestamp(seconds(secs) + nanoseconds(nanos)); }

TEST(TimeTest, FormatsFractionOnlyWhenNeeded) {
    struct Case {
        Timestamp t;
        const char* store;
        const char* json;
    };
    // Fractions come in groups of three digits, as few as hold the value exactly: 120 ms gives
    // `.120`, 1 ns needs all nine digits, and a whole second has no fraction.
    const std::vector<Case> cases = {
        {at(1700000000), "2023-11-14T22:13:20+00:00", "2023-11-14T22:13:20Z"},
        {at(1700000000, 120'000'000), "2023-11-14T22:13:20.120+00:00", "2023-11-14T22:13:20.120Z"},
        {at(1700000000, 123'456'000), "2023-11-14T22:13:20.123456+00:00", "2023-11-14T22:13:20.123456Z"},
        {at(1700000000, 1), "2023-11-14T22:13:20.000000001+00:00", "2023-11-14T22:13:20.000000001Z"},
        {at(0), "1970-01-01T00:00:00+00:00", "1970-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_store_time(c.t), c.store);
        EXPECT_EQ(format_json_time(c.t), c.json);
    }
    EXPECT_EQ(format_rfc3339_fixed(at(1700000000, 5'000'000), 6, true), "2023-11-14T22:13:20.005000Z");
    EXPECT_EQ(format_rfc3339_fixed(at(1700000000, 5'000'000), 0, false), "2023-11-14T22:13:20+00:00");
}

TEST(TimeTest, ParsesAnyOffsetIntoUtc) {
    struct Case {
        const char* text;
        Timestamp expected;
    };
    // The offset is subtracted to reach UTC: 00:13:20+02:00 is 22:13:20 on the day before, and
    // 17:43:20-04:30 is 22:13:20 the same day. Digits past the ninth are dropped, not rounded.
    const std::vector<Case> cases = {
        {"2023-11-14T22:13:20Z", at(1700000000)},
        {"2023-11-14t22:13:20z", at(1700000000)},
        {"2023-11-14 22:13:20+00:00", at(1700000000)},
        {"2023-11-15T00:13:20+02:00", at(1700000000)},
        {"2023-11-14T17:43:20-04:30", at(1700000000)},
        {"2023-11-14T22:13:20.5Z", at(1700000000, 500'000'000)},
        {"2023-11-14T22:13:20.1234567891Z", at(1700000000, 123'456'789)},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.text);
        ASSERT_TRUE(t) << c.text << ": " << t.error();
        EXPECT_EQ(*t, c.expected) << c.text;
    }
    for (const char* bad : {"", "2023-11-14", "2023-11-14T22:13:20", "2023-02-30T00:00:00Z", "2023-11-14T24:00:00Z",
                            "2023-11-14T22:13:20.Z", "2023-11-14T22:13:20+0200", "2023-11-14T22:13:20Zjunk"}) {
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
    }
}

TEST(TimeTest, TimesBeyondWhatATimestampHoldsAreRefusedNotWrapped) {
    const std::string reason =
        "out of the supported range 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z";
    // The last entry looks in range as written, but its offset takes it to 00:00:00Z, before the
    // minimum at 00:12:43. Range must therefore be judged after the offset is applied.
    for (const char* far : {"9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z", "2262-04-11T23:47:16.854775808Z",
                            "1677-09-21T00:12:43.145224191Z", "2262-04-12T00:00:00+00:00", "2262-04-11T23:47:17Z",
                            "1677-09-21T00:30:00+00:30"}) {
        auto t = parse_rfc3339(far);
        ASSERT_FALSE(t) << far << " read as " << format_json_time(*t);
        EXPECT_EQ(t.error(), "invalid RFC 3339 time \"" + std::string(far) + "\": " + reason);
    }
    // The two ends themselves, and times that only the offset brings inside.
    EXPECT_EQ(parse_rfc3339("2262-04-11T23:47:16.854775807Z"), Timestamp::max());
    EXPECT_EQ(parse_rfc3339("1677-09-21T00:12:43.145224192Z"), Timestamp::min());
    EXPECT_EQ(parse_rfc3339("2262-04-12T01:47:16.854775807+02:00"), Timestamp::max());
    EXPECT_EQ(parse_rfc3339("1677-09-20T22:12:43.145224192-02:00"), Timestamp::min());
    EXPECT_EQ(format_json_time(*parse_rfc3339("2262-01-01T00:00:00Z")), "2262-01-01T00:00:00Z");
    EXPECT_EQ(format_json_time(*parse_rfc3339("1678-01-01T00:00:00.5Z")), "1678-01-01T00:00:00.500Z");
}

TEST(TimeTest, RoundTripAndMillis) {
    const auto t = at(1700000000, 987'654'321);
    EXPECT_EQ(*parse_rfc3339(format_store_time(t)), t);
    EXPECT_EQ(unix_millis(t), 1700000000987);
    // Half a second before the epoch is exactly -500 ms.
    EXPECT_EQ(unix_millis(at(-1, 500'000'000)), -500);
    // This is 1 ns before the epoch; rounding goes down to -1, where truncation toward zero would
    // give 0.
    EXPECT_EQ(unix_millis(at(-1, 999'999'999)), -1);
}

TEST(TimeTest, InjectableClock) {
    auto fixed = std::make_shared<FixedClock>(at(1000));
    {
        ScopedClock scope(fixed);
        EXPECT_EQ(now(), at(1000));
        // The test keeps its own pointer to the installed clock, so advancing it moves what
        // `now()` returns.
        fixed->advance(seconds(5));
        EXPECT_EQ(now(), at(1005));
    }
    // Once the scope has ended, 1005 seconds is no longer the answer.
    EXPECT_GT(now(), at(1700000000));
}

}  // namespace
}  // namespace lanternix::common
