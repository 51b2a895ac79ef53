/*
 * Holds the non-template part of sync reading and writing, on which the record templates in the
 * header rely. Status texts are read through one table for both the plain and the cloud form,
 * which differ in how strict they are. Record times ending in "UTC" are rewritten to the "Z" form
 * before parsing.
 */
#include "domain/entities/sync.hpp"

#include <array>

#include "domain/entities/json_enum.hpp"

namespace lanternix::domain {
namespace {

// Used by both status readers; its texts must match those in to_string(), or a written status
// could not be read back.
constexpr std::array<std::pair<std::string_view, SyncStatus>, 3> kStatuses{{
    {"synced", SyncStatus::Synced},
    {"pending", SyncStatus::Pending},
    {"conflict", SyncStatus::Conflict},
}};

// Compares ASCII letters without regard to case, so "utc" and "Utc" count too.
bool ends_with_utc(std::string_view s) {
    if (s.size() < 3) return false;
    const auto tail = s.substr(s.size() - 3);
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    return lower(tail[0]) == 'u' && lower(tail[1]) == 't' && lower(tail[2]) == 'c';
}

}  // namespace

std::string_view to_string(SyncStatus status) {
    switch (status) {
        case SyncStatus::Synced: return "synced";
        case SyncStatus::Pending: return "pending";
        case SyncStatus::Conflict: return "conflict";
    }
    return "pending";
}

void to_json(nlohmann::ordered_json& j, SyncStatus status) { j = std::string(to_string(status)); }

std::optional<common::json::Error> read_json(const common::json::Value& v, SyncStatus& out) {
    return read_enum_text(v, kStatuses, out, /*allow_map_form=*/true);
}

namespace detail {

// Each failure gives nullopt: to_cloud_record() turns that into an error, and in
// read_cloud_record() it never equals the record's id, so the record is refused.
std::optional<std::string> entity_json_id(const nlohmann::ordered_json& entity) {
    if (!entity.is_object()) return std::nullopt;
    auto it = entity.find("id");
    if (it == entity.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<common::json::Error> read_cloud_deleted(const common::json::Value& v, bool& out) {
    std::int64_t flag = 0;
    if (auto e = common::json::read_json(v, flag)) return e;
    // The range is checked before `out` is written, so a flag such as 2 is an error and not read
    // as true.
    if (flag != 0 && flag != 1) return common::json::invalid_value(v, "0 or 1");
    out = flag == 1;
    return std::nullopt;
}

std::optional<common::json::Error> read_cloud_status(const common::json::Value& v, SyncStatus& out) {
    return read_enum_text(v, kStatuses, out, /*allow_map_form=*/false);
}

}  // namespace detail

// Anything but a text ending in "UTC" goes to the common reader, which also reports wrong types.
std::optional<common::json::Error> read_sync_time(const common::json::Value& v, common::Timestamp& out) {
    if (!v.is_string() || !ends_with_utc(v.string)) return common::json::read_json(v, out);
    // "... UTC" or "...UTC": the same instant as "Z".
    std::string text = v.string.substr(0, v.string.size() - 3);
    // Drops a single blank: "2025-03-01T09:00:00 UTC" becomes "2025-03-01T09:00:00Z".
    if (!text.empty() && text.back() == ' ') text.pop_back();
    text += 'Z';
    auto t = common::parse_rfc3339(text);
    if (!t) return common::json::custom_error(v, t.error());
    out = *t;
    return std::nullopt;
}

}  // namespace lanternix::domain
