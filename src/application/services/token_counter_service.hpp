#pragma once
// `TokenCounterService`: the token counter of the application. It carries the o200k_base and
// cl100k_base encodings (built once, from tables compiled into the program) and the context and
// output limits of the model families, chosen by prefixes of the lower-cased model name.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "domain/services/token_counter.hpp"
#include "infrastructure/ai/tokenizer/bpe_encoding.hpp"

namespace lanternix::application {

class TokenCounterService final : public domain::TokenCounter {
public:
    using Encoding = infrastructure::ai::tokenizer::BpeEncoding;

    // Builds the o200k_base encoder, then the cl100k_base encoder. Fails with "Failed to load
    // o200k_base encoder: " or "Failed to load cl100k_base encoder: " and the tokenizer's text.
    static std::expected<std::shared_ptr<TokenCounterService>, std::string> create();

    // The encoder of a model: o200k_base for names starting "gpt-4o", "gpt-4.1", "o1" or "o3"
    // (after lower-casing), cl100k_base for every other name.
    const Encoding& get_encoder(std::string_view model) const;

    std::uint32_t estimate_tokens(std::string_view text, std::string_view model) const override;
    std::uint32_t estimate_messages_tokens(std::span<const domain::ChatMessage> messages,
                                           std::string_view model) const override;
    std::uint32_t get_context_limit(std::string_view model) const override;
    std::uint32_t get_max_output(std::string_view model) const override;

    TokenCounterService(Encoding o200k, Encoding cl100k);

private:
    Encoding o200k_;
    Encoding cl100k_;
};

// Full Unicode lower-casing of a model name, as the prefix tests see it.
std::string lower_model_name(std::string_view model);

}  // namespace lanternix::application
