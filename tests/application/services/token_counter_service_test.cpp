/*
 * Checks how TokenCounterService turns a model name into an encoder, a context limit and an output
 * limit, and how it counts tokens for text and for chat messages. The name is lower-cased and
 * matched by prefix, and the encoder that follows from it does the counting. Tests of plain
 * results share one service, so its encoders can be reused between them. Tests of creation, first
 * use and threads make their own, because the shared one may already hold built encoders.
 */
#include "application/services/token_counter_service.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lanternix::application {
namespace {

using domain::ChatMessage;

// The static is initialised on the first call and lives until the process ends, so an encoder that
// one test has built serves the later ones. Creation errors are reported with ADD_FAILURE because
// the fatal ASSERT macros work only in functions that return void.
const TokenCounterService& service() {
    static const std::shared_ptr<TokenCounterService> s = [] {
        auto created = TokenCounterService::create();
        if (!created) ADD_FAILURE() << created.error();
        return created ? *created : nullptr;
    }();
    return *s;
}

TEST(TokenCounterServiceTest, ChoosesEncoderAndLimitsByModelPrefix) {
    struct Row {
        std::string model;
        std::string encoding;
        std::uint32_t context;
        std::uint32_t output;
    };
    // Several prefixes overlap, so the more specific one has to win: "gpt-4o" also starts with
    // "gpt-4" and would otherwise get 8'192 instead of 128'000. "gpt-4-32k" and "gpt-4.5-preview"
    // have no entry of their own and fall to plain "gpt-4". Names that match nothing, such as
    // "gpt-5", the empty name or one with a leading space, get cl100k_base with 128'000 and
    // 16'384; the space is not trimmed.
    const std::vector<Row> rows = {
        {"gpt-4o", "o200k_base", 128'000, 16'384},
        {"GPT-4O", "o200k_base", 128'000, 16'384},
        {"gpt-4o-mini", "o200k_base", 128'000, 16'384},
        {"gpt-4.1", "o200k_base", 1'047'576, 32'768},
        {"gpt-4.1-mini", "o200k_base", 1'047'576, 32'768},
        {"gpt-4-turbo", "cl100k_base", 128'000, 4'096},
        {"gpt-4-turbo-preview", "cl100k_base", 128'000, 4'096},
        {"gpt-4", "cl100k_base", 8'192, 8'192},
        {"gpt-4-32k", "cl100k_base", 8'192, 8'192},
        {"gpt-4.5-preview", "cl100k_base", 8'192, 8'192},
        {"gpt-3.5-turbo", "cl100k_base", 16'385, 4'096},
        {"o1", "o200k_base", 200'000, 100'000},
        {"o1-mini", "o200k_base", 200'000, 100'000},
        {"O3-MINI", "o200k_base", 200'000, 100'000},
        {"o4-mini", "cl100k_base", 128'000, 16'384},
        {"gpt-5", "cl100k_base", 128'000, 16'384},
        {"", "cl100k_base", 128'000, 16'384},
        {" gpt-4o", "cl100k_base", 128'000, 16'384},
        // Full lower-casing: the Kelvin sign and dotted capital I do not become these prefixes.
        {"\u212a-gpt-4o", "cl100k_base", 128'000, 16'384},
        {"GPT-4\u00d8", "cl100k_base", 8'192, 8'192},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(service().get_encoder(r.model).name(), r.encoding) << r.model;
        EXPECT_EQ(service().get_context_limit(r.model), r.context) << r.model;
        EXPECT_EQ(service().get_max_output(r.model), r.output) << r.model;
    }
}

TEST(TokenCounterServiceTest, LowerCasesTheWholeName) {
    EXPECT_EQ(lower_model_name("GPT-4O-Mini"), "gpt-4o-mini");
    EXPECT_EQ(lower_model_name("\u00c9COLE-\u0130"), "\u00e9cole-i\u0307");
    // The last sigma becomes the word-final form U+03C2 while the first becomes U+03C3, so the
    // mapping depends on the position in the word and cannot be done one character at a time.
    EXPECT_EQ(lower_model_name("\u03a3\u039f\u03a3"), "\u03c3\u03bf\u03c2");
}

TEST(TokenCounterServiceTest, EstimatesTextTokens) {
    EXPECT_EQ(service().estimate_tokens("", "gpt-4o"), 0u);
    EXPECT_EQ(service().estimate_tokens("", "gpt-3.5-turbo"), 0u);
    // An empty model name is valid here too and uses the default encoder.
    EXPECT_EQ(service().estimate_tokens("", ""), 0u);
    EXPECT_EQ(service().estimate_tokens("hello world", "gpt-4o"), 2u);
    // The end-of-text marker counts as its one special token in both encodings.
    EXPECT_EQ(service().estimate_tokens("<|endoftext|>", "gpt-4o"), 1u);
    EXPECT_EQ(service().estimate_tokens("<|endoftext|>", "gpt-4"), 1u);
    // The marker is cut out before the text around it is encoded: one token for "a", one for the
    // marker, one for "b".
    EXPECT_EQ(service().estimate_tokens("a<|endoftext|>b", "gpt-4"), 3u);
    // The encodings differ: three spaces are one o200k_base token but "   "+"\n" are split in
    // cl100k_base only by its own pattern; a long Russian word shows the vocabularies apart.
    const std::string russian = "достопримечательность";
    EXPECT_NE(service().estimate_tokens(russian, "gpt-4o"), service().estimate_tokens(russian, "gpt-4"));
    EXPECT_EQ(service().estimate_tokens(russian, "GPT-4O"), service().estimate_tokens(russian, "gpt-4o"));
}

// The total is 3 for the whole list plus, for each message, its content tokens and 3 more. One
// message of 5 tokens gives 3 + 5 + 3 = 11, and an empty list still costs 3.
TEST(TokenCounterServiceTest, EstimatesMessagesAsThreePlusContentPlusThreeEach) {
    const std::string five = "one two three four five";  // 5 tokens in both encodings
    // The sums below are built on this 5, so the test stops here if it does not hold.
    ASSERT_EQ(service().estimate_tokens(five, "gpt-4o"), 5u);
    ASSERT_EQ(service().estimate_tokens(five, "gpt-4"), 5u);

    EXPECT_EQ(service().estimate_messages_tokens(std::vector<ChatMessage>{}, "gpt-4o"), 3u);
    EXPECT_EQ(service().estimate_messages_tokens(std::vector<ChatMessage>{{"user", five}}, "gpt-4o"), 11u);
    const std::vector<ChatMessage> two = {{"user", five}, {"assistant", "hello world"}};
    EXPECT_EQ(service().estimate_messages_tokens(two, "gpt-4o"), 9u + 5u + 2u);
    // Only the content counts: the role adds nothing, whatever it is.
    const std::vector<ChatMessage> roles = {{"assistant", five}, {"a much longer role text", five}, {"", ""}};
    // The message with empty content still costs its 3, which makes 3 + 8 + 8 + 3 = 22.
    EXPECT_EQ(service().estimate_messages_tokens(roles, "gpt-4"), 3u + (5 + 3) + (5 + 3) + 3);
}

TEST(TokenCounterServiceTest, BuildsBothEncodersFromTheEmbeddedTables) {
    auto created = TokenCounterService::create();
    ASSERT_TRUE(created) << created.error();
    const auto& o200k = (*created)->get_encoder("gpt-4o");
    const auto& cl100k = (*created)->get_encoder("gpt-4");
    // Special tokens are not part of this count, and their ids do not follow from it: o200k_base
    // has 199'998 ordinary tokens, yet its end-of-text marker is 199'999.
    EXPECT_EQ(o200k.ordinary_token_count(), 199'998u);
    EXPECT_EQ(cl100k.ordinary_token_count(), 100'256u);
    EXPECT_EQ(o200k.special_tokens().size(), 2u);
    EXPECT_EQ(cl100k.special_tokens().size(), 5u);
    EXPECT_EQ(o200k.encode("<|endoftext|>"), std::vector<std::uint32_t>{199'999});
    EXPECT_EQ(cl100k.encode("<|endoftext|>"), std::vector<std::uint32_t>{100'257});
    EXPECT_EQ(o200k.encode("<|endofprompt|>"), std::vector<std::uint32_t>{200'018});
    EXPECT_EQ(cl100k.encode("<|fim_middle|>"), std::vector<std::uint32_t>{100'259});
}

// Creating the service builds nothing; each encoder is built by its first user and kept.
TEST(TokenCounterServiceTest, BuildsEachEncoderOnItsFirstUse) {
    auto created = TokenCounterService::create();
    ASSERT_TRUE(created) << created.error();
    const auto& s = **created;
    // The byte count shows from outside whether an encoder exists: it stays 0 until the first one
    // is built.
    EXPECT_EQ(s.memory_bytes(), 0u);
    EXPECT_EQ(s.get_context_limit("gpt-4"), 8'192u);  // limits need no encoder
    EXPECT_EQ(s.memory_bytes(), 0u);

    EXPECT_EQ(s.estimate_tokens("hello world", "gpt-4o"), 2u);
    const std::size_t o200k = s.memory_bytes();
    EXPECT_GT(o200k, 0u);
    // "o1-mini" also maps to o200k_base, so this count reuses the encoder built for "gpt-4o" and
    // the memory must not grow.
    EXPECT_EQ(s.estimate_tokens("hello world", "o1-mini"), 2u);
    EXPECT_EQ(s.memory_bytes(), o200k);
    EXPECT_EQ(s.estimate_tokens("hello world", "gpt-4"), 2u);
    EXPECT_GT(s.memory_bytes(), o200k);
}

// Threads that count at once on a new service share one build of each encoder.
TEST(TokenCounterServiceTest, ThreadsCountingAtOnceShareOneBuild) {
    auto created = TokenCounterService::create();
    ASSERT_TRUE(created) << created.error();
    const auto& s = **created;
    constexpr int kThreads = 8;
    // Both vectors have their full size before any thread starts, and each thread writes only its
    // own index, so no lock is needed.
    std::vector<const TokenCounterService::Encoding*> seen(kThreads);
    std::vector<std::uint32_t> counts(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            const std::string model = t % 2 == 0 ? "gpt-4o" : "gpt-4";
            counts[t] = s.estimate_tokens("one two three four five", model);
            seen[t] = &s.get_encoder(model);
        });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(counts[t], 5u);
        // Even threads use o200k_base and odd ones cl100k_base, so thread 6 must have seen the
        // same object as thread 0, and thread 7 the same as thread 1.
        EXPECT_EQ(seen[t], seen[t % 2]);
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(s.memory_bytes(), seen[0]->memory_bytes() + seen[1]->memory_bytes());
}

// A broken table is refused when the service is created, with the encoder's name and the fault.
TEST(TokenCounterServiceTest, RefusesABrokenTableWhenCreated) {
    using Encoding = TokenCounterService::Encoding;
    for (const bool o200k_broken : {true, false}) {
        // The tables are local copies, so shortening one by a single unit of size leaves the
        // embedded data as it is for the other tests.
        Encoding::Table o200k = Encoding::o200k_base_table();
        Encoding::Table cl100k = Encoding::cl100k_base_table();
        (o200k_broken ? o200k : cl100k).size -= 1;
        auto created = TokenCounterService::create(o200k, cl100k);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error(), o200k_broken ? "Failed to load o200k_base encoder: the embedded o200k_base table is "
                                                  "truncated"
                                                : "Failed to load cl100k_base encoder: the embedded cl100k_base table "
                                                  "is truncated");
    }
}

}  // namespace
}  // namespace lanternix::application
