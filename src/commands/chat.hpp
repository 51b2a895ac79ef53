#pragma once
// The chat commands: one chat turn (`send_message`, streamed with events), and the conversation
// commands (listing, opening, creating, clearing, deleting, titles).
//
// Events of a turn, in this order: "chat-message" with the user message, "chat-message" with the
// answer's placeholder (empty content, "streaming" true), "chat-message-delta" per text chunk,
// "chat-tool-activity" around each tool call, then "chat-message-complete" once the answer is
// stored, or "chat-error" when the stream fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/dto/response.hpp"
#include "application/services/chat_service.hpp"
#include "commands/context.hpp"
#include "common/record.hpp"
#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

// What the chat commands use of the core. Shared between threads.
class ChatContext : public SignInState {
public:
    // A new chat service on the conversation, settings, assistant and prompt stores current now.
    virtual application::ChatService create_chat_service() const = 0;
};

// One message of a chat as the interface shows it.
struct ChatMessage {
    std::string id;
    std::string content;
    std::string role;
    std::int64_t timestamp = 0;  // whole seconds since the Unix epoch
    bool streaming = false;
    // The tools whose calls failed while the answer was written; left out when none did.
    std::optional<std::vector<std::string>> failed_tools;

    static ChatMessage from(const domain::Message& message);
    bool operator==(const ChatMessage&) const = default;

    static constexpr std::string_view kRecordName = "ChatMessage";
    static constexpr std::string_view kEventName = "chat-message";
    static constexpr auto fields() {
        using R = ChatMessage;
        return common::record::fields(
            common::record::field("id", &R::id), common::record::field("content", &R::content),
            common::record::field("role", &R::role), common::record::field("timestamp", &R::timestamp),
            common::record::field("streaming", &R::streaming), common::record::field("failedTools", &R::failed_tools));
    }
};

// The payloads below are written with their members in name order.

// The answer's placeholder ("chat-message"): empty content, "streaming" true.
struct ChatMessagePlaceholder {
    std::string content;
    std::string id;
    std::string role = "assistant";
    bool streaming = true;
    std::int64_t timestamp = 0;  // whole seconds since the Unix epoch

    static ChatMessagePlaceholder of(std::string id, std::int64_t timestamp) {
        return {"", std::move(id), "assistant", true, timestamp};
    }

    static constexpr std::string_view kRecordName = "ChatMessagePlaceholder";
    static constexpr std::string_view kEventName = "chat-message";
    static constexpr auto fields() {
        using R = ChatMessagePlaceholder;
        namespace r = common::record;
        return r::fields(r::field("content", &R::content), r::field("id", &R::id), r::field("role", &R::role),
                         r::field("streaming", &R::streaming), r::field("timestamp", &R::timestamp));
    }
};

struct ChatMessageDelta {
    std::string content;
    std::string id;

    static constexpr std::string_view kRecordName = "ChatMessageDelta";
    static constexpr std::string_view kEventName = "chat-message-delta";
    static constexpr auto fields() {
        using R = ChatMessageDelta;
        return common::record::fields(common::record::field("content", &R::content),
                                      common::record::field("id", &R::id));
    }
};

struct ChatToolActivity {
    std::string id;
    std::string label;
    application::ToolActivityStatus status = application::ToolActivityStatus::Executing;
    std::string tool;

    static constexpr std::string_view kRecordName = "ChatToolActivity";
    static constexpr std::string_view kEventName = "chat-tool-activity";
    static constexpr auto fields() {
        using R = ChatToolActivity;
        return common::record::fields(common::record::field("id", &R::id), common::record::field("label", &R::label),
                                      common::record::field("status", &R::status),
                                      common::record::field("tool", &R::tool));
    }
};

struct ChatMessageComplete {
    std::string content;
    std::string id;

    static constexpr std::string_view kRecordName = "ChatMessageComplete";
    static constexpr std::string_view kEventName = "chat-message-complete";
    static constexpr auto fields() {
        using R = ChatMessageComplete;
        return common::record::fields(common::record::field("content", &R::content),
                                      common::record::field("id", &R::id));
    }
};

struct ChatError {
    std::string message;

    static constexpr std::string_view kRecordName = "ChatError";
    static constexpr std::string_view kEventName = "chat-error";
    static constexpr auto fields() {
        using R = ChatError;
        return common::record::fields(common::record::field("message", &R::message));
    }
};

CommandResult<application::dto::MessageResponse> send_message(ChatContext& context, lib::AppHandle app,
                                                              std::string message,
                                                              std::optional<std::string> conversation_id);
CommandResult<bool> initialize_client(ChatContext& context);
CommandResult<std::vector<application::dto::ConversationResponse>> list_conversations(ChatContext& context);
CommandResult<std::vector<application::dto::ConversationResponse>> list_conversations_by_assistant(
    ChatContext& context, std::string assistant_id);
CommandResult<std::optional<application::dto::ConversationResponse>> get_conversation(ChatContext& context,
                                                                                      std::string conversation_id);
// Without a conversation id the history is empty.
CommandResult<std::vector<ChatMessage>> get_conversation_history(ChatContext& context,
                                                                 std::optional<std::string> conversation_id);
CommandResult<std::string> create_new_conversation(ChatContext& context, std::optional<std::string> assistant_id);
CommandResult<void> clear_conversation(ChatContext& context, std::string conversation_id);
CommandResult<void> delete_conversation(ChatContext& context, std::string conversation_id);
CommandResult<std::string> generate_conversation_title(ChatContext& context, std::string conversation_id);
// The user's own title for the conversation; answers the updated summary.
CommandResult<application::dto::ConversationResponse> rename_conversation(ChatContext& context,
                                                                          std::string conversation_id,
                                                                          std::string title);

void register_chat_commands(lib::CommandRegistry& registry);

}  // namespace lanternix::commands
