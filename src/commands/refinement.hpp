#pragma once
// The prompt-refinement commands: one streamed turn about a library prompt (`analyze_prompt`), the
// prompt's refinement history, clearing it, and the readiness probe.
//
// Events of a turn, in this order: "refinement-message" with the user message, "refinement-message"
// with the answer's placeholder (empty content, "streaming" true), "refinement-message-delta" per
// text chunk, then "refinement-message-complete" once the answer is stored; "refinement-error" when
// the turn cannot start or the stream fails.
//
// While nobody is signed in the history answers empty and clearing it is refused.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "application/dto/wizard.hpp"
#include "application/services/refinement_service.hpp"
#include "commands/context.hpp"
#include "common/record.hpp"
#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

// What the refinement commands use of the core. Shared between threads.
class RefinementContext : public SignInState {
public:
    // A new refinement service on the refinement and settings stores current at this moment.
    virtual application::RefinementService create_refinement_service() const = 0;
};

// A refinement message as the interface shows it ("refinement-message" for the user message).
struct RefinementChatMessage {
    std::string id;
    std::string role;
    std::string content;
    std::int64_t timestamp = 0;  // whole seconds since the Unix epoch
    bool streaming = false;

    static RefinementChatMessage from_message(const domain::RefinementMessage& message);
    bool operator==(const RefinementChatMessage&) const = default;

    static constexpr std::string_view kRecordName = "RefinementChatMessage";
    static constexpr std::string_view kEventName = "refinement-message";
    static constexpr auto fields() {
        using R = RefinementChatMessage;
        namespace r = common::record;
        return r::fields(r::field("id", &R::id), r::field("role", &R::role), r::field("content", &R::content),
                         r::field("timestamp", &R::timestamp), r::field("streaming", &R::streaming));
    }
};

// The payloads below are written with their members in name order.

// The answer's placeholder ("refinement-message"): empty content, "streaming" true.
struct RefinementMessagePlaceholder {
    std::string content;
    std::string id;
    std::string role = "assistant";
    bool streaming = true;
    std::int64_t timestamp = 0;  // whole seconds since the Unix epoch

    static RefinementMessagePlaceholder of(std::string id, std::int64_t timestamp) {
        return {"", std::move(id), "assistant", true, timestamp};
    }

    static constexpr std::string_view kRecordName = "RefinementMessagePlaceholder";
    static constexpr std::string_view kEventName = "refinement-message";
    static constexpr auto fields() {
        using R = RefinementMessagePlaceholder;
        namespace r = common::record;
        return r::fields(r::field("content", &R::content), r::field("id", &R::id), r::field("role", &R::role),
                         r::field("streaming", &R::streaming), r::field("timestamp", &R::timestamp));
    }
};

struct RefinementMessageDelta {
    std::string content;
    std::string id;

    static constexpr std::string_view kRecordName = "RefinementMessageDelta";
    static constexpr std::string_view kEventName = "refinement-message-delta";
    static constexpr auto fields() {
        using R = RefinementMessageDelta;
        namespace r = common::record;
        return r::fields(r::field("content", &R::content), r::field("id", &R::id));
    }
};

struct RefinementMessageComplete {
    std::string content;
    std::string id;

    static constexpr std::string_view kRecordName = "RefinementMessageComplete";
    static constexpr std::string_view kEventName = "refinement-message-complete";
    static constexpr auto fields() {
        using R = RefinementMessageComplete;
        namespace r = common::record;
        return r::fields(r::field("content", &R::content), r::field("id", &R::id));
    }
};

struct RefinementErrorEvent {
    std::string message;

    static constexpr std::string_view kRecordName = "RefinementErrorEvent";
    static constexpr std::string_view kEventName = "refinement-error";
    static constexpr auto fields() {
        using R = RefinementErrorEvent;
        namespace r = common::record;
        return r::fields(r::field("message", &R::message));
    }
};

CommandResult<application::dto::AnalyzeAssistantResponse> analyze_prompt(RefinementContext& context,
                                                                         const lib::AppHandle& app,
                                                                         std::string prompt_id,
                                                                         std::string prompt_content,
                                                                         std::string message);
CommandResult<std::vector<RefinementChatMessage>> get_refinement_history(RefinementContext& context,
                                                                         std::string prompt_id);
CommandResult<void> clear_refinement_history(RefinementContext& context, std::string prompt_id);
CommandResult<bool> is_refinement_ready(RefinementContext& context);

void register_refinement_commands(lib::CommandRegistry& registry);

}  // namespace lanternix::commands
