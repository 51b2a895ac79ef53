/*
 * Checks and unpacks the embedded class table on the first call and hands out a pointer to the one
 * shared copy. The blob holds a 16-byte header with the count of distinct blocks at offset 8, a
 * little-endian 16-bit block index per 256 code points, then 256 class bytes per block. Every
 * index and class is checked here because `of` looks them up without a bounds check.
 */
#include "infrastructure/ai/tokenizer/unicode_classes.hpp"

#include <cstring>

#include "infrastructure/ai/tokenizer/embedded_tables.hpp"

namespace lanternix::infrastructure::ai::tokenizer {
namespace {

constexpr std::size_t kBlockCount = 0x1100;  // (0x10FFFF >> 8) + 1
constexpr std::size_t kUnicodeClassesHeader = 16;

std::uint32_t unicode_classes_read_u32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

}  // namespace

std::expected<const UnicodeClassTable*, std::string> UnicodeClassTable::embedded() {
    // Initialized once, even when threads make the first call together. A failure is kept as well,
    // so later calls return the same error.
    static const std::expected<UnicodeClassTable, std::string> table =
        []() -> std::expected<UnicodeClassTable, std::string> {
        const embedded::Blob blob = embedded::unicode_classes();
        if (blob.size < kUnicodeClassesHeader + 2 * kBlockCount || std::memcmp(blob.data, "LXUCL001", 8) != 0) {
            return std::unexpected(std::string("the character class table is malformed"));
        }
        const std::uint32_t distinct = unicode_classes_read_u32(blob.data + 8);
        // With 2 distinct blocks the size must be 16 + 2 * 4352 + 2 * 256 = 9232 bytes.
        if (blob.size != kUnicodeClassesHeader + 2 * kBlockCount + 256 * std::size_t(distinct)) {
            return std::unexpected(std::string("the character class table has the wrong size"));
        }
        UnicodeClassTable t;
        t.block_of_.resize(kBlockCount);
        const unsigned char* p = blob.data + kUnicodeClassesHeader;
        for (std::size_t i = 0; i < kBlockCount; ++i) {
            t.block_of_[i] = static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
            if (t.block_of_[i] >= distinct) {
                return std::unexpected(std::string("the character class table names a missing block"));
            }
        }
        p += 2 * kBlockCount;
        t.blocks_.assign(p, p + 256 * std::size_t(distinct));
        for (const std::uint8_t c : t.blocks_) {
            if (c >= kCharClassCount) {
                return std::unexpected(std::string("the character class table holds an unknown class"));
            }
        }
        return t;
    }();
    if (!table) return std::unexpected(table.error());
    return &*table;
}

}  // namespace lanternix::infrastructure::ai::tokenizer
