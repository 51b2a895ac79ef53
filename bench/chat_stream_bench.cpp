// The chat path's cost per streamed event beside the stream parser's own.
//
// A 2 MB plain answer of short text deltas, fed in 16-byte pieces:
//   BM_ParserAlone   the text-stream parser, drained
//   BM_ChatPath      the same stream read through the turn runner to the event sink, each chunk
//                    sent as the chat's "chat-message-delta" record (what the command does)
// The ratio of the two is the chat path's cost; the target is under 2x the parser's.
//
// After the benchmarks, one whole turn end to end: the chat service on stores in a temporary home,
// its answer served by the fake model endpoint in 16-byte network pieces, every event taken by a
// sink that notes its arrival. Printed: the CPU time per event (of the whole process, the fake
// server's threads included, so an upper bound of the core's), whether the deltas came in order,
// and the longest gap between two events at the sink: the server sends without pause, so a gap
// over 16 ms would mean events held back and sent in batches.
//
// Run: build/release/bench/chat_stream_bench [--no-end-to-end] [google benchmark flags]

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "application/services/chat_service.hpp"
#include "commands/chat.hpp"
#include "common/logging.hpp"
#include "fakes/fake_model_endpoint.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/ai/streaming.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"
#include "infrastructure/repositories/sqlite_settings_repository.hpp"
#include "infrastructure/storage/file_conversation_repository.hpp"
#include "lib/dispatcher.hpp"

namespace {

using namespace lanternix;
using namespace std::chrono_literals;
namespace ev = fakes::model_events;

constexpr std::size_t kStreamBytes = 2 << 20;
constexpr std::size_t kPiece = 16;

class ViewChunkSource final : public infrastructure::ai::BodyChunkSource {
public:
    ViewChunkSource(std::string_view body, std::size_t piece) : body_(body), piece_(piece) {}
    std::expected<std::optional<std::string_view>, infrastructure::ai::SseError> next_chunk() override {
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

// The data texts of a plain answer of about `bytes` bytes of short deltas; the deltas count up so
// that their order can be checked.
std::vector<std::string> answer_events(std::size_t bytes, std::size_t* deltas = nullptr) {
    std::vector<std::string> events{ev::created(0, "resp_bench")};
    std::size_t size = 0;
    std::uint32_t seq = 1;
    std::string all;
    while (size < bytes) {
        std::string text = fmt::format("w{} żółw ", seq);
        all += text;
        events.push_back(ev::text_delta(seq++, text));
        size += events.back().size() + 8;
    }
    if (deltas) *deltas = seq - 1;
    events.push_back(
        ev::completed(seq, ev::response("resp_bench", "completed", ev::Json::array({ev::message_item("msg_1", all)}))));
    events.emplace_back(ev::kDoneMarker);
    return events;
}

const std::string& answer_body() {
    static const std::string body = ev::sse_body(answer_events(kStreamBytes));
    return body;
}

void quiet_logs() {
    static const bool once = [] {
        common::logging::init();
        spdlog::set_level(spdlog::level::warn);
        return true;
    }();
    (void)once;
}

// Counts what reaches it.
struct CountingSink final : application::EventSink {
    std::atomic<std::size_t> events{0};
    std::expected<void, std::string> emit(std::string_view, std::string_view payload) override {
        benchmark::DoNotOptimize(payload);
        ++events;
        return {};
    }
};

// What the send_message command does with each chunk.
struct DeltaRelay final : application::StreamTurnObserver {
    explicit DeltaRelay(const lib::AppHandle& app) : app(app) {}
    void on_text(std::string_view chunk) override {
        (void)app.emit(commands::ChatMessageDelta{std::string(chunk), "01JBENCHASSISTANTMESSAGE00"});
    }
    void on_tool_activity(std::string_view, application::ToolActivityStatus, std::string_view) override {}
    void on_stream_error(std::string_view) override {}
    const lib::AppHandle& app;
};

void BM_ParserAlone(benchmark::State& state) {
    quiet_logs();
    const auto& body = answer_body();
    std::size_t items = 0;
    for (auto _ : state) {
        auto stream =
            infrastructure::ai::parse_responses_sse_text_stream(std::make_unique<ViewChunkSource>(body, kPiece));
        while (auto item = stream->next()) ++items;
        benchmark::DoNotOptimize(items);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["ns_per_event"] =
        benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ChatPath(benchmark::State& state) {
    quiet_logs();
    const auto& body = answer_body();
    auto sink = std::make_shared<CountingSink>();
    const lib::AppHandle app(sink);
    const application::StreamTurnRunner runner(nullptr);
    for (auto _ : state) {
        DeltaRelay relay(app);
        auto stream =
            infrastructure::ai::parse_responses_sse_text_stream(std::make_unique<ViewChunkSource>(body, kPiece));
        auto result = runner.run_text_stream(std::move(stream), relay, {});
        if (!result) state.SkipWithError(result.error().message.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["ns_per_event"] = benchmark::Counter(static_cast<double>(sink->events),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ParserAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatPath)->Unit(benchmark::kMillisecond);

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Notes when each event arrives.
struct TimingSink final : application::ChatTurnObserver {
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::vector<std::string> chunks;
    const lib::AppHandle* app = nullptr;
    void on_user_message(const domain::Message&) override {}
    void on_placeholder(const std::string&, std::int64_t) override {}
    void on_delta(const std::string& id, std::string_view chunk) override {
        (void)app->emit(commands::ChatMessageDelta{std::string(chunk), id});
        arrivals.push_back(std::chrono::steady_clock::now());
        chunks.emplace_back(chunk);
    }
    void on_tool_activity(const std::string&, std::string_view, application::ToolActivityStatus,
                          std::string_view) override {}
    void on_complete(const std::string&, const std::string&) override {}
    void on_error(std::string_view) override {}
};

void end_to_end() {
    quiet_logs();
    fakes::TempDir home;
    fakes::ScopedEnv home_env("HOME", home.path().string());
    fakes::ScopedEnv xdg_env("XDG_DATA_HOME", (home.path() / "xdg").string());
    fakes::FakeModelEndpoint endpoint;
    fakes::ScopedEnv base("OPENAI_API_BASE", endpoint.base_url());
    std::size_t deltas = 0;
    endpoint.stream(fakes::StreamScript{.events = answer_events(kStreamBytes, &deltas), .chunk_size = kPiece});

    infrastructure::http::ClientOptions options;
    options.retry_limit = 0;
    auto client = infrastructure::http::ResilientHttpClient::create(std::move(options), {}).value();
    application::ChatService chat(application::ChatServiceParts{
        .conversations = std::make_shared<infrastructure::storage::FileConversationRepository>(
            infrastructure::storage::FileConversationRepository::create(home.path() / "conversations").value()),
        .settings = infrastructure::repositories::SqliteSettingsRepository::create().value(),
        .assistants = infrastructure::repositories::SqliteAssistantRepository::create().value(),
        .prompts = infrastructure::repositories::SqlitePromptRepository::create().value(),
        .http_client = client,
        .context_manager = nullptr,
        .token_provider = nullptr,
        .tool_registry = std::make_shared<infrastructure::agent::DefaultToolRegistry>(),
        .turns = nullptr,
        .context_injection = nullptr,
    });
    auto sink = std::make_shared<CountingSink>();
    const lib::AppHandle app(sink);
    TimingSink timing;
    timing.app = &app;

    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    auto turn = chat.send_message("bench-conversation", "Tell me a long story", timing, {});
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    // A 2 MB answer is longer than a stored message may be: the turn streams it whole and then
    // refuses to store it, which is what is measured here up to that point.
    if (!turn) {
        const auto* app_error = std::get_if<ApplicationError>(&turn.error());
        std::printf("\nend to end: the turn ended with: %s\n",
                    app_error ? CommandError(*app_error).to_json().dump().c_str()
                              : std::get<application::StreamTurnFailure>(turn.error()).message.c_str());
    }
    bool in_order = timing.chunks.size() == deltas;
    for (std::size_t i = 0; in_order && i < timing.chunks.size(); ++i) {
        in_order = timing.chunks[i].starts_with(fmt::format("w{} ", i + 1));
    }
    // The server sends pieces as fast as the socket takes them: a gap between two events that is
    // far above the typical one means events were held back.
    std::chrono::nanoseconds longest{0};
    for (std::size_t i = 1; i < timing.arrivals.size(); ++i) {
        longest = std::max(longest, std::chrono::nanoseconds(timing.arrivals[i] - timing.arrivals[i - 1]));
    }
    std::printf(
        "\nend to end, %zu deltas in %zu-byte pieces: %.3f s wall, %.3f s CPU (core and fake server), "
        "%.2f us CPU per event\n",
        deltas, kPiece, wall, cpu, cpu * 1e6 / static_cast<double>(std::max<std::size_t>(deltas, 1)));
    std::printf("deltas in order: %s; longest gap between two events at the sink: %.3f ms (target under 16 ms)\n",
                in_order ? "yes" : "NO", std::chrono::duration<double, std::milli>(longest).count());
}

}  // namespace

int main(int argc, char** argv) {
    bool run_end_to_end = true;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-end-to-end") == 0) {
            run_end_to_end = false;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (run_end_to_end) end_to_end();
    return 0;
}
