#pragma once
// Exchange of the entities of one synchronised type with cloud sync. Implemented by the stores of
// prompts, versions, flows, test cases, assistants, refinement sessions and refinement messages,
// and called on those stores directly.

#include <vector>

#include "common/time.hpp"
#include "error.hpp"

namespace lanternix::domain {

template <class Entity, class Id>
class SyncRepository {
public:
    using entity_type = Entity;
    using id_type = Id;

    virtual ~SyncRepository() = default;

    // Writes pulled entities by id (a new id is inserted, a known one replaced) and gives how many
    // were written.
    virtual DomainResult<std::size_t> bulk_upsert(const std::vector<Entity>& entities) = 0;
    // The entities updated (versions and refinement messages: created) after the time, oldest first.
    virtual DomainResult<std::vector<Entity>> get_modified_since(common::Timestamp since) = 0;
};

}  // namespace lanternix::domain
