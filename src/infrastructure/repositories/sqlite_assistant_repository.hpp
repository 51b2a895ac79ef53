#pragma once
// Assistants in the table `assistants` of "prompts.db". The store also creates the prompt, version
// and flow tables its foreign keys point to, and adds the columns of later versions to an older
// table at every construction. Holds its database file with the connections kept on it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/time.hpp"
#include "domain/entities/assistant.hpp"
#include "domain/repositories/assistant_repository.hpp"
#include "domain/repositories/sync_repository.hpp"
#include "error.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::repositories {

class SqliteAssistantRepository final : public domain::AssistantRepository,
                                        public domain::SyncRepository<domain::Assistant, domain::LocalAssistantId> {
public:
    // The columns whose presence the schema set-up probes (each names the first column of the
    // group that a migration adds).
    enum class ProbedColumn { IsFavorite, EnableContextInjection, EnableWebSearch, ContextStrategyType, MarketplaceId };

    static InfraResult<std::shared_ptr<SqliteAssistantRepository>> create();
    static InfraResult<std::shared_ptr<SqliteAssistantRepository>> with_user_dir(std::filesystem::path dir);
    // Creates the tables and indexes when missing, then probes and adds the later columns.
    static InfraResult<void> initialize_database(const std::filesystem::path& db_path);
    // Whether the table `assistants` has the column.
    static storage::SqlResult<bool> column_exists(storage::Connection& conn, ProbedColumn column);

    explicit SqliteAssistantRepository(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}
    const std::filesystem::path& db_path() const { return db_path_; }

    // Every assistant, by name without regard to ASCII case.
    DomainResult<std::vector<domain::Assistant>> list_assistants() override;
    DomainResult<std::optional<domain::Assistant>> get_assistant(const domain::LocalAssistantId& id) override;
    // Compared with NOCASE (ASCII letters only); the name is not trimmed.
    DomainResult<std::optional<domain::Assistant>> get_assistant_by_name(std::string_view name) override;
    // Inserts, or replaces every column but `created_at`. The default flag is written as the
    // assistant carries it; only `set_default` clears it on the others.
    DomainResult<void> save_assistant(const domain::Assistant& assistant) override;
    DomainResult<void> delete_assistant(const domain::LocalAssistantId& id) override;
    DomainResult<bool> name_exists(std::string_view name,
                                   const std::optional<domain::LocalAssistantId>& exclude_id) override;
    // Counted by SQLite, without reading the rows.
    DomainResult<std::size_t> count() override;
    DomainResult<std::vector<domain::Assistant>> find_by_prompt(const domain::LocalPromptId& prompt_id) override;
    DomainResult<std::vector<domain::Assistant>> find_by_flow(const domain::FlowId& flow_id) override;
    // The first flagged row SQLite meets, if any.
    DomainResult<std::optional<domain::Assistant>> get_default() override;
    // Clears every flag and sets the one, in one transaction; an unknown id changes nothing and
    // fails with "Assistant with id <id> not found".
    DomainResult<void> set_default(const domain::LocalAssistantId& id) override;
    DomainResult<void> clear_default() override;

    // The removal of the replaced assistant and the new one in one transaction.
    DomainResult<void> replace_assistant(const std::optional<domain::LocalAssistantId>& replaced,
                                         const domain::Assistant& assistant) override;
    // The write batch of this store's file for the calling thread (storage/write_batch.hpp); the
    // library's stores share one file, and so one batch.
    DomainResult<std::shared_ptr<domain::WriteBatch>> write_batch() override;
    // Sync: all or nothing in one transaction; the count of assistants written.
    DomainResult<std::size_t> bulk_upsert(const std::vector<domain::Assistant>& assistants) override;
    // Sync: assistants whose `updated_at` text sorts strictly after the time's, oldest first.
    DomainResult<std::vector<domain::Assistant>> get_modified_since(common::Timestamp since) override;

    // One row of the 26-column assistant list.
    static storage::SqlResult<domain::Assistant> row_to_assistant(const storage::Row& row);

private:
    storage::DatabaseFile db_path_;
};

}  // namespace lanternix::infrastructure::repositories
