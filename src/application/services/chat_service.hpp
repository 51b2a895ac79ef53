#pragma once
// `ChatService`: the chat with an assistant. A turn stores the user's message, streams the model's
// answer (running the web search when the assistant enables it) and stores the answer with the
// provider's response id, which chains the next turn; the conversation operations list, open,
// create, clear, delete and title conversations.
//
// Built afresh for every command on the stores current at that moment; it keeps no state between
// calls. The turns of one conversation run one after another (the conversation's turn lock in the
// shared `TurnRegistry`): a turn stores its question when its turn comes, and its answer before
// the next one starts, so the conversation reads question, answer, question, answer, and each
// request chains to the answer before it. Every write to a conversation takes its record lock for
// the write alone: it reads the conversation again under the lock and applies only its own change,
// so that a turn's answer, a title and a clearing never undo each other, and a clearing or a
// rename never waits for a stream. Confined to the calling thread (it only holds shared handles).

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "application/services/context_injection_service.hpp"
#include "application/services/context_manager_service.hpp"
#include "application/services/stream_turn.hpp"
#include "application/services/turn_registry.hpp"
#include "domain/entities/conversation.hpp"
#include "domain/repositories/assistant_repository.hpp"
#include "domain/repositories/conversation_repository.hpp"
#include "domain/repositories/prompt_repository.hpp"
#include "domain/repositories/settings_repository.hpp"
#include "domain/services/token_provider.hpp"
#include "error.hpp"
#include "infrastructure/agent/default_registry.hpp"
#include "infrastructure/ai/openai_client.hpp"
#include "infrastructure/http/resilient_client.hpp"

namespace lanternix::application {

// The text appended to the instructions whenever the turn offers the web search.
extern const std::string_view kWebSearchGuidance;

struct ChatServiceParts {
    std::shared_ptr<domain::ConversationRepository> conversations;
    std::shared_ptr<domain::SettingsRepository> settings;
    std::shared_ptr<domain::AssistantRepository> assistants;
    std::shared_ptr<domain::PromptRepository> prompts;
    infrastructure::http::ResilientHttpClient http_client;
    std::shared_ptr<const ContextManagerService> context_manager;
    std::shared_ptr<domain::TokenProvider> token_provider;
    std::shared_ptr<infrastructure::agent::DefaultToolRegistry> tool_registry;
    std::shared_ptr<TurnRegistry> turns;
    std::shared_ptr<const ContextInjectionService> context_injection;
    StreamTurnOptions stream_options{};
};

// The facts about the user that go with the instructions.
struct ContextParams {
    std::optional<std::string> user_name;
    std::string locale;
    std::string timezone;
};

// A turn up to the moment its model stream opens.
struct PreparedTurn {
    domain::Message user_message;
    std::shared_ptr<infrastructure::ai::OpenAIClientAdapter> client;
    std::vector<infrastructure::ai::ToolDefinition> tools;
    std::optional<std::string> previous_response_id;
    bool uses_tools = false;
};

// What a turn announces while it runs, in this order: the user message, the placeholder of the
// answer, its chunks and tool activity, then its completion or an error: the stream's failure, the
// turn's cancellation ("Stream cancelled"), or a turn that the tool limit ended without an answer.
class ChatTurnObserver {
public:
    virtual ~ChatTurnObserver() = default;
    virtual void on_user_message(const domain::Message& message) = 0;
    virtual void on_placeholder(const std::string& assistant_message_id, std::int64_t timestamp) = 0;
    virtual void on_delta(const std::string& assistant_message_id, std::string_view chunk) = 0;
    virtual void on_tool_activity(const std::string& assistant_message_id, std::string_view tool,
                                  ToolActivityStatus status, std::string_view label) = 0;
    virtual void on_complete(const std::string& assistant_message_id, const std::string& content) = 0;
    virtual void on_error(std::string_view message) = 0;
};

struct ChatTurnIds {
    std::string message_id;
    std::string assistant_message_id;
    std::string conversation_id;
};

// A turn's failure: an error of the service, or the stream's own (whose text the interface gets
// as an internal error).
using ChatTurnError = std::variant<ApplicationError, StreamTurnFailure>;

class ChatService {
public:
    explicit ChatService(ChatServiceParts parts);

    // ---- the turn
    // Waits until the conversation's turns before it have ended, stores the user message (awaited:
    // the answer is only streamed once it is stored), then streams and stores the answer. A text
    // equal to the conversation's last message, a question of the user that no answer follows (its
    // turn failed), is that question sent again: it is answered, not stored twice. `stop`, a
    // clearing or deletion of the conversation, a sign-out and the quit cancel the turn; a
    // cancelled turn keeps the user message, stores no answer and announces "Stream cancelled" as
    // its error once its placeholder is shown (a turn cancelled while it waits announces nothing).
    std::expected<ChatTurnIds, ChatTurnError> send_message(const std::string& conversation_id,
                                                           const std::string& message, ChatTurnObserver& observer,
                                                           std::stop_token stop);
    // Prepares the turn and stores its user message (or finds the stored question it sends again).
    // A turn cancelled by then (`stop`: its conversation cleared or deleted) writes nothing.
    AppResult<PreparedTurn> prepare_agentic_stream(const std::string& conversation_id, const std::string& message,
                                                   std::stop_token stop = {});
    AppResult<bool> should_use_tools(const domain::Conversation& conversation);
    // Stores the answer with the tools whose calls failed while it was written; a turn cancelled by
    // then (`stop`) stores nothing and fails with "Stream cancelled".
    AppResult<void> save_assistant_message(const std::string& conversation_id, const std::string& message_id,
                                           const std::string& content, const std::string& response_id,
                                           std::stop_token stop = {}, std::vector<std::string> failed_tools = {});
    AppResult<ContextParams> get_context_params();

    // ---- conversations
    bool has_tokens() const;
    AppResult<std::vector<domain::Conversation>> list_conversations();
    AppResult<std::vector<domain::Conversation>> list_conversations_by_assistant(const std::string& assistant_id);
    AppResult<std::optional<domain::Conversation>> get_conversation(const std::string& conversation_id);
    // Whether a turn of the conversation is running or waiting for its turn in this sign-in.
    bool answering(const std::string& conversation_id) const;
    AppResult<std::string> create_conversation(const std::optional<std::string>& assistant_id);
    // Removes the messages and the provider-side chain; cancels the turns running on it or waiting.
    AppResult<void> clear_conversation(const std::string& conversation_id);
    // Cancels the turns running on it or waiting.
    AppResult<void> delete_conversation(const std::string& conversation_id);
    // Asks the model for a title and stores it, unless the user has given the conversation a title:
    // then that title is answered as it stands, without asking the model, also when the user's title
    // arrives while the model answers.
    AppResult<std::string> generate_title(const std::string& conversation_id, std::stop_token stop = {});
    // Stores the title the user chose: trimmed, 1 to 50 characters (the length of a generated
    // title), marked as the user's own. Only the title changes; the updated conversation is returned.
    AppResult<domain::Conversation> rename_conversation(const std::string& conversation_id, std::string_view title);

private:
    enum class TitleOwner { Model, User };
    // Sets a conversation's title: the conversation is read again under its lock and only the title
    // changes, so that messages stored meanwhile stay. A title of the model's leaves a title of the
    // user's in place (nothing is written then); the conversation as stored is returned.
    AppResult<domain::Conversation> store_title(const std::string& conversation_id, std::string title,
                                                TitleOwner owner);

    // The assistant bound to the conversation, when there is one and it is stored.
    AppResult<std::optional<domain::Assistant>> bound_assistant(const domain::Conversation& conversation);

    ChatServiceParts parts_;
};

// The model's title answer cleaned: trimmed, quotation marks then apostrophes removed at both
// ends, cut to 50 characters, trimmed again.
std::string clean_title(std::string_view answer);

}  // namespace lanternix::application
