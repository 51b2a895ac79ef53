// Throughput of the tokenizer on the seeded mixed corpus (bench/tokenizer_corpus.hpp) and on each
// class of input alone, for both encodings, with the process's peak resident memory while
// counting; the time to build each encoding; and single long pieces (one run of "a", a run of
// random letters, a run of CJK characters) from 10 KB to 4 MB, with the cost per byte and the peak
// heap of one count per byte of input. After the benchmarks a table of the long pieces shows
// how the cost per byte and the memory per byte change from 10 KB to 4 MB.
//
//   tokenizer_bench [google benchmark flags]
//   tokenizer_bench --dump-corpus=DIR   writes corpus.txt and kind_<name>.txt for the Node references
//
// bench/tokenizer_reference.mjs runs this and the Node references on the same corpus and prints
// the ratios. MB are 10^6 bytes.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/ai/tokenizer/bpe_encoding.hpp"
#include "tokenizer_corpus.hpp"

// Every heap allocation of the process is counted, so that the peak heap of one count can be read.
namespace heap {
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

inline void* counted(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    const auto now = live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                     static_cast<std::int64_t>(malloc_usable_size(p));
    auto seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
    return p;
}
inline void uncounted(void* p) {
    if (p == nullptr) return;
    live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
    std::free(p);
}
inline void* aligned(std::size_t size, std::align_val_t a) {
    const auto align = static_cast<std::size_t>(a);
    return counted(std::aligned_alloc(align, (std::max<std::size_t>(size, 1) + align - 1) / align * align));
}
}  // namespace heap

void* operator new(std::size_t n) { return heap::counted(std::malloc(std::max<std::size_t>(n, 1))); }
void* operator new[](std::size_t n) { return heap::counted(std::malloc(std::max<std::size_t>(n, 1))); }
void* operator new(std::size_t n, std::align_val_t a) { return heap::aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return heap::aligned(n, a); }
void operator delete(void* p) noexcept { heap::uncounted(p); }
void operator delete[](void* p) noexcept { heap::uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { heap::uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { heap::uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { heap::uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { heap::uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { heap::uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { heap::uncounted(p); }

namespace {

using lanternix::infrastructure::ai::tokenizer::BpeEncoding;
namespace corpus = lanternix::bench;

constexpr std::size_t kKindBytes = 1'000'000;

const std::string& mixed_corpus() {
    static const std::string text = corpus::make_corpus();
    return text;
}

const std::string& kind_corpus(corpus::CorpusKind kind) {
    static std::string texts[corpus::kCorpusKinds.size()];
    std::string& t = texts[static_cast<std::size_t>(kind)];
    if (t.empty()) t = corpus::make_kind_corpus(kind, kKindBytes);
    return t;
}

const BpeEncoding& encoding(bool o200k) {
    static const BpeEncoding o = std::move(*BpeEncoding::o200k_base());
    static const BpeEncoding c = std::move(*BpeEncoding::cl100k_base());
    return o200k ? o : c;
}

// Resets the peak resident size of the process to its current size (Linux).
void reset_peak_rss() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

double peak_rss_mb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1000.0;  // kB -> MB
    }
    return 0;
}

void count_text(benchmark::State& state, bool o200k, const std::string& text) {
    const BpeEncoding& enc = encoding(o200k);
    reset_peak_rss();
    std::size_t tokens = 0;
    for (auto _ : state) {
        tokens = enc.count(text);
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(text.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["peak_rss_MB"] = peak_rss_mb();
    state.counters["tables_MB"] = static_cast<double>(enc.memory_bytes()) / 1e6;
}

void build(benchmark::State& state, bool o200k) {
    for (auto _ : state) {
        auto enc = o200k ? BpeEncoding::o200k_base() : BpeEncoding::cl100k_base();
        if (!enc) state.SkipWithError(enc.error().c_str());
        benchmark::DoNotOptimize(enc);
    }
}

// ------------------------------------------------------------------------------- long pieces

enum class LongKind { SameLetter, Letters, Cjk };
constexpr LongKind kLongKinds[] = {LongKind::SameLetter, LongKind::Letters, LongKind::Cjk};
constexpr std::size_t kLongSizes[] = {10'000, 100'000, 1'000'000, 4'000'000};

const char* long_kind_name(LongKind k) {
    switch (k) {
        case LongKind::SameLetter: return "a_run";
        case LongKind::Letters: return "letters";
        case LongKind::Cjk: return "cjk";
    }
    return "?";
}

// One piece of about `bytes` bytes: the splitting pattern keeps a run of letters together.
const std::string& long_piece(LongKind kind, std::size_t bytes) {
    static std::map<std::pair<int, std::size_t>, std::string> made;
    std::string& t = made[{static_cast<int>(kind), bytes}];
    if (!t.empty()) return t;
    std::uint64_t state = 0x9e3779b97f4a7c15ull ^ bytes;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    t.reserve(bytes + 4);
    switch (kind) {
        case LongKind::SameLetter: t.assign(bytes, 'a'); break;
        case LongKind::Letters:
            while (t.size() < bytes) t.push_back(static_cast<char>('a' + next() % 26));
            break;
        case LongKind::Cjk:
            // Common ideographs, U+4E00 .. U+62FF, three bytes each.
            while (t.size() < bytes) {
                const auto cp = static_cast<std::uint32_t>(0x4E00 + next() % 0x1500);
                t.push_back(static_cast<char>(0xE0 | (cp >> 12)));
                t.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                t.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            }
            break;
    }
    return t;
}

// The peak heap of one count on a thread of its own (so that no buffer of an earlier call is
// reused), above what the process held before, per byte of input.
double peak_heap_per_byte(const BpeEncoding& enc, const std::string& text) {
    std::size_t tokens = 0;
    std::int64_t base = 0;
    std::thread t([&] {
        base = heap::live.load();
        heap::peak.store(base);
        tokens = enc.count(text);
    });
    t.join();
    benchmark::DoNotOptimize(tokens);
    return static_cast<double>(heap::peak.load() - base) / static_cast<double>(text.size());
}

struct LongResult {
    double ns_per_byte = 0;
    double heap_per_byte = 0;
};
std::map<std::string, LongResult>& long_results() {
    static std::map<std::string, LongResult> results;
    return results;
}

void count_long(benchmark::State& state, bool o200k, LongKind kind, std::size_t bytes) {
    const BpeEncoding& enc = encoding(o200k);
    const std::string& text = long_piece(kind, bytes);
    const double heap_per_byte = peak_heap_per_byte(enc, text);
    std::size_t tokens = 0;
    for (auto _ : state) {
        tokens = enc.count(text);
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["ns/B"] =
        benchmark::Counter(static_cast<double>(text.size()) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["heap_B/B"] = heap_per_byte;
    state.counters["tokens"] = static_cast<double>(tokens);
}

// After the runs: per kind, the cost per byte and the heap per byte at each size, and the ratio of
// the cost per byte at the largest size to that at the smallest.
class LongPieceTable : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            if (name.rfind("long/", 0) != 0 || run.iterations == 0) continue;
            auto ns = run.counters.find("ns/B");
            auto heap = run.counters.find("heap_B/B");
            if (ns == run.counters.end() || heap == run.counters.end()) continue;
            long_results()[name] = LongResult{ns->second.value, heap->second.value};
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (long_results().empty()) return;
        std::printf("\nLong pieces: cost and peak heap per input byte\n");
        std::printf("%-28s %10s %10s %10s %10s %14s %12s\n", "piece", "10 KB", "100 KB", "1 MB", "4 MB", "4 MB / 10 KB",
                    "max heap B/B");
        for (const bool o200k : {true, false}) {
            for (const LongKind kind : kLongKinds) {
                const std::string prefix =
                    std::string("long/") + (o200k ? "o200k_base/" : "cl100k_base/") + long_kind_name(kind) + "/";
                std::vector<double> ns;
                double heap = 0;
                for (const std::size_t size : kLongSizes) {
                    auto it = long_results().find(prefix + std::to_string(size));
                    ns.push_back(it == long_results().end() ? 0 : it->second.ns_per_byte);
                    if (it != long_results().end()) heap = std::max(heap, it->second.heap_per_byte);
                }
                std::printf("%-28s", prefix.substr(5, prefix.size() - 6).c_str());
                for (const double v : ns) std::printf(" %8.2fns", v);
                std::printf(" %13.2fx %12.1f\n", ns.front() > 0 ? ns.back() / ns.front() : 0.0, heap);
            }
        }
    }
};

int dump_corpus(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream f(dir / name, std::ios::binary);
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
        return static_cast<bool>(f);
    };
    if (!write("corpus.txt", mixed_corpus())) return 1;
    for (const auto kind : corpus::kCorpusKinds) {
        if (!write("kind_" + std::string(corpus::corpus_kind_name(kind)) + ".txt", kind_corpus(kind))) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--dump-corpus=", 14) == 0) return dump_corpus(argv[i] + 14);
    }
    for (const bool o200k : {true, false}) {
        const std::string name = o200k ? "o200k_base" : "cl100k_base";
        benchmark::RegisterBenchmark(("build/" + name).c_str(), [o200k](benchmark::State& s) {
            build(s, o200k);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("count/" + name + "/mixed").c_str(), [o200k](benchmark::State& s) {
            count_text(s, o200k, mixed_corpus());
        })->Unit(benchmark::kMillisecond);
        for (const auto kind : corpus::kCorpusKinds) {
            benchmark::RegisterBenchmark(
                ("count/" + name + "/" + std::string(corpus::corpus_kind_name(kind))).c_str(),
                [o200k, kind](benchmark::State& s) { count_text(s, o200k, kind_corpus(kind)); })
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const bool o200k : {true, false}) {
        const std::string name = o200k ? "o200k_base" : "cl100k_base";
        for (const LongKind kind : kLongKinds) {
            for (const std::size_t size : kLongSizes) {
                benchmark::RegisterBenchmark(
                    ("long/" + name + "/" + long_kind_name(kind) + "/" + std::to_string(size)).c_str(),
                    [o200k, kind, size](benchmark::State& s) { count_long(s, o200k, kind, size); })
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    // The table of long pieces goes with the console output only; other formats stay as they are.
    bool console = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0 && std::strcmp(argv[i] + 19, "console") != 0) {
            console = false;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    LongPieceTable reporter;
    benchmark::RunSpecifiedBenchmarks(console ? &reporter : nullptr);
    benchmark::Shutdown();
    return 0;
}
