#pragma once
// Character classes of the tokenizer's splitting patterns, looked up by code point in a table that
// the build generates from the Unicode 16.0 character database (tools/tokenizer/generate_tables.mjs).
// The numbering of `CharClass` is shared with that generator.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace lanternix::infrastructure::ai::tokenizer {

enum class CharClass : std::uint8_t {
    Other = 0,        // punctuation, symbols, controls, unassigned code points, malformed bytes
    Upper = 1,        // Lu, Lt
    Lower = 2,        // Ll
    LetterOther = 3,  // Lm, Lo
    Mark = 4,         // Mn, Mc, Me
    Number = 5,       // Nd, Nl, No
    Space = 6,        // White_Space except CR and LF
    Cr = 7,
    Lf = 8,
};
inline constexpr int kCharClassCount = 9;

// One bit per class, so that the patterns' sets are single masks.
using ClassMask = std::uint16_t;
constexpr ClassMask bit(CharClass c) { return static_cast<ClassMask>(1u << static_cast<unsigned>(c)); }

namespace classes {
inline constexpr ClassMask kOther = bit(CharClass::Other);
inline constexpr ClassMask kUpper = bit(CharClass::Upper);
inline constexpr ClassMask kLower = bit(CharClass::Lower);
inline constexpr ClassMask kLetterOther = bit(CharClass::LetterOther);
inline constexpr ClassMask kMark = bit(CharClass::Mark);
inline constexpr ClassMask kNumber = bit(CharClass::Number);
inline constexpr ClassMask kSpace = bit(CharClass::Space);
inline constexpr ClassMask kCr = bit(CharClass::Cr);
inline constexpr ClassMask kLf = bit(CharClass::Lf);

inline constexpr ClassMask kLetter = kUpper | kLower | kLetterOther;   // \p{L}
inline constexpr ClassMask kWhite = kSpace | kCr | kLf;                // \s
inline constexpr ClassMask kNewline = kCr | kLf;                       // [\r\n]
inline constexpr ClassMask kPrefix = kOther | kMark | kSpace;          // [^\r\n\p{L}\p{N}]
inline constexpr ClassMask kPunct = kOther | kMark;                    // [^\s\p{L}\p{N}]
inline constexpr ClassMask kUpperish = kUpper | kLetterOther | kMark;  // [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]
inline constexpr ClassMask kLowerish = kLower | kLetterOther | kMark;  // [\p{Ll}\p{Lm}\p{Lo}\p{M}]
inline constexpr ClassMask kBothCases = kLetterOther | kMark;          // in both of the above
}  // namespace classes

// The two-stage table: a block index per 256 code points, then one class byte per code point.
class UnicodeClassTable {
public:
    // The table compiled into the library, checked and unpacked on first use. Fails with a
    // description when the embedded data is malformed.
    static std::expected<const UnicodeClassTable*, std::string> embedded();

    CharClass of(char32_t cp) const {
        if (cp > 0x10FFFF) return CharClass::Other;
        const std::uint16_t block = block_of_[cp >> 8];
        return static_cast<CharClass>(blocks_[std::size_t(block) * 256 + (cp & 0xFF)]);
    }

private:
    UnicodeClassTable() = default;
    std::vector<std::uint16_t> block_of_;
    std::vector<std::uint8_t> blocks_;
};

}  // namespace lanternix::infrastructure::ai::tokenizer
