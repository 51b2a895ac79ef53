#pragma once
// The cloud record service as cloud sync sees it: the sign-in state, and push and pull of the
// records of one entity type at a time. Records cross in their cloud record form (sync.hpp).
//
// The last-sync times are not the provider's: they belong to the sync-metadata store of the stores
// being synchronised, which the sync service reads and writes itself.

#include <cstdint>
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

    // Whether the device's cloud account can be used.
    virtual InfraResult<bool> is_signed_in() = 0;

    // The records of the type changed in the cloud after `since`, oldest first. A list that does
    // not read as cloud records of T is a Serialization error.
    template <class T>
    InfraResult<std::vector<SyncRecord<T>>> pull(EntityType type, common::Timestamp since) {
        auto text = pull_text(type, since);
        if (!text) return std::unexpected(std::move(text.error()));
        auto records = read_cloud_records<T>(*text);
        if (!records) return std::unexpected(InfrastructureError::serialization(records.error().text()));
        return std::move(*records);
    }

    // Sends the records; gives how many the service took.
    template <class T>
    InfraResult<std::uint32_t> push(std::span<const SyncRecord<T>> records, EntityType type) {
        auto text = write_cloud_records<T>(records);
        if (!text) return std::unexpected(InfrastructureError::serialization(std::move(text.error())));
        return push_text(std::move(*text), type, static_cast<std::uint32_t>(records.size()));
    }

protected:
    // The raw exchange behind `pull` and `push`: the records as one JSON array of cloud records.
    virtual InfraResult<std::string> pull_text(EntityType type, common::Timestamp since) = 0;
    virtual InfraResult<std::uint32_t> push_text(std::string records_json, EntityType type,
                                                 std::uint32_t record_count) = 0;
};

}  // namespace lanternix::domain
