#include "application/dto/response.hpp"

#include <algorithm>

namespace lanternix::application::dto {
namespace {

void put_if(nlohmann::ordered_json& j, const char* key, const std::optional<std::string>& value) {
    if (value) j[key] = *value;
}

}  // namespace

ConversationResponse ConversationResponse::from_conversation(const domain::Conversation& c) {
    ConversationResponse r;
    r.id = c.id;
    r.thread_id = c.thread_id;
    r.message_count = c.messages.size();
    r.has_thread = c.thread_id.has_value();
    r.created_at = c.created_at;
    r.updated_at = c.updated_at;
    r.title = c.get_title();
    r.has_stored_title = c.title.has_value();
    r.last_message_preview = c.get_last_message_preview();
    r.assistant_id = c.assistant_id;
    r.assistant_locked = c.assistant_locked;
    r.locked = c.locked;
    r.locked_reason = c.locked_reason;
    r.deleted_assistant_name = c.deleted_assistant_name;
    return r;
}

SyncStatusResponse SyncStatusResponse::from(domain::SyncServiceStatus status) {
    SyncStatusResponse r;
    r.available = status.available;
    r.signed_in = status.signed_in;
    std::optional<common::Timestamp> latest;
    for (const auto& row : status.metadata) {
        if (row.last_sync_time && (!latest || *row.last_sync_time > *latest)) latest = row.last_sync_time;
        r.pending_count += row.pending_count;
    }
    if (latest) r.last_sync_time = common::format_store_time(*latest);
    return r;
}

void to_json(nlohmann::ordered_json& j, const ConversationResponse& d) {
    j = nlohmann::ordered_json::object();
    j["id"] = d.id;
    j["threadId"] = d.thread_id ? nlohmann::ordered_json(*d.thread_id) : nlohmann::ordered_json(nullptr);
    j["messageCount"] = d.message_count;
    j["hasThread"] = d.has_thread;
    j["createdAt"] = common::format_json_time(d.created_at);
    j["updatedAt"] = common::format_json_time(d.updated_at);
    put_if(j, "title", d.title);
    j["hasStoredTitle"] = d.has_stored_title;
    put_if(j, "lastMessagePreview", d.last_message_preview);
    put_if(j, "assistantId", d.assistant_id);
    j["assistantLocked"] = d.assistant_locked;
    j["locked"] = d.locked;
    put_if(j, "lockedReason", d.locked_reason);
    put_if(j, "deletedAssistantName", d.deleted_assistant_name);
}

void to_json(nlohmann::ordered_json& j, const MessageResponse& d) {
    j = nlohmann::ordered_json::object();
    j["messageId"] = d.message_id;
    j["assistantMessageId"] = d.assistant_message_id;
    j["conversationId"] = d.conversation_id;
}

void to_json(nlohmann::ordered_json& j, const SyncStatusResponse& d) {
    j = nlohmann::ordered_json::object();
    j["available"] = d.available;
    j["signedIn"] = d.signed_in;
    put_if(j, "lastSyncTime", d.last_sync_time);
    j["pendingCount"] = d.pending_count;
}

void to_json(nlohmann::ordered_json& j, const SyncStatsResponse& d) {
    j = nlohmann::ordered_json::object();
    j["pushed"] = d.pushed;
    j["pulled"] = d.pulled;
    j["conflicts"] = d.conflicts;
    j["durationMs"] = d.duration_ms;
}

}  // namespace lanternix::application::dto
