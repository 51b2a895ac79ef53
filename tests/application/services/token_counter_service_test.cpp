#include "application/services/token_counter_service.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lanternix::application {
namespace {

using domain::ChatMessage;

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
    EXPECT_EQ(lower_model_name("\u03a3\u039f\u03a3"), "\u03c3\u03bf\u03c2");
}

TEST(TokenCounterServiceTest, EstimatesTextTokens) {
    EXPECT_EQ(service().estimate_tokens("", "gpt-4o"), 0u);
    EXPECT_EQ(service().estimate_tokens("", "gpt-3.5-turbo"), 0u);
    EXPECT_EQ(service().estimate_tokens("", ""), 0u);
    EXPECT_EQ(service().estimate_tokens("hello world", "gpt-4o"), 2u);
    // The end-of-text marker counts as its one special token in both encodings.
    EXPECT_EQ(service().estimate_tokens("<|endoftext|>", "gpt-4o"), 1u);
    EXPECT_EQ(service().estimate_tokens("<|endoftext|>", "gpt-4"), 1u);
    EXPECT_EQ(service().estimate_tokens("a<|endoftext|>b", "gpt-4"), 3u);
    // The encodings differ: three spaces are one o200k_base token but "   "+"\n" are split in
    // cl100k_base only by its own pattern; a long Russian word shows the vocabularies apart.
    const std::string russian = "достопримечательность";
    EXPECT_NE(service().estimate_tokens(russian, "gpt-4o"), service().estimate_tokens(russian, "gpt-4"));
    EXPECT_EQ(service().estimate_tokens(russian, "GPT-4O"), service().estimate_tokens(russian, "gpt-4o"));
}

TEST(TokenCounterServiceTest, EstimatesMessagesAsThreePlusContentPlusThreeEach) {
    const std::string five = "one two three four five";  // 5 tokens in both encodings
    ASSERT_EQ(service().estimate_tokens(five, "gpt-4o"), 5u);
    ASSERT_EQ(service().estimate_tokens(five, "gpt-4"), 5u);

    EXPECT_EQ(service().estimate_messages_tokens(std::vector<ChatMessage>{}, "gpt-4o"), 3u);
    EXPECT_EQ(service().estimate_messages_tokens(std::vector<ChatMessage>{{"user", five}}, "gpt-4o"), 11u);
    const std::vector<ChatMessage> two = {{"user", five}, {"assistant", "hello world"}};
    EXPECT_EQ(service().estimate_messages_tokens(two, "gpt-4o"), 9u + 5u + 2u);
    // Only the content counts: the role adds nothing, whatever it is.
    const std::vector<ChatMessage> roles = {{"assistant", five}, {"a much longer role text", five}, {"", ""}};
    EXPECT_EQ(service().estimate_messages_tokens(roles, "gpt-4"), 3u + (5 + 3) + (5 + 3) + 3);
}

TEST(TokenCounterServiceTest, BuildsBothEncodersFromTheEmbeddedTables) {
    auto created = TokenCounterService::create();
    ASSERT_TRUE(created) << created.error();
    const auto& o200k = (*created)->get_encoder("gpt-4o");
    const auto& cl100k = (*created)->get_encoder("gpt-4");
    EXPECT_EQ(o200k.ordinary_token_count(), 199'998u);
    EXPECT_EQ(cl100k.ordinary_token_count(), 100'256u);
    EXPECT_EQ(o200k.special_tokens().size(), 2u);
    EXPECT_EQ(cl100k.special_tokens().size(), 5u);
    EXPECT_EQ(o200k.encode("<|endoftext|>"), std::vector<std::uint32_t>{199'999});
    EXPECT_EQ(cl100k.encode("<|endoftext|>"), std::vector<std::uint32_t>{100'257});
    EXPECT_EQ(o200k.encode("<|endofprompt|>"), std::vector<std::uint32_t>{200'018});
    EXPECT_EQ(cl100k.encode("<|fim_middle|>"), std::vector<std::uint32_t>{100'259});
}

}  // namespace
}  // namespace lanternix::application
