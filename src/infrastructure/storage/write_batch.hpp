#pragma once
// Write batches on a database file: one connection of the file's pool holds a transaction, and
// while the batch is open every store operation on that file from the thread that opened it runs on
// that connection (see `run_job`), inside the transaction. Each item is a savepoint; a store's own
// transaction inside the batch becomes a savepoint too. Committing or dropping the batch ends it:
// the connection goes back to the pool and the stores open their own again.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "domain/repositories/write_batch.hpp"
#include "error.hpp"
#include "infrastructure/storage/sqlite.hpp"
#include "infrastructure/storage/store_frame.hpp"

namespace lanternix::infrastructure::storage {

// The batch open on `db` on the calling thread, or a new one begun with "BEGIN IMMEDIATE" on a
// connection taken with `pragmas`. Failures are the stores' storage errors.
DomainResult<std::shared_ptr<domain::WriteBatch>> join_write_batch(const DatabaseFile& db, std::string_view pragmas);

}  // namespace lanternix::infrastructure::storage
