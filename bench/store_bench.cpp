// The assistant store beside a bare SQLite connection kept open and running the same statements:
// a point read, a save, and the list of 1,000 assistants with 1 KB system prompts. The bare side is
// the floor any store on SQLite pays: its statements stay prepared for the whole run, and each
// operation binds, steps, copies every column into plain strings and numbers and resets, with no
// row mapping, no checks and no error chain. After the benchmarks a table gives the store's time
// over the bare time for each operation.
// Runs on a temporary HOME that is removed afterwards.
//
//   store_bench [google benchmark flags]

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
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
constexpr std::size_t kPromptBytes = 1024;

// The store's statements, word for word.
#define BENCH_ASSISTANT_COLUMNS                                                                           \
    "id, name, description, prompt_id, prompt_version_id, flow_id, model, system_prompt, temperature, "   \
    "max_tokens, is_default, is_favorite, enable_context_injection, enable_web_search, "                  \
    "context_strategy_type, context_strategy_max_tokens, context_strategy_min_recent, "                   \
    "context_strategy_summarization_threshold, context_strategy_recent_to_keep, created_at, updated_at, " \
    "change_hash, marketplace_id, install_type, install_record_id, marketplace_version_number"
constexpr const char* kList = "SELECT " BENCH_ASSISTANT_COLUMNS " FROM assistants ORDER BY name COLLATE NOCASE ASC";
constexpr const char* kGet = "SELECT " BENCH_ASSISTANT_COLUMNS " FROM assistants WHERE id = ?";
constexpr const char* kUpsert =
    "INSERT INTO assistants (" BENCH_ASSISTANT_COLUMNS
    ") VALUES "
    "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET "
    "name = excluded.name, description = excluded.description, prompt_id = excluded.prompt_id, "
    "prompt_version_id = excluded.prompt_version_id, flow_id = excluded.flow_id, model = excluded.model, "
    "system_prompt = excluded.system_prompt, temperature = excluded.temperature, max_tokens = excluded.max_tokens, "
    "is_default = excluded.is_default, is_favorite = excluded.is_favorite, "
    "enable_context_injection = excluded.enable_context_injection, enable_web_search = excluded.enable_web_search, "
    "context_strategy_type = excluded.context_strategy_type, "
    "context_strategy_max_tokens = excluded.context_strategy_max_tokens, "
    "context_strategy_min_recent = excluded.context_strategy_min_recent, "
    "context_strategy_summarization_threshold = excluded.context_strategy_summarization_threshold, "
    "context_strategy_recent_to_keep = excluded.context_strategy_recent_to_keep, updated_at = excluded.updated_at, "
    "change_hash = excluded.change_hash, marketplace_id = excluded.marketplace_id, "
    "install_type = excluded.install_type, install_record_id = excluded.install_record_id, "
    "marketplace_version_number = excluded.marketplace_version_number";

// About 1 KB of prompt text, mostly ASCII with a few accented letters.
std::string prompt_text(int i) {
    std::string text = "Tu es l'assistant n° " + std::to_string(i) + ". ";
    static const char* const kWords[] = {"réponds ", "avec ",   "précision ", "and ", "keep ",
                                         "answers ", "short, ", "clear ",     "and ", "friendly. "};
    for (std::size_t w = static_cast<std::size_t>(i);; ++w) {
        const std::string_view word = kWords[w % 10];
        if (text.size() + word.size() > kPromptBytes) break;
        text += word;
    }
    text.resize(kPromptBytes, '.');  // whole words only, so no sequence is cut
    return text;
}

struct Fixture {
    std::filesystem::path home;
    std::shared_ptr<SqliteAssistantRepository> store;
    std::vector<LocalAssistantId> ids;
    std::vector<Assistant> assistants;

    Fixture() {
        std::string templ = (std::filesystem::temp_directory_path() / "lanternix-bench-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        home = templ;
        ::setenv("HOME", home.c_str(), 1);
        auto s = SqliteAssistantRepository::create();
        if (!s) std::abort();
        store = *s;
        for (int i = 0; i < kAssistants; ++i) {
            auto a = Assistant::new_standalone("Assistant " + std::to_string(i), std::string("A benchmark assistant"));
            if (!a) std::abort();
            auto b = std::move(*a).set_system_prompt(prompt_text(i));
            if (!b) std::abort();
            ids.push_back(b->id());
            assistants.push_back(std::move(*b));
        }
        if (auto r = store->bulk_upsert(assistants); !r || *r != kAssistants) std::abort();
    }
    ~Fixture() {
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// ------------------------------------------------------------------------------ bare SQLite

// One connection opened like the store's, kept for the whole run with its three statements.
class BareConnection {
public:
    explicit BareConnection(const std::filesystem::path& path) {
        if (sqlite3_open_v2(path.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            std::abort();
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, 5000);
        if (sqlite3_exec(db_, std::string(storage::kPragmasWithForeignKeys).c_str(), nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
            std::abort();
        }
        get = prepare(kGet);
        list = prepare(kList);
        upsert = prepare(kUpsert);
    }
    ~BareConnection() {
        for (sqlite3_stmt* stmt : {get, list, upsert}) sqlite3_finalize(stmt);
        sqlite3_close_v2(db_);
    }

    sqlite3_stmt* get = nullptr;
    sqlite3_stmt* list = nullptr;
    sqlite3_stmt* upsert = nullptr;

private:
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) std::abort();
        return stmt;
    }
    sqlite3* db_ = nullptr;
};

// Makes a kept statement ready for its next use.
void done(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

// A row as plain values.
struct BareRow {
    std::string text[26];
    bool null[26] = {};
    std::int64_t integer[26] = {};
    double real[26] = {};
};

void read_row(sqlite3_stmt* stmt, BareRow& row) {
    for (int c = 0; c < 26; ++c) {
        switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_NULL: row.null[c] = true; break;
            case SQLITE_INTEGER: row.integer[c] = sqlite3_column_int64(stmt, c); break;
            case SQLITE_FLOAT: row.real[c] = sqlite3_column_double(stmt, c); break;
            default: {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                row.text[c].assign(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
            }
        }
    }
}

BareConnection& bare() {
    static BareConnection conn(fixture().store->db_path());
    return conn;
}

bool bare_get(const std::string& id, BareRow& row) {
    sqlite3_stmt* stmt = bare().get;
    sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    const bool found = sqlite3_step(stmt) == SQLITE_ROW;
    if (found) read_row(stmt, row);
    done(stmt);
    return found;
}

std::size_t bare_list(std::vector<BareRow>& rows) {
    sqlite3_stmt* stmt = bare().list;
    rows.clear();
    while (sqlite3_step(stmt) == SQLITE_ROW) read_row(stmt, rows.emplace_back());
    done(stmt);
    return rows.size();
}

bool bare_save(const Assistant& a) {
    sqlite3_stmt* stmt = bare().upsert;
    int k = 0;
    auto text = [&](const std::string& s) {
        sqlite3_bind_text(stmt, ++k, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    };
    auto optional_text = [&](const std::optional<std::string>& s) {
        if (s) {
            text(*s);
        } else {
            sqlite3_bind_null(stmt, ++k);
        }
    };
    auto integer = [&](std::int64_t v) { sqlite3_bind_int64(stmt, ++k, v); };
    const auto& cs = a.context_strategy();
    text(a.id().as_str());
    text(a.name());
    optional_text(a.description());
    sqlite3_bind_null(stmt, ++k);  // prompt_id
    sqlite3_bind_null(stmt, ++k);  // prompt_version_id
    sqlite3_bind_null(stmt, ++k);  // flow_id
    optional_text(a.model());
    optional_text(a.system_prompt());
    if (a.temperature()) {
        sqlite3_bind_double(stmt, ++k, *a.temperature());
    } else {
        sqlite3_bind_null(stmt, ++k);
    }
    if (a.max_tokens()) {
        integer(*a.max_tokens());
    } else {
        sqlite3_bind_null(stmt, ++k);
    }
    integer(a.is_default());
    integer(a.is_favorite());
    integer(a.enable_context_injection());
    integer(a.enable_web_search());
    text("sliding_window");
    sqlite3_bind_null(stmt, ++k);
    integer(cs.min_recent_messages);
    sqlite3_bind_double(stmt, ++k, static_cast<double>(cs.summarization_threshold_percent));
    integer(cs.recent_messages_to_keep);
    text(storage::store_time(a.created_at()));
    text(storage::store_time(a.updated_at()));
    text(a.change_hash());
    for (int i = 0; i < 4; ++i) sqlite3_bind_null(stmt, ++k);
    const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
    done(stmt);
    return ok;
}

// ------------------------------------------------------------------------------- benchmarks

void BM_StoreGet(benchmark::State& state) {
    auto& f = fixture();
    std::size_t i = 0;
    for (auto _ : state) {
        auto a = f.store->get_assistant(f.ids[i++ % f.ids.size()]);
        if (!a || !*a) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(a);
    }
}

void BM_BareGet(benchmark::State& state) {
    auto& f = fixture();
    std::size_t i = 0;
    BareRow row;
    for (auto _ : state) {
        if (!bare_get(f.ids[i++ % f.ids.size()].as_str(), row)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(row);
    }
}

void BM_StoreSave(benchmark::State& state) {
    auto& f = fixture();
    std::size_t i = 0;
    for (auto _ : state) {
        if (!f.store->save_assistant(f.assistants[i++ % f.assistants.size()])) state.SkipWithError("save failed");
    }
}

void BM_BareSave(benchmark::State& state) {
    auto& f = fixture();
    std::size_t i = 0;
    for (auto _ : state) {
        if (!bare_save(f.assistants[i++ % f.assistants.size()])) state.SkipWithError("save failed");
    }
}

void BM_StoreList1000(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto list = f.store->list_assistants();
        if (!list || list->size() != static_cast<std::size_t>(kAssistants)) state.SkipWithError("list failed");
        benchmark::DoNotOptimize(list);
    }
    state.SetItemsProcessed(state.iterations() * kAssistants);
}

void BM_BareList1000(benchmark::State& state) {
    fixture();
    for (auto _ : state) {
        std::vector<BareRow> rows;  // a new list each time, as the store's callers get
        if (bare_list(rows) != static_cast<std::size_t>(kAssistants)) state.SkipWithError("list failed");
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kAssistants);
}

// What a store operation paid for its connection when it opened one per operation.
void BM_OpenConnectionWithPragmas(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto conn = storage::open_with_pragmas(f.store->db_path(), storage::kPragmasWithForeignKeys);
        if (!conn) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(conn);
    }
}

BENCHMARK(BM_StoreGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreList1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareList1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenConnectionWithPragmas)->Unit(benchmark::kMicrosecond);

// The console output, then the store's time over the bare time for each operation.
class RatioTable : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.iterations > 0 && !run.error_occurred) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime() * factor(run.time_unit);
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        struct Line {
            const char* what;
            const char* store;
            const char* bare;
            const char* target;
        };
        const Line lines[] = {
            {"point read", "BM_StoreGet", "BM_BareGet", "<= 1.5x"},
            {"save", "BM_StoreSave", "BM_BareSave", "<= 1.5x"},
            {"list of 1,000 (1 KB prompts)", "BM_StoreList1000", "BM_BareList1000", "<= 1.5x, < 5 ms"},
        };
        std::printf("\n%-30s %12s %12s %8s  %s\n", "store vs bare kept statements", "store", "bare", "ratio", "target");
        for (const Line& l : lines) {
            auto s = times_.find(l.store);
            auto b = times_.find(l.bare);
            if (s == times_.end() || b == times_.end()) continue;
            std::printf("%-30s %10.1fus %10.1fus %7.2fx  %s\n", l.what, s->second * 1e6, b->second * 1e6,
                        s->second / b->second, l.target);
        }
    }

private:
    static double factor(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond: return 1e-9;
            case benchmark::kMicrosecond: return 1e-6;
            case benchmark::kMillisecond: return 1e-3;
            case benchmark::kSecond: return 1;
        }
        return 1;
    }
    std::map<std::string, double> times_;  // seconds per iteration
};

}  // namespace

int main(int argc, char** argv) {
    bool console = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0 && std::strcmp(argv[i] + 19, "console") != 0) {
            console = false;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioTable reporter;
    benchmark::RunSpecifiedBenchmarks(console ? &reporter : nullptr);
    benchmark::Shutdown();
    return 0;
}
