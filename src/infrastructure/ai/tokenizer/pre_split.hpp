#pragma once
// The splitting step before byte-pair merging: text is cut into pieces by the published pattern of
// each encoding, and no token ever spans two pieces. The patterns are
//
//   o200k_base:
//     [^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//    |[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//    |\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+
//
//   cl100k_base:
//     (?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*
//    |\s*[\r\n]+|\s+(?!\S)|\s+
//
// matched leftmost-first with backtracking, \s being the White_Space property and (?i) simple case
// folding (so "'s" also matches "'S" and "'ſ"). Instead of a regex engine, `PreSplitter` decides each
// alternative directly on character classes. Every alternative is decided by one forward scan over
// the characters it may take, so splitting is linear in the length of the text. The unit tests hold
// the scanner against PCRE2 running the patterns themselves.
//
// Malformed UTF-8 bytes are taken one at a time as characters of the class Other.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "infrastructure/ai/tokenizer/unicode_classes.hpp"

namespace lanternix::infrastructure::ai::tokenizer {

enum class SplitPattern : std::uint8_t { O200k, Cl100k };

class PreSplitter {
public:
    explicit PreSplitter(const UnicodeClassTable& table) : table_(&table) {}

    // End of the piece that starts at `pos` (< end). The text ends at `end` for the patterns'
    // look-ahead: the caller passes the end of the stretch between two special tokens.
    template <SplitPattern P>
    std::size_t next(const unsigned char* s, std::size_t end, std::size_t pos) const;

    std::size_t next(SplitPattern p, const unsigned char* s, std::size_t end, std::size_t pos) const {
        return p == SplitPattern::O200k ? next<SplitPattern::O200k>(s, end, pos)
                                        : next<SplitPattern::Cl100k>(s, end, pos);
    }

    // All pieces of a text (without special-token handling); for tests and diagnostics.
    std::vector<std::string_view> split(SplitPattern p, std::string_view text) const;

private:
    struct Char {
        ClassMask mask;    // bit of the character's class
        std::uint8_t len;  // bytes
    };

    Char at(const unsigned char* s, std::size_t end, std::size_t i) const {
        const unsigned char b = s[i];
        if (b < 0x80) return {bit(table_->of(b)), 1};
        return decode(s, end, i);
    }
    Char decode(const unsigned char* s, std::size_t end, std::size_t i) const;

    // Length of (?i:'s|'t|'re|'ve|'m|'ll|'d) at `i`, 0 when it does not match.
    static std::size_t contraction(const unsigned char* s, std::size_t end, std::size_t i);

    // [Upperish]*[Lowerish]+ contraction? from `i`; 0 when it does not match at all (a match is
    // never empty).
    std::size_t lower_word(const unsigned char* s, std::size_t end, std::size_t i) const;
    // [Upperish]+[Lowerish]* contraction? from `i`; the caller checked the first character.
    std::size_t upper_word(const unsigned char* s, std::size_t end, std::size_t i) const;
    std::size_t run(const unsigned char* s, std::size_t end, std::size_t i, ClassMask set) const;
    std::size_t numbers(const unsigned char* s, std::size_t end, std::size_t i) const;
    std::size_t white(const unsigned char* s, std::size_t end, std::size_t i) const;

    const UnicodeClassTable* table_;
};

// ---------------------------------------------------------------------------------------------

inline std::size_t PreSplitter::contraction(const unsigned char* s, std::size_t end, std::size_t i) {
    if (i + 1 >= end || s[i] != '\'') return 0;
    const unsigned char c = s[i + 1];
    switch (c | 0x20) {
        case 's':
        case 't':
        case 'm':
        case 'd': return 2;
        case 'r':
        case 'v': return (i + 2 < end && (s[i + 2] | 0x20) == 'e') ? 3 : 0;
        case 'l': return (i + 2 < end && (s[i + 2] | 0x20) == 'l') ? 3 : 0;
        default: break;
    }
    // U+017F LATIN SMALL LETTER LONG S folds to "s".
    if (c == 0xC5 && i + 2 < end && s[i + 2] == 0xBF) return 3;
    return 0;
}

inline std::size_t PreSplitter::run(const unsigned char* s, std::size_t end, std::size_t i, ClassMask set) const {
    while (i < end) {
        const Char c = at(s, end, i);
        if (!(c.mask & set)) break;
        i += c.len;
    }
    return i;
}

inline std::size_t PreSplitter::lower_word(const unsigned char* s, std::size_t end, std::size_t i) const {
    using namespace classes;
    // Greedy [Upperish]*, remembering the last character that is also Lowerish: when no Lowerish
    // character follows the run, the regex backtracks to that one.
    std::size_t e = i;
    std::size_t last_both = end;
    Char c{0, 0};
    while (e < end) {
        c = at(s, end, e);
        if (!(c.mask & kUpperish)) break;
        if (c.mask & kBothCases) last_both = e;
        e += c.len;
    }
    std::size_t w;
    if (e < end && (c.mask & kLowerish)) {
        w = run(s, end, e + c.len, kLowerish);
    } else if (last_both != end) {
        // Everything after `last_both` up to `e` is upper-only, so [Lowerish]+ takes one character.
        w = last_both + at(s, end, last_both).len;
    } else {
        return 0;
    }
    return w + contraction(s, end, w);
}

inline std::size_t PreSplitter::upper_word(const unsigned char* s, std::size_t end, std::size_t i) const {
    using namespace classes;
    const std::size_t e = run(s, end, i, kUpperish);
    const std::size_t w = run(s, end, e, kLowerish);
    return w + contraction(s, end, w);
}

inline std::size_t PreSplitter::numbers(const unsigned char* s, std::size_t end, std::size_t i) const {
    for (int k = 0; k < 3 && i < end; ++k) {
        const Char c = at(s, end, i);
        if (!(c.mask & classes::kNumber)) break;
        i += c.len;
    }
    return i;
}

inline std::size_t PreSplitter::white(const unsigned char* s, std::size_t end, std::size_t i) const {
    using namespace classes;
    std::size_t j = i;
    std::size_t last_newline_end = 0;
    std::size_t last_start = i;
    while (j < end) {
        const Char c = at(s, end, j);
        if (!(c.mask & kWhite)) break;
        last_start = j;
        j += c.len;
        if (c.mask & kNewline) last_newline_end = j;
    }
    // \s*[\r\n]+ : up to the last line break of the run.
    if (last_newline_end != 0) return last_newline_end;
    // \s+(?!\S) : the run, but not the character just before a non-space.
    if (j == end) return j;
    if (last_start > i) return last_start;
    // \s+
    return j;
}

template <SplitPattern P>
std::size_t PreSplitter::next(const unsigned char* s, std::size_t end, std::size_t i) const {
    using namespace classes;
    const Char c0 = at(s, end, i);
    const std::size_t after = i + c0.len;

    if constexpr (P == SplitPattern::O200k) {
        if (c0.mask & (kPrefix | kLetter)) {
            // First alternative: with the optional prefix character, then without it.
            if (c0.mask & kPrefix) {
                if (after < end) {
                    if (const std::size_t e = lower_word(s, end, after)) return e;
                }
            }
            if (c0.mask & (kUpperish | kLowerish)) {
                if (const std::size_t e = lower_word(s, end, i)) return e;
            }
            // Second alternative.
            if ((c0.mask & kPrefix) && after < end && (at(s, end, after).mask & kUpperish)) {
                return upper_word(s, end, after);
            }
            if (c0.mask & kUpperish) return upper_word(s, end, i);
        }
    } else {
        if (s[i] == '\'') {
            if (const std::size_t k = contraction(s, end, i)) return i + k;
        }
        if (c0.mask & kLetter) return run(s, end, after, kLetter);
        if ((c0.mask & kPrefix) && after < end && (at(s, end, after).mask & kLetter)) {
            return run(s, end, after, kLetter);
        }
    }

    if (c0.mask & kNumber) return numbers(s, end, i);

    //  ?[^\s\p{L}\p{N}]+ followed by line breaks (and, for o200k_base, slashes)
    std::size_t punct_start = end;
    if (c0.mask & kPunct) {
        punct_start = i;
    } else if (s[i] == ' ' && after < end && (at(s, end, after).mask & kPunct)) {
        punct_start = after;
    }
    if (punct_start != end) {
        std::size_t j = run(s, end, punct_start, kPunct);
        while (j < end && (s[j] == '\r' || s[j] == '\n' || (P == SplitPattern::O200k && s[j] == '/'))) ++j;
        return j;
    }

    return white(s, end, i);
}

}  // namespace lanternix::infrastructure::ai::tokenizer
