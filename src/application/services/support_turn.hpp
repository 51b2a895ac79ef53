#pragma once
// The support assistant's model side: its instructions, one background answer, and the
// preparation of the history that every user message re-sends.
//
// A turn (`run_support_streaming`) sends the prepared history with the support tools to the model
// as one streamed request, relays the text chunks, runs the tools the model calls (at most five in
// the turn; the continuation that carries refused calls is the last one), continues the model with
// their outputs until an answer calls no tool, stores that answer under the id announced to the
// interface and reports it complete. A failure, a failed save of the answer included, is reported
// once as an error and nothing follows it.
//
// Thread rules: a turn owns its inputs and runs on the calling thread (in practice a background
// task); nothing is shared with other turns but the immutable registry and the store handle.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/services/context_manager_service.hpp"
#include "application/services/stream_turn.hpp"
#include "domain/entities/support.hpp"
#include "domain/repositories/support_repository.hpp"
#include "error.hpp"
#include "infrastructure/ai/types.hpp"

namespace lanternix::infrastructure::ai {
class OpenAIClientAdapter;
}

namespace lanternix::application {

// The instructions of every first request of a support turn.
extern const std::string_view kSupportPrompt;
// The model named for counting and budget.
inline constexpr std::string_view kSupportModel = "gpt-4o";
// Longest session title, in characters.
inline constexpr std::size_t kSupportTitleChars = 50;

// "Searching knowledge base..." and the others by exact tool name; "Processing..." otherwise.
std::string_view support_tool_label(std::string_view tool_name);

// Where a support turn's happenings go (the "support-*" events). Called on the turn's thread.
class SupportTurnObserver {
public:
    virtual ~SupportTurnObserver() = default;
    virtual void on_delta(const std::string& id, std::string_view chunk) = 0;
    virtual void on_tool_activity(const std::string& id, std::string_view tool, ToolActivityStatus status,
                                  std::string_view label) = 0;
    virtual void on_complete(const std::string& id, const std::string& content) = 0;
    virtual void on_error(const std::string& message) = 0;
};

struct SupportTurnInputs {
    std::shared_ptr<infrastructure::ai::OpenAIClientAdapter> model;
    // The prepared history, oldest first: {"role", "content"} each.
    std::vector<nlohmann::json> input_items;
    std::vector<infrastructure::ai::ToolDefinition> tool_definitions;
    std::shared_ptr<const domain::ToolRegistry> tools;
    std::shared_ptr<domain::SupportRepository> repository;
    std::string assistant_message_id;
    std::string session_id;
    StreamTurnOptions options{};
};

// Runs one turn to its end; the failure text is the one sent as the error.
std::expected<void, std::string> run_support_streaming(SupportTurnInputs inputs, SupportTurnObserver& observer,
                                                       std::stop_token stop = {});

// The question the session's history ends with, unanswered, when it is `message` as stored (that is,
// trimmed): the user sends it again after its answer failed (the page's Retry), and it is answered
// where it stands instead of being stored a second time. Null otherwise.
const domain::SupportMessage* support_question_sent_again(const std::vector<domain::SupportMessage>& history,
                                                          std::string_view message);

// A stored message's content as it goes to the model: whole within a chat message's bound of 100,000
// bytes (after trimming), else its start, cut on a character's edge, with a note after it that the
// rest is left out and how long the whole was, the two within the bound.
std::string cut_to_message_bound(std::string_view content);

// The context configuration of the support chat: sliding window, at least the 4 newest messages.
domain::ContextStrategyConfig support_context_config();

// The stored history before the question and the question asked now, as the model's input: of the
// history, system messages, messages that are empty after trimming and questions longer than a chat
// message may be are left out, an answer longer than that (the model decides its length) goes cut
// to that length with a note of what is left out (`cut_to_message_bound`), the rest cut to the
// token budget (the 4 newest at least, the
// question among them), oldest first, each {"role", "content"} with trimmed content. Whatever that
// minimum, the input fits the model's window together with the support prompt and `tools` (their
// definitions go with every request): older messages go first, down to the question alone. The
// question is never left out: one that cannot be sent whole (empty after trimming, longer than a
// chat message may be, or too large for the window with the prompt and the tools) is refused with
// a Validation error of the field "message", the last with its figures.
struct PreparedSupportInput {
    std::vector<nlohmann::json> input_items;
    // The messages considered, the question included.
    std::size_t given = 0;
    PreparedContext prepared;
    // The question as it is sent, and so stored: trimmed.
    std::string question;
};
DomainResult<PreparedSupportInput> prepare_support_context(
    const ContextManagerService& context_manager, const std::vector<domain::SupportMessage>& history,
    std::string_view question, const std::vector<infrastructure::ai::ToolDefinition>& tools = {});

// The support conversation operations of the commands, on the store current when it was built.
class SupportAssistantService {
public:
    explicit SupportAssistantService(std::shared_ptr<domain::SupportRepository> repository)
        : repository_(std::move(repository)) {}

    // A new session: UUID v4 id, no title, creation and update time equal.
    AppResult<domain::SupportSession> create_session() const;
    // Most recently updated first.
    AppResult<std::vector<domain::SupportSession>> list_sessions() const;
    // Oldest first; an unknown id gives an empty list.
    AppResult<std::vector<domain::SupportMessage>> get_history(std::string_view session_id) const;

private:
    std::shared_ptr<domain::SupportRepository> repository_;
};

}  // namespace lanternix::application
