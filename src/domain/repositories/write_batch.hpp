#pragma once
// A batch of writes to one database: what the stores on that database write on the thread that
// holds the batch is one transaction, committed as a whole or not at all, and each item of the
// batch can be undone alone (a savepoint). A batch that is dropped without `commit` leaves the
// database as it was before it began, as does a process that ends before the commit.
// Confined to the thread that opened it.

#include "error.hpp"

namespace lanternix::domain {

class WriteBatch {
public:
    virtual ~WriteBatch() = default;

    // Starts an item: the writes until `end_item` stand or fall together.
    [[nodiscard]] virtual DomainResult<void> begin_item() = 0;
    // Keeps the item's writes in the batch, or undoes them.
    [[nodiscard]] virtual DomainResult<void> end_item(bool keep) = 0;
    // Makes everything kept permanent; the stores then write on their own again.
    [[nodiscard]] virtual DomainResult<void> commit() = 0;
};

}  // namespace lanternix::domain
