#include "common/ids.hpp"

#include <pthread.h>
#include <sys/random.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string_view>

namespace lanternix::common {
namespace {

constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

struct UlidState {
    std::mutex mutex;
    std::uint64_t last_ms = 0;
    // 80 random bits: hi holds the top 16 bits, lo the lower 64.
    std::uint16_t hi = 0;
    std::uint64_t lo = 0;
    std::mt19937_64 rng{std::random_device{}()};
};

UlidState& ulid_state() {
    static UlidState state;
    return state;
}

// Random bytes for version 4 identifiers, drawn from the kernel's generator a block at a time:
// one system call serves many identifiers, where the C library's generator makes several for
// each. A forked child drops what its parent had drawn, so the two never hand out the same bytes.
class UuidBytes {
public:
    void next(unsigned char* out, std::size_t count) {
        if (left_ < count) refill();
        std::memcpy(out, block_.data() + block_.size() - left_, count);
        left_ -= count;
    }

    static void forget_after_fork();

private:
    void refill() {
        static std::once_flag registered;
        std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, &UuidBytes::forget_after_fork); });
        std::size_t filled = 0;
        while (filled < block_.size()) {
            const ssize_t n = ::getrandom(block_.data() + filled, block_.size() - filled, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                // No kernel generator to be had: the C library's, which has fallbacks of its own.
                uuid_t fallback;
                uuid_generate_random(fallback);
                const std::size_t take = std::min<std::size_t>(sizeof fallback, block_.size() - filled);
                std::memcpy(block_.data() + filled, fallback, take);
                filled += take;
                continue;
            }
            filled += static_cast<std::size_t>(n);
        }
        left_ = block_.size();
    }

    std::array<unsigned char, 512> block_{};
    std::size_t left_ = 0;
};

thread_local UuidBytes uuid_bytes;

void UuidBytes::forget_after_fork() { uuid_bytes.left_ = 0; }

}  // namespace

std::string new_uuid_v4() {
    uuid_t raw;
    uuid_bytes.next(raw, sizeof raw);
    raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40);  // version 4
    raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    char text[37];
    uuid_unparse_lower(raw, text);
    return std::string(text, 36);
}

std::string new_ulid() {
    auto& st = ulid_state();
    std::uint64_t ms = 0;
    std::uint16_t hi = 0;
    std::uint64_t lo = 0;
    {
        std::lock_guard lock(st.mutex);
        ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        if (ms <= st.last_ms) {
            // Same (or an earlier) millisecond: keep the time and step the random part.
            // On the (practically impossible) overflow of all 80 bits, borrow the next millisecond.
            if (++st.lo == 0 && ++st.hi == 0) ++st.last_ms;
            ms = st.last_ms;
        } else {
            st.last_ms = ms;
            st.lo = st.rng();
            // Keep headroom so increments within one millisecond do not overflow in practice.
            st.hi = static_cast<std::uint16_t>(st.rng() & 0x7FFF);
        }
        hi = st.hi;
        lo = st.lo;
    }
    // 128 bits: 48 bits of time, then 80 random bits, written as 26 base-32 digits (130 bits,
    // the top two always zero).
    std::array<char, 26> out{};
    // Random part: the 80 low bits are 16 digits.
    for (int i = 25; i >= 10; --i) {
        out[static_cast<std::size_t>(i)] = kCrockford[lo & 0x1F];
        lo = (lo >> 5) | (static_cast<std::uint64_t>(hi & 0x1F) << 59);
        hi = static_cast<std::uint16_t>(hi >> 5);
    }
    for (int i = 9; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kCrockford[ms & 0x1F];
        ms >>= 5;
    }
    return std::string(out.data(), out.size());
}

bool is_ulid(std::string_view text) {
    if (text.size() != 26 || text[0] > '7') return false;
    for (const char c : text) {
        if (kCrockford.find(c) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace lanternix::common
