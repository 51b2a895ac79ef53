#pragma once
// The store of prompts and their versions.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "domain/entities/prompt.hpp"
#include "domain/repositories/write_batch.hpp"
#include "error.hpp"

namespace lanternix::domain {

class PromptRepository {
public:
    virtual ~PromptRepository() = default;

    // Most recently updated first.
    virtual DomainResult<std::vector<Prompt>> list_prompts() = 0;
    virtual DomainResult<std::optional<Prompt>> get_prompt(const LocalPromptId& id) = 0;
    // Without regard to case.
    virtual DomainResult<std::optional<Prompt>> get_prompt_by_name(std::string_view name) = 0;
    // Inserts, or updates name, description, update time and change hash of the stored prompt.
    virtual DomainResult<void> save_prompt(const Prompt& prompt) = 0;
    // The prompt's versions are deleted with it.
    virtual DomainResult<void> delete_prompt(const LocalPromptId& id) = 0;

    DomainResult<bool> exists(const LocalPromptId& id) {
        auto found = get_prompt(id);
        if (!found) return std::unexpected(std::move(found.error()));
        return found->has_value();
    }

    virtual DomainResult<bool> name_exists(std::string_view name, const std::optional<LocalPromptId>& exclude) = 0;
    // Highest version number first.
    virtual DomainResult<std::vector<PromptVersion>> get_versions(const LocalPromptId& prompt_id) = 0;
    virtual DomainResult<std::optional<PromptVersion>> get_version(const VersionId& id) = 0;
    // The version with the highest number.
    virtual DomainResult<std::optional<PromptVersion>> get_latest_version(const LocalPromptId& prompt_id) = 0;
    // One more than the highest stored number; 1 when the prompt has no version.
    virtual DomainResult<std::uint32_t> get_next_version_number(const LocalPromptId& prompt_id) = 0;
    // Inserts; for an existing id only content and change hash are replaced.
    virtual DomainResult<void> save_version(const PromptVersion& version) = 0;
    virtual DomainResult<void> delete_version(const VersionId& id) = 0;

    // Stores a new prompt together with its first version: both or neither. This default writes
    // them one after the other and removes the prompt again when its version cannot be written; a
    // store with transactions writes both in one.
    virtual DomainResult<void> save_prompt_with_version(const Prompt& prompt, const PromptVersion& version) {
        if (auto saved = save_prompt(prompt); !saved) return saved;
        auto versioned = save_version(version);
        if (!versioned) (void)delete_prompt(prompt.id());
        return versioned;
    }

    // Stores a new prompt with all its versions, in place of the prompt `replaced` when one is given
    // (removed first: names are unique): all or nothing. This default writes one row after the
    // other and removes the new prompt again when a version cannot be written; a store with
    // transactions writes everything in one, so that a failure also keeps the replaced prompt.
    virtual DomainResult<void> replace_prompt(const std::optional<LocalPromptId>& replaced, const Prompt& prompt,
                                              std::span<const PromptVersion> versions) {
        if (replaced) {
            if (auto removed = delete_prompt(*replaced); !removed) return removed;
        }
        if (auto saved = save_prompt(prompt); !saved) return saved;
        for (const auto& version : versions) {
            if (auto versioned = save_version(version); !versioned) {
                (void)delete_prompt(prompt.id());
                return versioned;
            }
        }
        return {};
    }

    // The write batch of this store's database for the calling thread: the one open there, or a
    // new one. None when the store has no transactions to offer; its writes then stand one by one.
    virtual DomainResult<std::shared_ptr<WriteBatch>> write_batch() { return std::shared_ptr<WriteBatch>(); }

    DomainResult<std::size_t> version_count(const LocalPromptId& prompt_id) {
        auto versions = get_versions(prompt_id);
        if (!versions) return std::unexpected(std::move(versions.error()));
        return versions->size();
    }
};

}  // namespace lanternix::domain
