/*
 * Writes UTC nanosecond times as RFC 3339 text, reads such text back, converts to and from Unix
 * counts, and holds the process-wide clock. The formatting functions end in one helper, with a
 * digit count picked from the value or given by the caller. Parsing checks fixed positions first,
 * then calendar and ranges, then fraction and offset, and joins them into one 64-bit count only
 * after a range check. The clock sits in a single atomic slot that readers and setters share.
 */
#include "common/time.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "common/excerpt.hpp"

namespace lanternix::common {
namespace {

using namespace std::chrono;

std::string format_with_fraction(Timestamp t, int digits, bool use_z) {
    // Floored, not truncated, so that a time before 1970 keeps a time of day that is not negative:
    // -1 ns becomes 1969-12-31 with 23:59:59.999999999.
    const auto days = floor<std::chrono::days>(t);
    const year_month_day ymd{days};
    const hh_mm_ss<nanoseconds> hms{t - days};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    const auto nanos = hms.subseconds().count();
    // Digits beyond the wanted count are cut off, not rounded: 1,999,999 ns with 3 digits gives
    // ".001". A count other than 3, 6 or 9 writes no fraction.
    if (digits == 3) {
        out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (digits == 6) {
        out += fmt::format(".{:06}", nanos / 1'000);
    } else if (digits == 9) {
        out += fmt::format(".{:09}", nanos);
    }
    out += use_z ? "Z" : "+00:00";
    return out;
}

bool read_digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    // Checked before any byte is read; on failure `out` keeps its old value.
    if (pos + count > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// Whether whole seconds since the epoch plus 0 to 999,999,999 nanoseconds lie within a Timestamp.
bool fits_timestamp(std::int64_t epoch_seconds, std::int64_t nanos) {
    constexpr std::int64_t kGiga = 1'000'000'000;
    constexpr std::int64_t kMaxCount = Timestamp::max().time_since_epoch().count();
    constexpr std::int64_t kMinCount = Timestamp::min().time_since_epoch().count();
    // Floor division, so that the nanoseconds of the first second are not negative.
    constexpr std::int64_t kMaxSeconds = kMaxCount / kGiga;
    constexpr std::int64_t kMaxNanos = kMaxCount % kGiga;
    // Division truncates toward zero, so one more second is taken off and the negative remainder
    // is lifted by a full second: the minimum becomes second -9,223,372,037 plus 145,224,192 ns.
    constexpr std::int64_t kMinSeconds = kMinCount / kGiga - 1;
    constexpr std::int64_t kMinNanos = kMinCount % kGiga + kGiga;
    if (epoch_seconds > kMaxSeconds || (epoch_seconds == kMaxSeconds && nanos > kMaxNanos)) return false;
    if (epoch_seconds < kMinSeconds || (epoch_seconds == kMinSeconds && nanos < kMinNanos)) return false;
    return true;
}

std::atomic<std::shared_ptr<const Clock>>& clock_slot() {
    // Built at the first call, so a clock is there even for code that runs during static
    // initialisation.
    static std::atomic<std::shared_ptr<const Clock>> slot{std::make_shared<SystemClock>()};
    return slot;
}

}  // namespace

std::string format_rfc3339(Timestamp t, bool use_z) {
    // Flooring keeps this between 0 and 999,999,999 before the epoch too, as the divisibility
    // tests below expect. 250,000,000 takes 3 digits, 250,000 takes 6 and 250 takes 9.
    const auto nanos = (t - floor<seconds>(t)).count();
    int digits = 0;
    if (nanos == 0) {
        digits = 0;
    } else if (nanos % 1'000'000 == 0) {
        digits = 3;
    } else if (nanos % 1'000 == 0) {
        digits = 6;
    } else {
        digits = 9;
    }
    return format_with_fraction(t, digits, use_z);
}

std::string format_rfc3339_fixed(Timestamp t, int digits, bool use_z) { return format_with_fraction(t, digits, use_z); }

std::string format_store_time(Timestamp t) { return format_rfc3339(t, false); }
std::string format_json_time(Timestamp t) { return format_rfc3339(t, true); }

std::expected<Timestamp, std::string> parse_rfc3339(std::string_view s) {
    auto fail = [&](std::string_view why) {
        return std::unexpected(fmt::format("invalid RFC 3339 time {}: {}", quoted_excerpt(s, "\""), why));
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    // The length test comes before the first fixed index; 19 bytes cover every position read up to
    // the seconds.
    if (!read_digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !read_digits(s, 5, 2, mo) || s[7] != '-' ||
        !read_digits(s, 8, 2, d)) {
        return fail("bad date");
    }
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return fail("missing 'T'");
    if (!read_digits(s, 11, 2, h) || s[13] != ':' || !read_digits(s, 14, 2, mi) || s[16] != ':' ||
        !read_digits(s, 17, 2, sec)) {
        return fail("bad time of day");
    }
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Refuses month 0, day 0 and days such as February 30, which the digit checks let through.
    if (!ymd.ok()) return fail("no such date");
    // A leap second (60) is read as the last nanosecond-free second before the next minute.
    if (h > 23 || mi > 59 || sec > 60) return fail("time of day out of range");
    std::size_t pos = 19;
    std::int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        // The first digit is worth 100,000,000 ns, so ".25" adds 200,000,000 and 50,000,000. After
        // nine digits the scale is 0 and further digits are read but add nothing.
        std::int64_t scale = 100'000'000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            nanos += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return fail("empty fraction");
    }
    if (pos >= s.size()) return fail("missing offset");
    std::int64_t offset_seconds = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh = 0, om = 0;
        // The two hour digits may end the text, so the length is tested again before the colon is
        // looked at.
        if (!read_digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !read_digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
            return fail("bad offset");
        }
        // Local time minus this gives UTC: "12:00:00+02:00" has offset 7,200 and becomes 10:00
        // UTC.
        offset_seconds = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return fail("bad offset");
    }
    if (pos != s.size()) return fail("trailing characters");
    // Second 60 is accepted in any minute, and a fraction written with it is replaced: 23:59:60.5
    // is read as 23:59:59.999999999.
    const int whole_sec = sec == 60 ? 59 : sec;
    if (sec == 60) nanos = 999'999'999;
    // A Timestamp counts nanoseconds in 64 bits: about the years 1677 to 2262. Outside that span the
    // sum would wrap round to another date, so such a time is refused.
    const std::int64_t epoch_seconds = std::int64_t{sys_days{ymd}.time_since_epoch().count()} * 86'400 + h * 3'600 +
                                       mi * 60 + whole_sec - offset_seconds;
    if (!fits_timestamp(epoch_seconds, nanos)) {
        return fail("out of the supported range 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z");
    }
    // Summed so that no step leaves the 64 bits near either end of the span.
    constexpr std::int64_t kGiga = 1'000'000'000;
    // At the lowest second, -9,223,372,037, a plain product would already overflow. Adding one
    // second first gives -9,223,372,036,000,000,000, and the nanoseconds less a full second
    // (-854,775,808) then land exactly on the 64-bit minimum.
    const std::int64_t count =
        epoch_seconds < 0 ? (epoch_seconds + 1) * kGiga + (nanos - kGiga) : epoch_seconds * kGiga + nanos;
    return Timestamp(nanoseconds(count));
}

std::int64_t unix_millis(Timestamp t) { return floor<milliseconds>(t).time_since_epoch().count(); }
// Floors as well: one nanosecond before the epoch is second -1, not 0.
std::int64_t unix_seconds(Timestamp t) { return floor<seconds>(t).time_since_epoch().count(); }
// The count is multiplied by 1,000,000 in 64 bits without a range check, so the caller keeps `ms`
// within about 9.22 trillion either side of zero.
Timestamp from_unix_millis(std::int64_t ms) { return Timestamp(milliseconds(ms)); }
Timestamp from_unix_seconds(std::int64_t s) { return Timestamp(seconds(s)); }

Timestamp SystemClock::now() const { return time_point_cast<nanoseconds>(system_clock::now()); }

// The loaded shared pointer keeps the clock alive through the call, even when another thread
// replaces it meanwhile. The slot must hold a clock, as it is not tested for null.
Timestamp now() { return clock_slot().load()->now(); }
std::shared_ptr<const Clock> current_clock() { return clock_slot().load(); }
void set_clock(std::shared_ptr<const Clock> clock) { clock_slot().store(std::move(clock)); }

// The old clock is taken before the new one goes in. Nested scopes must end in reverse order, or
// an outer clock is put back too early.
ScopedClock::ScopedClock(std::shared_ptr<const Clock> clock) : previous_(current_clock()) {
    set_clock(std::move(clock));
}
ScopedClock::~ScopedClock() { set_clock(previous_); }

}  // namespace lanternix::common
