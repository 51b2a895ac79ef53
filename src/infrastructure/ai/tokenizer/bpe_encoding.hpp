#pragma once
// A byte-pair-encoding tokenizer for the published o200k_base and cl100k_base encodings.
//
// Encoding a text: special-token markers (such as "<|endoftext|>") written in the text become
// their one special token; the stretches between them are cut into pieces by the encoding's
// splitting pattern (pre_split.hpp); a piece that is itself a token is that token, any other piece
// is merged from its bytes by repeatedly joining the adjacent pair whose joined bytes have the
// lowest rank (the leftmost pair on equal ranks) until no joined pair is a token.
//
// The rank data is compiled into the library; building an encoding reads no file. An encoding is
// immutable once built and may be used from any number of threads at once. Merging a piece needs
// about ten bytes of scratch per byte of the piece, from buffers each thread keeps between calls
// and cuts back to a few hundred kilobytes after each call.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/ai/tokenizer/pre_split.hpp"

namespace lanternix::infrastructure::ai::tokenizer {

struct SpecialToken {
    std::string text;
    std::uint32_t rank;
};

class BpeEncoding {
public:
    // What an encoding is built from: its name, its splitting pattern and its table's bytes.
    struct Table {
        std::string name;
        SplitPattern pattern;
        const unsigned char* data;
        std::size_t size;
    };
    static Table o200k_base_table();
    static Table cl100k_base_table();

    // What `check` learns of a sound table.
    struct TableShape {
        std::uint32_t rank_count = 0;
        std::uint32_t byte_count = 0;
        std::size_t max_token_length = 0;
        std::vector<SpecialToken> specials;
    };
    // Reads a table through without building its lookup tables (well under a millisecond, no
    // large allocation): a table that `build` would refuse is refused here with the same text.
    static std::expected<TableShape, std::string> check(const Table& table);
    // Builds the encoding's lookup tables (about 10 MB for o200k_base, 6 MB for cl100k_base). Fails
    // with a description when the table is malformed, or when memory runs out.
    static std::expected<BpeEncoding, std::string> build(const Table& table);
    // `build` on the embedded tables.
    static std::expected<BpeEncoding, std::string> o200k_base();
    static std::expected<BpeEncoding, std::string> cl100k_base();

    BpeEncoding(BpeEncoding&&) noexcept = default;
    BpeEncoding& operator=(BpeEncoding&&) noexcept = default;
    BpeEncoding(const BpeEncoding&) = delete;
    BpeEncoding& operator=(const BpeEncoding&) = delete;
    ~BpeEncoding() = default;

    const std::string& name() const { return name_; }
    SplitPattern pattern() const { return pattern_; }
    // Number of ordinary tokens (ranks 0 .. n-1); special tokens lie above.
    std::size_t ordinary_token_count() const { return rank_count_; }
    const std::vector<SpecialToken>& special_tokens() const { return specials_; }
    // Heap memory the encoding holds (its lookup tables), in bytes.
    std::size_t memory_bytes() const { return arena_size_; }

    // Token ids of the text, special-token markers allowed.
    std::vector<std::uint32_t> encode(std::string_view text) const;
    // The number of tokens `encode` gives, without building the list.
    std::size_t count(std::string_view text) const;

    // The bytes of a token list; unknown ids are skipped.
    std::string decode(std::span<const std::uint32_t> tokens) const;
    // The rank of an ordinary token's bytes.
    std::optional<std::uint32_t> rank_of(std::string_view bytes) const;

    const PreSplitter& splitter() const { return splitter_; }

private:
    BpeEncoding(std::string name, SplitPattern pattern, const UnicodeClassTable& classes);

    // Buffers of the merge, one set per thread, kept between calls and cut back after each.
    struct Scratch;
    static Scratch& thread_scratch();
    template <class Sink>
    void run(std::string_view text, Sink& sink) const;
    template <SplitPattern P, class Sink>
    void run_ordinary(const unsigned char* s, std::size_t begin, std::size_t end, Sink& sink, Scratch& scratch) const;
    template <class Sink>
    void merge(const unsigned char* p, std::size_t n, Sink& sink, Scratch& scratch) const;
    template <class Sink>
    void merge_small(const unsigned char* p, std::size_t n, Sink& sink) const;
    template <class Sink>
    void merge_medium(const unsigned char* p, std::size_t n, Sink& sink) const;
    template <class Sink>
    void merge_large(const unsigned char* p, std::size_t n, Sink& sink, Scratch& scratch) const;

    [[gnu::always_inline]] std::uint32_t find(const unsigned char* p, std::size_t n) const;
    // Leftmost special-token marker at or after `pos`: its position (text size when none).
    std::size_t find_special(const unsigned char* s, std::size_t n, std::size_t pos, const SpecialToken** which) const;

    std::string name_;
    SplitPattern pattern_;
    PreSplitter splitter_;
    struct Slot {
        std::uint64_t key;  // packed bytes (see pack_key in the source); the first 8 when longer
        std::uint32_t rank;
        std::uint32_t place;  // (offset of the token's bytes << 8) | length; 0 for an empty slot
    };
    struct FreeArena {
        void operator()(void* p) const;
    };
    // One allocation holds the lookup tables, so that building them touches few pages.
    std::unique_ptr<void, FreeArena> arena_;
    std::size_t arena_size_ = 0;
    const unsigned char* bytes_ = nullptr;   // embedded token bytes, in rank order
    const std::uint8_t* lengths_ = nullptr;  // embedded, per rank
    std::uint32_t* offsets_ = nullptr;       // per rank, into bytes_
    Slot* slots_ = nullptr;                  // open addressing, linear probing
    std::uint32_t* pairs_ = nullptr;         // rank of every two-byte string, by (first << 8) | second
    std::size_t rank_count_ = 0;
    std::uint64_t mask_ = 0;
    std::size_t max_token_length_ = 0;
    std::uint32_t byte_rank_[256] = {};
    std::vector<SpecialToken> specials_;
};

}  // namespace lanternix::infrastructure::ai::tokenizer
