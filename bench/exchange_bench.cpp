// Export and import of a library of 1,000 assistants, each linked to a prompt of its own with three
// 4 KB versions (half pinned to version 2, half on the latest): `export_all_assistants` with its
// YAML text (target under 2 s) and `execute_import` of that text into an empty library (target
// under 5 s), on stores kept open as the container keeps them. Runs on a temporary directory that
// is removed afterwards.
//
// Beside each import the bench measures a reference in the same run: libyaml reading the same text
// (its events only) and 1,000 rows inserted into a fresh database with the stores' pragmas, in one
// transaction on one prepared statement. The import's counters give that time ("reference_ms") and
// the import's time as a multiple of it ("x_reference"; the target is 3 at most).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <yaml.h>

#include <chrono>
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

void sql_or_abort(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "reference: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The reference: libyaml's events of the text, then 1,000 rows of an assistant's columns inserted
// in one transaction into a new database file. Adds the time of each part to `parse_ms` and
// `write_ms`.
void reference_import(const std::string& text, const fs::path& db_path, double& parse_ms, double& write_ms) {
    const auto started = std::chrono::steady_clock::now();
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    for (bool done = false; !done;) {
        yaml_event_t event;
        if (yaml_parser_parse(&parser, &event) == 0) std::abort();
        done = event.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    parse_ms += elapsed_ms(started);

    const auto writing = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) std::abort();
    sql_or_abort(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    sql_or_abort(db,
                 "CREATE TABLE assistants (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE, "
                 "description TEXT, prompt_id TEXT, temperature REAL, created_at TEXT NOT NULL, "
                 "updated_at TEXT NOT NULL, change_hash TEXT NOT NULL)");
    sql_or_abort(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO assistants VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < kAssistants; ++i) {
        const std::string id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
        const std::string name = "Assistant " + std::to_string(i);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, "Benchmark", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 5, 0.7);
        sqlite3_bind_text(insert, 6, "2025-01-01T00:00:00+00:00", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 7, "2025-01-01T00:00:00+00:00", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 8, "0123456789abcdef", -1, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sql_or_abort(db, "COMMIT");
    sqlite3_close(db);
    write_ms += elapsed_ms(writing);
}

void BM_ExecuteImport(benchmark::State& state) {
    auto& f = fixture();
    double import_ms = 0;
    double parse_ms = 0;
    double reference_ms = 0;
    double reference_parse_ms = 0;
    double reference_write_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int run = f.imports++;
        auto target = std::make_unique<Library>(f.root / ("target-" + std::to_string(run)));
        application::ImportService service(target->assistants, target->prompts, target->flows, target->conversations);
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        auto document = need(application::ImportService::parse_yaml(f.text));
        parse_ms += elapsed_ms(started);
        auto result = service.execute_import(document, domain::ConflictResolution::Skip);
        import_ms += elapsed_ms(started);
        if (!result.success || result.assistants_imported != kAssistants) state.SkipWithError("import failed");

        state.PauseTiming();
        const auto reference_started = std::chrono::steady_clock::now();
        reference_import(f.text, f.root / ("reference-" + std::to_string(run) + ".db"), reference_parse_ms,
                         reference_write_ms);
        reference_ms += elapsed_ms(reference_started);
        state.ResumeTiming();
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["reference_ms"] = reference_ms / runs;
    state.counters["x_reference"] = import_ms / reference_ms;
    // Each side's parts: the import's reading of the text and its writing of 5,000 rows (1,000
    // assistants, 1,000 prompts, 3,000 versions of 4 KB), the reference's libyaml events and its
    // 1,000 short rows.
    state.counters["parse_ms"] = parse_ms / runs;
    state.counters["write_ms"] = (import_ms - parse_ms) / runs;
    state.counters["reference_parse_ms"] = reference_parse_ms / runs;
    state.counters["reference_write_ms"] = reference_write_ms / runs;
}

BENCHMARK(BM_ExportAllAssistants)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExecuteImport)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
