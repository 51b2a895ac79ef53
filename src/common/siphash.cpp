/*
 * Computes SipHash-1-3, a keyed 64-bit hash, over a stream of bytes: one round for each eight-byte
 * word, three to finish. `ChangeHasher` turns typed values into bytes and feeds them to its hasher
 * in call order, so adding the same fields in another order gives a different input.
 */
#include "common/siphash.hpp"

#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace lanternix::common {
namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return std::rotl(x, b); }

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

// Shifts instead of copying memory, so the hash does not depend on the machine's byte order: a
// 32-bit 1 is written as 01 00 00 00.
template <class T>
void write_le(SipHasher13& h, T v) {
    unsigned char bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<unsigned char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
    h.write(bytes, sizeof(T));
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t m) {
    v3_ ^= m;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void SipHasher13::write(const void* data, std::size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    length_ += len;
    for (std::size_t i = 0; i < len; ++i) {
        // Bytes gather here across calls, so how the input is split does not matter: after 3
        // bytes, the next 5 complete a word.
        tail_ |= static_cast<std::uint64_t>(p[i]) << (8 * ntail_);
        if (++ntail_ == 8) {
            compress(tail_);
            tail_ = 0;
            ntail_ = 0;
        }
    }
}

// Mixes copies of the state, so more can be written afterwards.
std::uint64_t SipHasher13::finish() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // At most 7 bytes are pending, which leaves the top byte free for the length modulo 256. After
    // 9 bytes it holds 9, above one pending byte.
    const std::uint64_t b = (static_cast<std::uint64_t>(length_ & 0xFF) << 56) | tail_;
    v3 ^= b;
    sip_round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xFF;
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

ChangeHasher& ChangeHasher::text(std::string_view s) {
    hasher_.write(s.data(), s.size());
    // UTF-8 text never contains 0xFF, so the end mark keeps "ab", "c" apart from "a", "bc".
    const unsigned char ff = 0xFF;
    hasher_.write(&ff, 1);
    return *this;
}

ChangeHasher& ChangeHasher::optional_text(const std::optional<std::string>& s) {
    return optional(s, [](ChangeHasher& h, const std::string& v) { h.text(v); });
}

ChangeHasher& ChangeHasher::boolean(bool b) {
    const unsigned char v = b ? 1 : 0;
    hasher_.write(&v, 1);
    return *this;
}

ChangeHasher& ChangeHasher::i32(std::int32_t v) {
    write_le(hasher_, static_cast<std::uint32_t>(v));
    return *this;
}
ChangeHasher& ChangeHasher::u32(std::uint32_t v) {
    write_le(hasher_, v);
    return *this;
}
ChangeHasher& ChangeHasher::u64(std::uint64_t v) {
    write_le(hasher_, v);
    return *this;
}
ChangeHasher& ChangeHasher::i64(std::int64_t v) {
    write_le(hasher_, static_cast<std::uint64_t>(v));
    return *this;
}
// Hashes the bit pattern, so 0.0 and -0.0 differ although they compare equal.
ChangeHasher& ChangeHasher::f64(double v) { return u64(std::bit_cast<std::uint64_t>(v)); }
ChangeHasher& ChangeHasher::time(Timestamp t) { return i64(unix_millis(t)); }
ChangeHasher& ChangeHasher::optional_time(const std::optional<Timestamp>& t) {
    return optional(t, [](ChangeHasher& h, Timestamp v) { h.time(v); });
}

std::string ChangeHasher::hex() const { return to_hex_no_padding(value()); }

// Length varies from 1 to 16 digits: 255 gives "ff", 0 gives "0".
std::string to_hex_no_padding(std::uint64_t v) { return fmt::format("{:x}", v); }

}  // namespace lanternix::common
