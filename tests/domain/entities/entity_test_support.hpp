#pragma once
// Helpers for entity tests: a fixed clock, change-hash bytes fed by hand, JSON text round trips.

#include <bit>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/siphash.hpp"
#include "common/strict_json.hpp"
#include "common/time.hpp"
#include "error.hpp"

namespace lanternix::domain::testing {

// 2024-05-06T07:08:09.123456789Z; its whole milliseconds since the epoch are kT0Millis.
inline common::Timestamp t0() {
    using namespace std::chrono;
    return common::Timestamp(seconds(1714979289) + nanoseconds(123456789));
}
inline constexpr std::int64_t kT0Millis = 1714979289123;

// Installs a fixed clock at t0() for the test's lifetime; `advance` moves it.
class FixedTime {
public:
    FixedTime() : clock_(std::make_shared<common::FixedClock>(t0())), scope_(clock_) {}
    void advance(std::chrono::nanoseconds d) { clock_->advance(d); }
    common::Timestamp now() const { return clock_->now(); }

private:
    std::shared_ptr<common::FixedClock> clock_;
    common::ScopedClock scope_;
};

// The change-hash input written out byte by byte, hashed with SipHash-1-3 under the zero key.
class HashBytes {
public:
    HashBytes& text(std::string_view s) {
        bytes_ += s;
        bytes_.push_back(static_cast<char>(0xFF));
        return *this;
    }
    HashBytes& le(std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    HashBytes& absent() { return le(0, 8); }
    HashBytes& present() { return le(1, 8); }
    HashBytes& u32(std::uint32_t v) { return le(v, 4); }
    HashBytes& boolean(bool b) {
        bytes_.push_back(b ? '\x01' : '\x00');
        return *this;
    }
    HashBytes& f64(double v) { return le(std::bit_cast<std::uint64_t>(v), 8); }
    HashBytes& millis(std::int64_t ms) { return le(static_cast<std::uint64_t>(ms), 8); }

    std::string hex() const {
        common::SipHasher13 h;
        h.write(bytes_.data(), bytes_.size());
        return fmt::format("{:x}", h.finish());
    }

private:
    std::string bytes_;
};

template <class T>
std::string dump(const T& value) {
    return nlohmann::ordered_json(value).dump();
}

template <class T>
std::expected<T, common::json::Error> read(std::string_view text) {
    return common::json::read_text<T>(text);
}

struct Refusal {
    const char* text;
    const char* message;  // expected start of the reader's message
};

// Each text must fail to read as T with a message that starts as given.
template <class T>
void expect_refusals(std::initializer_list<Refusal> cases) {
    for (const auto& c : cases) {
        auto r = read<T>(c.text);
        if (r) {
            ADD_FAILURE() << "read without error: " << c.text;
            continue;
        }
        EXPECT_TRUE(r.error().message.starts_with(c.message)) << c.text << "\n  gave: " << r.error().text();
    }
}

// The text of `c` repeated `n` times.
inline std::string repeat(std::string_view c, std::size_t n) {
    std::string s;
    s.reserve(c.size() * n);
    for (std::size_t i = 0; i < n; ++i) s += c;
    return s;
}

}  // namespace lanternix::domain::testing
