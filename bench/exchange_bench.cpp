// Export and import of a library of 1,000 assistants, each linked to a prompt of its own with three
// 4 KB versions (half pinned to version 2, half on the latest): `export_all_assistants` with its
// YAML text (target under 2 s) and `execute_import` of that text into an empty library (target
// under 5 s), on stores kept open as the container keeps them. Runs on a temporary directory that
// is removed afterwards.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "application/services/export_service.hpp"
#include "application/services/import_service.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "infrastructure/repositories/sqlite_flow_repository.hpp"
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"
#include "infrastructure/storage/file_conversation_repository.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lanternix;
namespace repos = infrastructure::repositories;

constexpr int kAssistants = 1000;
constexpr std::size_t kContentBytes = 4096;

template <class T, class E>
T need(std::expected<T, E> r) {
    if (!r) {
        std::fprintf(stderr, "set-up failed: %s\n", r.error().display().c_str());
        std::abort();
    }
    return std::move(*r);
}

struct Library {
    explicit Library(const fs::path& dir)
        : prompts(need(repos::SqlitePromptRepository::with_user_dir(dir))),
          flows(need(repos::SqliteFlowRepository::with_user_dir(dir))),
          assistants(need(repos::SqliteAssistantRepository::with_user_dir(dir))),
          conversations(std::make_shared<infrastructure::storage::FileConversationRepository>(
              need(infrastructure::storage::FileConversationRepository::create(dir / "conversations")))) {}

    std::shared_ptr<repos::SqlitePromptRepository> prompts;
    std::shared_ptr<repos::SqliteFlowRepository> flows;
    std::shared_ptr<repos::SqliteAssistantRepository> assistants;
    std::shared_ptr<infrastructure::storage::FileConversationRepository> conversations;
};

struct Fixture {
    fs::path root;
    std::unique_ptr<Library> source;
    std::string text;
    int imports = 0;

    Fixture() {
        std::string templ = (fs::temp_directory_path() / "lanternix-bench-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        root = templ;
        source = std::make_unique<Library>(root / "source");

        std::vector<domain::Prompt> prompts;
        std::vector<domain::PromptVersion> versions;
        std::vector<domain::Assistant> assistants;
        for (int i = 0; i < kAssistants; ++i) {
            auto p = need(domain::Prompt::create("Prompt " + std::to_string(i), std::string("A benchmark prompt")));
            std::optional<domain::VersionId> pinned;
            for (std::uint32_t n = 1; n <= 3; ++n) {
                auto v = need(domain::PromptVersion::create(p.id(), n, std::string(kContentBytes, 'a' + n)));
                if (n == 2 && i % 2 == 0) pinned = v.id();
                versions.push_back(std::move(v));
            }
            auto a = need(domain::Assistant::create("Assistant " + std::to_string(i), std::string("Benchmark"), p.id(),
                                                    pinned, std::nullopt));
            a = need(std::move(a).set_temperature(0.7));
            assistants.push_back(std::move(a));
            prompts.push_back(std::move(p));
        }
        need(source->prompts->bulk_upsert_prompts(prompts));
        need(source->prompts->bulk_upsert_versions(versions));
        need(source->assistants->bulk_upsert(assistants));
        text = export_text();
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    std::string export_text() const {
        application::ExportService service(source->assistants, source->prompts, source->flows);
        auto document = need(service.export_all_assistants());
        return need(application::ExportService::to_yaml(document));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ExportAllAssistants(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto text = f.export_text();
        benchmark::DoNotOptimize(text);
    }
    state.counters["yaml_bytes"] = static_cast<double>(f.text.size());
}

void BM_ExecuteImport(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<Library>(f.root / ("target-" + std::to_string(f.imports++)));
        application::ImportService service(target->assistants, target->prompts, target->flows, target->conversations);
        state.ResumeTiming();
        auto document = need(application::ImportService::parse_yaml(f.text));
        auto result = service.execute_import(document, domain::ConflictResolution::Skip);
        if (!result.success || result.assistants_imported != kAssistants) state.SkipWithError("import failed");
    }
}

BENCHMARK(BM_ExportAllAssistants)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExecuteImport)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
