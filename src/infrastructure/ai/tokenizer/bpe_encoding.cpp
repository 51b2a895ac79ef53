#include "infrastructure/ai/tokenizer/bpe_encoding.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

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

BpeEncoding::Table BpeEncoding::o200k_base_table() {
    const embedded::Blob blob = embedded::o200k_base();
    return {"o200k_base", SplitPattern::O200k, blob.data, blob.size};
}

BpeEncoding::Table BpeEncoding::cl100k_base_table() {
    const embedded::Blob blob = embedded::cl100k_base();
    return {"cl100k_base", SplitPattern::Cl100k, blob.data, blob.size};
}

std::expected<BpeEncoding, std::string> BpeEncoding::o200k_base() { return build(o200k_base_table()); }

std::expected<BpeEncoding, std::string> BpeEncoding::cl100k_base() { return build(cl100k_base_table()); }

// The layout: "LXBPE001", the rank count, the special-token count and the byte count (u32 each)
// and 4 bytes of padding; one length byte per rank; the bytes of every rank in rank order; then per
// special token its rank (u32), its length (one byte) and its text.
std::expected<BpeEncoding::TableShape, std::string> BpeEncoding::check(const Table& table) {
    if (auto classes = UnicodeClassTable::embedded(); !classes) return std::unexpected(classes.error());
    const unsigned char* data = table.data;
    const std::size_t size = table.size;
    const std::string what = "the embedded " + table.name + " table ";
    if (size < kHeader || std::memcmp(data, "LXBPE001", 8) != 0) {
        return std::unexpected(what + "is malformed");
    }
    TableShape shape;
    shape.rank_count = read_u32(data + 8);
    const std::uint32_t special_count = read_u32(data + 12);
    shape.byte_count = read_u32(data + 16);
    if (shape.rank_count < 256 || std::size_t(kHeader) + shape.rank_count + shape.byte_count > size) {
        return std::unexpected(what + "is truncated");
    }
    if (shape.rank_count > kMaxRanks) return std::unexpected(what + "has more ranks than supported");
    if (shape.byte_count >= (std::uint32_t(1) << 24)) return std::unexpected(what + "is too large");

    const unsigned char* lengths = data + kHeader;
    const unsigned char* bytes = lengths + shape.rank_count;
    std::uint64_t offset = 0;
    bool single[256] = {};
    for (std::uint32_t r = 0; r < shape.rank_count; ++r) {
        const std::size_t n = lengths[r];
        if (n == 1 && offset < shape.byte_count) single[bytes[offset]] = true;
        offset += n;
        shape.max_token_length = std::max(shape.max_token_length, n);
    }
    if (offset != shape.byte_count || shape.max_token_length == 0) {
        return std::unexpected(what + "has inconsistent lengths");
    }
    if (std::find(lengths, lengths + shape.rank_count, 0) != lengths + shape.rank_count) {
        return std::unexpected(what + "holds an empty token");
    }
    if (std::find(std::begin(single), std::end(single), false) != std::end(single)) {
        return std::unexpected(what + "lacks a single-byte token");
    }

    std::size_t pos = kHeader + std::size_t(shape.rank_count) + shape.byte_count;
    for (std::uint32_t k = 0; k < special_count; ++k) {
        if (pos + 5 > size) return std::unexpected(what + "is truncated");
        const std::uint32_t rank = read_u32(data + pos);
        const std::size_t len = data[pos + 4];
        pos += 5;
        if (pos + len > size || len < 2) return std::unexpected(what + "is truncated");
        if (rank < shape.rank_count) return std::unexpected(what + "gives a special token an ordinary rank");
        shape.specials.push_back({std::string(reinterpret_cast<const char*>(data + pos), len), rank});
        pos += len;
    }
    if (pos != size) return std::unexpected(what + "has trailing bytes");
    // The marker search below looks for '<' and expects every marker to start with it.
    for (const SpecialToken& sp : shape.specials) {
        if (sp.text.front() != '<') return std::unexpected(what + "has a special token not starting with '<'");
    }
    return shape;
}

std::expected<BpeEncoding, std::string> BpeEncoding::build(const Table& table) {
    auto shape = check(table);
    if (!shape) return std::unexpected(std::move(shape).error());
    const std::uint32_t rank_count = shape->rank_count;

    BpeEncoding enc(table.name, table.pattern, **UnicodeClassTable::embedded());
    enc.rank_count_ = rank_count;
    enc.max_token_length_ = shape->max_token_length;
    enc.specials_ = std::move(shape->specials);
    enc.lengths_ = table.data + kHeader;
    enc.bytes_ = table.data + kHeader + rank_count;

    // Open addressing at a load of at most one half.
    std::size_t capacity = 1;
    while (capacity < std::size_t(rank_count) * 2) capacity <<= 1;
    const std::size_t slots_bytes = capacity * sizeof(Slot);
    const std::size_t pairs_bytes = 65536 * sizeof(std::uint32_t);
    const std::size_t offsets_bytes = std::size_t(rank_count) * sizeof(std::uint32_t);
    enc.arena_size_ = (slots_bytes + pairs_bytes + offsets_bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* arena = std::aligned_alloc(kHugePage, enc.arena_size_);
    if (arena == nullptr)
        return std::unexpected("the embedded " + table.name + " table could not be loaded: out of memory");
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

    std::uint32_t offset = 0;
    for (std::uint32_t r = 0; r < rank_count; ++r) {
        enc.offsets_[r] = offset;
        offset += enc.lengths_[r];
    }
    std::fill(std::begin(enc.byte_rank_), std::end(enc.byte_rank_), kNoRank);
    for (std::uint32_t r = 0; r < rank_count; ++r) {
        const unsigned char* p = enc.bytes_ + enc.offsets_[r];
        const std::size_t n = enc.lengths_[r];
        const std::uint64_t key = pack_key(p, n);
        std::size_t i = hash_key(p, n, key) & enc.mask_;
        while (enc.slots_[i].place != 0) i = (i + 1) & enc.mask_;
        enc.slots_[i] = Slot{key, r, (enc.offsets_[r] << 8) | static_cast<std::uint32_t>(n)};
        if (n == 1) enc.byte_rank_[p[0]] = r;
        if (n == 2) enc.pairs_[(std::size_t(p[0]) << 8) | p[1]] = r;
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

// A buffer of trivial values that keeps its storage between uses and does not initialise it.
template <class T>
class RawBuffer {
public:
    T* ensure(std::size_t n) {
        if (n > capacity_) {
            data_.reset(new T[n]);
            capacity_ = n;
        }
        return data_.get();
    }
    std::size_t bytes() const { return capacity_ * sizeof(T); }
    void release() {
        data_.reset();
        capacity_ = 0;
    }

private:
    std::unique_ptr<T[]> data_;
    std::size_t capacity_ = 0;
};

// A priority queue of the pairs of one piece, ordered by rank and, among equal ranks, by position.
// Ranks are kept in a three-level bitmap, so the lowest rank is found with three bit scans. The
// positions of one rank are a chain of fixed-size blocks in the order they were queued; when the
// rank comes up the chain is taken out whole and visited in ascending order (sorted first when it
// is not). Blocks come from a pool and go back to it as soon as their positions have been visited,
// so the queue needs about four bytes per queued position, and every step is O(1) apart from the
// occasional sort.
class RankQueue {
public:
    // Empties the queue for a new piece; keeps the storage.
    void reset(std::size_t rank_count) {
        if (level0_.size() * 64 < rank_count) level0_.assign((rank_count + 63) / 64, 0);
        for (const std::uint32_t i : touched_) {
            const std::uint32_t rank = buckets_[i].rank;
            level0_[rank >> 6] = 0;
            buckets_[i] = Bucket{kNoRank, 0, 0};
        }
        touched_.clear();
        std::fill(std::begin(level1_), std::end(level1_), 0);
        level2_ = 0;
        if (buckets_.empty()) buckets_.assign(kInitialBuckets, Bucket{kNoRank, 0, 0});
        bump_ = 1;  // block 0 stands for "none"
        free_ = 0;
    }
    bool empty() const { return level2_ == 0; }

    void push(std::uint32_t rank, std::uint32_t pos) {
        Bucket& b = bucket(rank);
        if (b.tail == 0 || block(b.tail).count == kBlockEntries) {
            const std::uint32_t fresh = allocate();
            if (b.tail == 0) {
                b.head = fresh;
            } else {
                block(b.tail).next = fresh;
            }
            b.tail = fresh;
        }
        Block& t = block(b.tail);
        t.pos[t.count++] = pos;
        level0_[rank >> 6] |= std::uint64_t(1) << (rank & 63);
        level1_[rank >> 12] |= std::uint64_t(1) << ((rank >> 6) & 63);
        level2_ |= std::uint64_t(1) << (rank >> 12);
    }

    // Takes out every position of the lowest rank and calls visit(rank, position) for each in
    // ascending order. `visit` may push, the lowest rank included (into a fresh chain).
    template <class Visit>
    void pop(std::vector<std::uint32_t>& sorted, Visit&& visit) {
        const auto i2 = static_cast<std::uint32_t>(std::countr_zero(level2_));
        const auto i1 = (i2 << 6) | static_cast<std::uint32_t>(std::countr_zero(level1_[i2]));
        const auto rank = (i1 << 6) | static_cast<std::uint32_t>(std::countr_zero(level0_[i1]));
        level0_[i1] &= level0_[i1] - 1;
        if (level0_[i1] == 0) {
            level1_[i2] &= level1_[i2] - 1;
            if (level1_[i2] == 0) level2_ &= level2_ - 1;
        }
        Bucket& b = bucket(rank);
        std::uint32_t head = b.head;
        b.head = 0;
        b.tail = 0;

        bool ascending = true;
        std::uint32_t last = 0;
        for (std::uint32_t k = head; k != 0 && ascending; k = block(k).next) {
            const Block& blk = block(k);
            for (std::uint32_t i = 0; i < blk.count; ++i) {
                if (blk.pos[i] < last) {
                    ascending = false;
                    break;
                }
                last = blk.pos[i];
            }
        }
        if (ascending) {
            while (head != 0) {
                const Block& blk = block(head);
                const std::uint32_t next = blk.next;
                for (std::uint32_t i = 0; i < blk.count; ++i) visit(rank, blk.pos[i]);
                release(head);
                head = next;
            }
            return;
        }
        sorted.clear();
        while (head != 0) {
            const Block& blk = block(head);
            const std::uint32_t next = blk.next;
            sorted.insert(sorted.end(), blk.pos, blk.pos + blk.count);
            release(head);
            head = next;
        }
        std::sort(sorted.begin(), sorted.end());
        for (const std::uint32_t pos : sorted) visit(rank, pos);
    }

    // Heap memory held, in bytes.
    std::size_t bytes() const {
        return chunks_.size() * kChunkBlocks * sizeof(Block) + buckets_.capacity() * sizeof(Bucket) +
               touched_.capacity() * sizeof(std::uint32_t) + level0_.capacity() * sizeof(std::uint64_t);
    }
    // Lets go of storage beyond what a piece of a few kilobytes needs. Only between pieces.
    void trim() {
        if (chunks_.size() > kKeptChunks) chunks_.resize(kKeptChunks);
        if (buckets_.size() > kKeptBuckets) {
            for (const std::uint32_t i : touched_) level0_[buckets_[i].rank >> 6] = 0;
            std::vector<Bucket>(kInitialBuckets, Bucket{kNoRank, 0, 0}).swap(buckets_);
            std::vector<std::uint32_t>().swap(touched_);
        }
    }

private:
    static constexpr std::uint32_t kBlockEntries = 30;
    static constexpr std::uint32_t kChunkShift = 9;
    static constexpr std::uint32_t kChunkBlocks = 1u << kChunkShift;  // 64 KB a chunk
    static constexpr std::size_t kKeptChunks = 2;
    static constexpr std::size_t kInitialBuckets = 64;
    static constexpr std::size_t kKeptBuckets = 4096;

    struct Block {
        std::uint32_t next;
        std::uint32_t count;
        std::uint32_t pos[kBlockEntries];
    };
    static_assert(sizeof(Block) == 128);
    struct Bucket {
        std::uint32_t rank;  // kNoRank: free slot
        std::uint32_t head;  // first block of the chain, 0 when empty
        std::uint32_t tail;
    };

    Block& block(std::uint32_t k) { return chunks_[k >> kChunkShift][k & (kChunkBlocks - 1)]; }

    std::uint32_t allocate() {
        std::uint32_t k = free_;
        if (k != 0) {
            free_ = block(k).next;
        } else {
            k = bump_++;
            if ((k >> kChunkShift) >= chunks_.size()) chunks_.emplace_back(new Block[kChunkBlocks]);  // not zeroed
        }
        Block& b = block(k);
        b.next = 0;
        b.count = 0;
        return k;
    }
    void release(std::uint32_t k) {
        block(k).next = free_;
        free_ = k;
    }

    Bucket& bucket(std::uint32_t rank) {
        std::size_t mask = buckets_.size() - 1;
        std::size_t i = (rank * 0x9E3779B1u) & mask;
        while (buckets_[i].rank != rank) {
            if (buckets_[i].rank == kNoRank) {
                if ((touched_.size() + 1) * 2 > buckets_.size()) {
                    grow();
                    mask = buckets_.size() - 1;
                    i = (rank * 0x9E3779B1u) & mask;
                    while (buckets_[i].rank != kNoRank) i = (i + 1) & mask;
                }
                buckets_[i] = Bucket{rank, 0, 0};
                touched_.push_back(static_cast<std::uint32_t>(i));
                break;
            }
            i = (i + 1) & mask;
        }
        return buckets_[i];
    }
    void grow() {
        std::vector<Bucket> old(buckets_.size() * 2, Bucket{kNoRank, 0, 0});
        old.swap(buckets_);
        const std::size_t mask = buckets_.size() - 1;
        for (std::uint32_t& t : touched_) {
            const Bucket b = old[t];
            std::size_t i = (b.rank * 0x9E3779B1u) & mask;
            while (buckets_[i].rank != kNoRank) i = (i + 1) & mask;
            buckets_[i] = b;
            t = static_cast<std::uint32_t>(i);
        }
    }

    std::vector<std::uint64_t> level0_;
    std::uint64_t level1_[64] = {};
    std::uint64_t level2_ = 0;
    std::vector<Bucket> buckets_;
    std::vector<std::uint32_t> touched_;  // slots of buckets_ in use
    std::vector<std::unique_ptr<Block[]>> chunks_;
    std::uint32_t bump_ = 1;
    std::uint32_t free_ = 0;
};

// Buffers of one thread, kept from one encode call to the next (so that short calls allocate
// nothing) and cut back after each call to what a piece of a few kilobytes needs: those of the large
// merge, and a memo of the pieces merged in the current call (a piece that comes again, such as a
// white-space run of the same length or a repeated emoji sequence, repeats the tokens it gave the
// first time).
struct BpeEncoding::Scratch {
    // For the part that starts at a position: its length and the length of the part before it
    // (parts are tokens, at most 255 bytes long), and the rank of it joined with the following
    // part. Six bytes per byte of the piece.
    RawBuffer<std::uint8_t> length;
    RawBuffer<std::uint8_t> before;
    RawBuffer<std::uint32_t> pair;
    std::vector<std::uint32_t> batch;  // positions of one rank, when they must be sorted
    RankQueue queue;

    struct Memo {
        const unsigned char* piece = nullptr;  // into the text being encoded
        std::uint32_t length = 0;
        std::uint32_t count = 0;  // tokens of the piece
        std::size_t start = 0;    // where the sink's output of the piece begins
        std::uint32_t call = 0;   // the call that wrote the entry; other calls' entries are empty
    };
    static constexpr std::size_t kMemoMin = 1024;
    static constexpr std::size_t kMemoMax = std::size_t(1) << 16;
    static constexpr std::size_t kKeptBytes = std::size_t(64) << 10;
    std::vector<Memo> memo;
    std::size_t memo_used = 0;
    std::uint32_t call = 0;

    // A new encode call: the memo's entries of earlier calls count as empty.
    void begin() {
        memo_used = 0;
        if (++call == 0) {
            for (Memo& m : memo) m.call = 0;
            call = 1;
        }
    }
    void end() {
        if (length.bytes() > kKeptBytes) {
            length.release();
            before.release();
            pair.release();
        }
        if (batch.capacity() * sizeof(std::uint32_t) > kKeptBytes) std::vector<std::uint32_t>().swap(batch);
        queue.trim();
        if (memo.size() > 4 * kMemoMin) std::vector<Memo>().swap(memo);
    }

    Memo* memo_slot(const unsigned char* p, std::size_t n) {
        if (memo.empty()) memo.resize(kMemoMin);
        const std::size_t mask = memo.size() - 1;
        std::size_t i = hash_bytes(p, n) & mask;
        for (;;) {
            Memo& m = memo[i];
            if (m.call != call) return &m;
            if (m.length == n && std::memcmp(m.piece, p, n) == 0) return &m;
            i = (i + 1) & mask;
        }
    }
    bool known(const Memo* slot) const { return slot->call == call; }
    void remember(Memo* slot, const unsigned char* p, std::size_t n, std::size_t start, std::size_t count) {
        *slot = Memo{p, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(count), start, call};
        if (++memo_used * 2 <= memo.size()) return;
        // Grow up to a bound, then start afresh.
        std::vector<Memo> old;
        old.swap(memo);
        memo_used = 0;
        if (old.size() >= kMemoMax) {
            memo.resize(kMemoMin);
            return;
        }
        memo.resize(old.size() * 2);
        for (const Memo& m : old) {
            if (m.call != call) continue;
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
    if (scratch.known(memo)) {
        sink.repeat(memo->start, memo->count);
        return;
    }
    const std::size_t start = sink.mark();
    if (n <= kSmallPiece) {
        merge_small(p, n, sink);
    } else if (n <= kMediumPiece) {
        merge_medium(p, n, sink);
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
void BpeEncoding::merge_medium(const unsigned char* p, std::size_t n, Sink& sink) const {
    // As merge_large, with a binary heap of (rank << 32) | position in place of the rank queue: the
    // smallest key is the lowest pair, the leftmost among equal ranks. Every merge pushes at most two
    // entries, so the heap never holds more than three per byte.
    std::uint32_t next[kMediumPiece];
    std::uint32_t prev[kMediumPiece];
    std::uint32_t part[kMediumPiece];
    std::uint32_t pair[kMediumPiece];
    std::uint64_t heap[3 * kMediumPiece];
    std::size_t heap_size = 0;
    for (std::size_t s = 0; s < n; ++s) {
        next[s] = static_cast<std::uint32_t>(s + 1);
        prev[s] = static_cast<std::uint32_t>(s == 0 ? 0 : s - 1);
        part[s] = byte_rank_[p[s]];
        pair[s] = s + 1 < n ? pairs_[(std::size_t(p[s]) << 8) | p[s + 1]] : kNoRank;
        if (pair[s] != kNoRank) heap[heap_size++] = (std::uint64_t(pair[s]) << 32) | s;
    }
    const std::greater<std::uint64_t> later;
    std::make_heap(heap, heap + heap_size, later);
    auto push = [&](std::uint32_t rank, std::uint32_t s) {
        heap[heap_size++] = (std::uint64_t(rank) << 32) | s;
        std::push_heap(heap, heap + heap_size, later);
    };
    std::size_t parts = n;
    while (heap_size > 0) {
        std::pop_heap(heap, heap + heap_size, later);
        const std::uint64_t top = heap[--heap_size];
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
    std::uint8_t* length = scratch.length.ensure(n);
    std::uint8_t* before = scratch.before.ensure(n);
    std::uint32_t* pair = scratch.pair.ensure(n);
    RankQueue& queue = scratch.queue;
    queue.reset(rank_count_);
    for (std::size_t s = 0; s < n; ++s) {
        length[s] = 1;
        before[s] = 1;
        pair[s] = s + 1 < n ? pairs_[(std::size_t(p[s]) << 8) | p[s + 1]] : kNoRank;
        if (pair[s] != kNoRank) queue.push(pair[s], static_cast<std::uint32_t>(s));
    }
    std::size_t parts = n;
    while (!queue.empty()) {
        bool deferred = false;
        queue.pop(scratch.batch, [&](std::uint32_t rank, std::uint32_t s) {
            if (deferred) {
                queue.push(rank, s);
                return;
            }
            if (pair[s] != rank) return;
            const std::uint32_t second = s + length[s];
            const std::uint32_t end = second + length[second];
            // The joined part is the token of this pair, so its length fits a byte.
            length[s] = static_cast<std::uint8_t>(end - s);
            pair[second] = kNoRank;
            --parts;
            if (end < n) {
                before[end] = length[s];
                pair[s] = find(p + s, std::size_t(length[s]) + length[end]);
                if (pair[s] != kNoRank) {
                    queue.push(pair[s], s);
                    deferred |= pair[s] < rank;
                }
            } else {
                pair[s] = kNoRank;
            }
            if (s > 0) {
                const std::uint32_t left = s - before[s];
                pair[left] = find(p + left, std::size_t(end) - left);
                if (pair[left] != kNoRank) {
                    queue.push(pair[left], left);
                    deferred |= pair[left] < rank;
                }
            }
        });
    }
    if constexpr (Sink::wants_ids) {
        for (std::size_t s = 0; s < n; s += length[s]) {
            sink.token(length[s] == 1 ? byte_rank_[p[s]] : find(p + s, length[s]));
        }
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

BpeEncoding::Scratch& BpeEncoding::thread_scratch() {
    thread_local Scratch scratch;
    return scratch;
}

template <class Sink>
void BpeEncoding::run(std::string_view text, Sink& sink) const {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t pos = 0;
    Scratch& scratch = thread_scratch();
    scratch.begin();
    // Cut back what a long piece made the scratch grow to, also when the sink throws.
    struct EndCall {
        Scratch& scratch;
        ~EndCall() { scratch.end(); }
    } end_call{scratch};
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
