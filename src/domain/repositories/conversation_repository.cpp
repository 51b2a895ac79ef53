/*
 * Builds the derived queries on the virtual find_by_id, find_all and save, so a store implements
 * only those basics. Errors from them are passed on unchanged.
 */
#include "domain/repositories/conversation_repository.hpp"

namespace lanternix::domain {

DomainResult<bool> ConversationRepository::exists(std::string_view id) {
    auto found = find_by_id(id);
    // A failed read stays an error; only a successful lookup that finds nothing gives false.
    if (!found) return std::unexpected(std::move(found.error()));
    return found->has_value();
}

DomainResult<std::size_t> ConversationRepository::count() {
    auto all = find_all();
    if (!all) return std::unexpected(std::move(all.error()));
    // Entries that find_all leaves out as unreadable are not counted.
    return all->size();
}

DomainResult<std::vector<Conversation>> ConversationRepository::find_by_assistant_id(std::string_view assistant_id) {
    auto all = find_all();
    if (!all) return std::unexpected(std::move(all.error()));
    std::vector<Conversation> matching;
    for (auto& c : *all) {
        // A conversation without an assistant never matches, not even for an empty id.
        if (c.assistant_id && *c.assistant_id == assistant_id) matching.push_back(std::move(c));
    }
    return matching;
}

DomainResult<std::uint32_t> ConversationRepository::lock_by_assistant_id(std::string_view assistant_id,
                                                                         std::string_view assistant_name) {
    auto found = find_by_assistant_id(assistant_id);
    if (!found) return std::unexpected(std::move(found.error()));
    for (auto& c : *found) {
        c.lock_for_deleted_assistant(assistant_name);
        // The lock changes only the loaded copy, so each one must be saved to last.
        if (auto saved = save(c); !saved) return std::unexpected(std::move(saved.error()));
    }
    return static_cast<std::uint32_t>(found->size());
}

}  // namespace lanternix::domain
