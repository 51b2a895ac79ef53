#include "infrastructure/ai/tokenizer/bpe_encoding.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include <sys/mman.h>

#include "infrastructure/ai/tokenizer/embedded_tables.hpp"

namespace lanternix::infrastructure::ai::tokenizer {
namespace {

static_assert(std::endian::native == std::endian::little, "the tables are read as little-endian");

constexpr std::uint32_t kNoRank = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kHeader = 24;
constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Ranks the three-level bitmap of RankQueue can hold.
constexpr std::size_t kMaxRanks = 64 * 64 * 64;
// Pieces up to kSmallPiece bytes are merged in small arrays with a linear search for the lowest
// pair, pieces up to kMediumPiece bytes with a binary heap of the pairs, longer ones with a queue
// of ranks that makes every step O(1) (see RankQueue).
constexpr std::size_t kSmallPiece = 32;
constexpr std::size_t kMediumPiece = 128;

std::uint32_t read_u32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint64_t read_u64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

__extension__ typedef unsigned __int128 u128;

inline std::uint64_t fold_mul(std::uint64_t a, std::uint64_t b) {
    const u128 r = static_cast<u128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

constexpr std::uint64_t kK0 = 0xa0761d6478bd642full;
constexpr std::uint64_t kK1 = 0xe7037ed1a0b428dbull;
constexpr std::uint64_t kK2 = 0x8ebc6af09c88c6e3ull;

// A multiply-fold hash of a short byte string; reads only the string's own bytes.
inline std::uint64_t hash_bytes(const unsigned char* p, std::size_t n) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::uint64_t seed = kK0;
    if (n <= 16) {
        if (n >= 4) {
            const std::size_t d = (n >> 3) << 2;
            a = (std::uint64_t(read_u32(p)) << 32) | read_u32(p + d);
            b = (std::uint64_t(read_u32(p + n - 4)) << 32) | read_u32(p + n - 4 - d);
        } else if (n > 0) {
            a = (std::uint64_t(p[0]) << 16) | (std::uint64_t(p[n >> 1]) << 8) | p[n - 1];
        }
    } else {
        std::size_t left = n;
        const unsigned char* q = p;
        while (left > 16) {
            seed = fold_mul(read_u64(q) ^ kK1, read_u64(q + 8) ^ seed);
            q += 16;
            left -= 16;
        }
        a = read_u64(q + left - 16);
        b = read_u64(q + left - 8);
    }
    return fold_mul(kK1 ^ n, fold_mul(a ^ kK1, b ^ seed ^ kK2));
}

// The bytes of a string packed into 64 bits. Together with the length this is exact up to 8 bytes
// (1-3 bytes: first, middle and last byte; 4-8: the first and the last four, overlapping); longer
// strings keep their first 8 bytes.
inline std::uint64_t pack_key(const unsigned char* p, std::size_t n) {
    if (n >= 8) return read_u64(p);
    if (n >= 4) return (std::uint64_t(read_u32(p + n - 4)) << 32) | read_u32(p);
    return std::uint64_t(p[0]) | (std::uint64_t(p[n >> 1]) << 8) | (std::uint64_t(p[n - 1]) << 16);
}

inline std::uint64_t hash_key(const unsigned char* p, std::size_t n, std::uint64_t key) {
    if (n <= 8) return fold_mul(key ^ kK1, kK2 ^ n);
    if (n <= 16) return fold_mul(key ^ kK1, read_u64(p + n - 8) ^ kK2 ^ n);
    return hash_bytes(p, n);
}

struct CountSink {
    std::size_t n = 0;
    void token(std::uint32_t) { ++n; }
    void tokens(std::size_t k) { n += k; }
    // Position of the output, and a repeat of an earlier stretch of it.
    std::size_t mark() const { return n; }
    void repeat(std::size_t, std::size_t count) { n += count; }
    static constexpr bool wants_ids = false;
};

struct VectorSink {
    std::vector<std::uint32_t>* out;
    void token(std::uint32_t t) { out->push_back(t); }
    std::size_t mark() const { return out->size(); }
    void repeat(std::size_t start, std::size_t count) {
        out->reserve(out->size() + count);
        for (std::size_t k = 0; k < count; ++k) out->push_back((*out)[start + k]);
    }
    static constexpr bool wants_ids = true;
};

}  // namespace

BpeEncoding::BpeEncoding(std::string name, SplitPattern pattern, const UnicodeClassTable& classes)
    : name_(std::move(name)), pattern_(pattern), splitter_(classes) {}

std::expected<BpeEncoding, std::string> BpeEncoding::o200k_base() {
    const embedded::Blob blob = embedded::o200k_base();
    return build("o200k_base", SplitPattern::O200k, blob.data, blob.size);
}

std::expected<BpeEncoding, std::string> BpeEncoding::cl100k_base() {
    const embedded::Blob blob = embedded::cl100k_base();
    return build("cl100k_base", SplitPattern::Cl100k, blob.data, blob.size);
}

std::expected<BpeEncoding, std::string> BpeEncoding::build(std::string name, SplitPattern pattern,
                                                           const unsigned char* data, std::size_t size) {
    auto classes = UnicodeClassTable::embedded();
    if (!classes) return std::unexpected(classes.error());
    const std::string what = "the embedded " + name + " table ";
    if (size < kHeader || std::memcmp(data, "LXBPE001", 8) != 0) {
        return std::unexpected(what + "is malformed");
    }
    const std::uint32_t rank_count = read_u32(data + 8);
    const std::uint32_t special_count = read_u32(data + 12);
    const std::uint32_t byte_count = read_u32(data + 16);
    if (rank_count < 256 || std::size_t(kHeader) + rank_count + byte_count > size) {
        return std::unexpected(what + "is truncated");
    }
    if (rank_count > kMaxRanks) return std::unexpected(what + "has more ranks than supported");

    BpeEncoding enc(std::move(name), pattern, **classes);
    enc.rank_count_ = rank_count;
    enc.lengths_ = data + kHeader;
    enc.bytes_ = data + kHeader + rank_count;
    if (byte_count >= (std::uint32_t(1) << 24)) return std::unexpected(what + "is too large");

    // Open addressing at a load of at most one half.
    std::size_t capacity = 1;
    while (capacity < std::size_t(rank_count) * 2) capacity <<= 1;
    const std::size_t slots_bytes = capacity * sizeof(Slot);
    const std::size_t pairs_bytes = 65536 * sizeof(std::uint32_t);
    const std::size_t offsets_bytes = std::size_t(rank_count) * sizeof(std::uint32_t);
    enc.arena_size_ = (slots_bytes + pairs_bytes + offsets_bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* arena = std::aligned_alloc(kHugePage, enc.arena_size_);
    if (arena == nullptr) return std::unexpected(what + "could not be loaded: out of memory");
    enc.arena_.reset(arena);
    // Huge pages where the system offers them: a few page faults instead of thousands.
    ::madvise(arena, enc.arena_size_, MADV_HUGEPAGE);
    auto* base = static_cast<unsigned char*>(arena);
    enc.slots_ = reinterpret_cast<Slot*>(base);
    enc.pairs_ = reinterpret_cast<std::uint32_t*>(base + slots_bytes);
    enc.offsets_ = reinterpret_cast<std::uint32_t*>(base + slots_bytes + pairs_bytes);
    std::fill(enc.slots_, enc.slots_ + capacity, Slot{0, 0, 0});
    std::fill(enc.pairs_, enc.pairs_ + 65536, kNoRank);
    enc.mask_ = capacity - 1;

    std::uint64_t offset = 0;
    for (std::uint32_t r = 0; r < rank_count; ++r) {
        enc.offsets_[r] = static_cast<std::uint32_t>(offset);
        offset += enc.lengths_[r];
        enc.max_token_length_ = std::max<std::size_t>(enc.max_token_length_, enc.lengths_[r]);
    }
    if (offset != byte_count || enc.max_token_length_ == 0) return std::unexpected(what + "has inconsistent lengths");

    std::fill(std::begin(enc.byte_rank_), std::end(enc.byte_rank_), kNoRank);
    for (std::uint32_t r = 0; r < rank_count; ++r) {
        const unsigned char* p = enc.bytes_ + enc.offsets_[r];
        const std::size_t n = enc.lengths_[r];
        if (n == 0) return std::unexpected(what + "holds an empty token");
        const std::uint64_t key = pack_key(p, n);
        std::size_t i = hash_key(p, n, key) & enc.mask_;
        while (enc.slots_[i].place != 0) i = (i + 1) & enc.mask_;
        enc.slots_[i] = Slot{key, r, (enc.offsets_[r] << 8) | static_cast<std::uint32_t>(n)};
        if (n == 1) enc.byte_rank_[p[0]] = r;
        if (n == 2) enc.pairs_[(std::size_t(p[0]) << 8) | p[1]] = r;
    }
    for (const std::uint32_t r : enc.byte_rank_) {
        if (r == kNoRank) return std::unexpected(what + "lacks a single-byte token");
    }

    std::size_t pos = kHeader + std::size_t(rank_count) + byte_count;
    for (std::uint32_t k = 0; k < special_count; ++k) {
        if (pos + 5 > size) return std::unexpected(what + "is truncated");
        const std::uint32_t rank = read_u32(data + pos);
        const std::size_t len = data[pos + 4];
        pos += 5;
        if (pos + len > size || len < 2) return std::unexpected(what + "is truncated");
        if (rank < rank_count) return std::unexpected(what + "gives a special token an ordinary rank");
        enc.specials_.push_back({std::string(reinterpret_cast<const char*>(data + pos), len), rank});
        pos += len;
    }
    if (pos != size) return std::unexpected(what + "has trailing bytes");
    // The marker search below looks for '<' and expects every marker to start with it.
    for (const SpecialToken& sp : enc.specials_) {
        if (sp.text.front() != '<') return std::unexpected(what + "has a special token not starting with '<'");
    }
    return enc;
}

inline std::uint32_t BpeEncoding::find(const unsigned char* p, std::size_t n) const {
    if (n == 2) return pairs_[(std::size_t(p[0]) << 8) | p[1]];
    if (n > max_token_length_) return kNoRank;
    const std::uint64_t key = pack_key(p, n);
    std::size_t i = hash_key(p, n, key) & mask_;
    for (;;) {
        const Slot& slot = slots_[i];
        if ((slot.place & 0xFF) == n && slot.key == key) {
            if (n <= 8) return slot.rank;
            const unsigned char* t = bytes_ + (slot.place >> 8);
            if (n <= 16 ? read_u64(t + n - 8) == read_u64(p + n - 8) : std::memcmp(t + 8, p + 8, n - 8) == 0) {
                return slot.rank;
            }
        }
        if (slot.place == 0) return kNoRank;
        i = (i + 1) & mask_;
    }
}

void BpeEncoding::FreeArena::operator()(void* p) const { std::free(p); }

std::optional<std::uint32_t> BpeEncoding::rank_of(std::string_view bytes) const {
    if (bytes.empty()) return std::nullopt;
    const std::uint32_t r = find(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (r == kNoRank) return std::nullopt;
    return r;
}

std::size_t BpeEncoding::find_special(const unsigned char* s, std::size_t n, std::size_t pos,
                                      const SpecialToken** which) const {
    if (specials_.empty()) return n;
    while (pos < n) {
        const void* q = std::memchr(s + pos, '<', n - pos);
        if (q == nullptr) return n;
        const std::size_t at = static_cast<std::size_t>(static_cast<const unsigned char*>(q) - s);
        for (const SpecialToken& sp : specials_) {
            if (sp.text.size() <= n - at && std::memcmp(s + at, sp.text.data(), sp.text.size()) == 0) {
                *which = &sp;
                return at;
            }
        }
        pos = at + 1;
    }
    return n;
}

// ---------------------------------------------------------------------------------------------
// Merging

// A priority queue of the pairs of one piece, ordered by rank and, among equal ranks, by position.
// Ranks are kept in a three-level bitmap, so the lowest rank is found with three bit scans; the
// positions of one rank are a list, taken out whole and sorted when that rank comes up. Every
// operation is O(1) apart from that sort, so a long piece merges in about linear time.
class RankQueue {
public:
    void reset(std::size_t rank_count, std::size_t positions) {
        if (level0_.size() * 64 < rank_count) level0_.assign((rank_count + 63) / 64, 0);
        std::size_t cap = 16;
        while (cap < positions * 4) cap <<= 1;
        heads_.assign(cap, Head{kNoRank, 0});
        nodes_.clear();
        nodes_.push_back(Node{0, 0});
    }
    bool empty() const { return level2_ == 0; }

    void push(std::uint32_t rank, std::uint32_t pos) {
        Head& h = head(rank);
        nodes_.push_back(Node{pos, h.node});
        h.node = static_cast<std::uint32_t>(nodes_.size() - 1);
        level0_[rank >> 6] |= std::uint64_t(1) << (rank & 63);
        level1_[rank >> 12] |= std::uint64_t(1) << ((rank >> 6) & 63);
        level2_ |= std::uint64_t(1) << (rank >> 12);
    }

    // Takes out every position of the lowest rank, in ascending order.
    std::uint32_t pop(std::vector<std::uint32_t>& positions) {
        const auto i2 = static_cast<std::uint32_t>(std::countr_zero(level2_));
        const auto i1 = (i2 << 6) | static_cast<std::uint32_t>(std::countr_zero(level1_[i2]));
        const auto rank = (i1 << 6) | static_cast<std::uint32_t>(std::countr_zero(level0_[i1]));
        level0_[i1] &= level0_[i1] - 1;
        if (level0_[i1] == 0) {
            level1_[i2] &= level1_[i2] - 1;
            if (level1_[i2] == 0) level2_ &= level2_ - 1;
        }
        Head& h = head(rank);
        positions.clear();
        for (std::uint32_t n = h.node; n != 0; n = nodes_[n].next) positions.push_back(nodes_[n].pos);
        h.node = 0;
        if (positions.size() > 1) {
            std::reverse(positions.begin(), positions.end());
            if (!std::is_sorted(positions.begin(), positions.end())) std::sort(positions.begin(), positions.end());
        }
        return rank;
    }

private:
    struct Head {
        std::uint32_t rank;  // kNoRank: free slot
        std::uint32_t node;  // first node of the list, 0 when empty
    };
    struct Node {
        std::uint32_t pos;
        std::uint32_t next;
    };
    Head& head(std::uint32_t rank) {
        const std::size_t mask = heads_.size() - 1;
        std::size_t i = (rank * 0x9E3779B1u) & mask;
        while (heads_[i].rank != rank) {
            if (heads_[i].rank == kNoRank) {
                heads_[i].rank = rank;
                break;
            }
            i = (i + 1) & mask;
        }
        return heads_[i];
    }

    std::vector<std::uint64_t> level0_;
    std::uint64_t level1_[64] = {};
    std::uint64_t level2_ = 0;
    std::vector<Head> heads_;
    std::vector<Node> nodes_;
};

// Buffers kept for the length of one encode call: those of the large merge, and a memo of the
// pieces merged so far (a piece that comes again, such as a white-space run of the same length or
// a repeated emoji sequence, repeats the tokens it gave the first time).
struct BpeEncoding::Scratch {
    std::vector<std::uint32_t> next;   // start of the following part
    std::vector<std::uint32_t> prev;   // start of the preceding part
    std::vector<std::uint32_t> part;   // rank of the part
    std::vector<std::uint32_t> pair;   // rank of the part joined with the following one
    std::vector<std::uint32_t> batch;  // positions of the rank being merged
    std::vector<std::uint64_t> heap;   // (pair rank << 32) | position
    RankQueue queue;

    struct Memo {
        const unsigned char* piece = nullptr;  // into the text being encoded
        std::uint32_t length = 0;              // 0: empty
        std::uint32_t count = 0;               // tokens of the piece
        std::size_t start = 0;                 // where the sink's output of the piece begins
    };
    static constexpr std::size_t kMemoMax = std::size_t(1) << 16;
    std::vector<Memo> memo;
    std::size_t memo_used = 0;

    Memo* memo_slot(const unsigned char* p, std::size_t n) {
        if (memo.empty()) memo.resize(1024);
        const std::size_t mask = memo.size() - 1;
        std::size_t i = hash_bytes(p, n) & mask;
        for (;;) {
            Memo& m = memo[i];
            if (m.length == 0 || (m.length == n && std::memcmp(m.piece, p, n) == 0)) return &m;
            i = (i + 1) & mask;
        }
    }
    void remember(Memo* slot, const unsigned char* p, std::size_t n, std::size_t start, std::size_t count) {
        *slot = Memo{p, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(count), start};
        if (++memo_used * 2 <= memo.size()) return;
        // Grow up to a bound, then start afresh.
        std::vector<Memo> old;
        old.swap(memo);
        memo_used = 0;
        if (old.size() >= kMemoMax) {
            memo.resize(1024);
            return;
        }
        memo.resize(old.size() * 2);
        for (const Memo& m : old) {
            if (m.length == 0) continue;
            *memo_slot(m.piece, m.length) = m;
            ++memo_used;
        }
    }
};

template <class Sink>
void BpeEncoding::merge(const unsigned char* p, std::size_t n, Sink& sink, Scratch& scratch) const {
    if (n == 1) {
        sink.token(byte_rank_[p[0]]);
        return;
    }
    if (const std::uint32_t whole = find(p, n); whole != kNoRank) {
        sink.token(whole);
        return;
    }
    Scratch::Memo* memo = scratch.memo_slot(p, n);
    if (memo->length != 0) {
        sink.repeat(memo->start, memo->count);
        return;
    }
    const std::size_t start = sink.mark();
    if (n <= kSmallPiece) {
        merge_small(p, n, sink);
    } else if (n <= kMediumPiece) {
        merge_medium(p, n, sink, scratch);
    } else {
        merge_large(p, n, sink, scratch);
    }
    scratch.remember(memo, p, n, start, sink.mark() - start);
}

template <class Sink>
void BpeEncoding::merge_small(const unsigned char* p, std::size_t n, Sink& sink) const {
    // Part k covers bytes [start[k], start[k + 1]); pair[k] is the rank of parts k and k + 1 joined.
    std::uint8_t start[kSmallPiece + 1];
    std::uint32_t pair[kSmallPiece];
    std::uint32_t part[kSmallPiece];
    std::size_t m = n;
    for (std::size_t k = 0; k < n; ++k) {
        start[k] = static_cast<std::uint8_t>(k);
        part[k] = byte_rank_[p[k]];
    }
    start[n] = static_cast<std::uint8_t>(n);
    for (std::size_t k = 0; k + 1 < n; ++k) pair[k] = pairs_[(std::size_t(p[k]) << 8) | p[k + 1]];
    pair[n - 1] = kNoRank;

    while (m > 1) {
        std::uint32_t best = kNoRank;
        std::size_t at = 0;
        for (std::size_t k = 0; k + 1 < m; ++k) {
            if (pair[k] < best) {
                best = pair[k];
                at = k;
            }
        }
        if (best == kNoRank) break;
        // Join parts `at` and `at + 1`.
        part[at] = best;
        for (std::size_t k = at + 1; k + 1 < m; ++k) {
            start[k] = start[k + 1];
            part[k] = part[k + 1];
            pair[k] = pair[k + 1];
        }
        start[m - 1] = start[m];
        --m;
        if (at + 1 < m) pair[at] = find(p + start[at], std::size_t(start[at + 2]) - start[at]);
        if (at > 0) pair[at - 1] = find(p + start[at - 1], std::size_t(start[at + 1]) - start[at - 1]);
    }
    if constexpr (Sink::wants_ids) {
        for (std::size_t k = 0; k < m; ++k) sink.token(part[k]);
    } else {
        sink.tokens(m);
    }
}

template <class Sink>
void BpeEncoding::merge_medium(const unsigned char* p, std::size_t n, Sink& sink, Scratch& scratch) const {
    // As merge_large, with a binary heap of (rank << 32) | position in place of the rank queue: the
    // smallest key is the lowest pair, the leftmost among equal ranks.
    auto& next = scratch.next;
    auto& prev = scratch.prev;
    auto& part = scratch.part;
    auto& pair = scratch.pair;
    auto& heap = scratch.heap;
    next.resize(n);
    prev.resize(n);
    part.resize(n);
    pair.resize(n);
    heap.clear();
    for (std::size_t s = 0; s < n; ++s) {
        next[s] = static_cast<std::uint32_t>(s + 1);
        prev[s] = static_cast<std::uint32_t>(s == 0 ? 0 : s - 1);
        part[s] = byte_rank_[p[s]];
        pair[s] = s + 1 < n ? pairs_[(std::size_t(p[s]) << 8) | p[s + 1]] : kNoRank;
        if (pair[s] != kNoRank) heap.push_back((std::uint64_t(pair[s]) << 32) | s);
    }
    const std::greater<std::uint64_t> later;
    std::make_heap(heap.begin(), heap.end(), later);
    auto push = [&](std::uint32_t rank, std::uint32_t s) {
        heap.push_back((std::uint64_t(rank) << 32) | s);
        std::push_heap(heap.begin(), heap.end(), later);
    };
    std::size_t parts = n;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const std::uint64_t top = heap.back();
        heap.pop_back();
        const auto rank = static_cast<std::uint32_t>(top >> 32);
        const auto s = static_cast<std::uint32_t>(top);
        if (pair[s] != rank) continue;
        const std::uint32_t second = next[s];
        const std::uint32_t end = next[second];
        part[s] = rank;
        pair[second] = kNoRank;
        next[s] = end;
        --parts;
        if (end < n) {
            prev[end] = s;
            pair[s] = find(p + s, std::size_t(next[end]) - s);
            if (pair[s] != kNoRank) push(pair[s], s);
        } else {
            pair[s] = kNoRank;
        }
        if (s > 0) {
            const std::uint32_t left = prev[s];
            pair[left] = find(p + left, std::size_t(end) - left);
            if (pair[left] != kNoRank) push(pair[left], left);
        }
    }
    if constexpr (Sink::wants_ids) {
        for (std::size_t s = 0; s < n; s = next[s]) sink.token(part[s]);
    } else {
        sink.tokens(parts);
    }
}

template <class Sink>
void BpeEncoding::merge_large(const unsigned char* p, std::size_t n, Sink& sink, Scratch& scratch) const {
    // Parts are named by their first byte. A queued pair is stale once the pair's rank has changed:
    // joined bytes decide the rank, so an unchanged rank means an unchanged pair. A part that was
    // joined into its left neighbour has no pair (kNoRank), so its entries are stale too.
    //
    // The pairs of the lowest rank r are joined from left to right. Joining creates pairs of other
    // ranks only (a new pair is longer than any pair of rank r), so the order stays that of joining
    // one lowest pair at a time, until a join creates a pair ranked below r: then the rest of the
    // rank-r positions go back into the queue, behind that pair.
    auto& next = scratch.next;
    auto& prev = scratch.prev;
    auto& part = scratch.part;
    auto& pair = scratch.pair;
    auto& batch = scratch.batch;
    RankQueue& queue = scratch.queue;
    next.resize(n);
    prev.resize(n);
    part.resize(n);
    pair.resize(n);
    queue.reset(rank_count_, n);
    for (std::size_t s = 0; s < n; ++s) {
        next[s] = static_cast<std::uint32_t>(s + 1);
        prev[s] = static_cast<std::uint32_t>(s == 0 ? 0 : s - 1);
        part[s] = byte_rank_[p[s]];
        pair[s] = s + 1 < n ? pairs_[(std::size_t(p[s]) << 8) | p[s + 1]] : kNoRank;
        if (pair[s] != kNoRank) queue.push(pair[s], static_cast<std::uint32_t>(s));
    }
    std::size_t parts = n;
    while (!queue.empty()) {
        const std::uint32_t rank = queue.pop(batch);
        bool deferred = false;
        for (const std::uint32_t s : batch) {
            if (deferred) {
                queue.push(rank, s);
                continue;
            }
            if (pair[s] != rank) continue;
            const std::uint32_t second = next[s];
            const std::uint32_t end = next[second];
            part[s] = rank;
            pair[second] = kNoRank;
            next[s] = end;
            --parts;
            if (end < n) {
                prev[end] = s;
                pair[s] = find(p + s, std::size_t(next[end]) - s);
                if (pair[s] != kNoRank) {
                    queue.push(pair[s], s);
                    deferred |= pair[s] < rank;
                }
            } else {
                pair[s] = kNoRank;
            }
            if (s > 0) {
                const std::uint32_t left = prev[s];
                pair[left] = find(p + left, std::size_t(end) - left);
                if (pair[left] != kNoRank) {
                    queue.push(pair[left], left);
                    deferred |= pair[left] < rank;
                }
            }
        }
    }
    if constexpr (Sink::wants_ids) {
        for (std::size_t s = 0; s < n; s = next[s]) sink.token(part[s]);
    } else {
        sink.tokens(parts);
    }
}

// ---------------------------------------------------------------------------------------------
// Encoding

template <SplitPattern P, class Sink>
void BpeEncoding::run_ordinary(const unsigned char* s, std::size_t begin, std::size_t end, Sink& sink,
                               Scratch& scratch) const {
    std::size_t pos = begin;
    while (pos < end) {
        const std::size_t e = splitter_.next<P>(s, end, pos);
        merge(s + pos, e - pos, sink, scratch);
        pos = e;
    }
}

template <class Sink>
void BpeEncoding::run(std::string_view text, Sink& sink) const {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t pos = 0;
    Scratch scratch;
    while (pos < n) {
        const SpecialToken* special = nullptr;
        const std::size_t at = find_special(s, n, pos, &special);
        if (pattern_ == SplitPattern::O200k) {
            run_ordinary<SplitPattern::O200k>(s, pos, at, sink, scratch);
        } else {
            run_ordinary<SplitPattern::Cl100k>(s, pos, at, sink, scratch);
        }
        if (special == nullptr) break;
        sink.token(special->rank);
        pos = at + special->text.size();
    }
}

std::vector<std::uint32_t> BpeEncoding::encode(std::string_view text) const {
    std::vector<std::uint32_t> out;
    out.reserve(text.size() / 4 + 1);
    VectorSink sink{&out};
    run(text, sink);
    return out;
}

std::size_t BpeEncoding::count(std::string_view text) const {
    CountSink sink;
    run(text, sink);
    return sink.n;
}

std::string BpeEncoding::decode(std::span<const std::uint32_t> tokens) const {
    std::string out;
    for (const std::uint32_t t : tokens) {
        if (t < rank_count_) {
            out.append(reinterpret_cast<const char*>(bytes_ + offsets_[t]), lengths_[t]);
            continue;
        }
        for (const SpecialToken& sp : specials_) {
            if (sp.rank == t) out += sp.text;
        }
    }
    return out;
}

}  // namespace lanternix::infrastructure::ai::tokenizer
