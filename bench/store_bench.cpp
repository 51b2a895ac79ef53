// The cost of the stores' one-connection-per-operation design: a point read and a list of 1,000
// assistants through the assistant store, and the bare open-and-pragmas step every operation pays.
// Runs on a temporary HOME that is removed afterwards.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "domain/entities/assistant.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace {

using lanternix::domain::Assistant;
using lanternix::domain::LocalAssistantId;
using lanternix::infrastructure::repositories::SqliteAssistantRepository;
namespace storage = lanternix::infrastructure::storage;

constexpr int kAssistants = 1000;

struct Fixture {
    std::filesystem::path home;
    std::shared_ptr<SqliteAssistantRepository> store;
    std::vector<LocalAssistantId> ids;

    Fixture() {
        std::string templ = (std::filesystem::temp_directory_path() / "lanternix-bench-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        home = templ;
        ::setenv("HOME", home.c_str(), 1);
        auto s = SqliteAssistantRepository::create();
        if (!s) std::abort();
        store = *s;
        std::vector<Assistant> all;
        for (int i = 0; i < kAssistants; ++i) {
            auto a = Assistant::new_standalone("Assistant " + std::to_string(i), std::string("A benchmark assistant"));
            if (!a) std::abort();
            auto b = std::move(*a).set_system_prompt(std::string("You are assistant number ") + std::to_string(i));
            if (!b) std::abort();
            ids.push_back(b->id());
            all.push_back(std::move(*b));
        }
        if (auto r = store->bulk_upsert(all); !r || *r != kAssistants) std::abort();
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_OpenConnectionWithPragmas(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto conn = storage::open_with_pragmas(f.store->db_path(), storage::kPragmasWithForeignKeys);
        if (!conn) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(conn);
    }
}
BENCHMARK(BM_OpenConnectionWithPragmas)->Unit(benchmark::kMicrosecond);

void BM_GetAssistant(benchmark::State& state) {
    auto& f = fixture();
    std::size_t i = 0;
    for (auto _ : state) {
        auto a = f.store->get_assistant(f.ids[i++ % f.ids.size()]);
        if (!a || !*a) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_GetAssistant)->Unit(benchmark::kMicrosecond);

void BM_ListAssistants1000(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto list = f.store->list_assistants();
        if (!list || list->size() != static_cast<std::size_t>(kAssistants)) state.SkipWithError("list failed");
        benchmark::DoNotOptimize(list);
    }
    state.SetItemsProcessed(state.iterations() * kAssistants);
}
BENCHMARK(BM_ListAssistants1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
