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

// ------------------------------------------------------------------------- the cloud record form
//
// How a record is kept as one cloud record, and the one form in which records cross the cloud
// record bridge in both directions: a flat object whose "id" names the cloud record (the entity's
// own id) and whose other members are plain field values, since a cloud record holds no nested
// values and no booleans:
//
//     {"id":"p1","entity":"{\"id\":\"p1\",...}","changeHash":"","updatedAt":"2025-03-01T09:00:00Z",
//      "deleted":0,"syncStatus":"pending"}
//
// "entity" is the entity's own JSON as text and "deleted" is 0 or 1. The bridge adds
// "_modificationDate" (whole seconds) to what it hands back. Reading is strict: an object only,
// each of the six members exactly once with exactly its type ("deleted" 0 or 1, "syncStatus" one of
// the three texts), the entity read by its own reader and carrying the record's id; other members
// are skipped.

namespace detail {
// The "id" member of an entity's JSON object, when it is a text.
std::optional<std::string> entity_json_id(const nlohmann::ordered_json& entity);
std::optional<common::json::Error> read_cloud_deleted(const common::json::Value& v, bool& out);
std::optional<common::json::Error> read_cloud_status(const common::json::Value& v, SyncStatus& out);
}  // namespace detail

// The record's cloud form; fails when the entity's JSON has no text "id" or cannot be written.
template <class T>
std::expected<nlohmann::ordered_json, std::string> to_cloud_record(const SyncRecord<T>& r) {
    nlohmann::ordered_json entity;
    to_json(entity, r.entity);
    auto id = detail::entity_json_id(entity);
    if (!id) return std::unexpected(std::string("the entity has no text member `id`"));
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = std::move(*id);
    try {
        j["entity"] = entity.dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    j["changeHash"] = r.change_hash;
    j["updatedAt"] = common::format_json_time(r.updated_at);
    j["deleted"] = r.deleted ? 1 : 0;
    j["syncStatus"] = std::string(to_string(r.sync_status));
    return j;
}

template <class T>
std::optional<common::json::Error> read_cloud_record(const common::json::Value& v, SyncRecord<T>& out) {
    namespace json = common::json;
    if (!v.is_object()) return json::invalid_type(v, "a cloud record object");
    std::string id;
    std::string entity_text;
    const json::Value* entity_value = nullptr;
    std::optional<std::int64_t> modification_date;
    auto e =
        json::ObjectReader(v, "CloudRecord")
            .required("id", id)
            .field("entity", true,
                   [&](const json::Value& m) {
                       entity_value = &m;
                       return json::read_json(m, entity_text);
                   })
            .required("changeHash", out.change_hash)
            .field("updatedAt", true, [&](const json::Value& m) { return read_sync_time(m, out.updated_at); })
            .field("deleted", true, [&](const json::Value& m) { return detail::read_cloud_deleted(m, out.deleted); })
            .field("syncStatus", true,
                   [&](const json::Value& m) { return detail::read_cloud_status(m, out.sync_status); })
            .optional("_modificationDate", modification_date)
            .finish();
    if (e) return e;
    auto entity = json::read_text<T>(entity_text);
    if (!entity) {
        return json::custom_error(*entity_value,
                                  "invalid entity of cloud record `" + id + "`: " + entity.error().text());
    }
    nlohmann::ordered_json written;
    to_json(written, *entity);
    if (detail::entity_json_id(written) != id) {
        return json::custom_error(*entity_value, "the entity of cloud record `" + id + "` carries another id");
    }
    out.entity = std::move(*entity);
    return std::nullopt;
}

// A list of records as one compact JSON array of cloud records.
template <class T>
std::expected<std::string, std::string> write_cloud_records(std::span<const SyncRecord<T>> records) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& r : records) {
        auto object = to_cloud_record(r);
        if (!object) return std::unexpected(std::move(object).error());
        array.push_back(std::move(*object));
    }
    try {
        return array.dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// A JSON array of cloud records; the first that does not read fails the whole list.
template <class T>
std::expected<std::vector<SyncRecord<T>>, common::json::Error> read_cloud_records(std::string_view text) {
    auto parsed = common::json::parse(text);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    if (!parsed->is_array()) return std::unexpected(common::json::invalid_type(*parsed, "a sequence"));
    std::vector<SyncRecord<T>> out;
    out.reserve(parsed->items.size());
    for (const auto& item : parsed->items) {
        SyncRecord<T> record;
        if (auto e = read_cloud_record(item, record)) return std::unexpected(std::move(*e));
        out.push_back(std::move(record));
    }
    return out;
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
