// Throughput of the streamed-answer parser: a generated event stream (about 50 MB of short text
// deltas, as the model endpoint sends them) read through the event reader and the stream readers,
// fed in 1 KB and in 16-byte pieces. The MB/s figures should not depend on the piece size or on the
// stream's length (the work is linear in the bytes), nor collapse for a few very large events.
//
// Run: build/release/bench/sse_parser_bench

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "common/logging.hpp"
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
    std::expected<std::optional<std::string_view>, std::string> next_chunk() override {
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

}  // namespace

BENCHMARK_MAIN();
