/*
 * Builds the SQL text for listing, finding and upserting assistants from one column-list macro,
 * which the compiler joins to the neighbouring string literals. Result columns and upsert
 * parameters therefore share one order, and callers bind and read by position. The macro is
 * undefined at the end, so only the finished constants reach the including file.
 */
#pragma once
// The assistant store's statements, word for word, for the bare SQLite references of the benchmarks
// (store_bench, exchange_bench): each reference runs what the store runs.

#define BENCH_ASSISTANT_COLUMNS                                                                           \
    "id, name, description, prompt_id, prompt_version_id, flow_id, model, system_prompt, temperature, "   \
    "max_tokens, is_default, is_favorite, enable_context_injection, enable_web_search, "                  \
    "context_strategy_type, context_strategy_max_tokens, context_strategy_min_recent, "                   \
    "context_strategy_summarization_threshold, context_strategy_recent_to_keep, created_at, updated_at, " \
    "change_hash, marketplace_id, install_type, install_record_id, marketplace_version_number"

namespace bench_sql {

// NOCASE puts "alpha" before "Beta", where byte order would put "Beta" first; names equal under it
// come in no fixed order.
inline constexpr const char* kAssistantList =
    "SELECT " BENCH_ASSISTANT_COLUMNS " FROM assistants ORDER BY name COLLATE NOCASE ASC";
inline constexpr const char* kAssistantById = "SELECT " BENCH_ASSISTANT_COLUMNS " FROM assistants WHERE id = ?";
// NOCASE folds ASCII letters only: "WRITER" finds "writer", but "Żółw" does not find "żółw".
inline constexpr const char* kAssistantByName =
    "SELECT " BENCH_ASSISTANT_COLUMNS " FROM assistants WHERE name = ? COLLATE NOCASE";
// The 26 placeholders must match the column list in number and order: parameter 1 is id, 20
// created_at, 26 marketplace_version_number. When the id exists, its row is updated in place and
// keeps its old created_at, since the SET list omits that column and the bound value is ignored.
inline constexpr const char* kAssistantUpsert =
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

}  // namespace bench_sql
#undef BENCH_ASSISTANT_COLUMNS
