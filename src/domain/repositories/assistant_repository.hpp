#pragma once
// The store of assistants.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/entities/assistant.hpp"
#include "domain/repositories/write_batch.hpp"
#include "error.hpp"

namespace lanternix::domain {

class AssistantRepository {
public:
    virtual ~AssistantRepository() = default;

    // Every assistant, by name without regard to case, ascending.
    virtual DomainResult<std::vector<Assistant>> list_assistants() = 0;
    virtual DomainResult<std::optional<Assistant>> get_assistant(const LocalAssistantId& id) = 0;
    // The name is matched without regard to case.
    virtual DomainResult<std::optional<Assistant>> get_assistant_by_name(std::string_view name) = 0;
    // Inserts, or replaces the stored assistant with the same id.
    virtual DomainResult<void> save_assistant(const Assistant& assistant) = 0;
    virtual DomainResult<void> delete_assistant(const LocalAssistantId& id) = 0;

    // Stores a new assistant in place of the assistant `replaced` when one is given (removed first:
    // names are unique). This default writes one after the other; a store with transactions writes
    // both in one, so that a failure keeps the replaced assistant.
    virtual DomainResult<void> replace_assistant(const std::optional<LocalAssistantId>& replaced,
                                                 const Assistant& assistant) {
        if (replaced) {
            if (auto removed = delete_assistant(*replaced); !removed) return removed;
        }
        return save_assistant(assistant);
    }

    // The write batch of this store's database for the calling thread: the one open there, or a
    // new one. None when the store has no transactions to offer; its writes then stand one by one.
    virtual DomainResult<std::shared_ptr<WriteBatch>> write_batch() { return std::shared_ptr<WriteBatch>(); }

    DomainResult<bool> exists(const LocalAssistantId& id) {
        auto found = get_assistant(id);
        if (!found) return std::unexpected(std::move(found.error()));
        return found->has_value();
    }

    // True when another assistant bears the name (without regard to case); `exclude` lets an
    // assistant keep its own name when it is updated.
    virtual DomainResult<bool> name_exists(std::string_view name, const std::optional<LocalAssistantId>& exclude) = 0;
    // Assistants linked to the prompt, by name ascending.
    virtual DomainResult<std::vector<Assistant>> find_by_prompt(const LocalPromptId& prompt_id) = 0;
    // Assistants linked to the flow, by name ascending.
    virtual DomainResult<std::vector<Assistant>> find_by_flow(const FlowId& flow_id) = 0;
    // The assistant marked as default.
    virtual DomainResult<std::optional<Assistant>> get_default() = 0;
    // Marks this assistant as default and clears the mark on every other one, atomically; an
    // unknown id fails and changes nothing.
    virtual DomainResult<void> set_default(const LocalAssistantId& id) = 0;
    // Clears the default mark on every assistant.
    virtual DomainResult<void> clear_default() = 0;

    // How many assistants the library holds.
    virtual DomainResult<std::size_t> count() {
        auto all = list_assistants();
        if (!all) return std::unexpected(std::move(all.error()));
        return all->size();
    }
};

}  // namespace lanternix::domain
