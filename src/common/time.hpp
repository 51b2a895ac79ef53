#pragma once
// Points in time (UTC, nanosecond precision), RFC 3339 text in the two forms the system writes,
// and an injectable clock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace lanternix::common {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 with "+00:00" as the offset: the form of every stored time (compared as text in SQL).
std::string format_store_time(Timestamp t);
// RFC 3339 with "Z": the form of JSON documents, files and interface records.
std::string format_json_time(Timestamp t);
// Both forms write a fraction only when it is not zero, with 3, 6 or 9 digits (the fewest that
// hold it exactly).
std::string format_rfc3339(Timestamp t, bool use_z);
// Always exactly `digits` fraction digits (0, 3, 6 or 9) and the given offset form.
std::string format_rfc3339_fixed(Timestamp t, int digits, bool use_z);

// Reads RFC 3339 text with any offset ("Z", "z", "+hh:mm", "-hh:mm") and gives the UTC time.
// Accepts "T", "t" or a blank between date and time and a fraction of any length (digits past
// the ninth are dropped).
// A time outside what a Timestamp holds (1677-09-21T00:12:43.145224192Z to
// 2262-04-11T23:47:16.854775807Z) is refused with "out of the supported range".
std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text);

// Milliseconds since the Unix epoch, rounding toward negative infinity.
std::int64_t unix_millis(Timestamp t);
std::int64_t unix_seconds(Timestamp t);
Timestamp from_unix_millis(std::int64_t ms);
Timestamp from_unix_seconds(std::int64_t s);

// The source of "now". Production uses the system clock; tests install a fixed or stepping clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Timestamp now() const = 0;
};

class SystemClock final : public Clock {
public:
    Timestamp now() const override;
};

// A clock that stays where it is set; `advance` moves it.
class FixedClock final : public Clock {
public:
    explicit FixedClock(Timestamp t) : t_(t.time_since_epoch().count()) {}
    Timestamp now() const override { return Timestamp(std::chrono::nanoseconds(t_.load())); }
    void set(Timestamp t) { t_.store(t.time_since_epoch().count()); }
    void advance(std::chrono::nanoseconds d) { t_.fetch_add(d.count()); }

private:
    std::atomic<std::int64_t> t_;
};

// The process-wide clock used by entities and services.
Timestamp now();
std::shared_ptr<const Clock> current_clock();
void set_clock(std::shared_ptr<const Clock> clock);

// Installs a clock for the lifetime of the object and restores the previous one afterwards.
class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<const Clock> clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    std::shared_ptr<const Clock> previous_;
};

}  // namespace lanternix::common
