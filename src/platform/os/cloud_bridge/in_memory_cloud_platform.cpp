/*
 * Each operation is logged and settled under the mutex when it is added, and its outcome is
 * captured in a closure that `answer` runs or queues once the lock is free. Saves and `put` meet
 * in `store_locked`, which keeps the records of a type sorted by modification time; queries filter
 * that list and park what is left under a cursor token. A held answer keeps the outcome decided
 * when its operation was added, whatever is set afterwards.
 */
#include "platform/os/cloud_bridge/in_memory_cloud_platform.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace lanternix::platform::os::cloud {
namespace {

CloudDate system_now() {
    using namespace std::chrono;
    return CloudDate{duration<double>(system_clock::now().time_since_epoch()).count()};
}

}  // namespace

// An empty `clock` is replaced here because `store_locked` calls `clock_` unchecked, and calling
// an empty std::function throws.
InMemoryCloudPlatform::InMemoryCloudPlatform(std::function<CloudDate()> clock)
    : clock_(clock ? std::move(clock) : std::function<CloudDate()>(&system_now)) {}

void InMemoryCloudPlatform::account_status(std::string_view container_id,
                                           std::function<void(AccountStatus, std::optional<CloudError>)> completion) {
    AccountStatus status;
    std::optional<CloudError> error;
    {
        std::lock_guard lock(mutex_);
        LoggedOperation entry;
        entry.container_id = std::string(container_id);
        log_.push_back(std::move(entry));
        status = account_;
        error = account_error_;
    }
    answer([completion = std::move(completion), status, error] { completion(status, error); });
}

void InMemoryCloudPlatform::add_save_operation(std::string_view container_id, SaveOperation operation) {
    std::optional<std::vector<CloudRecord>> saved;
    std::optional<CloudError> error;
    {
        std::lock_guard lock(mutex_);
        LoggedOperation entry;
        entry.kind = LoggedOperation::Kind::Save;
        entry.container_id = std::string(container_id);
        entry.save_policy = operation.save_policy;
        entry.quality_of_service = operation.quality_of_service;
        entry.record_count = operation.records.size();
        if (!operation.records.empty()) entry.record_type = operation.records.front().record_type;
        log_.push_back(std::move(entry));
        if (save_error_) {
            error = save_error_;
        } else {
            // Copies go into the store, so the completion gets the records as the caller sent
            // them, without the merged fields or the time stamped here.
            for (const auto& record : operation.records) store_locked(std::string(container_id), record);
            saved = std::move(operation.records);
        }
    }
    answer([completion = std::move(operation.completion), saved = std::move(saved), error]() mutable {
        completion(std::move(saved), std::move(error));
    });
}

void InMemoryCloudPlatform::add_query_operation(std::string_view container_id, QueryOperation operation) {
    std::vector<CloudRecord> batch;
    std::optional<QueryCursor> next;
    std::optional<CloudError> error;
    {
        std::lock_guard lock(mutex_);
        LoggedOperation entry;
        entry.kind = LoggedOperation::Kind::Query;
        entry.container_id = std::string(container_id);
        entry.quality_of_service = operation.quality_of_service;
        entry.record_type = operation.record_type;
        entry.modified_after = operation.modified_after;
        entry.cursor = operation.cursor;
        log_.push_back(std::move(entry));

        // Starts as a new query at offset 0. A known cursor replaces all of it, so container, type
        // and date then come from the parked query, not from this call, and the token is spent.
        PendingQuery query{std::string(container_id), operation.record_type, operation.modified_after, 0};
        if (operation.cursor) {
            auto it = cursors_.find(operation.cursor->token);
            if (it == cursors_.end()) {
                error = CloudError{"Unknown query cursor"};
            } else {
                query = it->second;
                cursors_.erase(it);
            }
        }
        if (!error && query_error_) error = query_error_;
        if (!error) {
            std::vector<CloudRecord> matching;
            if (auto db = databases_.find(query.container_id); db != databases_.end()) {
                if (auto type = db->second.find(query.record_type); type != db->second.end()) {
                    for (const auto& stored : type->second) {
                        // The date is present because `store_locked` stamps every record it
                        // stores. The comparison is strict: a record modified exactly at
                        // `modified_after` is left out.
                        const double modified = stored.record.modification_date->seconds;
                        if (!query.modified_after || modified > query.modified_after->seconds) {
                            matching.push_back(stored.record);
                        }
                    }
                }
            }
            // The filter runs anew for each batch and the offset counts into its result. With 250
            // matches and batches of 100, `end` is 100, 200, then 250, and the last batch gives no
            // cursor. If fewer records match now than the offset, the loop does not run and the
            // answer is empty, without a cursor.
            const std::size_t end = std::min(matching.size(), query.offset + batch_size_);
            for (std::size_t i = query.offset; i < end; ++i) batch.push_back(matching[i]);
            if (end < matching.size()) {
                const std::string token = "cursor-" + std::to_string(++next_cursor_);
                query.offset = end;
                cursors_[token] = query;
                next = QueryCursor{token};
            }
        }
    }
    answer([fetched = std::move(operation.record_fetched), completion = std::move(operation.completion),
            batch = std::move(batch), next = std::move(next), error]() mutable {
        // Records are handed over before the completion. Both are moved out of the captures, so
        // this closure is good for one run.
        for (auto& record : batch) fetched(std::move(record));
        completion(std::move(next), std::move(error));
    });
}

void InMemoryCloudPlatform::set_account(AccountStatus status, std::optional<CloudError> error) {
    std::lock_guard lock(mutex_);
    account_ = status;
    account_error_ = std::move(error);
}

void InMemoryCloudPlatform::fail_saves(std::optional<CloudError> error) {
    std::lock_guard lock(mutex_);
    save_error_ = std::move(error);
}

void InMemoryCloudPlatform::fail_queries(std::optional<CloudError> error) {
    std::lock_guard lock(mutex_);
    query_error_ = std::move(error);
}

void InMemoryCloudPlatform::set_batch_size(std::size_t size) {
    std::lock_guard lock(mutex_);
    // A size of zero would give an empty batch and a new cursor at the same offset, and a caller
    // following cursors would never finish.
    batch_size_ = std::max<std::size_t>(size, 1);
}

// Turning this off does not give the answers already held; they wait for `release_held`.
void InMemoryCloudPlatform::hold_answers(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
}

void InMemoryCloudPlatform::release_held() {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard lock(mutex_);
        // Swapped out so that the answers run unlocked and may call back into this object. What
        // such a call adds while holding is still on waits for the next release.
        held.swap(held_);
    }
    for (auto& give : held) give();
}

// Works while saves are set to fail, and leaves no entry in the log.
void InMemoryCloudPlatform::put(CloudRecord record) {
    std::lock_guard lock(mutex_);
    store_locked(std::string(kContainerId), std::move(record));
}

std::vector<CloudRecord> InMemoryCloudPlatform::records(std::string_view record_type) const {
    std::lock_guard lock(mutex_);
    std::vector<CloudRecord> out;
    if (auto db = databases_.find(kContainerId); db != databases_.end()) {
        if (auto type = db->second.find(std::string(record_type)); type != db->second.end()) {
            for (const auto& stored : type->second) out.push_back(stored.record);
        }
    }
    return out;
}

std::vector<InMemoryCloudPlatform::LoggedOperation> InMemoryCloudPlatform::operations() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void InMemoryCloudPlatform::answer(std::function<void()> give) {
    {
        std::lock_guard lock(mutex_);
        if (hold_) {
            held_.push_back(std::move(give));
            return;
        }
    }
    give();
}

// The caller holds `mutex_`. The clock runs under it too, so it must not call back into this
// object.
void InMemoryCloudPlatform::store_locked(const std::string& container_id, CloudRecord record) {
    auto& records = databases_[container_id][record.record_type];
    auto it = std::find_if(records.begin(), records.end(),
                           [&](const Stored& s) { return s.record.record_name == record.record_name; });
    Stored stored;
    if (it != records.end()) {
        // Only the fields the save carries change.
        stored = std::move(*it);
        records.erase(it);
        // With {a: 1, b: 2} stored, a save of {b: 3} leaves {a: 1, b: 3}.
        for (auto& [key, value] : record.fields) stored.record.set(key, std::move(value));
    } else {
        stored.record = std::move(record);
    }
    stored.record.modification_date = clock_();
    stored.sequence = ++next_sequence_;
    records.push_back(std::move(stored));
    // The clock may step back: with records at 5 and 9, a save stamped 7 moves between them. Equal
    // times keep the order of their saves.
    std::stable_sort(records.begin(), records.end(), [](const Stored& a, const Stored& b) {
        return a.record.modification_date->seconds < b.record.modification_date->seconds;
    });
}

}  // namespace lanternix::platform::os::cloud
