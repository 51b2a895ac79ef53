#pragma once
// A cloud record service in memory, for tests: one private database per container, records merged
// field by field on save and stamped with a modification time, queries answered in batches with
// cursors. It can be told to fail, to answer for another account state, and to hold its answers
// back (for the time limits of the bridge); it keeps a log of the operations it was given.
// Thread rules: shared between threads; its answers run outside its lock.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/cloud_bridge/cloud_platform.hpp"

namespace lanternix::platform::os::cloud {

class InMemoryCloudPlatform final : public CloudPlatform {
public:
    // What an operation was given.
    struct LoggedOperation {
        enum class Kind { AccountStatus, Save, Query };
        Kind kind = Kind::AccountStatus;
        std::string container_id;
        int save_policy = 0;
        int quality_of_service = 0;
        std::string record_type;
        std::optional<CloudDate> modified_after;
        std::optional<QueryCursor> cursor;
        std::size_t record_count = 0;
    };

    // `clock` stamps each save; the system clock when none is given.
    explicit InMemoryCloudPlatform(std::function<CloudDate()> clock = {});

    void account_status(std::string_view container_id,
                        std::function<void(AccountStatus, std::optional<CloudError>)> completion) override;
    void add_save_operation(std::string_view container_id, SaveOperation operation) override;
    void add_query_operation(std::string_view container_id, QueryOperation operation) override;

    // The account check answers this status, or this error.
    void set_account(AccountStatus status, std::optional<CloudError> error = std::nullopt);
    // From now on every save (query) fails with the error; none lets them work again.
    void fail_saves(std::optional<CloudError> error);
    void fail_queries(std::optional<CloudError> error);
    // At most this many records per query batch (100 at first); the rest follow through cursors.
    void set_batch_size(std::size_t size);
    // While on, answers are kept back, not given; `release_held` gives them, on the calling thread.
    void hold_answers(bool hold);
    void release_held();

    // Stores a record as a save in the default container does, stamped by the clock.
    void put(CloudRecord record);
    // The stored records of one type of the default container, oldest modification first.
    std::vector<CloudRecord> records(std::string_view record_type) const;
    std::vector<LoggedOperation> operations() const;

private:
    struct Stored {
        CloudRecord record;
        std::uint64_t sequence = 0;
    };
    struct PendingQuery {
        std::string container_id;
        std::string record_type;
        std::optional<CloudDate> modified_after;
        std::size_t offset = 0;
    };

    // Runs `answer` now, or keeps it while answers are held. Called without the lock.
    void answer(std::function<void()> answer);
    void store_locked(const std::string& container_id, CloudRecord record);

    mutable std::mutex mutex_;
    std::function<CloudDate()> clock_;
    // container -> record type -> records in modification order
    std::map<std::string, std::map<std::string, std::vector<Stored>>, std::less<>> databases_;
    std::map<std::string, PendingQuery> cursors_;
    std::uint64_t next_sequence_ = 0;
    std::uint64_t next_cursor_ = 0;
    AccountStatus account_ = AccountStatus::Available;
    std::optional<CloudError> account_error_;
    std::optional<CloudError> save_error_;
    std::optional<CloudError> query_error_;
    std::size_t batch_size_ = 100;
    bool hold_ = false;
    std::vector<std::function<void()>> held_;
    std::vector<LoggedOperation> log_;
};

}  // namespace lanternix::platform::os::cloud
