#pragma once
// The prompt-refinement chat's session (one per prompt) and its messages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "common/time.hpp"
#include "domain/entities/text_id.hpp"
#include "error.hpp"

namespace lanternix::domain {

// Largest content of a refinement, wizard or creation message, in bytes.
inline constexpr std::size_t kMaxSessionMessageBytes = 100'000;
// Messages a session value keeps: adding one more drops the oldest.
inline constexpr std::size_t kMaxSessionMessages = 100;

// Identifiers of refinement sessions and messages, built from their text without checks.
struct RefinementSessionIdTag {};
using RefinementSessionId = TextId<RefinementSessionIdTag>;
struct RefinementMessageIdTag {};
using RefinementMessageId = TextId<RefinementMessageIdTag>;

enum class RefinementRole { User, Assistant, System };

// "user", "assistant", "system".
std::string_view to_string(RefinementRole role);
// Lower-cases the text: "assistant" and "system" give those roles, anything else User.
RefinementRole refinement_role_from_str(std::string_view text);

// The content check shared by refinement, wizard and creation messages: at most 100,000 bytes.
DomainResult<void> check_session_message_content(std::string_view content);
// The check of a refinement or wizard message: what the user (or the system) writes holds at most
// 100,000 bytes; the model's answer (role assistant) is kept whole, as it was streamed.
DomainResult<void> check_session_message_content(RefinementRole role, std::string_view content);

// The change hash of a refinement or wizard message.
std::string generate_session_message_hash(std::string_view id, RefinementRole role, std::string_view content,
                                          common::Timestamp timestamp);
// The change hash of a refinement or wizard session: id, prompt or assistant id, update time.
std::string generate_session_hash(std::string_view id, std::string_view owner_id, common::Timestamp updated_at);

struct RefinementMessage {
    std::string id;
    RefinementRole role = RefinementRole::User;
    std::string content;
    common::Timestamp timestamp{};
    std::string change_hash;

    // The content is checked by role (`check_session_message_content`): a user's message holds at
    // most 100,000 bytes, an answer of the model any length.
    static DomainResult<RefinementMessage> create(RefinementRole role, std::string content);
    static DomainResult<RefinementMessage> with_id(std::string id, RefinementRole role, std::string content);
    // Rebuilds a stored message; the hash is kept as given.
    static DomainResult<RefinementMessage> reconstruct(std::string id, RefinementRole role, std::string content,
                                                       common::Timestamp timestamp, std::string change_hash);
    static std::string generate_change_hash(std::string_view id, RefinementRole role, std::string_view content,
                                            common::Timestamp timestamp);

    bool operator==(const RefinementMessage&) const = default;
};

struct RefinementSession {
    std::string id;
    std::string prompt_id;
    std::vector<RefinementMessage> messages;
    common::Timestamp created_at{};
    common::Timestamp updated_at{};
    std::optional<std::string> last_response_id;
    std::string change_hash;

    // A new session "session_<uuid>" for the prompt.
    static RefinementSession create(std::string prompt_id);
    // Keeps the newest 100 messages, stamps the update time and recomputes the hash.
    void add_message(RefinementMessage message);
    static std::string generate_change_hash(std::string_view id, std::string_view prompt_id,
                                            common::Timestamp updated_at);

    bool operator==(const RefinementSession&) const = default;
};

void to_json(nlohmann::ordered_json& j, RefinementRole role);
void to_json(nlohmann::ordered_json& j, const RefinementMessage& m);
void to_json(nlohmann::ordered_json& j, const RefinementSession& s);
std::optional<common::json::Error> read_json(const common::json::Value& v, RefinementRole& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, RefinementMessage& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, RefinementSession& out);

// Drops the oldest messages until there is room for one more under `limit`, then appends.
template <class M>
void append_keeping_newest(std::vector<M>& messages, M message, std::size_t limit = kMaxSessionMessages) {
    if (messages.size() >= limit) {
        messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(messages.size() - limit + 1));
    }
    messages.push_back(std::move(message));
}

}  // namespace lanternix::domain
