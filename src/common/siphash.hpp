#pragma once
// SipHash-1-3 and the change-hash feeding rules of synchronised entities.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/time.hpp"

namespace lanternix::common {

// Incremental SipHash-1-3 (one compression round per block, three finalisation rounds).
class SipHasher13 {
public:
    explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
    void write(const void* data, std::size_t len);
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t m);
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // unprocessed bytes, little-endian
    std::size_t ntail_ = 0;
    std::size_t length_ = 0;
};

// Feeds entity fields by the change-hash rules, with the all-zero key:
// text = UTF-8 bytes then 0xFF; optional = u64 0 (absent) or u64 1 then the value; boolean = one
// byte; 32-bit integer = 4 bytes LE; float = IEEE bits as u64 LE; time = i64 milliseconds since the
// epoch; sequence = u64 element count then the elements; enumerations are fed as their text.
class ChangeHasher {
public:
    ChangeHasher& text(std::string_view s);
    ChangeHasher& optional_text(const std::optional<std::string>& s);
    ChangeHasher& boolean(bool b);
    ChangeHasher& i32(std::int32_t v);
    ChangeHasher& u32(std::uint32_t v);
    ChangeHasher& u64(std::uint64_t v);
    ChangeHasher& i64(std::int64_t v);
    ChangeHasher& f64(double v);
    ChangeHasher& time(Timestamp t);
    ChangeHasher& optional_time(const std::optional<Timestamp>& t);
    ChangeHasher& sequence_length(std::size_t n) { return u64(n); }
    ChangeHasher& absent() { return u64(0); }
    ChangeHasher& present() { return u64(1); }
    template <class T, class F>
    ChangeHasher& optional(const std::optional<T>& v, F&& feed) {
        if (!v) return absent();
        present();
        feed(*this, *v);
        return *this;
    }

    std::uint64_t value() const { return hasher_.finish(); }
    // Lower-case hexadecimal without leading zeros.
    std::string hex() const;

private:
    SipHasher13 hasher_;
};

std::string to_hex_no_padding(std::uint64_t v);

}  // namespace lanternix::common
