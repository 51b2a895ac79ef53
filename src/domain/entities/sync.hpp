#pragma once
// The vocabulary of cloud sync: a record's sync state, the wrapper in which one entity travels to
// and from the cloud, the per-kind bookkeeping row and the sync service's status.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "common/time.hpp"
#include "domain/entities/syncable.hpp"

namespace lanternix::domain {

enum class SyncStatus { Synced, Pending, Conflict };

// "synced", "pending", "conflict".
std::string_view to_string(SyncStatus status);
void to_json(nlohmann::ordered_json& j, SyncStatus status);
// Exactly one of the three texts; the one-member form {"pending": null} is accepted as well.
std::optional<common::json::Error> read_json(const common::json::Value& v, SyncStatus& out);

// Reads the record time: RFC 3339 with "T", "t" or a blank, and the zone "Z", an offset or "UTC".
std::optional<common::json::Error> read_sync_time(const common::json::Value& v, common::Timestamp& out);

// One entity wrapped for the cloud. T needs `to_json(ordered_json&, const T&)` and
// `read_json(const Value&, T&)`.
template <class T>
struct SyncRecord {
    T entity{};
    std::string change_hash;
    common::Timestamp updated_at{};
    bool deleted = false;
    SyncStatus sync_status = SyncStatus::Pending;

    bool operator==(const SyncRecord&) const = default;
};

template <class T>
void to_json(nlohmann::ordered_json& j, const SyncRecord<T>& r) {
    j = nlohmann::ordered_json::object();
    nlohmann::ordered_json entity;
    to_json(entity, r.entity);
    j["entity"] = std::move(entity);
    j["changeHash"] = r.change_hash;
    j["updatedAt"] = common::format_json_time(r.updated_at);
    j["deleted"] = r.deleted;
    j["syncStatus"] = std::string(to_string(r.sync_status));
}

template <class T>
std::optional<common::json::Error> read_json(const common::json::Value& v, SyncRecord<T>& out) {
    return common::json::ObjectReader(v, "SyncRecord")
        .required("entity", out.entity)
        .required("changeHash", out.change_hash)
        .field("updatedAt", true, [&out](const common::json::Value& t) { return read_sync_time(t, out.updated_at); })
        .required("deleted", out.deleted)
        .required("syncStatus", out.sync_status)
        .finish();
}

// A list of records as one compact JSON array.
template <class T>
std::expected<std::string, std::string> write_sync_records(std::span<const SyncRecord<T>> records) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& r : records) {
        nlohmann::ordered_json j;
        to_json(j, r);
        array.push_back(std::move(j));
    }
    try {
        return array.dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// A JSON array of records; the first record that does not read fails the whole list.
template <class T>
std::expected<std::vector<SyncRecord<T>>, common::json::Error> read_sync_records(std::string_view text) {
    return common::json::read_text<std::vector<SyncRecord<T>>>(text);
}

// The bookkeeping row of one kind in the sync-metadata store.
struct SyncMetadata {
    EntityType entity_type = EntityType::Prompt;
    // Every row read from the store carries one.
    std::optional<common::Timestamp> last_sync_time;
    std::uint32_t pending_count = 0;
    std::string device_id;

    bool operator==(const SyncMetadata&) const = default;
};

// What the sync service's status operation reports.
struct SyncServiceStatus {
    std::vector<SyncMetadata> metadata;
    bool available = false;
    bool signed_in = false;
};

}  // namespace lanternix::domain
