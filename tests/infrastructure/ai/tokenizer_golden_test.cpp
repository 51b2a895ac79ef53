// Token counts against the reference implementation: tests/data/tokenizer/golden.json holds the
// counts and token-id hashes that the npm package `tiktoken` gives for several hundred texts, for
// sweeps over every code point and for the benchmark corpus (generate_golden.mjs beside it).

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../../bench/tokenizer_corpus.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "infrastructure/ai/tokenizer/bpe_encoding.hpp"

namespace lanternix::infrastructure::ai::tokenizer {
namespace {

namespace json = common::json;

// The count alone would miss a different split into equally many tokens; the hash over the ids
// catches that.
struct Expected {
    std::uint64_t count = 0;
    std::uint32_t hash = 0;
};

// Reads a two-element array. The numbers are taken as 64-bit first, so a hash too large for 32
// bits is refused here instead of being cut by the cast. The length is tested before the second
// element is touched.
std::optional<json::Error> read_json(const json::Value& v, Expected& e) {
    std::vector<std::uint64_t> pair;
    if (auto err = json::read_json(v, pair)) return err;
    if (pair.size() != 2 || pair[1] > 0xFFFFFFFFu) return json::invalid_value(v, "[count, hash]");
    e.count = pair[0];
    e.hash = static_cast<std::uint32_t>(pair[1]);
    return std::nullopt;
}

// A case gives its text in one of three forms: literally, as a repeated string with its number of
// repeats, or as a range of code points. The reader accepts any mixture, and case_text decides
// which form counts.
struct Case {
    std::optional<std::string> text;
    std::optional<std::string> repeat;
    std::optional<std::uint32_t> times;
    std::optional<std::vector<std::uint32_t>> sweep;
    Expected o200k;
    Expected cl100k;
};

std::optional<json::Error> read_json(const json::Value& v, Case& c) {
    return json::ObjectReader(v, "Case")
        .optional("text", c.text)
        .optional("repeat", c.repeat)
        .optional("times", c.times)
        .optional("sweep", c.sweep)
        .required("o200k_base", c.o200k)
        .required("cl100k_base", c.cl100k)
        .finish();
}

// The byte length and hash describe the generated text itself, so a changed generator can be told
// apart from a wrong tokenizer.
struct Corpus {
    std::uint64_t bytes = 0;
    std::uint32_t fnv32 = 0;
    Expected o200k;
    Expected cl100k;
};

std::optional<json::Error> read_json(const json::Value& v, Corpus& c) {
    return json::ObjectReader(v, "Corpus")
        .required("bytes", c.bytes)
        .required("fnv32", c.fnv32)
        .required("o200k_base", c.o200k)
        .required("cl100k_base", c.cl100k)
        .finish();
}

struct Golden {
    std::string reference;
    std::vector<Case> cases;
    Corpus corpus;
    Corpus runs;
};

std::optional<json::Error> read_json(const json::Value& v, Golden& g) {
    return json::ObjectReader(v, "Golden")
        .required("reference", g.reference)
        .required("cases", g.cases)
        .required("corpus", g.corpus)
        .required("runs", g.runs)
        .finish();
}

// Parsed once, on first use, and shared by the tests. If parsing fails, the failure is recorded in
// the test that came first and the others see an empty object, which their own checks on sizes
// have to notice.
const Golden& golden() {
    static const Golden g = [] {
        std::ifstream f(std::string(LANTERNIX_TEST_DATA) + "/tokenizer/golden.json", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        auto parsed = json::read_text<Golden>(ss.str());
        if (!parsed) {
            ADD_FAILURE() << "golden.json: " << parsed.error().text();
            return Golden{};
        }
        return std::move(*parsed);
    }();
    return g;
}

// The encoding is built on first use and kept for the rest of the run, so the tests do not pay for
// it again.
const BpeEncoding& o200k() {
    static const BpeEncoding e = std::move(*BpeEncoding::o200k_base());
    return e;
}
const BpeEncoding& cl100k() {
    static const BpeEncoding e = std::move(*BpeEncoding::cl100k_base());
    return e;
}

// 32-bit FNV-1a over the ids. It has to feed the same bytes in the same order as the generator of
// the golden file, or no hash will match.
std::uint32_t fnv32_ids(const std::vector<std::uint32_t>& ids) {
    std::uint32_t h = 0x811c9dc5u;
    for (const std::uint32_t id : ids) {
        // Low byte first, whatever the machine's byte order: id 258 (0x0102) feeds 02, 01, 00, 00.
        for (int k = 0; k < 4; ++k) {
            h ^= (id >> (8 * k)) & 0xFF;
            h *= 0x01000193u;
        }
    }
    return h;
}

std::uint32_t fnv32_bytes(std::string_view s) {
    std::uint32_t h = 0x811c9dc5u;
    for (const char c : s) {
        // Where char is signed, a byte such as 0xE9 would otherwise widen to 0xFFFFFFE9 and
        // disturb the upper bits of the hash.
        h ^= static_cast<unsigned char>(c);
        h *= 0x01000193u;
    }
    return h;
}

// The same text as sweepText in generate_golden.mjs.
std::string sweep_text(std::uint32_t start, std::uint32_t end) {
    std::string s;
    // The end is exclusive.
    for (std::uint32_t cp = start; cp < end; ++cp) {
        // Surrogates are not characters of their own and have no valid UTF-8 form.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string c;
        common::utf8::append(c, static_cast<char32_t>(cp));
        // For "b" this adds "xbxbAb1b ", so the character stands after a small letter, a capital
        // and a digit, and before letters, a digit and a space.
        s += "x" + c + "x" + c + "A" + c + "1" + c + " ";
    }
    return s;
}

// A literal text wins over a repeat, and a repeat over a sweep. A case that fits none fails the
// test and continues with an empty text.
std::string case_text(const Case& c) {
    if (c.text) return *c.text;
    if (c.repeat && c.times) {
        std::string s;
        for (std::uint32_t k = 0; k < *c.times; ++k) s += *c.repeat;
        return s;
    }
    if (c.sweep && c.sweep->size() == 2) return sweep_text((*c.sweep)[0], (*c.sweep)[1]);
    ADD_FAILURE() << "a case without text";
    return {};
}

// Names a case in failure messages. Dumping the text as JSON keeps line ends and control
// characters visible as escapes.
std::string tokenizer_golden_describe(const Case& c) {
    if (c.text) return "text " + nlohmann::json(*c.text).dump();
    if (c.repeat) return "repeat " + nlohmann::json(*c.repeat).dump() + " x" + std::to_string(c.times.value_or(0));
    if (c.sweep && c.sweep->size() == 2) {
        return "sweep " + std::to_string((*c.sweep)[0]) + ".." + std::to_string((*c.sweep)[1]);
    }
    return "?";
}

// Checks the ids by number and hash, then that decoding them gives back the very same bytes. With
// check_count, the separate count call must also agree with the length of the encoded list.
void expect_tokens(const BpeEncoding& enc, std::string_view text, const Expected& want, const std::string& what,
                   bool check_count) {
    const std::vector<std::uint32_t> ids = enc.encode(text);
    EXPECT_EQ(ids.size(), want.count) << enc.name() << ", " << what;
    EXPECT_EQ(fnv32_ids(ids), want.hash) << enc.name() << ", " << what;
    if (check_count) {
        EXPECT_EQ(enc.count(text), ids.size()) << enc.name() << ", " << what;
    }
    EXPECT_EQ(enc.decode(ids), text) << enc.name() << ", " << what;
}

TEST(TokenizerGoldenTest, MatchesTheReferenceOnVariedTexts) {
    const Golden& g = golden();
    // Without this, an empty golden object would let the loop below pass without comparing
    // anything.
    ASSERT_GE(g.cases.size(), 300u);
    std::size_t texts = 0;
    for (const Case& c : g.cases) {
        // Sweeps have their own test, so the number of texts is counted separately from the number
        // of cases.
        if (c.sweep) continue;
        ++texts;
        const std::string text = case_text(c);
        expect_tokens(o200k(), text, c.o200k, tokenizer_golden_describe(c), true);
        expect_tokens(cl100k(), text, c.cl100k, tokenizer_golden_describe(c), true);
    }
    EXPECT_GE(texts, 300u);
}

// Every code point in contexts that separate the character classes: the class table agrees with
// the reference's Unicode data.
TEST(TokenizerGoldenTest, MatchesTheReferenceOnEveryCodePoint) {
    std::size_t sweeps = 0;
    for (const Case& c : golden().cases) {
        if (!c.sweep) continue;
        ++sweeps;
        const std::string text = case_text(c);
        expect_tokens(o200k(), text, c.o200k, tokenizer_golden_describe(c), false);
        expect_tokens(cl100k(), text, c.cl100k, tokenizer_golden_describe(c), false);
    }
    // Guards against a golden file whose cases contain few sweeps or none.
    EXPECT_GE(sweeps, 50u);
}

TEST(TokenizerGoldenTest, MatchesTheReferenceOnTheBenchmarkCorpusWithO200k) {
    const Corpus& want = golden().corpus;
    const std::string text = bench::make_corpus();
    // The stored token counts mean nothing for another text, so a mismatch ends the test before
    // encoding.
    ASSERT_EQ(text.size(), want.bytes) << "the corpus generator changed; regenerate golden.json";
    ASSERT_EQ(fnv32_bytes(text), want.fnv32) << "the corpus generator changed; regenerate golden.json";
    const std::vector<std::uint32_t> ids = o200k().encode(text);
    EXPECT_EQ(ids.size(), want.o200k.count);
    EXPECT_EQ(fnv32_ids(ids), want.o200k.hash);
}

TEST(TokenizerGoldenTest, MatchesTheReferenceOnTheBenchmarkCorpusWithCl100k) {
    const Corpus& want = golden().corpus;
    const std::string text = bench::make_corpus();
    // Only the length is compared here; the content hash of the same corpus is checked in the
    // o200k test.
    ASSERT_EQ(text.size(), want.bytes);
    const std::vector<std::uint32_t> ids = cl100k().encode(text);
    EXPECT_EQ(ids.size(), want.cl100k.count);
    EXPECT_EQ(fnv32_ids(ids), want.cl100k.hash);
}

// Long runs of one character and long words: the pieces that take the large merge.
TEST(TokenizerGoldenTest, MatchesTheReferenceOnLongRuns) {
    const Corpus& want = golden().runs;
    // The kind and size must be the ones the stored "runs" entry was made with.
    const std::string text = bench::make_kind_corpus(bench::CorpusKind::Runs, 1'000'000);
    ASSERT_EQ(text.size(), want.bytes) << "the corpus generator changed; regenerate golden.json";
    ASSERT_EQ(fnv32_bytes(text), want.fnv32);
    // Counting and decoding are checked on these long pieces as well, unlike in the two corpus
    // tests above.
    expect_tokens(o200k(), text, want.o200k, "runs", true);
    expect_tokens(cl100k(), text, want.cl100k, "runs", true);
}

}  // namespace
}  // namespace lanternix::infrastructure::ai::tokenizer
