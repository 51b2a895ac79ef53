// Throughput of the tokenizer on the seeded mixed corpus (bench/tokenizer_corpus.hpp) and on each
// class of input alone, for both encodings, with the process's peak resident memory while
// counting; and the time to build each encoding.
//
//   tokenizer_bench [google benchmark flags]
//   tokenizer_bench --dump-corpus=DIR   writes corpus.txt and kind_<name>.txt for the Node references
//
// bench/tokenizer_reference.mjs runs this and the Node references on the same corpus and prints
// the ratios. MB are 10^6 bytes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "infrastructure/ai/tokenizer/bpe_encoding.hpp"
#include "tokenizer_corpus.hpp"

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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
