// Export and import of a library of 1,000 assistants, each linked to a prompt of its own with three
// 4 KB versions (half pinned to version 2, half on the latest): `export_all_assistants` with its
// YAML text (target under 2 s) and `execute_import` of that text into an empty library (target
// under 5 s), on stores kept open as the container keeps them. The export carries the version each
// assistant uses, so the import writes 3,000 rows: 1,000 prompts, 1,000 versions of 4 KB and 1,000
// assistants. Runs on a temporary directory that is removed afterwards.
//
// Beside each import the bench runs a reference in the same iteration (each goes first in every
// other iteration): the same work on bare libyaml and SQLite. It loads the text into libyaml's
// document tree and builds from it the export data the import builds. Then, on a database made
// beforehand with the stores' own schema (not timed, as the import's library is made before its
// timer starts), it opens one connection with the stores' pragmas and the write batch's settings
// and writes the same 3,000 rows with the stores' statements, their values made as the entities
// make theirs (new ids, times, change hashes), in one transaction with a savepoint per item, each
// item's name looked up first as the import does to find clashes. What it leaves out is what the
// import adds over the bare libraries: its own node tree over libyaml's events, the entities'
// checks, the stores' statement cache, nested savepoints and error chain. After each iteration the
// two databases must hold the same rows. The import's counters give the reference's time
// ("reference_ms") and the import's time as a multiple of it ("x_reference"; the target is 3 at
// most), and each side's reading ("parse_ms") and writing ("write_ms") apart.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <yaml.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "application/services/export_service.hpp"
#include "application/services/import_service.hpp"
#include "assistant_statements.hpp"
#include "common/time.hpp"
#include "domain/entities/assistant.hpp"
#include "domain/entities/export.hpp"
#include "domain/entities/prompt.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "infrastructure/repositories/sqlite_flow_repository.hpp"
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"
#include "infrastructure/storage/file_conversation_repository.hpp"
#include "infrastructure/storage/store_frame.hpp"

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

// ------------------------------------------------------------------------- reference: reading

// A scalar's text; null for a plain null word or an empty plain value.
std::optional<std::string> scalar(yaml_document_t& doc, int index) {
    const yaml_node_t* node = yaml_document_get_node(&doc, index);
    if (node == nullptr || node->type != YAML_SCALAR_NODE) std::abort();
    const std::string_view text(reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length);
    if (node->data.scalar.style == YAML_PLAIN_SCALAR_STYLE &&
        (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL")) {
        return std::nullopt;
    }
    return std::string(text);
}

std::string text_of(yaml_document_t& doc, int index) {
    auto text = scalar(doc, index);
    if (!text) std::abort();
    return std::move(*text);
}

std::optional<std::uint32_t> number_of(yaml_document_t& doc, int index) {
    auto text = scalar(doc, index);
    if (!text) return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(*text));
}

// Calls `each(key, value index)` for every entry of the mapping at `index`.
template <class F>
void entries(yaml_document_t& doc, int index, F&& each) {
    const yaml_node_t* node = yaml_document_get_node(&doc, index);
    if (node == nullptr || node->type != YAML_MAPPING_NODE) std::abort();
    for (const yaml_node_pair_t* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top; ++pair) {
        const yaml_node_t* key = yaml_document_get_node(&doc, pair->key);
        if (key == nullptr || key->type != YAML_SCALAR_NODE) std::abort();
        each(std::string_view(reinterpret_cast<const char*>(key->data.scalar.value), key->data.scalar.length),
             pair->value);
    }
}

// Calls `each(item index)` for every item of the sequence at `index`.
template <class F>
void items(yaml_document_t& doc, int index, F&& each) {
    const yaml_node_t* node = yaml_document_get_node(&doc, index);
    if (node == nullptr || node->type != YAML_SEQUENCE_NODE) std::abort();
    for (const yaml_node_item_t* item = node->data.sequence.items.start; item < node->data.sequence.items.top; ++item) {
        each(*item);
    }
}

// The export data of the text, as the import reads it, built from libyaml's document.
domain::LanternixExport reference_read(const std::string& text) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_document_t doc;
    if (yaml_parser_load(&parser, &doc) == 0) std::abort();
    yaml_parser_delete(&parser);

    domain::LanternixExport out;
    entries(doc, 1, [&](std::string_view key, int value) {
        if (key == "lanternix_version") {
            out.lanternix_version = text_of(doc, value);
        } else if (key == "export_type") {
            out.export_type =
                text_of(doc, value) == "assistant" ? domain::ExportType::Assistant : domain::ExportType::Library;
        } else if (key == "prompts") {
            items(doc, value, [&](int item) {
                domain::PromptExportData& p = out.prompts.emplace_back();
                entries(doc, item, [&](std::string_view k, int v) {
                    if (k == "name") {
                        p.name = text_of(doc, v);
                    } else if (k == "description") {
                        p.description = scalar(doc, v);
                    } else if (k == "versions") {
                        items(doc, v, [&](int version) {
                            domain::PromptVersionExportData& pv = p.versions.emplace_back();
                            entries(doc, version, [&](std::string_view vk, int vv) {
                                if (vk == "version_number") {
                                    pv.version_number = number_of(doc, vv).value_or(0);
                                } else if (vk == "content") {
                                    pv.content = text_of(doc, vv);
                                }
                            });
                        });
                    }
                });
            });
        } else if (key == "assistants") {
            items(doc, value, [&](int item) {
                domain::AssistantExportData& a = out.assistants.emplace_back();
                entries(doc, item, [&](std::string_view k, int v) {
                    if (k == "name") {
                        a.name = text_of(doc, v);
                    } else if (k == "description") {
                        a.description = scalar(doc, v);
                    } else if (k == "prompt_name") {
                        a.prompt_name = scalar(doc, v);
                    } else if (k == "prompt_version_number") {
                        a.prompt_version_number = number_of(doc, v);
                    } else if (k == "flow_name") {
                        a.flow_name = scalar(doc, v);
                    } else if (k == "model") {
                        a.model = scalar(doc, v);
                    } else if (k == "system_prompt") {
                        a.system_prompt = scalar(doc, v);
                    } else if (k == "temperature") {
                        if (auto t = scalar(doc, v)) a.temperature = std::stod(*t);
                    } else if (k == "max_tokens") {
                        a.max_tokens = number_of(doc, v);
                    } else if (k == "is_favorite") {
                        a.is_favorite = scalar(doc, v) == "true";
                    }
                });
            });
        }
    });
    yaml_document_delete(&doc);
    return out;
}

// ------------------------------------------------------------------------- reference: writing

// The stores' statements, word for word.
constexpr const char* kPromptByName =
    "SELECT id, name, description, created_at, updated_at, change_hash FROM prompts WHERE name = ? COLLATE NOCASE";
constexpr const char* kAssistantByName = bench_sql::kAssistantByName;
constexpr const char* kUpsertPrompt =
    "INSERT INTO prompts (id, name, description, created_at, updated_at, change_hash) VALUES (?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, description = excluded.description, "
    "updated_at = excluded.updated_at, change_hash = excluded.change_hash";
constexpr const char* kUpsertVersion =
    "INSERT INTO prompt_versions (id, prompt_id, version_number, content, created_at, change_hash) "
    "VALUES (?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET content = excluded.content, change_hash = excluded.change_hash";
constexpr const char* kUpsertAssistant = bench_sql::kAssistantUpsert;

// One statement prepared on the reference's connection.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) std::abort();
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& text(std::string_view s) {
        sqlite3_bind_text(stmt_, ++k_, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& text(const std::string& s) { return text(std::string_view(s)); }
    Statement& text(const std::optional<std::string>& s) { return s ? text(*s) : null(); }
    Statement& integer(std::int64_t v) {
        sqlite3_bind_int64(stmt_, ++k_, v);
        return *this;
    }
    Statement& integer(std::optional<std::int64_t> v) { return v ? integer(*v) : null(); }
    Statement& real(std::optional<double> v) {
        if (!v) return null();
        sqlite3_bind_double(stmt_, ++k_, *v);
        return *this;
    }
    Statement& null() {
        sqlite3_bind_null(stmt_, ++k_);
        return *this;
    }
    // Runs the statement; true when it yielded a row.
    bool run() {
        const int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) std::abort();
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        k_ = 0;
        return rc == SQLITE_ROW;
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int k_ = 0;
};

// One connection on the database at `db_path` with the stores' pragmas and the write batch's
// settings, as the import takes one for its batch. Closed by the caller after the timing: the
// import's stays open in its store's pool (closing the last connection checkpoints the log).
sqlite3* reference_connection(const fs::path& db_path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::abort();
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    sql_or_abort(db, std::string(infrastructure::storage::kPragmasWithForeignKeys).c_str());
    sql_or_abort(db, "PRAGMA cache_size=-65536; PRAGMA temp_store=2;");
    return db;
}

// The document's prompts and assistants written on `db` (a database with the stores' schema), as
// the import writes them into an empty library.
void reference_write(const domain::LanternixExport& document, sqlite3* db) {
    {
        Statement prompt_by_name(db, kPromptByName);
        Statement assistant_by_name(db, kAssistantByName);
        Statement upsert_prompt(db, kUpsertPrompt);
        Statement upsert_version(db, kUpsertVersion);
        Statement upsert_assistant(db, kUpsertAssistant);
        Statement begin_item(db, "SAVEPOINT lx_item");
        Statement end_item(db, "RELEASE lx_item");
        struct Written {
            domain::LocalPromptId id;
            std::vector<std::pair<std::uint32_t, domain::VersionId>> versions;
        };
        std::unordered_map<std::string, Written> prompts;

        sql_or_abort(db, "BEGIN IMMEDIATE");
        for (const auto& p : document.prompts) {
            begin_item.run();
            if (prompt_by_name.text(p.name).run()) std::abort();  // an empty library: no clash
            const auto id = domain::LocalPromptId::generate();
            const auto now = common::now();
            const std::string at = infrastructure::storage::store_time(now);
            upsert_prompt.text(id.as_str())
                .text(p.name)
                .text(p.description)
                .text(at)
                .text(at)
                .text(domain::Prompt::generate_change_hash(id, p.name, p.description, now))
                .run();
            Written& written = prompts.insert_or_assign(p.name, Written{id, {}}).first->second;
            for (const auto& v : p.versions) {
                const auto version_id = domain::VersionId::generate();
                const auto created = common::now();
                upsert_version.text(version_id.as_str())
                    .text(id.as_str())
                    .integer(v.version_number)
                    .text(v.content)
                    .text(infrastructure::storage::store_time(created))
                    .text(domain::PromptVersion::generate_change_hash(version_id, id, v.version_number, v.content,
                                                                      created))
                    .run();
                written.versions.emplace_back(v.version_number, version_id);
            }
            end_item.run();
        }
        const domain::ContextStrategyConfig strategy;
        for (const auto& a : document.assistants) {
            begin_item.run();
            if (assistant_by_name.text(a.name).run()) std::abort();
            std::optional<domain::LocalPromptId> prompt_id;
            std::optional<domain::VersionId> version_id;
            if (a.prompt_name) {
                const Written& written = prompts.at(*a.prompt_name);
                prompt_id = written.id;
                if (a.prompt_version_number) {
                    for (const auto& [number, id] : written.versions) {
                        if (number == *a.prompt_version_number) version_id = id;
                    }
                }
            }
            const auto id = domain::LocalAssistantId::generate();
            const auto now = common::now();
            const std::string at = infrastructure::storage::store_time(now);
            upsert_assistant.text(id.as_str())
                .text(a.name)
                .text(a.description)
                .text(prompt_id ? std::optional<std::string>(prompt_id->as_str()) : std::nullopt)
                .text(version_id ? std::optional<std::string>(version_id->as_str()) : std::nullopt)
                .null()  // flow_id
                .text(a.model)
                .text(a.system_prompt)
                .real(a.temperature)
                .integer(a.max_tokens ? std::optional<std::int64_t>(*a.max_tokens) : std::nullopt)
                .integer(0)  // is_default
                .integer(a.is_favorite ? 1 : 0)
                .integer(1)  // enable_context_injection
                .integer(0)  // enable_web_search
                .text(std::string_view("sliding_window"))
                .null()
                .integer(strategy.min_recent_messages)
                .real(static_cast<double>(strategy.summarization_threshold_percent))
                .integer(strategy.recent_messages_to_keep)
                .text(at)
                .text(at)
                .text(domain::Assistant::generate_change_hash(
                    id, a.name, a.description, prompt_id, version_id, std::nullopt, a.model, a.system_prompt,
                    a.temperature, a.max_tokens, false, a.is_favorite, true, false, strategy, now))
                .null()
                .null()
                .null()
                .null()
                .run();
            end_item.run();
        }
        sql_or_abort(db, "COMMIT");
    }
}

// What a library's database holds, in counts and sizes (times and change hashes aside: their length
// varies):
// the reference must have written what the import wrote.
std::string library_rows(const fs::path& db_path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
    sqlite3_stmt* stmt = nullptr;
    const char* sql =
        "SELECT (SELECT COUNT(*) FROM prompts), (SELECT COUNT(*) FROM prompt_versions), "
        "(SELECT SUM(LENGTH(content)) FROM prompt_versions), (SELECT COUNT(*) FROM assistants), "
        "(SELECT COUNT(prompt_id) FROM assistants), (SELECT COUNT(prompt_version_id) FROM assistants), "
        "(SELECT SUM(LENGTH(id) + LENGTH(name) + LENGTH(description) + 10 * temperature) FROM assistants)";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK || sqlite3_step(stmt) != SQLITE_ROW) std::abort();
    std::string out;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) out += std::to_string(sqlite3_column_int64(stmt, c)) + " ";
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return out;
}

// A library made as the import's target is, its database closed again: the reference's database,
// with the stores' own schema.
fs::path reference_database(const fs::path& dir) {
    Library made(dir);
    return dir / "prompts.db";
}

void BM_ExecuteImport(benchmark::State& state) {
    auto& f = fixture();
    double import_ms = 0;
    double parse_ms = 0;
    double reference_ms = 0;
    double reference_parse_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int run = f.imports++;
        auto target = std::make_unique<Library>(f.root / ("target-" + std::to_string(run)));
        application::ImportService service(target->assistants, target->prompts, target->flows, target->conversations);
        const fs::path reference_db = reference_database(f.root / ("reference-" + std::to_string(run)));
        auto reference = [&] {
            const auto started = std::chrono::steady_clock::now();
            const auto document = reference_read(f.text);
            reference_parse_ms += elapsed_ms(started);
            sqlite3* db = reference_connection(reference_db);
            reference_write(document, db);
            reference_ms += elapsed_ms(started);
            sqlite3_close_v2(db);
        };
        // The one that runs second finds the machine as the first left it (the page cache, the
        // disk's queue): each goes first in every other iteration.
        if (run % 2 == 1) reference();
        state.ResumeTiming();

        const auto started = std::chrono::steady_clock::now();
        auto document = need(application::ImportService::parse_yaml(f.text));
        parse_ms += elapsed_ms(started);
        auto result = service.execute_import(document, domain::ConflictResolution::Skip);
        import_ms += elapsed_ms(started);
        if (!result.success || result.assistants_imported != kAssistants || result.prompts_imported != kAssistants) {
            state.SkipWithError("import failed");
        }

        state.PauseTiming();
        if (run % 2 == 0) reference();
        const auto imported = library_rows(f.root / ("target-" + std::to_string(run)) / "prompts.db");
        if (const auto written = library_rows(reference_db); written != imported) {
            std::fprintf(stderr, "the reference wrote %s, the import %s\n", written.c_str(), imported.c_str());
            std::abort();
        }
        state.ResumeTiming();
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["reference_ms"] = reference_ms / runs;
    state.counters["x_reference"] = import_ms / reference_ms;
    // Each side's parts: the reading of the text into the export data, and the writing of its
    // 3,000 rows.
    state.counters["parse_ms"] = parse_ms / runs;
    state.counters["write_ms"] = (import_ms - parse_ms) / runs;
    state.counters["reference_parse_ms"] = reference_parse_ms / runs;
    state.counters["reference_write_ms"] = (reference_ms - reference_parse_ms) / runs;
}

BENCHMARK(BM_ExportAllAssistants)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExecuteImport)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
