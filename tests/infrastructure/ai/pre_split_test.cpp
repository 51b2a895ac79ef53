// The hand-written splitter against the published patterns: a few pieces spelled out, then
// thousands of random texts split by PCRE2 (UTF + UCP) running the patterns themselves.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "infrastructure/ai/tokenizer/pre_split.hpp"

namespace lanternix::infrastructure::ai::tokenizer {
namespace {

// Alternatives are tried left to right and the first that matches wins, even if a later one would
// be longer. The first word branch needs at least one character from the lower-case set, so
// "HTTPServer" stays whole: the upper-case part takes "HTTPS" and "erver" follows. "HERE" has no
// such character and falls to the second branch. In both, a contraction belongs to the word before
// it.
constexpr const char* kO200kPattern =
    R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?)"
    R"(|[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?)"
    R"(|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
// Here contractions are a branch of their own and come first, so "'sunday" gives "'s" and "unday".
// Words are letters only, so a combining mark starts a new piece, and a punctuation run takes line
// breaks after it but no slashes.
constexpr const char* kCl100kPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*)"
    R"(|\s*[\r\n]+|\s+(?!\S)|\s+)";

// Owns the compiled pattern and one match block, hence no copying: two copies would free the same
// pointers. The const methods still write to that block, so one object must not be used from two
// threads at once.
class Regex {
public:
    explicit Regex(const char* pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        // PCRE2_UTF makes matching go by code point and lets caseless "s" match U+017F; PCRE2_UCP
        // widens \s to Unicode spaces.
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP,
                              &error, &offset, nullptr);
        // The match block is sized from the pattern's groups, so the pattern has to be compiled
        // first.
        data_ = code_ ? pcre2_match_data_create_from_pattern(code_, nullptr) : nullptr;
    }
    ~Regex() {
        pcre2_match_data_free(data_);
        pcre2_code_free(code_);
    }
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    bool ok() const { return code_ != nullptr; }

    // Pieces as the pattern's successive matches.
    std::vector<std::string_view> split(std::string_view text) const {
        // The pieces are views into the caller's text, which must outlive them.
        std::vector<std::string_view> out;
        std::size_t pos = 0;
        while (pos < text.size()) {
            // Anchoring forces each match to begin exactly at pos, so no text can be skipped
            // silently. The length is passed explicitly, so U+0000 is an ordinary character. Every
            // branch of both split patterns consumes at least one character, so pos always
            // advances and the loop ends.
            const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos,
                                       PCRE2_ANCHORED, data_, nullptr);
            if (rc < 0) {
                out.push_back(text.substr(pos));  // unmatched: shows up as a difference
                break;
            }
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_);
            // ov[1] is the byte offset of the match end, counted from the start of the text and
            // not from pos.
            out.push_back(text.substr(pos, ov[1] - pos));
            pos = ov[1];
        }
        return out;
    }
    bool matches_whole(std::string_view text) const {
        const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                   PCRE2_ANCHORED | PCRE2_ENDANCHORED, data_, nullptr);
        return rc >= 0;
    }

private:
    pcre2_code* code_ = nullptr;
    pcre2_match_data* data_ = nullptr;
};

const PreSplitter& splitter() {
    static const PreSplitter s(**UnicodeClassTable::embedded());
    return s;
}

std::string utf8(char32_t cp) {
    std::string s;
    common::utf8::append(s, cp);
    return s;
}

TEST(PreSplitTest, SplitsAsThePatternsSay) {
    struct Row {
        SplitPattern pattern;
        std::string text;
        std::vector<std::string_view> pieces;
    };
    // In "  \n\n  hello" the newline branch takes everything up to the last line break. Of the two
    // spaces left, \s+(?!\S) keeps one, since taking both would put "h" right after the run, and
    // the other space opens " hello".
    const std::vector<Row> rows = {
        {SplitPattern::O200k, "Hello world", {"Hello", " world"}},
        {SplitPattern::O200k, "   a", {"  ", " a"}},
        {SplitPattern::O200k, "a   ", {"a", "   "}},
        {SplitPattern::O200k, "  \n\n  hello", {"  \n\n", " ", " hello"}},
        {SplitPattern::O200k, "they're HERE'S", {"they're", " HERE'S"}},
        {SplitPattern::O200k, "camelCaseHTTPServer", {"camel", "Case", "HTTPServer"}},
        {SplitPattern::O200k, "12345", {"123", "45"}},
        {SplitPattern::O200k, "}\n//x", {"}\n//", "x"}},
        {SplitPattern::O200k, "x\u0301!", {"x\u0301", "!"}},
        {SplitPattern::Cl100k, "'sunday", {"'s", "unday"}},
        {SplitPattern::Cl100k, "don't", {"don", "'t"}},
        {SplitPattern::Cl100k, "x'\u017f", {"x", "'\u017f"}},
        {SplitPattern::Cl100k, "cafe\u0301", {"cafe", "\u0301"}},
        {SplitPattern::Cl100k, "}\n//x", {"}\n", "//", "x"}},
        {SplitPattern::Cl100k, "a\r\n\r\n  b", {"a", "\r\n\r\n", " ", " b"}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(splitter().split(r.pattern, r.text), r.pieces) << nlohmann::json(r.text).dump();
    }
}

// Characters on which PCRE2's Unicode data agrees with ours. PCRE2 10.42 carries an older Unicode
// version than the reference, and its \s leaves out U+0085; those characters are left out here
// and covered by the golden test against the reference instead.
std::vector<std::string> shared_alphabet(const Regex& upper, const Regex& lower, const Regex& other_letter,
                                         const Regex& mark, const Regex& number, const Regex& space) {
    std::vector<char32_t> candidates = {
        'a',     'z',     'A',    'Z',    '0',    '9',    ' ',    '\t',   '\n',   '\r',    '\v',    '\f',
        '\'',    '!',     '/',    '<',    '_',    's',    'S',    't',    'T',    'r',     'R',     'e',
        'E',     'v',     'V',    'm',    'M',    'l',    'L',    'd',    'D',    0x017F,  0x00A0,  0x0085,
        0x1680,  0x2000,  0x2028, 0x2029, 0x202F, 0x3000, 0xFEFF, 0x200D, 0x0301, 0x0308,  0x093F,  0x0915,
        0x01C5,  0x01C8,  0x02B0, 0x00AA, 0x4E2D, 0x3042, 0x30AB, 0x0663, 0x2460, 0x216B,  0x00BD,  0x1F600,
        0x1F44D, 0x1F3FD, 0x00E9, 0x00C9, 0x00DF, 0x03A9, 0x03C9, 0x0416, 0x0436, 0x1D400, 0x1D41A, 0xAC00,
        0x0000,  0x001C,  0x007F, 0xFFFD, 0x20DD, 0x0E01, 0x05D0,
    };
    // The fixed seed gives the same candidates on every run. Duplicates may occur and only make a
    // character likelier to be picked.
    std::mt19937 rng(12345);
    for (int k = 0; k < 300; ++k) candidates.push_back(static_cast<char32_t>(rng() % 0x3000));
    for (int k = 0; k < 100; ++k) candidates.push_back(static_cast<char32_t>(0x10000 + rng() % 0x20000));
    std::vector<std::string> out;
    for (const char32_t cp : candidates) {
        // Surrogates have no valid UTF-8 form, and PCRE2 rejects such text in UTF mode.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string c = utf8(cp);
        CharClass want = CharClass::Other;
        // CR and LF are tested before the space pattern because \s matches them too and would hide
        // their own classes.
        if (cp == '\r')
            want = CharClass::Cr;
        else if (cp == '\n')
            want = CharClass::Lf;
        else if (space.matches_whole(c))
            want = CharClass::Space;
        else if (upper.matches_whole(c))
            want = CharClass::Upper;
        else if (lower.matches_whole(c))
            want = CharClass::Lower;
        else if (other_letter.matches_whole(c))
            want = CharClass::LetterOther;
        else if (mark.matches_whole(c))
            want = CharClass::Mark;
        else if (number.matches_whole(c))
            want = CharClass::Number;
        if ((**UnicodeClassTable::embedded()).of(cp) == want) out.push_back(c);
    }
    return out;
}

TEST(PreSplitTest, AgreesWithPcre2OnRandomTexts) {
    const Regex o200k(kO200kPattern), cl100k(kCl100kPattern);
    const Regex upper(R"([\p{Lu}\p{Lt}])"), lower(R"(\p{Ll})"), other_letter(R"([\p{Lm}\p{Lo}])"), mark(R"(\p{M})"),
        number(R"(\p{N})"), space(R"(\s)");
    ASSERT_TRUE(o200k.ok() && cl100k.ok() && upper.ok() && space.ok());
    std::vector<std::string> atoms = shared_alphabet(upper, lower, other_letter, mark, number, space);
    // Of 479 candidates more than 250 must survive, so a class table that disagreed widely fails
    // here instead of leaving a tiny alphabet.
    ASSERT_GT(atoms.size(), 250u);
    // Single random characters would seldom line up into contractions, words or CRLF, so whole
    // sequences are added as atoms.
    for (const char* a : {"'s", "'S", "'ll", "'LL", "'re", "'Ve", "'\u017f", "  ", "\r\n", "hello", "World", "ABC",
                          "123", "//", " \n"}) {
        atoms.push_back(a);
    }
    std::mt19937 rng(20250101);
    int compared = 0;
    for (int k = 0; k < 4000; ++k) {
        std::string text;
        const int n = 1 + static_cast<int>(rng() % 24);
        for (int i = 0; i < n; ++i) text += atoms[rng() % atoms.size()];
        // ASSERT stops at the first difference, and the dump shows control characters escaped.
        ASSERT_EQ(splitter().split(SplitPattern::O200k, text), o200k.split(text)) << nlohmann::json(text).dump();
        ASSERT_EQ(splitter().split(SplitPattern::Cl100k, text), cl100k.split(text)) << nlohmann::json(text).dump();
        ++compared;
    }
    EXPECT_EQ(compared, 4000);
}

// A long run of spaces gives its last space to the following word; at the very end of the text the
// look-ahead finds nothing and the run stays whole.
TEST(PreSplitTest, LongSpaceRunsLeaveTheirLastSpaceToTheWord) {
    std::string text(200000, ' ');
    text += "x";
    // \s+ first takes all 200000 spaces, but "x" follows, so it gives one back; after 199999 the
    // next character is a space and the look-ahead holds.
    const auto pieces = splitter().split(SplitPattern::O200k, text);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 199999u);
    EXPECT_EQ(pieces[1], " x");
    const std::string tail(100000, ' ');
    EXPECT_EQ(splitter().split(SplitPattern::Cl100k, tail).size(), 1u);
}

}  // namespace
}  // namespace lanternix::infrastructure::ai::tokenizer
