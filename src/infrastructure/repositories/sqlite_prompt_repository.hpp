#pragma once
// The prompts of the library and their numbered versions, in the tables `prompts` and
// `prompt_versions` of "prompts.db". Holds its database file with the connections kept on it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/time.hpp"
#include "domain/entities/prompt.hpp"
#include "domain/repositories/prompt_repository.hpp"
#include "domain/repositories/sync_repository.hpp"
#include "error.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::repositories {

// One store serves cloud sync for two entity types whose operations share their names; these
// bases give each type's pair a name of its own in the store.
class PromptSyncOperations : public domain::SyncRepository<domain::Prompt, domain::LocalPromptId> {
public:
    DomainResult<std::size_t> bulk_upsert(const std::vector<domain::Prompt>& prompts) final {
        return bulk_upsert_prompts(prompts);
    }
    DomainResult<std::vector<domain::Prompt>> get_modified_since(common::Timestamp since) final {
        return prompts_modified_since(since);
    }
    virtual DomainResult<std::size_t> bulk_upsert_prompts(std::span<const domain::Prompt> prompts) = 0;
    virtual DomainResult<std::vector<domain::Prompt>> prompts_modified_since(common::Timestamp since) = 0;
};

class VersionSyncOperations : public domain::SyncRepository<domain::PromptVersion, domain::VersionId> {
public:
    DomainResult<std::size_t> bulk_upsert(const std::vector<domain::PromptVersion>& versions) final {
        return bulk_upsert_versions(versions);
    }
    DomainResult<std::vector<domain::PromptVersion>> get_modified_since(common::Timestamp since) final {
        return versions_modified_since(since);
    }
    virtual DomainResult<std::size_t> bulk_upsert_versions(std::span<const domain::PromptVersion> versions) = 0;
    virtual DomainResult<std::vector<domain::PromptVersion>> versions_modified_since(common::Timestamp since) = 0;
};

class SqlitePromptRepository final : public domain::PromptRepository,
                                     public PromptSyncOperations,
                                     public VersionSyncOperations {
public:
    // The store on "prompts.db" in the data root / in the given directory (a user's directory).
    static InfraResult<std::shared_ptr<SqlitePromptRepository>> create();
    static InfraResult<std::shared_ptr<SqlitePromptRepository>> with_user_dir(std::filesystem::path dir);
    // The schema batch: the two tables and their two indexes, created when missing.
    static InfraResult<void> initialize_database(const std::filesystem::path& db_path);

    // Takes the path as it is; `create` and `with_user_dir` are the checked ways in.
    explicit SqlitePromptRepository(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}
    const std::filesystem::path& db_path() const { return db_path_; }

    // Most recently updated first.
    DomainResult<std::vector<domain::Prompt>> list_prompts() override;
    DomainResult<std::optional<domain::Prompt>> get_prompt(const domain::LocalPromptId& id) override;
    // Compared with NOCASE (ASCII letters only); the name is not trimmed.
    DomainResult<std::optional<domain::Prompt>> get_prompt_by_name(std::string_view name) override;
    // Inserts, or replaces everything but `created_at` of the stored prompt with the same id.
    DomainResult<void> save_prompt(const domain::Prompt& prompt) override;
    // Its versions go with it; assistants linked to it lose the link.
    DomainResult<void> delete_prompt(const domain::LocalPromptId& id) override;
    DomainResult<bool> name_exists(std::string_view name,
                                   const std::optional<domain::LocalPromptId>& exclude_id) override;
    // Highest number first.
    DomainResult<std::vector<domain::PromptVersion>> get_versions(const domain::LocalPromptId& prompt_id) override;
    DomainResult<std::optional<domain::PromptVersion>> get_version(const domain::VersionId& id) override;
    DomainResult<std::optional<domain::PromptVersion>> get_latest_version(
        const domain::LocalPromptId& prompt_id) override;
    // The highest stored number plus one; 1 when the prompt has no version.
    DomainResult<std::uint32_t> get_next_version_number(const domain::LocalPromptId& prompt_id) override;
    // Inserts, or replaces only content and change hash of the stored version with the same id.
    DomainResult<void> save_version(const domain::PromptVersion& version) override;
    DomainResult<void> delete_version(const domain::VersionId& id) override;
    // Both rows in one transaction: a refused version leaves no prompt behind.
    DomainResult<void> save_prompt_with_version(const domain::Prompt& prompt,
                                                const domain::PromptVersion& version) override;

    // The removal of the replaced prompt, the new prompt and its versions in one transaction.
    DomainResult<void> replace_prompt(const std::optional<domain::LocalPromptId>& replaced,
                                      const domain::Prompt& prompt,
                                      std::span<const domain::PromptVersion> versions) override;
    // The write batch of this store's file for the calling thread (storage/write_batch.hpp); the
    // library's stores share one file, and so one batch.
    DomainResult<std::shared_ptr<domain::WriteBatch>> write_batch() override;

    // Sync: all or nothing in one transaction; the count of rows written.
    DomainResult<std::size_t> bulk_upsert_prompts(std::span<const domain::Prompt> prompts) override;
    // Sync: prompts whose `updated_at` text sorts strictly after the time's, oldest first.
    DomainResult<std::vector<domain::Prompt>> prompts_modified_since(common::Timestamp since) override;
    DomainResult<std::size_t> bulk_upsert_versions(std::span<const domain::PromptVersion> versions) override;
    // Sync: versions selected by their creation time, oldest first.
    DomainResult<std::vector<domain::PromptVersion>> versions_modified_since(common::Timestamp since) override;

    // Row mappers, by position over the column lists `id, name, description, created_at,
    // updated_at, change_hash` and `id, prompt_id, version_number, content, created_at, change_hash`.
    static storage::SqlResult<domain::Prompt> row_to_prompt(const storage::Row& row);
    static storage::SqlResult<domain::PromptVersion> row_to_version(const storage::Row& row);

private:
    storage::DatabaseFile db_path_;
};

}  // namespace lanternix::infrastructure::repositories
