#pragma once
// The store of flows with their steps.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/entities/flow.hpp"
#include "domain/entities/prompt.hpp"
#include "domain/repositories/write_batch.hpp"
#include "error.hpp"

namespace lanternix::domain {

class FlowRepository {
public:
    virtual ~FlowRepository() = default;

    // With their steps, most recently updated first.
    virtual DomainResult<std::vector<PromptFlow>> list_flows() = 0;
    virtual DomainResult<std::optional<PromptFlow>> get_flow(const FlowId& id) = 0;
    // Without regard to case.
    virtual DomainResult<std::optional<PromptFlow>> get_flow_by_name(std::string_view name) = 0;
    // Inserts or updates the flow and replaces its stored steps by the flow's steps.
    virtual DomainResult<void> save_flow(const PromptFlow& flow) = 0;
    // The steps are deleted with it.
    virtual DomainResult<void> delete_flow(const FlowId& id) = 0;

    // Stores a new flow in place of the flow `replaced` when one is given (removed first: names are
    // unique). This default writes one after the other; a store with transactions writes both in
    // one, so that a failure keeps the replaced flow.
    virtual DomainResult<void> replace_flow(const std::optional<FlowId>& replaced, const PromptFlow& flow) {
        if (replaced) {
            if (auto removed = delete_flow(*replaced); !removed) return removed;
        }
        return save_flow(flow);
    }

    // The write batch of this store's database for the calling thread: the one open there, or a
    // new one. None when the store has no transactions to offer; its writes then stand one by one.
    virtual DomainResult<std::shared_ptr<WriteBatch>> write_batch() { return std::shared_ptr<WriteBatch>(); }

    DomainResult<bool> exists(const FlowId& id) {
        auto found = get_flow(id);
        if (!found) return std::unexpected(std::move(found.error()));
        return found->has_value();
    }

    virtual DomainResult<bool> name_exists(std::string_view name, const std::optional<FlowId>& exclude) = 0;
    // Every flow with at least one step that names the prompt.
    virtual DomainResult<std::vector<PromptFlow>> find_flows_by_prompt(const LocalPromptId& prompt_id) = 0;

    DomainResult<std::size_t> count() {
        auto all = list_flows();
        if (!all) return std::unexpected(std::move(all.error()));
        return all->size();
    }
};

}  // namespace lanternix::domain
