#pragma once
// The guided creation commands: a chat with the persona Pipkin that collects what the new
// assistant should be and creates it. Sessions live in the process-wide in-memory store; none of
// these commands asks for a signed-in user.
//
// Commands: start_creation_session, get_creation_session, get_creation_progress,
// cancel_creation_session, is_creation_ready (sessions); update_creation_info,
// export_to_advanced_mode, finalize_creation (manual completion); send_creation_message_agent (the
// function-calling turn the interface uses) and send_creation_message (the older streamed turn with
// "tool:" blocks). The turns report to the interface through the "creation-*" events below.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "application/dto/creation_session.hpp"
#include "application/services/creation_service.hpp"
#include "commands/context.hpp"
#include "common/record.hpp"
#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

// What the creation commands use of the core. Shared between threads.
class CreationContext : public SignInState {
public:
    // A new creation service on the stores current at this moment, with a tool registry of its own
    // that holds the web search tool.
    virtual application::CreationService create_creation_service() const = 0;
};

// ----------------------------------------------------------------------------------- events

// A message of the creation chat as the interface shows it ("creation-message").
struct CreationChatMessage {
    std::string id;
    std::string role;
    std::string content;
    // Whole seconds since the Unix epoch.
    std::int64_t timestamp = 0;
    bool streaming = false;
    std::string session_id;

    static constexpr std::string_view kRecordName = "CreationChatMessage";
    static constexpr std::string_view kEventName = "creation-message";
    static constexpr auto fields() {
        using R = CreationChatMessage;
        namespace r = common::record;
        return r::fields(r::field("id", &R::id), r::field("role", &R::role), r::field("content", &R::content),
                         r::field("timestamp", &R::timestamp), r::field("streaming", &R::streaming),
                         r::field("sessionId", &R::session_id));
    }
};

// The agent message's placeholder ("creation-message"), members in name order: empty content,
// "streaming" true.
struct CreationMessagePlaceholder {
    std::string content;
    std::string id;
    std::string role = "agent";
    std::string session_id;
    bool streaming = true;
    std::int64_t timestamp = 0;  // whole seconds since the Unix epoch

    static CreationMessagePlaceholder of(std::string id, std::string session_id, std::int64_t timestamp) {
        return {"", std::move(id), "agent", std::move(session_id), true, timestamp};
    }

    static constexpr std::string_view kRecordName = "CreationMessagePlaceholder";
    static constexpr std::string_view kEventName = "creation-message";
    static constexpr auto fields() {
        using R = CreationMessagePlaceholder;
        namespace r = common::record;
        return r::fields(r::field("content", &R::content), r::field("id", &R::id), r::field("role", &R::role),
                         r::field("sessionId", &R::session_id), r::field("streaming", &R::streaming),
                         r::field("timestamp", &R::timestamp));
    }
};

// One text chunk of the streamed answer ("creation-message-delta").
struct CreationMessageDelta {
    std::string content;
    std::string id;
    std::string session_id;

    static constexpr std::string_view kRecordName = "CreationMessageDelta";
    static constexpr std::string_view kEventName = "creation-message-delta";
    static constexpr auto fields() {
        using R = CreationMessageDelta;
        namespace r = common::record;
        return r::fields(r::field("content", &R::content), r::field("id", &R::id),
                         r::field("sessionId", &R::session_id));
    }
};

// The streamed answer's final text, without its tool blocks ("creation-message-complete").
struct CreationMessageComplete {
    std::string content;
    std::string id;
    std::string session_id;

    static constexpr std::string_view kRecordName = "CreationMessageComplete";
    static constexpr std::string_view kEventName = "creation-message-complete";
    static constexpr auto fields() {
        using R = CreationMessageComplete;
        namespace r = common::record;
        return r::fields(r::field("content", &R::content), r::field("id", &R::id),
                         r::field("sessionId", &R::session_id));
    }
};

// A tool's state for the interface's activity line ("creation-tool-activity").
struct CreationToolActivity {
    std::string label;
    std::string status;
    std::string tool;

    static constexpr std::string_view kRecordName = "CreationToolActivity";
    static constexpr std::string_view kEventName = "creation-tool-activity";
    static constexpr auto fields() {
        using R = CreationToolActivity;
        namespace r = common::record;
        return r::fields(r::field("label", &R::label), r::field("status", &R::status), r::field("tool", &R::tool));
    }
};

// A failed creation command ("creation-error"); the session start sends no session id.
struct CreationErrorEvent {
    std::string message;
    std::optional<std::string> session_id;

    static constexpr std::string_view kRecordName = "CreationErrorEvent";
    static constexpr std::string_view kEventName = "creation-error";
    static constexpr auto fields() {
        using R = CreationErrorEvent;
        namespace r = common::record;
        return r::fields(r::field("message", &R::message), r::field("sessionId", &R::session_id));
    }
};

// --------------------------------------------------------------------------------- commands

CommandResult<application::dto::CreationSessionDto> start_creation_session(CreationContext& context,
                                                                           const lib::AppHandle& app,
                                                                           std::optional<std::string> locale);
CommandResult<std::optional<application::dto::CreationSessionDto>> get_creation_session(CreationContext& context,
                                                                                        std::string session_id);
CommandResult<application::dto::CreationProgress> get_creation_progress(CreationContext& context,
                                                                        std::string session_id);
CommandResult<void> cancel_creation_session(CreationContext& context, std::string session_id);
CommandResult<bool> is_creation_ready(CreationContext& context);

CommandResult<application::dto::CreationSessionDto> update_creation_info(
    CreationContext& context, const lib::AppHandle& app, std::string session_id,
    application::dto::UpdateCollectedInfoInput info);
CommandResult<application::dto::CollectedInfoDto> export_to_advanced_mode(CreationContext& context,
                                                                          std::string session_id);
CommandResult<application::dto::CreatedAssistantResult> finalize_creation(CreationContext& context,
                                                                          std::string session_id);

CommandResult<application::dto::CreationSessionDto> send_creation_message_agent(CreationContext& context,
                                                                                const lib::AppHandle& app,
                                                                                std::string session_id,
                                                                                std::string message);
CommandResult<application::dto::CreationSessionDto> send_creation_message(CreationContext& context,
                                                                          const lib::AppHandle& app,
                                                                          std::string session_id, std::string message);

namespace creation {
// The streamed answer without its tool blocks; the same rule as the service's.
std::string strip_tool_blocks(std::string_view text);
}  // namespace creation

void register_creation_commands(lib::CommandRegistry& registry);

}  // namespace lanternix::commands
