#pragma once
// The store of conversations, one per id. Conversation and assistant ids are plain texts here.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/entities/conversation.hpp"
#include "error.hpp"

namespace lanternix::domain {

class ConversationRepository {
public:
    virtual ~ConversationRepository() = default;

    // Writes the whole conversation, replacing what was stored under its id.
    virtual DomainResult<void> save(const Conversation& conversation) = 0;
    virtual DomainResult<std::optional<Conversation>> find_by_id(std::string_view id) = 0;
    // Most recently updated first; stored entries that cannot be read are left out.
    virtual DomainResult<std::vector<Conversation>> find_all() = 0;
    // Removes the conversation stored under the id (nothing when there is none).
    virtual DomainResult<void> remove(std::string_view id) = 0;

    DomainResult<bool> exists(std::string_view id);
    DomainResult<std::size_t> count();

    // Removes every conversation of the store.
    virtual DomainResult<void> delete_all() = 0;

    // The conversations whose assistant id equals the text byte for byte, in `find_all` order.
    DomainResult<std::vector<Conversation>> find_by_assistant_id(std::string_view assistant_id);
    // Locks and saves every conversation of a deleted assistant; gives how many were found. Stops at
    // the first failing save: those handled before it stay locked and saved.
    DomainResult<std::uint32_t> lock_by_assistant_id(std::string_view assistant_id, std::string_view assistant_name);
};

}  // namespace lanternix::domain
