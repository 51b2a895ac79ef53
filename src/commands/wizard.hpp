#pragma once
// The quality wizard's commands: one streamed turn (`analyze_assistant`), the history and the
// suggestion states of an assistant's wizard chat, the readiness probe, and the prompt-quality
// pipeline (`enhance_wizard_prompt`, which sends no events).
//
// Events of a turn, in this order: "wizard-message" with the stored user message, "wizard-message"
// with the answer's placeholder (empty content, "streaming" true), "wizard-message-delta" per text
// chunk and once more with the complete answer, then "wizard-message-complete" once the answer is
// stored; "wizard-error" when the turn cannot start or the stream fails.
//
// While nobody is signed in the history and state reads answer empty; the turn, the pipeline and
// clearing a history are refused, so no model is asked; marking a suggestion works on the stores
// held at that moment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/dto/quality.hpp"
#include "application/dto/wizard.hpp"
#include "application/services/wizard_service.hpp"
#include "commands/context.hpp"
#include "common/record.hpp"
#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

// What the wizard commands use of the core. Shared between threads.
class WizardContext : public SignInState {
public:
    // A new wizard service on the wizard, settings and assistant stores current at this moment.
    virtual application::WizardService create_wizard_service() const = 0;
};

// A wizard message as the interface shows it ("wizard-message" for the user message of a turn).
struct WizardChatMessage {
    std::string id;
    std::string role;
    std::string content;
    std::int64_t timestamp = 0;  // whole seconds since the Unix epoch
    bool streaming = false;
    std::string assistant_id;

    static WizardChatMessage from_message(const domain::WizardMessage& message, const std::string& assistant_id);
    bool operator==(const WizardChatMessage&) const = default;

    static constexpr std::string_view kRecordName = "WizardChatMessage";
    static constexpr std::string_view kEventName = "wizard-message";
    static constexpr auto fields() {
        using R = WizardChatMessage;
        namespace r = common::record;
        return r::fields(r::field("id", &R::id), r::field("role", &R::role), r::field("content", &R::content),
                         r::field("timestamp", &R::timestamp), r::field("streaming", &R::streaming),
                         r::field("assistantId", &R::assistant_id));
    }
};

// The payloads below are written with their members in name order.

// The answer's placeholder ("wizard-message"): empty content, "streaming" true.
struct WizardMessagePlaceholder {
    std::string assistant_id;
    std::string content;
    std::string id;
    std::string role = "assistant";
    bool streaming = true;
    std::int64_t timestamp = 0;  // whole seconds since the Unix epoch

    static WizardMessagePlaceholder of(std::string assistant_id, std::string id, std::int64_t timestamp) {
        return {std::move(assistant_id), "", std::move(id), "assistant", true, timestamp};
    }

    static constexpr std::string_view kRecordName = "WizardMessagePlaceholder";
    static constexpr std::string_view kEventName = "wizard-message";
    static constexpr auto fields() {
        using R = WizardMessagePlaceholder;
        namespace r = common::record;
        return r::fields(r::field("assistantId", &R::assistant_id), r::field("content", &R::content),
                         r::field("id", &R::id), r::field("role", &R::role), r::field("streaming", &R::streaming),
                         r::field("timestamp", &R::timestamp));
    }
};

struct WizardMessageDelta {
    std::string assistant_id;
    std::string content;
    std::string id;

    static constexpr std::string_view kRecordName = "WizardMessageDelta";
    static constexpr std::string_view kEventName = "wizard-message-delta";
    static constexpr auto fields() {
        using R = WizardMessageDelta;
        namespace r = common::record;
        return r::fields(r::field("assistantId", &R::assistant_id), r::field("content", &R::content),
                         r::field("id", &R::id));
    }
};

struct WizardMessageComplete {
    std::string assistant_id;
    std::string content;
    std::string id;

    static constexpr std::string_view kRecordName = "WizardMessageComplete";
    static constexpr std::string_view kEventName = "wizard-message-complete";
    static constexpr auto fields() {
        using R = WizardMessageComplete;
        namespace r = common::record;
        return r::fields(r::field("assistantId", &R::assistant_id), r::field("content", &R::content),
                         r::field("id", &R::id));
    }
};

// A turn that could not start carries no assistant id; a failing stream does.
struct WizardErrorEvent {
    std::optional<std::string> assistant_id;
    std::string message;

    static constexpr std::string_view kRecordName = "WizardErrorEvent";
    static constexpr std::string_view kEventName = "wizard-error";
    static constexpr auto fields() {
        using R = WizardErrorEvent;
        namespace r = common::record;
        return r::fields(r::field("assistantId", &R::assistant_id), r::field("message", &R::message));
    }
};

// One stored suggestion state.
struct SuggestionStateDTO {
    std::string message_id;
    std::string suggestion_type;  // "system-prompt", "parameters", "metadata"
    std::string state;            // "pending", "applied", "skipped"

    static constexpr std::string_view kRecordName = "SuggestionStateDTO";
    static constexpr auto fields() {
        using R = SuggestionStateDTO;
        namespace r = common::record;
        return r::fields(r::field("messageId", &R::message_id), r::field("suggestionType", &R::suggestion_type),
                         r::field("state", &R::state));
    }
};

CommandResult<application::dto::AnalyzeAssistantResponse> analyze_assistant(
    WizardContext& context, const lib::AppHandle& app, std::string assistant_id,
    application::dto::AssistantContext assistant_context, std::string message);
CommandResult<std::vector<WizardChatMessage>> get_wizard_history(WizardContext& context, std::string assistant_id);
CommandResult<std::vector<SuggestionStateDTO>> get_wizard_suggestion_states(WizardContext& context,
                                                                            std::string message_id);
CommandResult<void> mark_wizard_suggestion_applied(WizardContext& context, std::string message_id,
                                                   std::string suggestion_type);
CommandResult<void> clear_wizard_history(WizardContext& context, std::string assistant_id);
CommandResult<bool> is_wizard_ready(WizardContext& context);
CommandResult<application::dto::EnhancedPromptDTO> enhance_wizard_prompt(WizardContext& context,
                                                                         application::dto::EnhancePromptInput input);

void register_wizard_commands(lib::CommandRegistry& registry);

}  // namespace lanternix::commands
