/*
 * Stores prompt flows in two tables, one row for the flow and one for each of its steps. Reading
 * goes in two passes: a flow row becomes a partial flow, then its steps are queried in order and
 * attached through `with_steps`, which can refuse them. Reads that return several flows log and
 * leave out one that cannot be read back, while reads of a single flow fail with the error.
 * Writing goes through `write_flow`, which replaces the whole step list and relies on its caller
 * to hold a transaction around it.
 */
#include "infrastructure/repositories/sqlite_flow_repository.hpp"

#include <string>

#include "common/logging.hpp"
#include "infrastructure/repositories/library_schema.hpp"
#include "infrastructure/repositories/name_conflict.hpp"
#include "infrastructure/repositories/readable_rows.hpp"
#include "infrastructure/storage/store_frame.hpp"
#include "infrastructure/storage/write_batch.hpp"

namespace lanternix::infrastructure::repositories {

using domain::FlowId;
using domain::FlowStep;
using domain::PromptFlow;
using namespace storage;

namespace {

spdlog::logger& sqlite_flow_repository_log() {
    static const auto logger =
        common::logging::get("lanternix_lib::infrastructure::repositories::sqlite_flow_repository");
    return *logger;
}

// `row_to_partial_flow` reads these six columns by position, so the order here and the indexes
// there have to change together.
#define LX_FLOW_SELECT "SELECT id, name, description, created_at, updated_at, change_hash\n"

constexpr std::string_view kListFlows = LX_FLOW_SELECT "FROM prompt_flows ORDER BY updated_at DESC";
constexpr std::string_view kGetFlow = LX_FLOW_SELECT "FROM prompt_flows WHERE id = ?";
constexpr std::string_view kGetFlowByName = LX_FLOW_SELECT "FROM prompt_flows WHERE name = ? COLLATE NOCASE";
constexpr std::string_view kFlowsModifiedSince =
    LX_FLOW_SELECT "FROM prompt_flows WHERE updated_at > ?\nORDER BY updated_at ASC";
// Without `created_at` in the update list a repeated save keeps the first creation time. Only a
// clash on `id` becomes an update; a name held by another flow still fails the statement, and
// `save_flow` passes `kNameColumn` along for that case.
constexpr std::string_view kUpsertFlow =
    "INSERT INTO prompt_flows (id, name, description, created_at, updated_at, change_hash)\n"
    "VALUES (?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "name = excluded.name, description = excluded.description, updated_at = excluded.updated_at, "
    "change_hash = excluded.change_hash";
constexpr std::string_view kDeleteFlow = "DELETE FROM prompt_flows WHERE id = ?";
constexpr std::string_view kCountFlowName = "SELECT COUNT(*) FROM prompt_flows WHERE name = ? COLLATE NOCASE";
constexpr std::string_view kCountFlowNameExcept =
    "SELECT COUNT(*) FROM prompt_flows WHERE name = ? COLLATE NOCASE AND id != ?";
// DISTINCT, because a flow that uses the prompt in two steps would otherwise be returned twice.
constexpr std::string_view kFlowIdsByPrompt = "SELECT DISTINCT flow_id FROM flow_steps WHERE prompt_id = ?";
constexpr std::string_view kLoadSteps =
    "SELECT step_order, prompt_id, version_id FROM flow_steps\nWHERE flow_id = ? ORDER BY step_order ASC";
constexpr std::string_view kDeleteSteps = "DELETE FROM flow_steps WHERE flow_id = ?";
constexpr std::string_view kInsertStep =
    "INSERT INTO flow_steps (flow_id, step_order, prompt_id, version_id) VALUES (?, ?, ?, ?)";

// The column whose UNIQUE constraint refuses a name another flow holds.
constexpr std::string_view kNameColumn = "prompt_flows.name";

#undef LX_FLOW_SELECT

std::string flow_schema_batch() {
    std::string batch(kSchemaPragmasWithForeignKeys);
    batch += schema::kCreatePromptFlows;
    batch += schema::kCreateFlowSteps;
    batch += schema::kCreateFlowStepIndexes;
    return batch;
}

// The flow's stored steps in ascending order, checked and attached to the partial flow.
InfraResult<PromptFlow> assemble(Connection& c, PromptFlow partial, const std::string& flow_id) {
    // The strict variant, for a single requested flow: an unreadable step, or steps refused by the
    // domain, end in an error and not in a missing flow.
    auto steps = lift(c.query_all(kLoadSteps, SqliteFlowRepository::row_to_step, flow_id));
    if (!steps) return std::unexpected(std::move(steps).error());
    auto flow = std::move(partial).with_steps(std::move(*steps));
    if (!flow)
        return std::unexpected(
            InfrastructureError::store_failure("Failed to construct flow: " + flow.error().display()));
    return std::move(*flow);
}

// For lists: the flow with its steps, or nothing when its steps cannot be read back (logged).
InfraResult<std::optional<PromptFlow>> assemble_readable(Connection& c, PromptFlow partial) {
    // Copied now, since `partial` is moved from before the last use of the id in the log.
    const std::string id = partial.id().as_str();
    auto steps = c.query_all(kLoadSteps, SqliteFlowRepository::row_to_step, id);
    // Separates a row that was read but could not be converted from a failure of the database
    // itself. Only the first may be skipped; skipping the second would turn, say, a locked file
    // into a list that looks complete but is short.
    if (!steps && !is_unreadable_row(steps.error())) return std::unexpected(map_sql_error(steps.error()));
    if (!steps) {
        log_skipped_row(sqlite_flow_repository_log(), "flow", id, steps.error().message());
        return std::optional<PromptFlow>{};
    }
    auto flow = std::move(partial).with_steps(std::move(*steps));
    if (!flow) {
        log_skipped_row(sqlite_flow_repository_log(), "flow", id, flow.error().display());
        return std::optional<PromptFlow>{};
    }
    return std::optional<PromptFlow>(std::move(*flow));
}

// Reads every flow row of a statement first, then assembles each in order; a flow whose rows
// cannot be read back is left out.
template <class... Params>
InfraResult<std::vector<PromptFlow>> read_flows(Connection& c, std::string_view sql, const Params&... params) {
    auto partials = lift(query_readable_rows(c, sqlite_flow_repository_log(), "flow", sql,
                                             SqliteFlowRepository::row_to_partial_flow, params...));
    if (!partials) return std::unexpected(std::move(partials).error());
    std::vector<PromptFlow> flows;
    // An upper bound: with five rows of which one has unreadable steps, four flows are returned.
    flows.reserve(partials->size());
    for (auto& partial : *partials) {
        auto flow = assemble_readable(c, std::move(partial));
        if (!flow) return std::unexpected(std::move(flow).error());
        if (*flow) flows.push_back(std::move(**flow));
    }
    return flows;
}

// One flow row by a statement; its steps are read with `steps_of` (the id the caller asked for,
// or the id of the row found).
InfraResult<std::optional<PromptFlow>> read_flow(Connection& c, std::string_view sql, std::string_view param,
                                                 const std::optional<std::string>& steps_of) {
    auto partial = lift(c.query_optional(sql, SqliteFlowRepository::row_to_partial_flow, param));
    if (!partial) return std::unexpected(std::move(partial).error());
    if (!*partial) return std::optional<PromptFlow>{};
    // `get_flow` passes the id it searched by; `get_flow_by_name` passes nothing and gets the id
    // of the row found. The fallback is evaluated in both cases, so the check for an empty result
    // has to stay above it, and the text is copied before `partial` is moved from on the next
    // line.
    const std::string id = steps_of.value_or((*partial)->id().as_str());
    auto flow = assemble(c, std::move(**partial), id);
    if (!flow) return std::unexpected(std::move(flow).error());
    return std::optional<PromptFlow>(std::move(*flow));
}

// The flow upsert and the replacement of its steps, on the caller's connection and transaction.
SqlResult<std::int64_t> write_flow(Connection& c, const PromptFlow& f) {
    // The flow row is written first so that it exists when steps naming its id are inserted. The
    // function's result is this statement's count alone, so a flow with five steps still counts as
    // one for `bulk_upsert`.
    auto upserted = c.execute(kUpsertFlow, f.id().as_str(), f.name(), f.description(), store_time(f.created_at()),
                              store_time(f.updated_at()), f.change_hash());
    if (!upserted) return upserted;
    // Old steps go before the new ones: a flow cut from three steps to two would otherwise keep
    // its third, and the first two would be there twice or clash.
    if (auto r = c.execute(kDeleteSteps, f.id().as_str()); !r) return std::unexpected(std::move(r).error());
    auto insert = c.prepare(kInsertStep);
    if (!insert) return std::unexpected(std::move(insert).error());
    for (const FlowStep& step : f.steps()) {
        // SQLite refuses to bind to a statement that has been run and not reset. In the first
        // round the reset changes nothing.
        insert->reset();
        if (auto b = insert->bind_all(f.id().as_str(), step.order, step.prompt_id, step.version_id); !b) {
            return std::unexpected(std::move(b).error());
        }
        if (auto r = insert->run(); !r) return std::unexpected(std::move(r).error());
    }
    return upserted;
}

}  // namespace

InfraResult<std::shared_ptr<SqliteFlowRepository>> SqliteFlowRepository::create() {
    return build_store<SqliteFlowRepository>(store_file_in_data_root(kPromptsDbName));
}

InfraResult<std::shared_ptr<SqliteFlowRepository>> SqliteFlowRepository::with_user_dir(std::filesystem::path dir) {
    return build_store<SqliteFlowRepository>(store_file_in_dir(dir, kPromptsDbName));
}

InfraResult<void> SqliteFlowRepository::initialize_database(const std::filesystem::path& db_path) {
    return run_schema_batch(db_path, flow_schema_batch());
}

// Yields a flow without steps, which `assemble` or `assemble_readable` has to complete before it
// is handed out. Failures gather in the reader and are checked once, before any value goes into
// the flow.
SqlResult<PromptFlow> SqliteFlowRepository::row_to_partial_flow(const Row& row) {
    ColumnReader c(row);
    auto id = c.text(0);
    auto name = c.text(1);
    auto description = c.optional_text(2);
    auto created_at = c.text(3);
    auto updated_at = c.text(4);
    auto change_hash = c.text(5);
    auto flow_id = c.take(checked(FlowId::from_string(id)));
    auto created = c.take(parse_datetime(created_at));
    auto updated = c.take(parse_datetime(updated_at));
    if (!c.ok()) return std::unexpected(c.take_error());
    return PromptFlow::from_stored(std::move(flow_id), std::move(name), std::move(description), created, updated,
                                   std::move(change_hash));
}

SqlResult<FlowStep> SqliteFlowRepository::row_to_step(const Row& row) {
    ColumnReader c(row);
    auto order = c.u32(0);
    auto prompt_id = c.text(1);
    auto version_id = c.optional_text(2);
    // The ids are parsed only to have malformed ones refused; the parsed values are dropped,
    // because a step holds its ids as plain text. An absent version is allowed and not checked.
    c.take(checked(domain::LocalPromptId::from_string(prompt_id)));
    if (version_id) c.take(checked(domain::VersionId::from_string(*version_id)));
    if (!c.ok()) return std::unexpected(c.take_error());
    return FlowStep{order, std::move(prompt_id), std::move(version_id)};
}

DomainResult<std::vector<PromptFlow>> SqliteFlowRepository::list_flows() {
    return run_operation(db_path_, kPragmasWithForeignKeys, [](Connection& c) { return read_flows(c, kListFlows); });
}

DomainResult<std::optional<PromptFlow>> SqliteFlowRepository::get_flow(const FlowId& id) {
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [&](Connection& c) { return read_flow(c, kGetFlow, id.as_str(), id.as_str()); });
}

DomainResult<std::optional<PromptFlow>> SqliteFlowRepository::get_flow_by_name(std::string_view name) {
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [&](Connection& c) { return read_flow(c, kGetFlowByName, name, std::nullopt); });
}

DomainResult<void> SqliteFlowRepository::save_flow(const PromptFlow& flow) {
    // One transaction: a failed step insert must not leave the flow without its steps (such a
    // flow could no longer be read, and every list of flows would fail).
    return save_named(db_path_, kPragmasWithForeignKeys, kNameColumn, "Flow", flow.name(),
                      [&](Connection& c) -> SqlResult<void> {
                          // Deferred is enough here: the first statement of `write_flow` is a
                          // write, so the lock is taken by it and no earlier read has to be
                          // upgraded.
                          auto tx = Transaction::begin_deferred(c);
                          if (!tx) return std::unexpected(std::move(tx).error());
                          if (auto r = write_flow(c, flow); !r) return std::unexpected(std::move(r).error());
                          return tx->commit();
                      });
}

DomainResult<void> SqliteFlowRepository::replace_flow(const std::optional<FlowId>& replaced, const PromptFlow& flow) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<void> {
        auto tx = Transaction::begin_immediate(c);
        if (!tx) return std::unexpected(std::move(tx).error());
        if (replaced) {
            // Deleting first frees the name, which is unique, so the new flow may take it over. If
            // both have the same id, the upsert inserts a fresh row and `created_at` comes from
            // the given flow.
            if (auto r = c.execute(kDeleteFlow, replaced->as_str()); !r) return std::unexpected(std::move(r).error());
        }
        if (auto r = write_flow(c, flow); !r) return std::unexpected(std::move(r).error());
        return tx->commit();
    });
}

// An unknown id succeeds too, as the number of deleted rows is not looked at.
DomainResult<void> SqliteFlowRepository::delete_flow(const FlowId& id) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<void> {
        auto r = c.execute(kDeleteFlow, id.as_str());
        if (!r) return std::unexpected(std::move(r).error());
        return {};
    });
}

DomainResult<bool> SqliteFlowRepository::name_exists(std::string_view name, const std::optional<FlowId>& exclude_id) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<bool> {
        // The excluded id lets a flow keep or recase its own name: changing "Intro" to "INTRO"
        // does not count its own row. Without the id the same row makes the answer true.
        auto n = exclude_id ? c.query_integer(kCountFlowNameExcept, name, exclude_id->as_str())
                            : c.query_integer(kCountFlowName, name);
        if (!n) return std::unexpected(std::move(n).error());
        return n->value_or(0) > 0;
    });
}

DomainResult<std::vector<PromptFlow>> SqliteFlowRepository::find_flows_by_prompt(
    const domain::LocalPromptId& prompt_id) {
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> InfraResult<std::vector<PromptFlow>> {
        auto ids = lift(c.query_all(
            kFlowIdsByPrompt, [](const Row& row) { return row.text(0); }, prompt_id.as_str()));
        if (!ids) return std::unexpected(std::move(ids).error());
        std::vector<PromptFlow> flows;
        for (const auto& id : *ids) {
            // `read_flows` serves a single id here because it leaves out an unreadable flow, where
            // `read_flow` would fail the whole search. It gives none or one flow per id. The id
            // query has no ORDER BY, so the result has no promised order, unlike `list_flows`.
            auto found = read_flows(c, kGetFlow, id);
            if (!found) return std::unexpected(std::move(found).error());
            for (auto& flow : *found) flows.push_back(std::move(flow));
        }
        return flows;
    });
}

DomainResult<std::size_t> SqliteFlowRepository::bulk_upsert(const std::vector<PromptFlow>& flows) {
    if (flows.empty()) return std::size_t{0};
    return run_operation(db_path_, kPragmasWithForeignKeys, [&](Connection& c) -> SqlResult<std::size_t> {
        auto tx = Transaction::begin_deferred(c);
        if (!tx) return std::unexpected(std::move(tx).error());
        std::size_t written = 0;
        for (const auto& flow : flows) {
            auto changed = write_flow(c, flow);
            // The first flow that fails ends the call without a commit, so the flows before it are
            // not kept either.
            if (!changed) return std::unexpected(std::move(changed).error());
            if (*changed > 0) ++written;
        }
        if (auto r = tx->commit(); !r) return std::unexpected(std::move(r).error());
        return written;
    });
}

DomainResult<std::vector<PromptFlow>> SqliteFlowRepository::get_modified_since(common::Timestamp since) {
    // Both sides of the comparison are text, so the bound is formatted by the `store_time` that
    // also wrote the column. A flow stamped exactly with this time is not returned.
    const std::string since_text = store_time(since);
    return run_operation(db_path_, kPragmasWithForeignKeys,
                         [&](Connection& c) { return read_flows(c, kFlowsModifiedSince, since_text); });
}

DomainResult<std::shared_ptr<domain::WriteBatch>> SqliteFlowRepository::write_batch() {
    return join_write_batch(db_path_, kPragmasWithForeignKeys);
}

}  // namespace lanternix::infrastructure::repositories
