/*
 * Runs the chat commands on a chat service built from the context for the call, so nothing is kept
 * here between two calls. A chat turn runs inside the send_message call: the service reports to an
 * EventRelay, which turns the callbacks into events for the interface, and the command returns the
 * ids once the service is done. The other commands pass a request on, turn a service error into a
 * CommandError and convert stored conversations and messages into the shapes the interface takes.
 * Commands that create, change or title a conversation ask for the sign-in before they touch the
 * service. The registration at the end ties command names and argument names to these functions.
 */
#include "commands/chat.hpp"

#include <fmt/format.h>

#include "commands/text_bounds.hpp"
#include "common/excerpt.hpp"
#include "common/ids.hpp"
#include "common/logging.hpp"
#include "common/time.hpp"

namespace lanternix::commands {
namespace {

using application::dto::ConversationResponse;
using application::dto::MessageResponse;

// Asks for the logger by name on every call and keeps no copy here.
std::shared_ptr<spdlog::logger> chat_log() { return common::logging::get("lanternix_lib::commands::chat"); }

// Gives an optional id one readable form for the log, so that an absent id and an empty one stay
// apart: the first reads None, the second has Some and a pair of quotes.
std::string debug_optional(const std::optional<std::string>& value) {
    // The debug format adds the quotes and escapes control characters, so a line break inside the
    // value cannot split the log line.
    return value ? fmt::format("Some({:?})", common::excerpt(*value)) : std::string("None");
}

// Sends a turn's happenings to the interface as the chat events.
class EventRelay final : public application::ChatTurnObserver {
public:
    // Keeps a reference, not a copy, so the handle must outlive the relay. In send_message the
    // handle is a by-value parameter and the relay a later local, which gives that order.
    explicit EventRelay(const lib::AppHandle& app) : app_(app) {}

    // Uses the same conversion as the history, so a message has one shape whether it arrives as an
    // event or is loaded later.
    void on_user_message(const domain::Message& message) override {
        ChatMessage event = ChatMessage::from(message);
        chat_log()->info("📤 EMITTING user message event: id={}", event.id);
        // The callback returns nothing, so a failed send goes to the log and the turn carries on;
        // the other callbacks do not report a failed send to the service either.
        if (auto sent = app_.emit(event); !sent)
            chat_log()->warn("Failed to emit user message event: {}", sent.error());
    }
    void on_placeholder(const std::string& id, std::int64_t timestamp) override {
        if (auto sent = app_.emit(ChatMessagePlaceholder::of(id, timestamp)); !sent) {
            chat_log()->warn("Failed to emit assistant placeholder message: {}", sent.error());
        }
    }
    // The chunk is a view and is copied into the payload, so it need only stay valid during the
    // call.
    void on_delta(const std::string& id, std::string_view chunk) override {
        // Both members are strings and the content comes first, the reverse of the callback's
        // parameters; swapped arguments would still compile.
        if (auto sent = app_.emit(ChatMessageDelta{std::string(chunk), id}); !sent) {
            chat_log()->warn("Failed to emit message delta: {}", sent.error());
        }
    }
    // The payload takes id, label, status, tool, while the callback receives the tool before the
    // label. Both are texts, so a mix-up would compile and show the wrong one. The result of the
    // send is dropped without a log line.
    void on_tool_activity(const std::string& id, std::string_view tool, application::ToolActivityStatus status,
                          std::string_view label) override {
        (void)app_.emit(ChatToolActivity{id, std::string(label), status, std::string(tool)});
    }
    void on_complete(const std::string& id, const std::string& content) override {
        // As with the delta, the content goes before the id.
        if (auto sent = app_.emit(ChatMessageComplete{content, id}); !sent) {
            chat_log()->warn("Failed to emit completion event: {}", sent.error());
        }
    }
    // The event has the message text alone, with no message or conversation id.
    void on_error(std::string_view message) override { (void)app_.emit(ChatError{std::string(message)}); }

private:
    // Not owned; see the constructor for the lifetime it needs.
    const lib::AppHandle& app_;
};

// Converts one to one and keeps the order in which the service returned the conversations; no
// sorting or filtering happens here.
std::vector<ConversationResponse> summaries(const std::vector<domain::Conversation>& conversations) {
    std::vector<ConversationResponse> out;
    out.reserve(conversations.size());
    for (const auto& c : conversations) out.push_back(ConversationResponse::from_conversation(c));
    return out;
}

}  // namespace

// Builds the interface's form of a complete message, hence the streaming flag is false. The values
// are given by position and must follow the member order of ChatMessage.
ChatMessage ChatMessage::from(const domain::Message& message) {
    ChatMessage out{message.id, message.content, std::string(domain::to_string(message.role)),
                    common::unix_seconds(message.timestamp), false, std::nullopt};
    // An empty list leaves the field unset instead of sending an empty array; with two failed
    // tools the field holds those two names.
    if (!message.failed_tools.empty()) out.failed_tools = message.failed_tools;
    return out;
}

// Blocks until the turn is over. The events go out during the call, and the return value carries
// only the ids, so the answer's text reaches the interface through the events.
CommandResult<MessageResponse> send_message(ChatContext& context, lib::AppHandle app, std::string message,
                                            std::optional<std::string> conversation_id) {
    // Comes first, so a signed-out request makes no id, builds no service and sends no event.
    if (auto user = context.require_auth(); !user) return std::unexpected(std::move(user).error());
    chat_log()->info("===== send_message called =====");
    chat_log()->info("Input conversation_id: {}", debug_optional(conversation_id));
    // Used for the log alone; the service gets an id in both cases.
    const bool is_new = !conversation_id.has_value();
    // A first message comes without an id, so one is made here. The caller learns it from the
    // conversation id in the response.
    const std::string id = conversation_id ? *conversation_id : common::new_uuid_v4();
    chat_log()->info("Using conversation ID: {}", id);
    chat_log()->info("Is new conversation: {}", is_new);

    // One service serves the whole turn, and both it and the relay live in this frame until the
    // call has returned.
    application::ChatService service = context.create_chat_service();
    EventRelay relay(app);
    auto turn = service.send_message(id, message, relay, {});
    if (!turn) {
        // The error is a variant. Its alternatives are visited by reference and moved from, so
        // turn.error() must not be read after this.
        return std::unexpected(std::visit(
            [](auto& error) -> CommandError {
                // Decided at compile time for each alternative: a stream failure becomes an
                // internal error with its message, the others go through a CommandError
                // constructor.
                if constexpr (std::is_same_v<std::decay_t<decltype(error)>, application::StreamTurnFailure>) {
                    return CommandError::internal(std::move(error.message));
                } else {
                    return CommandError(std::move(error));
                }
            },
            turn.error()));
    }
    chat_log()->info("===== send_message completed successfully =====");
    return MessageResponse{std::move(turn->message_id), std::move(turn->assistant_message_id),
                           std::move(turn->conversation_id)};
}

// Sets nothing up in this function: it answers whether the service has tokens, and asks for no
// sign-in.
CommandResult<bool> initialize_client(ChatContext& context) { return context.create_chat_service().has_tokens(); }

CommandResult<std::vector<ConversationResponse>> list_conversations(ChatContext& context) {
    // Signed out, the caller gets an empty list as a success, not the Unauthorized error.
    if (!context.is_user_authenticated()) return std::vector<ConversationResponse>();
    auto all = context.create_chat_service().list_conversations();
    if (!all) return std::unexpected(CommandError(std::move(all).error()));
    return summaries(*all);
}

CommandResult<std::vector<ConversationResponse>> list_conversations_by_assistant(ChatContext& context,
                                                                                 std::string assistant_id) {
    // Same answer for a signed-out caller as in list_conversations.
    if (!context.is_user_authenticated()) return std::vector<ConversationResponse>();
    auto found = context.create_chat_service().list_conversations_by_assistant(assistant_id);
    if (!found) return std::unexpected(CommandError(std::move(found).error()));
    return summaries(*found);
}

// The result has two levels: a failed lookup is an error, while an unknown id is a success holding
// no conversation.
CommandResult<std::optional<ConversationResponse>> get_conversation(ChatContext& context, std::string conversation_id) {
    application::ChatService service = context.create_chat_service();
    auto found = service.get_conversation(conversation_id);
    if (!found) return std::unexpected(CommandError(std::move(found).error()));
    if (!*found) return std::optional<ConversationResponse>();
    ConversationResponse response = ConversationResponse::from_conversation(**found);
    // A turn that has ended by the time this is asked has stored all it will store.
    if (service.answering(conversation_id)) response.answering = true;
    return std::optional<ConversationResponse>(std::move(response));
}

// A missing id and an unknown conversation both give an empty list; only a failed lookup is an
// error.
CommandResult<std::vector<ChatMessage>> get_conversation_history(ChatContext& context,
                                                                 std::optional<std::string> conversation_id) {
    if (!conversation_id) return std::vector<ChatMessage>();
    auto found = context.create_chat_service().get_conversation(*conversation_id);
    if (!found) return std::unexpected(CommandError(std::move(found).error()));
    std::vector<ChatMessage> out;
    if (*found) {
        out.reserve((*found)->messages.size());
        for (const auto& m : (*found)->messages) out.push_back(ChatMessage::from(m));
    }
    return out;
}

// The assistant is optional and is handed on as given; the result is the new conversation's id.
CommandResult<std::string> create_new_conversation(ChatContext& context, std::optional<std::string> assistant_id) {
    if (auto user = context.require_auth(); !user) return std::unexpected(std::move(user).error());
    auto id = context.create_chat_service().create_conversation(assistant_id);
    if (!id) return std::unexpected(CommandError(std::move(id).error()));
    // The explicit move is needed because the value sits inside the result object, where a plain
    // return would copy it.
    return std::move(*id);
}

// Success has no payload, so the interface must ask again if it wants the conversation as it now
// stands.
CommandResult<void> clear_conversation(ChatContext& context, std::string conversation_id) {
    if (auto user = context.require_auth(); !user) return std::unexpected(std::move(user).error());
    if (auto cleared = context.create_chat_service().clear_conversation(conversation_id); !cleared) {
        return std::unexpected(CommandError(std::move(cleared).error()));
    }
    return {};
}

CommandResult<void> delete_conversation(ChatContext& context, std::string conversation_id) {
    if (auto user = context.require_auth(); !user) return std::unexpected(std::move(user).error());
    if (auto deleted = context.create_chat_service().delete_conversation(conversation_id); !deleted) {
        return std::unexpected(CommandError(std::move(deleted).error()));
    }
    return {};
}

// Holds its caller until the service has a title, which may take a model request; hence the
// separate registration below.
CommandResult<std::string> generate_conversation_title(ChatContext& context, std::string conversation_id) {
    if (auto user = context.require_auth(); !user) return std::unexpected(std::move(user).error());
    auto title = context.create_chat_service().generate_title(conversation_id);
    if (!title) return std::unexpected(CommandError(std::move(title).error()));
    return std::move(*title);
}

CommandResult<ConversationResponse> rename_conversation(ChatContext& context, std::string conversation_id,
                                                        std::string title) {
    if (auto user = context.require_auth(); !user) return std::unexpected(std::move(user).error());
    auto renamed = context.create_chat_service().rename_conversation(conversation_id, title);
    if (!renamed) return std::unexpected(CommandError(std::move(renamed).error()));
    return ConversationResponse::from_conversation(*renamed);
}

// The texts after a command name are the request's argument names, matched in order to the
// function's parameters; the context and the app handle have none. The names given to bounded,
// changes and takes_turn must repeat these spellings.
void register_chat_commands(lib::CommandRegistry& registry) {
    registry.add<&clear_conversation>("clear_conversation", "conversationId")
        .changes(lib::ItemKind::Conversation, "conversationId")
        .bounded("conversationId", kId);
    registry.add<&create_new_conversation>("create_new_conversation", "assistantId")
        .unordered()
        .bounded("assistantId", kId);
    registry.add<&delete_conversation>("delete_conversation", "conversationId")
        .changes(lib::ItemKind::Conversation, "conversationId")
        .bounded("conversationId", kId);
    // Waits for the model: it holds up no rename, and never replaces a title the user gave.
    registry.add<&generate_conversation_title>("generate_conversation_title", "conversationId")
        .unordered()
        .waits_on_network()
        .bounded("conversationId", kId);
    registry.add<&get_conversation>("get_conversation", "conversationId").unordered().bounded("conversationId", kId);
    registry.add<&get_conversation_history>("get_conversation_history", "conversationId")
        .unordered()
        .bounded("conversationId", kId);
    registry.add<&initialize_client>("initialize_client");
    registry.add<&list_conversations>("list_conversations");
    registry.add<&list_conversations_by_assistant>("list_conversations_by_assistant", "assistantId")
        .unordered()
        .bounded("assistantId", kId);
    // Both arguments are strings, so exchanging the two names would compile and use the title as
    // the id.
    registry.add<&rename_conversation>("rename_conversation", "conversationId", "title")
        .changes(lib::ItemKind::Conversation, "conversationId")
        .bounded("conversationId", kId)
        .bounded("title", kTitle);
    // The conversation id is optional in this command: a first message is sent without one.
    registry.add<&send_message>("send_message", "message", "conversationId")
        .takes_turn(application::TurnKind::Chat, "conversationId")
        .bounded("message", kMessage)
        .bounded("conversationId", kId);
}

}  // namespace lanternix::commands
