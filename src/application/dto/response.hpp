#pragma once
// Records with which the library, chat, settings and status commands answer the interface.
// camelCase keys in a fixed order; absent optional members are left out unless a record says null.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/time.hpp"
#include "domain/entities/conversation.hpp"
#include "domain/entities/sync.hpp"

namespace lanternix::application::dto {

// The summary of one conversation.
struct ConversationResponse {
    std::string id;
    // Written as null when absent.
    std::optional<std::string> thread_id;
    std::uint64_t message_count = 0;
    bool has_thread = false;
    common::Timestamp created_at{};
    common::Timestamp updated_at{};
    std::optional<std::string> title;
    bool has_stored_title = false;
    std::optional<std::string> last_message_preview;
    std::optional<std::string> assistant_id;
    bool assistant_locked = false;
    bool locked = false;
    std::optional<std::string> locked_reason;
    std::optional<std::string> deleted_assistant_name;

    static ConversationResponse from_conversation(const domain::Conversation& c);
    bool operator==(const ConversationResponse&) const = default;
};

// The answer of a chat turn once the assistant's answer has been streamed.
struct MessageResponse {
    std::string message_id;
    std::string assistant_message_id;
    std::string conversation_id;

    bool operator==(const MessageResponse&) const = default;
};

struct SyncStatusResponse {
    bool available = false;
    bool signed_in = false;
    // The latest last-sync time of the metadata rows, RFC 3339 with "+00:00".
    std::optional<std::string> last_sync_time;
    std::uint32_t pending_count = 0;

    static SyncStatusResponse from(domain::SyncServiceStatus status);
    bool operator==(const SyncStatusResponse&) const = default;
};

// The statistics of one sync run.
struct SyncStatsResponse {
    std::uint32_t pushed = 0;
    std::uint32_t pulled = 0;
    std::uint32_t conflicts = 0;
    std::uint64_t duration_ms = 0;

    bool operator==(const SyncStatsResponse&) const = default;
};

void to_json(nlohmann::ordered_json& j, const ConversationResponse& d);
void to_json(nlohmann::ordered_json& j, const MessageResponse& d);
void to_json(nlohmann::ordered_json& j, const SyncStatusResponse& d);
void to_json(nlohmann::ordered_json& j, const SyncStatsResponse& d);

}  // namespace lanternix::application::dto
