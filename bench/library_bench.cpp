// The library commands through the dispatcher against the store call alone, on a signed-in core
// whose stores hold 1,000 assistants, 1,000 prompts with a 4 KB version each and 200 flows of five
// steps: `list_assistants`, `list_prompts` and `get_assistant`. After the runs a summary prints each
// pair side by side with the dispatcher's share (targets: overhead under 20 %, `list_assistants`
// under 15 ms). Runs on a temporary HOME that is removed afterwards.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core_state.hpp"
#include "application/dto/response.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "platform/os/in_memory_secret_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lanternix;

constexpr int kAssistants = 1000;
constexpr int kPrompts = 1000;
constexpr int kFlows = 200;
constexpr std::size_t kContentBytes = 4096;

template <class T>
T need(std::expected<T, DomainError> r) {
    if (!r) {
        std::fprintf(stderr, "set-up failed: %s\n", r.error().display().c_str());
        std::abort();
    }
    return std::move(*r);
}

struct Fixture {
    fs::path home;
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

        auto secrets = std::make_shared<platform::os::InMemorySecretStore>();
        auto built = app::build_core(home / "data", home / "data" / "conversations", app::ContainerOptions{secrets});
        if (!built) std::abort();
        core = std::move(*built);
        // Signed in: the library's reads answer from the user's stores only then.
        secrets->put(infrastructure::repositories::kKeychainService, infrastructure::repositories::kAccessTokenAccount,
                     "token");
        if (!core.container->switch_user_context("bench")) std::abort();
        stores = core.container->current_stores();

        std::vector<domain::Assistant> assistants;
        for (int i = 0; i < kAssistants; ++i) {
            auto a = need(domain::Assistant::new_standalone("Assistant " + std::to_string(i),
                                                            std::string("A benchmark assistant")));
            a = need(std::move(a).set_system_prompt("You are assistant number " + std::to_string(i)));
            assistant_ids.push_back(a.id());
            assistants.push_back(std::move(a));
        }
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

// The store call and the interface's records written as JSON, without the dispatcher: what the
// dispatcher adds on top of this is its own share.
void BM_ListAssistants_Records(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto all = f.stores.assistants->list_assistants();
        if (!all) state.SkipWithError("list failed");
        std::vector<application::dto::AssistantResponse> records;
        for (const auto& a : *all) records.push_back(application::dto::AssistantResponse::from_assistant(a));
        auto json = nlohmann::ordered_json(records);
        benchmark::DoNotOptimize(json);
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
        auto json = nlohmann::ordered_json(records);
        benchmark::DoNotOptimize(json);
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

BENCHMARK(BM_ListAssistants_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAssistants_Records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAssistants_Dispatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPrompts_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPrompts_Records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListPrompts_Dispatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetAssistant_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetAssistant_Dispatcher)->Unit(benchmark::kMicrosecond);

// The console report, and each run's CPU time per iteration in milliseconds kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            // CPU time: steadier than wall time on a machine shared with other work.
            const double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            millis[run.benchmark_name()] = seconds * 1e3;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> millis;
};

std::string fmt_ms(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

std::string fmt_percent(double percent) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", percent);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-16s %10s %12s %12s %10s %12s\n", "command", "store ms", "records ms", "dispatch ms", "overhead",
                "of which dispatcher");
    for (const char* name : {"ListAssistants", "ListPrompts", "GetAssistant"}) {
        auto time_of = [&](const char* kind) {
            const auto it = reporter.millis.find(std::string("BM_") + name + "_" + kind);
            return it == reporter.millis.end() ? -1.0 : it->second;
        };
        const double store = time_of("Store");
        const double records = time_of("Records");
        const double via = time_of("Dispatcher");
        if (store <= 0 || via <= 0) continue;
        std::printf("%-16s %10.3f %12s %12.3f %9.1f%% %11s\n", name, store, records > 0 ? fmt_ms(records).c_str() : "-",
                    via, (via - store) / store * 100.0,
                    records > 0 ? fmt_percent((via - records) / store * 100.0).c_str() : "-");
    }
    std::printf(
        "overhead: the dispatcher call against the store call alone; of which dispatcher: the part not spent\n"
        "writing the records. Targets: overhead under 20 %%, list_assistants through the dispatcher under\n"
        "15 ms.\n");
    benchmark::Shutdown();
    return 0;
}
