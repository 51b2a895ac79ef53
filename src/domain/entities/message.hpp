#pragma once
// A message of a conversation with an assistant, and its role.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "common/time.hpp"
#include "error.hpp"

namespace lanternix::domain {

enum class MessageRole { User, Assistant, System };

// "user", "assistant", "system".
std::string_view to_string(MessageRole role);

// Largest content of a message the user sends to a conversation, in bytes after trimming.
inline constexpr std::size_t kMaxMessageContentBytes = 100'000;

struct Message {
    std::string id;
    MessageRole role = MessageRole::User;
    std::string content;
    common::Timestamp timestamp{};
    // The tools whose calls failed while this answer was written (their names, each once, in the
    // order they failed): the answer was written without what they should have brought. Stored
    // with the answer and shown with it whenever the conversation is opened; a message without
    // any is stored as before.
    std::vector<std::string> failed_tools = {};

    // A new message with a ULID id and the current time; the content is trimmed and must then hold
    // 1 to 100,000 bytes.
    static DomainResult<Message> create(MessageRole role, std::string_view content);
    // The same with a given id (the assistant's answer, whose id was announced before it ended);
    // the content is trimmed and must not be empty, but has no upper limit: an answer the model
    // produced is stored whole.
    static DomainResult<Message> with_id(std::string id, MessageRole role, std::string_view content);

    bool operator==(const Message&) const = default;
};

void to_json(nlohmann::ordered_json& j, MessageRole role);
void to_json(nlohmann::ordered_json& j, const Message& m);
std::optional<common::json::Error> read_json(const common::json::Value& v, MessageRole& out);
std::optional<common::json::Error> read_json(const common::json::Value& v, Message& out);

}  // namespace lanternix::domain
