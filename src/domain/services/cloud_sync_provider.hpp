#pragma once
// The cloud record service as cloud sync sees it: sign-in state, per-type last-sync times, and push
// and pull of the records of one entity type at a time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/time.hpp"
#include "domain/entities/sync.hpp"
#include "domain/entities/syncable.hpp"
#include "error.hpp"

namespace lanternix::domain {

class CloudSyncProvider {
public:
    virtual ~CloudSyncProvider() = default;

    virtual InfraResult<bool> is_signed_in() = 0;
    virtual InfraResult<std::optional<common::Timestamp>> get_last_sync_time(EntityType type) = 0;
    virtual InfraResult<void> set_last_sync_time(EntityType type, common::Timestamp time) = 0;

    // The records of the type changed in the cloud after `since`.
    template <class T>
    InfraResult<std::vector<SyncRecord<T>>> pull(EntityType type, common::Timestamp since) {
        auto text = pull_text(type, since);
        if (!text) return std::unexpected(std::move(text.error()));
        auto records = read_sync_records<T>(*text);
        if (!records) return std::unexpected(InfrastructureError::serialization(records.error().text()));
        return std::move(*records);
    }

    // Sends the records; gives the number the service reported as saved.
    template <class T>
    InfraResult<std::uint32_t> push(std::span<const SyncRecord<T>> records, EntityType type) {
        auto text = write_sync_records<T>(records);
        if (!text) return std::unexpected(InfrastructureError::serialization(std::move(text.error())));
        return push_text(std::move(*text), type);
    }

protected:
    // The raw exchange behind `pull` and `push`: the records as one JSON array of sync records.
    virtual InfraResult<std::string> pull_text(EntityType type, common::Timestamp since) = 0;
    virtual InfraResult<std::uint32_t> push_text(std::string records_json, EntityType type) = 0;
};

}  // namespace lanternix::domain
