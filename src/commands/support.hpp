#pragma once
// The support assistant's commands: a new conversation, the list of conversations, one
// conversation's messages, and one user message (`support_send_message`), which is stored and
// answered at once with its ids while the answer streams from a background task as events:
// "support-message-delta" per text chunk, "support-tool-activity" around each tool call run, then
// "support-message-complete" once the answer is stored, or "support-error" (nothing follows it).
// A message the session ends with unanswered (its answer failed), sent again, is not stored twice:
// its stored id is given again and it is answered where it stands.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "application/dto/support.hpp"
#include "application/services/background_tasks.hpp"
#include "application/services/context_manager_service.hpp"
#include "application/services/support_turn.hpp"
#include "application/services/turn_registry.hpp"
#include "commands/context.hpp"
#include "common/record.hpp"
#include "domain/repositories/support_repository.hpp"
#include "error.hpp"
#include "infrastructure/agent/default_registry.hpp"
#include "infrastructure/http/resilient_client.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

// What the support commands use of the core. Shared between threads.
class SupportContext : public SignInState {
public:
    // The support store current now (the handle is kept by a turn started with it).
    virtual std::shared_ptr<domain::SupportRepository> support_repository() const = 0;
    virtual infrastructure::http::ResilientHttpClient auth_http_client() const = 0;
    virtual std::shared_ptr<const application::ContextManagerService> context_manager() const = 0;
    // The four support tools, built once.
    virtual std::shared_ptr<const infrastructure::agent::DefaultToolRegistry> support_tool_registry() const = 0;
    virtual application::SupportAssistantService create_support_assistant_service() const = 0;
    // Runs the task in the background; the caller does not wait for it.
    virtual void spawn(application::BackgroundTasks::Task task) const = 0;
    // The process's running turns: a support answer is one, cancelled at sign-out, at a user
    // switch and at quit.
    virtual std::shared_ptr<application::TurnRegistry> turns() const = 0;
};

struct SupportSendMessageResponse {
    std::string user_message_id;
    std::string assistant_message_id;
    std::string session_id;

    static constexpr std::string_view kRecordName = "SupportSendMessageResponse";
    static constexpr auto fields() {
        using R = SupportSendMessageResponse;
        return common::record::fields(common::record::field("userMessageId", &R::user_message_id),
                                      common::record::field("assistantMessageId", &R::assistant_message_id),
                                      common::record::field("sessionId", &R::session_id));
    }
};

// The three payloads below are values built on the spot: their members are written in name order.

struct SupportMessageDelta {
    std::string id;
    std::string content;

    static constexpr std::string_view kRecordName = "SupportMessageDelta";
    static constexpr std::string_view kEventName = "support-message-delta";
    static constexpr auto fields() {
        using R = SupportMessageDelta;
        return common::record::fields(common::record::field("content", &R::content),
                                      common::record::field("id", &R::id));
    }
};

struct SupportToolActivity {
    std::string id;
    std::string tool;
    application::ToolActivityStatus status = application::ToolActivityStatus::Executing;
    std::string label;

    static constexpr std::string_view kRecordName = "SupportToolActivity";
    static constexpr std::string_view kEventName = "support-tool-activity";
    static constexpr auto fields() {
        using R = SupportToolActivity;
        return common::record::fields(common::record::field("id", &R::id), common::record::field("label", &R::label),
                                      common::record::field("status", &R::status),
                                      common::record::field("tool", &R::tool));
    }
};

struct SupportMessageComplete {
    std::string id;
    std::string content;

    static constexpr std::string_view kRecordName = "SupportMessageComplete";
    static constexpr std::string_view kEventName = "support-message-complete";
    static constexpr auto fields() {
        using R = SupportMessageComplete;
        return common::record::fields(common::record::field("content", &R::content),
                                      common::record::field("id", &R::id));
    }
};

struct SupportError {
    std::string message;

    static constexpr std::string_view kRecordName = "SupportError";
    static constexpr std::string_view kEventName = "support-error";
    static constexpr auto fields() {
        using R = SupportError;
        return common::record::fields(common::record::field("message", &R::message));
    }
};

CommandResult<SupportSendMessageResponse> support_send_message(SupportContext& context, lib::AppHandle app,
                                                               std::string session_id, std::string message);
CommandResult<application::dto::SupportSessionDto> support_new_conversation(SupportContext& context);
CommandResult<std::vector<application::dto::SupportSessionDto>> support_list_conversations(SupportContext& context);
CommandResult<std::vector<application::dto::SupportMessageDto>> support_get_history(SupportContext& context,
                                                                                    std::string session_id);

void register_support_commands(lib::CommandRegistry& registry);

}  // namespace lanternix::commands
