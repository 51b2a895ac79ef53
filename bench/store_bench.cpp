// The assistant store beside a bare SQLite connection kept open and running the same statements:
// a point read, a save, and the list of 1,000 assistants with 1 KB system prompts. The bare side is
// the floor any store on SQLite pays: its statements stay prepared for the whole run, and each
// operation binds, steps and resets, with no row mapping, no checks and no error chain. It builds
// what the store builds, the same way: a new row for each read (one plain value per column, in the
// column's type, as the store's entity holds them) and a new list grown row by row, as the store
// grows its own. After the benchmarks a table gives the store's time over the bare time for each
// operation.
//
// The allocator keeps the memory freed between iterations (fixed thresholds instead of glibc's
// moving ones): otherwise whether a list's megabyte comes back as fresh pages, faulted in anew on
// every iteration, depends on the largest block freed before, that is on the benchmarks that ran
// earlier, and those page faults outweigh the lists themselves.
// Runs on a temporary HOME that is removed afterwards.
//
//   store_bench [google benchmark flags]

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assistant_statements.hpp"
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
constexpr const char* kList = bench_sql::kAssistantList;
constexpr const char* kGet = bench_sql::kAssistantById;
constexpr const char* kUpsert = bench_sql::kAssistantUpsert;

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

// A row as plain values, one member per column in the column's own type, as the store's entity
// holds them: text as a string, a NULL as an absent value, numbers as numbers.
struct BareRow {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> prompt_id;
    std::optional<std::string> prompt_version_id;
    std::optional<std::string> flow_id;
    std::optional<std::string> model;
    std::optional<std::string> system_prompt;
    std::optional<double> temperature;
    std::optional<std::int64_t> max_tokens;
    bool is_default = false;
    bool is_favorite = false;
    bool enable_context_injection = false;
    bool enable_web_search = false;
    std::string context_strategy_type;
    std::optional<std::int64_t> context_strategy_max_tokens;
    std::int64_t context_strategy_min_recent = 0;
    double context_strategy_summarization_threshold = 0;
    std::int64_t context_strategy_recent_to_keep = 0;
    std::string created_at;
    std::string updated_at;
    std::string change_hash;
    std::optional<std::string> marketplace_id;
    std::optional<std::string> install_type;
    std::optional<std::string> install_record_id;
    std::optional<std::int64_t> marketplace_version_number;
};

std::string text_at(sqlite3_stmt* stmt, int c) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
    return p == nullptr ? std::string() : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
}

std::optional<std::string> optional_text_at(sqlite3_stmt* stmt, int c) {
    if (sqlite3_column_type(stmt, c) == SQLITE_NULL) return std::nullopt;
    return text_at(stmt, c);
}

std::optional<std::int64_t> optional_integer_at(sqlite3_stmt* stmt, int c) {
    if (sqlite3_column_type(stmt, c) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(stmt, c);
}

// A new row of the statement's current result, as the store builds a new entity for each.
BareRow read_row(sqlite3_stmt* stmt) {
    BareRow row;
    row.id = text_at(stmt, 0);
    row.name = text_at(stmt, 1);
    row.description = optional_text_at(stmt, 2);
    row.prompt_id = optional_text_at(stmt, 3);
    row.prompt_version_id = optional_text_at(stmt, 4);
    row.flow_id = optional_text_at(stmt, 5);
    row.model = optional_text_at(stmt, 6);
    row.system_prompt = optional_text_at(stmt, 7);
    if (sqlite3_column_type(stmt, 8) != SQLITE_NULL) row.temperature = sqlite3_column_double(stmt, 8);
    row.max_tokens = optional_integer_at(stmt, 9);
    row.is_default = sqlite3_column_int64(stmt, 10) != 0;
    row.is_favorite = sqlite3_column_int64(stmt, 11) != 0;
    row.enable_context_injection = sqlite3_column_int64(stmt, 12) != 0;
    row.enable_web_search = sqlite3_column_int64(stmt, 13) != 0;
    row.context_strategy_type = text_at(stmt, 14);
    row.context_strategy_max_tokens = optional_integer_at(stmt, 15);
    row.context_strategy_min_recent = sqlite3_column_int64(stmt, 16);
    row.context_strategy_summarization_threshold = sqlite3_column_double(stmt, 17);
    row.context_strategy_recent_to_keep = sqlite3_column_int64(stmt, 18);
    row.created_at = text_at(stmt, 19);
    row.updated_at = text_at(stmt, 20);
    row.change_hash = text_at(stmt, 21);
    row.marketplace_id = optional_text_at(stmt, 22);
    row.install_type = optional_text_at(stmt, 23);
    row.install_record_id = optional_text_at(stmt, 24);
    row.marketplace_version_number = optional_integer_at(stmt, 25);
    return row;
}

BareConnection& bare() {
    static BareConnection conn(fixture().store->db_path());
    return conn;
}

std::optional<BareRow> bare_get(const std::string& id) {
    sqlite3_stmt* stmt = bare().get;
    sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    std::optional<BareRow> row;
    if (sqlite3_step(stmt) == SQLITE_ROW) row = read_row(stmt);
    done(stmt);
    return row;
}

// A new list, grown row by row as the store grows its own (neither knows the count beforehand).
std::vector<BareRow> bare_list() {
    sqlite3_stmt* stmt = bare().list;
    std::vector<BareRow> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) rows.push_back(read_row(stmt));
    done(stmt);
    return rows;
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
    for (auto _ : state) {
        auto row = bare_get(f.ids[i++ % f.ids.size()].as_str());
        if (!row) state.SkipWithError("read failed");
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
        auto rows = bare_list();
        if (rows.size() != static_cast<std::size_t>(kAssistants)) state.SkipWithError("list failed");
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
    // Fixed thresholds: blocks up to 32 MiB (glibc's largest) come from the heap, and the heap keeps
    // up to 256 MiB free at its top (see the head of this file). Another allocator (a sanitizer's)
    // refuses them and keeps its own ways.
    if (mallopt(M_MMAP_THRESHOLD, 32 << 20) == 0 || mallopt(M_TRIM_THRESHOLD, 256 << 20) == 0) {
        std::fprintf(stderr, "store_bench: the allocator's thresholds could not be fixed; lists may pay page faults\n");
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioTable reporter;
    benchmark::RunSpecifiedBenchmarks(console ? &reporter : nullptr);
    benchmark::Shutdown();
    return 0;
}
