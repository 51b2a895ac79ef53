#pragma once
// `TokenCounterService`: the token counter of the application. It carries the o200k_base and
// cl100k_base encodings (from tables compiled into the program) and the context and output limits
// of the model families, chosen by prefixes of the lower-cased model name. Creating the service
// checks both tables; each encoding's lookup tables (10 and 6 MB) are built on its first use, so
// that a start-up, and a session that never counts with one of the two, does without them.
// Shared between threads: the first users of an encoding wait for one build.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "domain/services/token_counter.hpp"
#include "infrastructure/ai/tokenizer/bpe_encoding.hpp"

namespace lanternix::application {

// The context window and the largest output of a family of models, in tokens, by a prefix of the
// lower-cased model name.
struct ModelLimits {
    std::string_view prefix;
    std::uint32_t context;
    std::uint32_t output;
};
// The app's table of models: the first row whose prefix starts the name gives both limits. The order
// keeps "gpt-4o…", "gpt-4.1…" and "gpt-4-turbo…" away from the plain "gpt-4" row. The interface
// gets the same table (the command contract).
inline constexpr ModelLimits kModelLimits[] = {
    {"gpt-4.1", 1'047'576, 32'768}, {"gpt-4o", 128'000, 16'384}, {"gpt-4-turbo", 128'000, 4'096},
    {"gpt-4", 8'192, 8'192},        {"gpt-3.5", 16'385, 4'096}, {"o1", 200'000, 100'000},
    {"o3", 200'000, 100'000},
};
// The limits of a model no row names.
inline constexpr ModelLimits kDefaultModelLimits{"", 128'000, 16'384};

class TokenCounterService final : public domain::TokenCounter {
public:
    using Encoding = infrastructure::ai::tokenizer::BpeEncoding;

    // Checks the o200k_base table, then the cl100k_base table; builds neither. Fails with "Failed to
    // load o200k_base encoder: " or "Failed to load cl100k_base encoder: " and the tokenizer's text.
    static std::expected<std::shared_ptr<TokenCounterService>, std::string> create(
        Encoding::Table o200k = Encoding::o200k_base_table(), Encoding::Table cl100k = Encoding::cl100k_base_table());

    // The encoder of a model: o200k_base for names starting "gpt-4o", "gpt-4.1", "o1" or "o3"
    // (after lower-casing), cl100k_base for every other name. Built here on its first use (tens of
    // milliseconds); a build that runs out of memory throws std::bad_alloc.
    const Encoding& get_encoder(std::string_view model) const;
    // Heap memory the encoders built so far hold, in bytes.
    std::size_t memory_bytes() const;

    std::uint32_t estimate_tokens(std::string_view text, std::string_view model) const override;
    std::uint32_t estimate_messages_tokens(std::span<const domain::ChatMessage> messages,
                                           std::string_view model) const override;
    std::uint32_t get_context_limit(std::string_view model) const override;
    std::uint32_t get_max_output(std::string_view model) const override;

    // The two encoders already built.
    TokenCounterService(Encoding o200k, Encoding cl100k);
    // Each encoder built from its checked table on first use.
    TokenCounterService(Encoding::Table o200k, Encoding::Table cl100k);

private:
    // One encoder, built at most once.
    struct Lazy {
        explicit Lazy(Encoding::Table t) : table(std::move(t)) {}
        explicit Lazy(Encoding e) : table(Encoding::Table{e.name(), e.pattern(), nullptr, 0}), built(std::move(e)) {}
        const Encoding& get();

        Encoding::Table table;
        std::mutex mutex;  // held by the one build
        std::optional<Encoding> built;
        std::atomic<bool> ready{false};  // set once `built` holds the encoder
    };
    mutable Lazy o200k_;
    mutable Lazy cl100k_;
};

// Full Unicode lower-casing of a model name, as the prefix tests see it.
std::string lower_model_name(std::string_view model);

}  // namespace lanternix::application
