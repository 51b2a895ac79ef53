// The library commands on their roads out, against the store call alone. A signed-in core whose
// stores hold 1,000 assistants (1 KB system prompts each, a 1.5 MB `list_assistants` answer),
// 1,000 prompts with a 4 KB version each and 200 flows of five steps:
//   - in process: `list_assistants`, `list_prompts` and `get_assistant` through the store, the
//     records written as the answer's text, and the dispatcher;
//   - the window's road: the page's message through the command bridge to the reply text that is
//     handed to WebKit, and (where JavaScriptCore is linked) the page reading that text;
//   - the bridge's road: `lanternix-bridge` as a process on the same home, signed in through the
//     fake account service: `list_assistants` on the first call and warm, its memory after ten
//     lists, request lines of 1 to 64 MiB, 2,000 assistants, and libraries of 5,000 to 50,000 (the
//     import's bound on a library is 10,000).
// After the runs a summary prints each figure beside its reference (the figures measured before the
// answer road was reworked) and its target. Runs on a temporary HOME that is removed afterwards.
// LANTERNIX_BENCH_BRIDGE names another bridge executable to time (an older build, say).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core_state.hpp"
#include "application/dto/response.hpp"
#include "fakes/fake_account_service.hpp"
#include "fakes/fake_backend.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "platform/os/in_memory_secret_store.hpp"
#include "shell/bridge.hpp"
#include "shell/lifecycle.hpp"
#include "shell/permissions.hpp"
#include "shell/window_shell.hpp"

#if __has_include("common/json_writer.hpp")
#include "common/json_writer.hpp"
#define LANTERNIX_BENCH_TEXT_WRITER 1
#endif

#ifdef LANTERNIX_BENCH_JSC
#include <jsc/jsc.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace lanternix;
using Clock = std::chrono::steady_clock;

constexpr int kAssistants = 1000;
constexpr int kPrompts = 1000;
constexpr int kFlows = 200;
constexpr std::size_t kContentBytes = 4096;
constexpr std::size_t kSystemPromptBytes = 1024;
constexpr const char* kEmail = "bench@example.com";
constexpr const char* kPassword = "bench-password";

template <class T>
T need(std::expected<T, DomainError> r) {
    if (!r) {
        std::fprintf(stderr, "set-up failed: %s\n", r.error().display().c_str());
        std::abort();
    }
    return std::move(*r);
}

std::vector<domain::Assistant> make_assistants(int from, int count) {
    std::vector<domain::Assistant> out;
    for (int i = from; i < from + count; ++i) {
        auto a = need(
            domain::Assistant::new_standalone("Assistant " + std::to_string(i), std::string("A benchmark assistant")));
        std::string prompt = "You are assistant number " + std::to_string(i) + ". ";
        while (prompt.size() < kSystemPromptBytes) prompt += "Answer briefly, kindly and with care. ";
        prompt.resize(kSystemPromptBytes);
        a = need(std::move(a).set_system_prompt(prompt));
        out.push_back(std::move(a));
    }
    return out;
}

struct Fixture {
    fs::path home;
    std::unique_ptr<fakes::FakeBackend> backend;
    std::unique_ptr<fakes::FakeAccountService> accounts;
    std::string user_id;
    app::CoreState core;
    app::UserStores stores;
    std::vector<domain::LocalAssistantId> assistant_ids;

    Fixture() {
        std::string templ = (fs::temp_directory_path() / "lanternix-bench-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        home = templ;
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "xdg").c_str(), 1);
        ::setenv("LANTERNIX_TRAFFIC_LOG", "0", 1);
        // The account the bridge signs in with; its stores are filled here, in the user's directory
        // under HOME, where the bridge finds them.
        backend = std::make_unique<fakes::FakeBackend>();
        accounts = std::make_unique<fakes::FakeAccountService>(*backend);
        user_id = accounts->add_account(kEmail, kPassword, "Bench").id;

        auto secrets = std::make_shared<platform::os::InMemorySecretStore>();
        auto built = app::build_core(home / "data", home / "data" / "conversations", app::ContainerOptions{secrets});
        if (!built) std::abort();
        core = std::move(*built);
        // Signed in as the account (its library opens only for the account signed in): the
        // library's reads answer from the user's stores only then.
        auto begun = core.container->begin_account(user_id, [&]() -> InfraResult<void> {
            return core.container->token_repository()->save_tokens(domain::AuthTokens{"token", "refresh", 3600});
        });
        if (!begun || !*begun) std::abort();
        if (!core.container->switch_user_context(user_id)) std::abort();
        stores = core.container->current_stores();

        auto assistants = make_assistants(0, kAssistants);
        for (const auto& a : assistants) assistant_ids.push_back(a.id());
        need(stores.assistants->bulk_upsert(assistants));

        std::vector<domain::Prompt> prompts;
        std::vector<domain::PromptVersion> versions;
        for (int i = 0; i < kPrompts; ++i) {
            auto p = need(domain::Prompt::create("Prompt " + std::to_string(i), std::string("A benchmark prompt")));
            versions.push_back(need(domain::PromptVersion::create(p.id(), 1, std::string(kContentBytes, 'x'))));
            prompts.push_back(std::move(p));
        }
        need(stores.prompts->bulk_upsert_prompts(prompts));
        need(stores.prompts->bulk_upsert_versions(versions));

        std::vector<domain::PromptFlow> flows;
        for (int i = 0; i < kFlows; ++i) {
            std::vector<domain::FlowStep> steps;
            for (std::uint32_t s = 0; s < 5; ++s)
                steps.push_back({s, prompts[(i * 5 + s) % kPrompts].id().as_str(), {}});
            flows.push_back(need(domain::PromptFlow::create("Flow " + std::to_string(i), std::nullopt, steps)));
        }
        need(stores.flows->bulk_upsert(flows));
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    void dispatch(benchmark::State& state, const char* command, const nlohmann::json& args) const {
        auto answer = core.dispatcher->dispatch(command, args, lib::AppHandle());
        if (!answer || !*answer) state.SkipWithError("command failed");
        benchmark::DoNotOptimize(answer);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

template <class R>
std::size_t written_size(const std::vector<R>& records) {
#ifdef LANTERNIX_BENCH_TEXT_WRITER
    return common::record::to_text(records).size();
#else
    return nlohmann::ordered_json(records)
        .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
        .size();
#endif
}

void BM_ListAssistants_Store(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto all = f.stores.assistants->list_assistants();
        if (!all || all->size() != kAssistants) state.SkipWithError("list failed");
        benchmark::DoNotOptimize(all);
    }
}
void BM_ListAssistants_Dispatcher(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) f.dispatch(state, "list_assistants", nlohmann::json::object());
}

// The store call and the interface's records written as the answer's text, without the
// dispatcher: what the dispatcher adds on top of this is its own share.
void BM_ListAssistants_Records(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto all = f.stores.assistants->list_assistants();
        if (!all) state.SkipWithError("list failed");
        std::vector<application::dto::AssistantResponse> records;
        for (auto& a : *all) records.push_back(application::dto::AssistantResponse::from_assistant(std::move(a)));
        benchmark::DoNotOptimize(written_size(records));
    }
}

void BM_ListPrompts_Store(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto all = f.stores.prompts->list_prompts();
        if (!all || all->size() != kPrompts) state.SkipWithError("list failed");
        benchmark::DoNotOptimize(all);
    }
}
void BM_ListPrompts_Dispatcher(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) f.dispatch(state, "list_prompts", nlohmann::json::object());
}

void BM_ListPrompts_Records(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto all = f.stores.prompts->list_prompts();
        if (!all) state.SkipWithError("list failed");
        std::vector<application::dto::PromptResponse> records;
        for (const auto& p : *all) records.push_back(application::dto::PromptResponse::from_prompt(p));
        benchmark::DoNotOptimize(written_size(records));
    }
}

void BM_GetAssistant_Store(benchmark::State& state) {
    auto& f = fixture();
    std::size_t i = 0;
    for (auto _ : state) {
        auto a = f.stores.assistants->get_assistant(f.assistant_ids[i++ % f.assistant_ids.size()]);
        if (!a || !*a) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(a);
    }
}
void BM_GetAssistant_Dispatcher(benchmark::State& state) {
    auto& f = fixture();
    std::size_t i = 0;
    for (auto _ : state) {
        f.dispatch(state, "get_assistant", {{"id", f.assistant_ids[i++ % f.assistant_ids.size()].as_str()}});
    }
}

// ------------------------------------------------------------------------------- the window road

// The window system as far as the road needs it: posted tasks run on the bench's thread.
class QueueHost final : public shell::WebViewHost {
public:
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        posted_.notify_all();
    }
    void evaluate_script(const std::string&) override {}
    void open_externally(const std::string&) override {}
    void quit() override {}

    // Runs posted tasks until `done` holds.
    void run_until(const std::function<bool()>& done) {
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                posted_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

struct WindowRoad {
    QueueHost host;
    shell::AssetTable assets{{}, {}, {}, {}, {}};
    std::shared_ptr<shell::EventHub> hub = std::make_shared<shell::EventHub>();
    std::shared_ptr<shell::CommandBridge> bridge;
    std::unique_ptr<shell::WindowShell> wiring;

    WindowRoad() {
        auto& f = fixture();
        bridge = std::make_shared<shell::CommandBridge>(shell::resolve_permissions(shell::main_capability()), hub);
        bridge->set_command_handler(shell::dispatcher_handler(f.core.dispatcher),
                                    shell::dispatcher_lanes(*f.core.dispatcher));
        wiring = std::make_unique<shell::WindowShell>(host, assets, bridge, hub,
                                                      shell::WindowShellOptions{"lanternix://localhost", "", true});
    }

    // The page's `list_assistants` message to the reply text handed to WebKit.
    std::string list_assistants() {
        std::optional<std::string> reply;
        wiring->receive_message(R"({"cmd":"list_assistants","args":{},"top":true})", "lanternix://localhost/",
                                [&](const std::string& text) { reply = text; });
        host.run_until([&] { return reply.has_value(); });
        return std::move(*reply);
    }
};

WindowRoad& window_road() {
    static WindowRoad road;
    return road;
}

void BM_ListAssistants_WindowRoad(benchmark::State& state) {
    auto& road = window_road();
    for (auto _ : state) {
        auto reply = road.list_assistants();
        if (!reply.starts_with(R"({"ok":true,)")) state.SkipWithError("list failed");
        benchmark::DoNotOptimize(reply);
    }
}

#ifdef LANTERNIX_BENCH_JSC
// The page's side: the reply text read into a script value, as the message channel does.
void BM_ListAssistants_PageReads(benchmark::State& state) {
    const std::string reply = window_road().list_assistants();
    JSCContext* context = jsc_context_new();
    for (auto _ : state) {
        JSCValue* value = jsc_value_new_from_json(context, reply.c_str());
        if (value == nullptr || !jsc_value_is_object(value)) state.SkipWithError("not read");
        g_object_unref(value);
    }
    g_object_unref(context);
}
#endif

BENCHMARK(BM_ListAssistants_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAssistants_Records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAssistants_Dispatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAssistants_WindowRoad)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef LANTERNIX_BENCH_JSC
BENCHMARK(BM_ListAssistants_PageReads)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_ListPrompts_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPrompts_Records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPrompts_Dispatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetAssistant_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetAssistant_Dispatcher)->Unit(benchmark::kMicrosecond);

// ------------------------------------------------------------------------------- the bridge road

// `lanternix-bridge` as a child process on the fixture's home: requests to its standard input,
// answers read whole from its standard output.
class BridgeChild {
public:
    explicit BridgeChild(const std::string& program) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
        auto& f = fixture();
        std::vector<std::string> env_text = {"HOME=" + f.home.string(), "XDG_DATA_HOME=" + (f.home / "xdg").string(),
                                             "VEXA_API_BASE=" + f.backend->base_url(), "LANTERNIX_TRAFFIC_LOG=0",
                                             "SPDLOG_LEVEL=warn"};
        // The C library's allocator settings pass through, to try them.
        for (const char* name : {"PATH", "MALLOC_ARENA_MAX", "MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_", "GLIBC_TUNABLES"}) {
            if (const char* value = std::getenv(name)) env_text.push_back(std::string(name) + "=" + value);
        }
        std::vector<char*> envp, argv;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program_text = program, option = "--ephemeral-secrets";
        argv = {program_text.data(), option.data(), nullptr};
        pid_ = ::fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, 2);
            ::execve(program_text.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        // The pages of the read buffers, touched now (a zero-filled allocation may come untouched
        // from the system).
        for (std::size_t i = 0; i < kReadyBytes; i += 4096) {
            static_cast<volatile char*>(buffer_.data())[i] = 0;
            static_cast<volatile char*>(line_.data())[i] = ' ';
        }
    }
    ~BridgeChild() {
        ::close(to_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(from_);
    }
    BridgeChild(const BridgeChild&) = delete;
    BridgeChild& operator=(const BridgeChild&) = delete;

    void send(std::string line) {
        line.push_back('\n');
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(to_, line.data() + done, line.size() - done);
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
    }

    // The next line that is not an event; valid until the next read.
    const std::string& answer() {
        for (;;) {
            const std::string& line = next_line();
            if (!line.starts_with(R"({"event")")) return line;
        }
    }

    // Sends a request and waits for its answer.
    const std::string& call(const std::string& request) {
        send(request);
        return answer();
    }

    // The pages the process has faulted in so far without reading a file (minor faults).
    long minor_faults() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text;
        std::getline(stat, text);
        // The fields after the command's closing parenthesis: state, ppid, pgrp, session, tty,
        // tpgid, flags, then the minor faults.
        std::size_t at = text.rfind(')');
        for (int field = 0; field < 8 && at != std::string::npos; ++field) at = text.find(' ', at + 1);
        return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 1);
    }
    // The resident memory of the process, in MB.
    double rss_mb() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
        }
        return -1;
    }

private:
    // The next line, read into `line_`. The bytes read and the line are kept in buffers that are
    // made ready (and their pages touched) before any call is timed, so that the first timed call
    // does not count this process's own first use of fresh memory.
    const std::string& next_line() {
        for (;;) {
            if (const void* nl = std::memchr(buffer_.data() + scanned_, '\n', filled_ - scanned_)) {
                const auto end = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.data());
                line_.assign(buffer_.data(), end);
                filled_ -= end + 1;
                std::memmove(buffer_.data(), buffer_.data() + end + 1, filled_);
                scanned_ = 0;
                return line_;
            }
            scanned_ = filled_;
            if (buffer_.size() - filled_ < kReadBytes) buffer_.resize(2 * buffer_.size());
            const ssize_t n = ::read(from_, buffer_.data() + filled_, kReadBytes);
            if (n <= 0) {
                std::fprintf(stderr, "the bridge ended\n");
                std::abort();
            }
            filled_ += static_cast<std::size_t>(n);
        }
    }

    static constexpr std::size_t kReadBytes = std::size_t{1} << 20;
    static constexpr std::size_t kReadyBytes = std::size_t{8} << 20;

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::vector<char> buffer_ = std::vector<char>(kReadyBytes);
    std::size_t filled_ = 0;
    std::size_t scanned_ = 0;
    std::string line_ = std::string(kReadyBytes, ' ');
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct BridgeFigures {
    double first_ms = -1;
    long first_faults = -1;  // fresh pages the bridge faulted in during the first call
    double warm_ms = -1;
    double rss_start_mb = -1;
    double rss_after_mb = -1;
    std::vector<std::pair<std::size_t, double>> lines;  // (MiB, ms)
    double warm_2000_ms = -1;
    double warm_later_ms = -1;  // the same list again once the long lines have been answered
    // (assistants, ms, answer MB): the library grown to the import's bound and past it.
    struct Size {
        int assistants;
        double ms;
        double answer_mb;
    };
    std::vector<Size> sizes;
};

BridgeFigures run_bridge(const std::string& program) {
    BridgeFigures out;
    BridgeChild bridge(program);
    int id = 0;
    auto request = [&](const std::string& cmd, const nlohmann::json& args) {
        return nlohmann::json{{"id", ++id}, {"cmd", cmd}, {"args", args}}.dump();
    };
    auto ok = [&](const std::string& answer) { return answer.find(R"(,"ok":)") != std::string::npos; };
    if (!ok(bridge.call(request("login", {{"email", kEmail}, {"password", kPassword}}))) ||
        !ok(bridge.call(request("switch_user_context", {{"userId", fixture().user_id}})))) {
        std::fprintf(stderr, "the bridge did not sign in\n");
        return out;
    }
    out.rss_start_mb = bridge.rss_mb();
    const std::string list = request("list_assistants", nlohmann::json::object());
    auto timed_list = [&] {
        const auto start = Clock::now();
        const std::string& answer = bridge.call(list);
        const double ms = ms_since(start);
        if (answer.size() < 1'000'000) std::fprintf(stderr, "short answer: %.200s\n", answer.c_str());
        return ms;
    };
    const long faults_before = bridge.minor_faults();
    out.first_ms = timed_list();
    out.first_faults = bridge.minor_faults() - faults_before;
    std::vector<double> warm;
    for (int i = 1; i < 10; ++i) warm.push_back(timed_list());
    out.rss_after_mb = bridge.rss_mb();
    for (int i = 0; i < 10; ++i) warm.push_back(timed_list());
    out.warm_ms = median(warm);

    // Request lines of 1 to 64 MiB: one long text member in the arguments of a short command.
    for (const std::size_t mib : {1, 4, 16, 64}) {
        std::string line = R"({"id":"line","cmd":"is_authenticated","args":{"pad":")";
        line.append((mib << 20) - line.size() - 3, 'x');
        line += R"("}})";
        const auto start = Clock::now();
        bridge.send(std::move(line));
        (void)bridge.answer();
        out.lines.emplace_back(mib, ms_since(start));
    }

    // The same list again, some seconds after sign-in and after the long request lines, whose
    // large blocks once raised the allocator's own thresholds so that the lists after them no
    // longer faulted in fresh pages: this figure and the warm one above should now agree.
    std::vector<double> later;
    for (int i = 0; i < 10; ++i) later.push_back(timed_list());
    out.warm_later_ms = median(later);

    // Twice the assistants.
    auto& f = fixture();
    need(f.stores.assistants->bulk_upsert(make_assistants(kAssistants, kAssistants)));
    std::vector<double> twice;
    for (int i = 0; i < 5; ++i) twice.push_back(timed_list());
    out.warm_2000_ms = median(twice);

    // The library grown to the most an import makes (`domain::kMaxLibraryAssistants`) and past it:
    // what the sidebar's list costs there.
    int held = 2 * kAssistants;
    for (const int size : {5'000, 10'000, 20'000, 50'000}) {
        need(f.stores.assistants->bulk_upsert(make_assistants(held, size - held)));
        held = size;
        std::vector<double> times;
        std::size_t bytes = 0;
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            bytes = bridge.call(list).size();
            times.push_back(ms_since(start));
        }
        out.sizes.push_back({size, median(times), static_cast<double>(bytes) / 1e6});
    }
    return out;
}

// The console report, and each run's time per iteration in milliseconds kept for the summary
// (CPU time, steadier on a shared machine; wall time for the runs that wait on other threads).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string name = run.benchmark_name();
            const bool wall = name.ends_with("/real_time");
            const double seconds =
                (wall ? run.real_accumulated_time : run.cpu_accumulated_time) / static_cast<double>(run.iterations);
            millis[name.substr(0, name.find('/'))] = seconds * 1e3;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> millis;
};

std::string fmt_ms(double ms) {
    if (ms < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms", ms);
    return text;
}

void row(const char* figure, const std::string& now, const char* reference, const char* target) {
    std::printf("%-44s %14s %16s   %s\n", figure, now.c_str(), reference, target);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto time_of = [&](const std::string& name) {
        const auto it = reporter.millis.find("BM_" + name);
        return it == reporter.millis.end() ? -1.0 : it->second;
    };

    std::printf("\n%-16s %10s %12s %12s %10s %12s\n", "command", "store ms", "records ms", "dispatch ms", "overhead",
                "of which dispatcher");
    for (const char* name : {"ListAssistants", "ListPrompts", "GetAssistant"}) {
        const double store = time_of(std::string(name) + "_Store");
        const double records = time_of(std::string(name) + "_Records");
        const double via = time_of(std::string(name) + "_Dispatcher");
        if (store <= 0 || via <= 0) continue;
        char records_text[32] = "-", share_text[32] = "-";
        if (records > 0) {
            std::snprintf(records_text, sizeof records_text, "%.3f", records);
            std::snprintf(share_text, sizeof share_text, "%.1f%%", (via - records) / store * 100.0);
        }
        std::printf("%-16s %10.3f %12s %12.3f %9.1f%% %11s\n", name, store, records_text, via,
                    (via - store) / store * 100.0, share_text);
    }

    const char* program = std::getenv("LANTERNIX_BENCH_BRIDGE");
#ifdef LANTERNIX_BRIDGE_PATH
    if (program == nullptr) program = LANTERNIX_BRIDGE_PATH;
#endif
    BridgeFigures bridge;
    if (program != nullptr) bridge = run_bridge(program);

    const double store = time_of("ListAssistants_Store");
    const double records = time_of("ListAssistants_Records");
    const double dispatcher = time_of("ListAssistants_Dispatcher");
    auto percent = [](double part, double whole) {
        if (part < 0 || whole <= 0) return std::string("-");
        char text[32];
        std::snprintf(text, sizeof text, "%.0f %%", part / whole * 100.0);
        return std::string(text);
    };
    std::printf("\nlist_assistants, 1,000 assistants with 1 KB prompts (a 1.5 MB answer)%s\n",
                program != nullptr ? "" : "; no bridge executable to time");
    row("figure", "now", "reference", "target");
    row("store call", fmt_ms(store), "2.7 ms", "");
    row("records written as the answer (beyond store)", fmt_ms(records > 0 ? records - store : -1), "-",
        "<= 1x the store call");
    row("  the same, as a share of the store call", percent(records - store, store), "-", "<= 100 %");
    row("dispatcher, in process", fmt_ms(dispatcher), "7.5 ms", "");
    row("  its overhead over the store call", percent(dispatcher - store, store), "174 %", "< 20 %");
    row("window road: message to the reply text", fmt_ms(time_of("ListAssistants_WindowRoad")), "-", "");
    row("page reads the reply (JavaScriptCore)", fmt_ms(time_of("ListAssistants_PageReads")), "-", "");
    row("bridge: first call", fmt_ms(bridge.first_ms), "53 ms", "<= 15 ms");
    row("  fresh pages faulted in by the bridge", bridge.first_faults < 0 ? "-" : std::to_string(bridge.first_faults),
        "2,191", "");
    row("bridge: warm call (median)", fmt_ms(bridge.warm_ms), "18 ms", "<= 15 ms");
    row("bridge: warm call, seconds later (median)", fmt_ms(bridge.warm_later_ms), "18 ms", "<= 15 ms");
    row("bridge: 2,000 assistants, warm (median)", fmt_ms(bridge.warm_2000_ms), "126 ms", "");
    for (const auto& size : bridge.sizes) {
        char figure[64];
        char now[64];
        std::snprintf(figure, sizeof figure, "bridge: %d assistants (%.0f MB), warm", size.assistants, size.answer_mb);
        std::snprintf(now, sizeof now, "%.0f ms", size.ms);
        row(figure, now, "-", size.assistants <= 10'000 ? "within 1 s (the import's bound)" : "");
    }
    char rss[64] = "-";
    if (bridge.rss_after_mb > 0)
        std::snprintf(rss, sizeof rss, "%.0f -> %.0f MB", bridge.rss_start_mb, bridge.rss_after_mb);
    row("bridge: memory, signed in -> after 10 lists", rss, "37 -> 91 MB", "bounded (43 MB with one arena)");
    const char* line_refs[] = {"140 ms", "580 ms", "2840 ms", "11000 ms"};
    for (std::size_t i = 0; i < bridge.lines.size(); ++i) {
        char figure[64];
        std::snprintf(figure, sizeof figure, "bridge: a %zu MiB request line answered", bridge.lines[i].first);
        row(figure, fmt_ms(bridge.lines[i].second), line_refs[i],
            bridge.lines[i].first > 16 ? "refused (over 16 MiB)" : "linear");
    }
    benchmark::Shutdown();
    return 0;
}
