// Throughput of the streamed-answer parser: a generated event stream (about 50 MB of short text
// deltas, as the model endpoint sends them) read through the event reader and the stream readers,
// fed in 1 KB and in 16-byte pieces. The MB/s figures should not depend on the piece size or on the
// stream's length (the work is linear in the bytes), nor collapse for a few very large events.
//
// After the benchmarks the same 50 MB stream is written to a temporary file and read by the
// JavaScript reference, bench/sse_reference.mjs (eventsource-parser with JSON.parse, under Node),
// in the same pieces; a table gives the tool-capable stream's MB/s over the reference's, both by
// CPU time.
//
// Run: build/release/bench/sse_parser_bench [--no-reference] [google benchmark flags]

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/logging.hpp"
#include "common/strict_json.hpp"
#include "fakes/fake_model_events.hpp"
#include "infrastructure/ai/streaming.hpp"

namespace {

using namespace lanternix::infrastructure::ai;
namespace ev = lanternix::fakes::model_events;

constexpr std::size_t kMiB = 1 << 20;

// Hands out pieces of a body that outlives it, without copying.
class ViewChunkSource final : public BodyChunkSource {
public:
    ViewChunkSource(std::string_view body, std::size_t piece) : body_(body), piece_(piece) {}
    std::expected<std::optional<std::string_view>, SseError> next_chunk() override {
        if (pos_ >= body_.size()) return std::optional<std::string_view>{};
        auto piece = body_.substr(pos_, piece_);
        pos_ += piece.size();
        return std::optional<std::string_view>{piece};
    }

private:
    std::string_view body_;
    std::size_t piece_;
    std::size_t pos_ = 0;
};

const std::string& small_events(std::size_t mib) {
    static std::map<std::size_t, std::string> bodies;
    auto& body = bodies[mib];
    if (body.empty()) body = ev::generated_stream(mib * kMiB);
    return body;
}

// A few events of a megabyte each (long tool arguments), to show that large events cost no more
// per byte than small ones.
const std::string& large_events() {
    static const std::string body = [] {
        std::string chunk;
        while (chunk.size() < kMiB) chunk += "{\\\"k\\\":\\\"0123456789abcdefghijklmnopqrstuvwxyzäöü\\\"},";
        std::vector<std::string> data = {ev::created(0, "resp_large"),
                                         ev::item_added(1, 0, ev::function_call_item("fc_1", "call_1", "tool"))};
        for (std::uint32_t i = 0; i < 50; ++i) data.push_back(ev::arguments_delta(2 + i, 0, chunk));
        data.push_back(ev::item_done(60, 0, ev::function_call_item("fc_1", "call_1", "tool")));
        data.push_back(std::string(ev::kDoneMarker));
        return ev::sse_body(data);
    }();
    return body;
}

void quiet_logs() {
    // Only warnings and errors, whatever the environment says: the figures are for the parsing.
    static const bool once = [] {
        lanternix::common::logging::init();
        spdlog::set_level(spdlog::level::warn);
        return true;
    }();
    (void)once;
}

template <class Make>
void drain(benchmark::State& state, const std::string& body, std::size_t piece, Make make) {
    quiet_logs();
    std::size_t items = 0;
    for (auto _ : state) {
        auto stream = make(std::make_unique<ViewChunkSource>(body, piece));
        while (auto item = stream->next()) {
            if (!*item) state.SkipWithError(item->error().display().c_str());
            ++items;
        }
        benchmark::DoNotOptimize(items);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["stream_MB"] = static_cast<double>(body.size()) / 1e6;
    state.counters["items"] = benchmark::Counter(static_cast<double>(items) / static_cast<double>(state.iterations()));
}

void BM_ToolStream(benchmark::State& state) {
    drain(state, small_events(static_cast<std::size_t>(state.range(0))), static_cast<std::size_t>(state.range(1)),
          [](auto body) { return parse_responses_sse_stream_with_tools(std::move(body)); });
}

void BM_TextStream(benchmark::State& state) {
    drain(state, small_events(static_cast<std::size_t>(state.range(0))), static_cast<std::size_t>(state.range(1)),
          [](auto body) { return parse_responses_sse_text_stream(std::move(body)); });
}

void BM_ToolStreamLargeEvents(benchmark::State& state) {
    drain(state, large_events(), static_cast<std::size_t>(state.range(0)),
          [](auto body) { return parse_responses_sse_stream_with_tools(std::move(body)); });
}

// The event reader alone, without JSON.
void BM_SseReaderOnly(benchmark::State& state) {
    quiet_logs();
    const auto& body = small_events(static_cast<std::size_t>(state.range(0)));
    const auto piece = static_cast<std::size_t>(state.range(1));
    for (auto _ : state) {
        SseReader reader(std::make_unique<ViewChunkSource>(body, piece));
        std::size_t events = 0;
        while (true) {
            auto next = reader.next_event();
            if (!next || !*next) break;
            ++events;
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// {stream size in MiB, piece size in bytes}
BENCHMARK(BM_ToolStream)
    ->Args({50, 1024})
    ->Args({50, 16})
    ->Args({5, 1024})
    ->Args({5, 16})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextStream)->Args({50, 1024})->Args({50, 16})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SseReaderOnly)->Args({50, 1024})->Args({50, 16})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolStreamLargeEvents)->Arg(1024)->Arg(16)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------------------- reference

constexpr std::size_t kReferenceMiB = 50;
constexpr std::size_t kPieces[] = {1024, 16};

// The console output; keeps the tool-capable stream's MB/s on the 50 MB stream by piece size.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            for (const std::size_t piece : kPieces) {
                if (run.benchmark_name() ==
                    "BM_ToolStream/" + std::to_string(kReferenceMiB) + "/" + std::to_string(piece)) {
                    auto it = run.counters.find("bytes_per_second");
                    if (it != run.counters.end()) ours[piece] = it->second.value / 1e6;
                }
            }
        }
    }
    std::map<std::size_t, double> ours;  // MB/s by piece size
};

// Runs the Node reference on the stream; its figures by piece size, or a reason it could not run.
std::expected<std::map<std::size_t, double>, std::string> run_reference() {
    const auto file = std::filesystem::temp_directory_path() / ("lanternix-sse-" + std::to_string(::getpid()));
    {
        const std::string& body = small_events(kReferenceMiB);
        std::ofstream out(file, std::ios::binary);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        if (!out) return std::unexpected("cannot write " + file.string());
    }
    std::string command = std::string("LANTERNIX_NODE_REFERENCES='") + LANTERNIX_NODE_REFERENCES + "' node '" +
                          LANTERNIX_BENCH_DIR + "/sse_reference.mjs' '" + file.string() + "'";
    for (const std::size_t piece : kPieces) command += " " + std::to_string(piece);
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::unexpected(std::string("cannot start node"));
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = ::pclose(pipe);
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (status != 0) return std::unexpected("the reference failed (exit status " + std::to_string(status) + ")");
    auto parsed = lanternix::common::json::parse(output);
    if (!parsed || !parsed->is_object()) return std::unexpected("unreadable reference output: " + output);
    std::map<std::size_t, double> mbps;
    for (const auto& [piece, result] : parsed->members) {
        double value = 0;
        if (const auto* v = result.find("cpu_mbps"); v != nullptr && !lanternix::common::json::read_json(*v, value)) {
            mbps[std::stoul(piece)] = value;
        }
    }
    return mbps;
}

}  // namespace

int main(int argc, char** argv) {
    bool reference = true;
    bool console = true;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-reference") == 0) {
            reference = false;
            continue;
        }
        if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0 && std::strcmp(argv[i] + 19, "console") != 0) {
            console = false;
        }
        args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(console ? &reporter : nullptr);
    benchmark::Shutdown();
    if (!reference || !console || reporter.ours.empty()) return 0;

    std::printf("\nRunning the reference (eventsource-parser + JSON.parse under Node) on the same %zu MiB stream ...\n",
                kReferenceMiB);
    std::fflush(stdout);
    auto theirs = run_reference();
    if (!theirs) {
        std::printf("reference not run: %s\n(it needs node, and npm to install its packages into %s)\n",
                    theirs.error().c_str(), LANTERNIX_NODE_REFERENCES);
        return 0;
    }
    std::printf("tool-capable stream vs reference, MB/s by CPU time\n");
    std::printf("%-12s %14s %16s %8s  %s\n", "piece", "ours MB/s", "reference MB/s", "ratio", "target");
    for (const std::size_t piece : kPieces) {
        auto o = reporter.ours.find(piece);
        auto t = theirs->find(piece);
        if (o == reporter.ours.end() || t == theirs->end()) continue;
        std::printf("%-12s %14.1f %16.1f %7.2fx  %s\n", (std::to_string(piece) + " B").c_str(), o->second, t->second,
                    o->second / t->second, piece >= 1024 ? ">= 1.5x" : ">= 2x");
    }
    return 0;
}
