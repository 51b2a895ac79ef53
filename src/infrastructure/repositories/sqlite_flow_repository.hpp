#pragma once
// Flows in "prompts.db": one row of `prompt_flows` per flow and one row of `flow_steps` per step.
// Holds its database file with the connections kept on it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/time.hpp"
#include "domain/entities/flow.hpp"
#include "domain/entities/prompt.hpp"
#include "domain/repositories/flow_repository.hpp"
#include "domain/repositories/sync_repository.hpp"
#include "error.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::repositories {

class SqliteFlowRepository final : public domain::FlowRepository,
                                   public domain::SyncRepository<domain::PromptFlow, domain::FlowId> {
public:
    static InfraResult<std::shared_ptr<SqliteFlowRepository>> create();
    static InfraResult<std::shared_ptr<SqliteFlowRepository>> with_user_dir(std::filesystem::path dir);
    // `prompt_flows`, `flow_steps` and the two step indexes, created when missing.
    static InfraResult<void> initialize_database(const std::filesystem::path& db_path);

    explicit SqliteFlowRepository(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}
    const std::filesystem::path& db_path() const { return db_path_; }

    // Every flow with its steps, most recently updated first.
    DomainResult<std::vector<domain::PromptFlow>> list_flows() override;
    DomainResult<std::optional<domain::PromptFlow>> get_flow(const domain::FlowId& id) override;
    // Compared with NOCASE (ASCII letters only); the name is not trimmed.
    DomainResult<std::optional<domain::PromptFlow>> get_flow_by_name(std::string_view name) override;
    // The flow row and the replacement of its steps, in one transaction.
    DomainResult<void> save_flow(const domain::PromptFlow& flow) override;
    // Its steps go with it; assistants linked to it lose the link.
    DomainResult<void> delete_flow(const domain::FlowId& id) override;
    DomainResult<bool> name_exists(std::string_view name, const std::optional<domain::FlowId>& exclude_id) override;
    // Each flow that has a step naming the prompt, once.
    DomainResult<std::vector<domain::PromptFlow>> find_flows_by_prompt(const domain::LocalPromptId& prompt_id) override;

    // The removal of the replaced flow and the new flow with its steps in one transaction.
    DomainResult<void> replace_flow(const std::optional<domain::FlowId>& replaced,
                                    const domain::PromptFlow& flow) override;
    // The write batch of this store's file for the calling thread (storage/write_batch.hpp); the
    // library's stores share one file, and so one batch.
    DomainResult<std::shared_ptr<domain::WriteBatch>> write_batch() override;
    // Sync: all flows and their steps in one transaction; the count of flows written.
    DomainResult<std::size_t> bulk_upsert(const std::vector<domain::PromptFlow>& flows) override;
    // Sync: flows whose `updated_at` text sorts strictly after the time's, oldest first.
    DomainResult<std::vector<domain::PromptFlow>> get_modified_since(common::Timestamp since) override;

    // A flow row (`id, name, description, created_at, updated_at, change_hash`) without its steps.
    static storage::SqlResult<domain::PromptFlow> row_to_partial_flow(const storage::Row& row);
    // A step row (`step_order, prompt_id, version_id`).
    static storage::SqlResult<domain::FlowStep> row_to_step(const storage::Row& row);

private:
    storage::DatabaseFile db_path_;
};

}  // namespace lanternix::infrastructure::repositories
