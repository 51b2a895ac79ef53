/*
 * Holds SQL texts that each end in a semicolon and a newline, so they can be joined into one
 * batch, with a table's text ahead of its indexes. IF NOT EXISTS makes repeated runs harmless, but
 * it also means that editing a table here does not alter one that already exists; that takes a
 * migration. The CASCADE and SET NULL actions work only on connections where SQLite's foreign key
 * enforcement is on.
 */
#pragma once
// Table and index definitions of the library tables in "prompts.db". Several stores create the
// same tables (the assistant store also creates the tables its foreign keys point to), so each
// definition is written once here and every schema batch uses these texts.

#include <string_view>

namespace lanternix::infrastructure::repositories::schema {

// NOCASE folds ASCII letters only: "Notes" and "notes" collide, "É" and "é" do not. Code that
// recognises a taken name matches on the table and column name, so renaming either affects it.
inline constexpr std::string_view kCreatePrompts =
    "CREATE TABLE IF NOT EXISTS prompts (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    name TEXT NOT NULL UNIQUE COLLATE NOCASE,\n"
    "    description TEXT,\n"
    "    created_at TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    change_hash TEXT NOT NULL\n"
    ");\n";

// Numbers are unique within one prompt, so two prompts may both have a version 1. Deleting a
// prompt deletes its versions.
inline constexpr std::string_view kCreatePromptVersions =
    "CREATE TABLE IF NOT EXISTS prompt_versions (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    prompt_id TEXT NOT NULL,\n"
    "    version_number INTEGER NOT NULL,\n"
    "    content TEXT NOT NULL,\n"
    "    created_at TEXT NOT NULL,\n"
    "    change_hash TEXT NOT NULL,\n"
    "    FOREIGN KEY (prompt_id) REFERENCES prompts(id) ON DELETE CASCADE,\n"
    "    UNIQUE (prompt_id, version_number)\n"
    ");\n";

// The second index holds each prompt's versions newest first, so the latest one can be found
// without sorting.
inline constexpr std::string_view kCreatePromptVersionIndexes =
    "CREATE INDEX IF NOT EXISTS idx_prompt_versions_prompt_id ON prompt_versions(prompt_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_prompt_versions_version_number ON prompt_versions(prompt_id, version_number "
    "DESC);\n";

// Names are unique among flows only; a flow may share its name with a prompt.
inline constexpr std::string_view kCreatePromptFlows =
    "CREATE TABLE IF NOT EXISTS prompt_flows (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    name TEXT NOT NULL UNIQUE COLLATE NOCASE,\n"
    "    description TEXT,\n"
    "    created_at TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    change_hash TEXT NOT NULL\n"
    ");\n";

// The key is the position, so one prompt may appear several times in a flow, but two steps cannot
// hold the same position even briefly while being reordered. Only flow_id is a foreign key:
// deleting a prompt leaves the steps that name it.
inline constexpr std::string_view kCreateFlowSteps =
    "CREATE TABLE IF NOT EXISTS flow_steps (\n"
    "    flow_id TEXT NOT NULL,\n"
    "    step_order INTEGER NOT NULL,\n"
    "    prompt_id TEXT NOT NULL,\n"
    "    version_id TEXT,\n"
    "    PRIMARY KEY (flow_id, step_order),\n"
    "    FOREIGN KEY (flow_id) REFERENCES prompt_flows(id) ON DELETE CASCADE\n"
    ");\n";

// The primary key starts with flow_id, so finding the steps that use a given prompt needs the
// second index.
inline constexpr std::string_view kCreateFlowStepIndexes =
    "CREATE INDEX IF NOT EXISTS idx_flow_steps_flow_id ON flow_steps(flow_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_flow_steps_prompt_id ON flow_steps(prompt_id);\n";

// The assistants table as first created: the columns up to change_hash. The later columns are
// added by the migrations of the assistant store.
inline constexpr std::string_view kCreateAssistants =
    "CREATE TABLE IF NOT EXISTS assistants (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    name TEXT NOT NULL UNIQUE COLLATE NOCASE,\n"
    "    description TEXT,\n"
    "    prompt_id TEXT,\n"
    "    prompt_version_id TEXT,\n"
    "    flow_id TEXT,\n"
    "    model TEXT,\n"
    "    system_prompt TEXT,\n"
    "    temperature REAL,\n"
    "    max_tokens INTEGER,\n"
    "    is_default INTEGER NOT NULL DEFAULT 0,\n"
    "    is_favorite INTEGER NOT NULL DEFAULT 0,\n"
    "    created_at TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    change_hash TEXT NOT NULL,\n"
    "    FOREIGN KEY (prompt_id) REFERENCES prompts(id) ON DELETE SET NULL,\n"
    "    FOREIGN KEY (prompt_version_id) REFERENCES prompt_versions(id) ON DELETE SET NULL,\n"
    "    FOREIGN KEY (flow_id) REFERENCES prompt_flows(id) ON DELETE SET NULL,\n"
    "    CHECK (NOT (prompt_id IS NOT NULL AND flow_id IS NOT NULL))\n"
    ");\n";

// The name index states NOCASE to serve comparisons that ignore case. The is_default index is not
// unique and does not limit the table to one default.
inline constexpr std::string_view kCreateAssistantIndexes =
    "CREATE INDEX IF NOT EXISTS idx_assistants_prompt_id ON assistants(prompt_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_assistants_flow_id ON assistants(flow_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_assistants_is_default ON assistants(is_default);\n"
    "CREATE INDEX IF NOT EXISTS idx_assistants_name ON assistants(name COLLATE NOCASE);\n";

// Names may repeat here, and prompt_id and flow_id are plain text without foreign keys, so a test
// case stays when its prompt or flow is deleted.
inline constexpr std::string_view kCreateTestCases =
    "CREATE TABLE IF NOT EXISTS test_cases (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    name TEXT NOT NULL,\n"
    "    description TEXT,\n"
    "    prompt_id TEXT,\n"
    "    flow_id TEXT,\n"
    "    input_context TEXT NOT NULL,\n"
    "    expected_behavior TEXT NOT NULL,\n"
    "    mock_response TEXT NOT NULL,\n"
    "    created_at TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL,\n"
    "    change_hash TEXT NOT NULL\n"
    ");\n";

// Runs belong to their test case and are deleted with it.
inline constexpr std::string_view kCreateTestRuns =
    "CREATE TABLE IF NOT EXISTS test_runs (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    test_case_id TEXT NOT NULL,\n"
    "    status TEXT NOT NULL,\n"
    "    actual_output TEXT NOT NULL,\n"
    "    executed_at TEXT NOT NULL,\n"
    "    duration_ms INTEGER NOT NULL,\n"
    "    FOREIGN KEY (test_case_id) REFERENCES test_cases(id) ON DELETE CASCADE\n"
    ");\n";

// The last index serves one case's runs, latest first. Times are compared as text, so they need
// one fixed-width format: "9:00" would sort after "10:00".
inline constexpr std::string_view kCreateTestIndexes =
    "CREATE INDEX IF NOT EXISTS idx_test_cases_prompt_id ON test_cases(prompt_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_test_cases_flow_id ON test_cases(flow_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_test_runs_test_case_id ON test_runs(test_case_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_test_runs_executed_at ON test_runs(test_case_id, executed_at DESC);\n";

}  // namespace lanternix::infrastructure::repositories::schema
