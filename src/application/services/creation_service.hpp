#pragma once
// `CreationService`: the guided creation of an assistant in a chat with the persona Pipkin.
//
// It opens and reads creation sessions, runs the collection-state step, executes the three
// creation tools (update_info, generate_name, create_assistant) against a session, builds the
// creation model's input, runs the function-calling turn (at most five model requests per user
// message) and the two halves of the older streamed turn around the command's stream reading, and
// creates the assistant from a session on request.
//
// Built afresh for every command call on the stores current at that moment; confined to the
// calling thread. Sessions live in the process-wide in-memory store. The turns of one session (and
// the creation of its assistant) run one after another under the session's turn lock in the
// process's `TurnRegistry`, each from loading the session to storing its reply; every
// read-change-save of the session takes its record lock for that write alone. A turn therefore
// never holds up an info update or a cancel while the model answers: storing its result, it reads
// the session again and takes over only what the turn itself changed, so an info update made
// meanwhile stays, and a session cancelled meanwhile stays removed.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "application/dto/creation_session.hpp"
#include "application/services/assistant_service.hpp"
#include "application/services/context_manager_service.hpp"
#include "application/services/turn_registry.hpp"
#include "common/record.hpp"
#include "domain/entities/creation_session.hpp"
#include "domain/repositories/assistant_repository.hpp"
#include "domain/repositories/creation_session_repository.hpp"
#include "domain/repositories/settings_repository.hpp"
#include "domain/services/ai_client.hpp"
#include "error.hpp"
#include "infrastructure/agent/default_registry.hpp"
#include "infrastructure/ai/types.hpp"
#include "infrastructure/http/resilient_client.hpp"

namespace lanternix::application {

// ----------------------------------------------------------------------------- tool arguments

struct UpdateInfoTool {
    std::optional<std::string> name;
    std::optional<std::string> role;
    std::optional<std::string> specialization;
    std::optional<std::string> tone;
    std::optional<std::string> language;

    bool operator==(const UpdateInfoTool&) const = default;
    static constexpr std::string_view kRecordName = "UpdateInfoTool";
    static constexpr auto fields() {
        using R = UpdateInfoTool;
        namespace r = common::record;
        return r::fields(r::field("name", &R::name), r::field("role", &R::role),
                         r::field("specialization", &R::specialization), r::field("tone", &R::tone),
                         r::field("language", &R::language));
    }
};

struct GenerateNameTool {
    std::string role;
    std::optional<std::string> specialization;

    bool operator==(const GenerateNameTool&) const = default;
    static constexpr std::string_view kRecordName = "GenerateNameTool";
    static constexpr auto fields() {
        using R = GenerateNameTool;
        namespace r = common::record;
        return r::fields(r::field("role", &R::role), r::field("specialization", &R::specialization));
    }
};

struct CreateAssistantTool {
    bool confirmed = false;

    bool operator==(const CreateAssistantTool&) const = default;
    static constexpr std::string_view kRecordName = "CreateAssistantTool";
    static constexpr auto fields() {
        using R = CreateAssistantTool;
        return common::record::fields(common::record::field("confirmed", &R::confirmed));
    }
};

// The records' debug forms: `CreateAssistantTool { confirmed: true }`.
std::string debug_text(const UpdateInfoTool& tool);
std::string debug_text(const GenerateNameTool& tool);
std::string debug_text(const CreateAssistantTool& tool);

// Reads a tool's arguments (one JSON document) strictly: unknown members skipped, a member given
// twice, a wrong type, a missing required member or trailing content refused with the reader's text.
std::expected<UpdateInfoTool, std::string> read_update_info(std::string_view arguments);
std::expected<GenerateNameTool, std::string> read_generate_name(std::string_view arguments);
std::expected<CreateAssistantTool, std::string> read_create_assistant(std::string_view arguments);

// ------------------------------------------------------------------------------- tool results

// The outcome of one creation tool call; also the payload of "creation-tool-result".
struct ToolExecutionResult {
    std::string call_id;
    std::string tool_type;
    bool success = false;
    std::optional<std::string> message;
    std::optional<dto::CreationProgress> progress;
    std::optional<dto::CreatedAssistantResult> created_assistant;

    static ToolExecutionResult failure(std::string tool_type, std::string message) {
        return ToolExecutionResult{{}, std::move(tool_type), false, std::move(message), std::nullopt, std::nullopt};
    }
    bool operator==(const ToolExecutionResult&) const = default;

    static constexpr std::string_view kRecordName = "ToolExecutionResult";
    static constexpr std::string_view kEventName = "creation-tool-result";
    static constexpr auto fields() {
        using R = ToolExecutionResult;
        namespace r = common::record;
        constexpr auto null = r::Empty::Null;
        return r::fields(r::field("callId", &R::call_id), r::field("toolType", &R::tool_type),
                         r::field("success", &R::success), r::field("message", &R::message, null),
                         r::field("progress", &R::progress, null),
                         r::field("createdAssistant", &R::created_assistant, null));
    }
};

// The compact JSON text of a result, as sent back to the model.
std::string compact_json(const ToolExecutionResult& result);

// One function call the model asked for.
struct FunctionCallOutput {
    std::string call_id;
    std::string name;
    std::string arguments;
    bool operator==(const FunctionCallOutput&) const = default;
};

struct AgentTurnResult {
    std::string response;
    // Those of the last round in which functions ran, in call order.
    std::vector<ToolExecutionResult> tool_results;
    // Some result of the turn, in any round, created the assistant.
    bool creation_triggered = false;
};

// A tool request written as a fenced "tool:" block in a streamed answer.
using ToolCall = std::variant<UpdateInfoTool, CreateAssistantTool, GenerateNameTool>;

// The tool requests of a streamed answer, in order of appearance; malformed ones and unknown
// names are skipped with a warning.
std::vector<ToolCall> parse_tool_calls(std::string_view text);
// The text without its tool blocks (and the white space after each), trimmed.
std::string strip_tool_blocks(std::string_view text);

// The definitions of update_info, create_assistant and generate_name, in this order.
std::vector<infrastructure::ai::ToolDefinition> build_creation_tools();

// The function calls of a response (complete ones only), in response order.
std::vector<FunctionCallOutput> extract_function_calls(const infrastructure::ai::Response& response);
// The first text of the first "message" item that has one; else the aggregated output text; else "".
std::string extract_text_from_response(const infrastructure::ai::Response& response);

// The collection-state step: not in creating or complete; without a role collecting-name (no name
// either) or collecting-role; with a role confirming. A change stamps the time and the hash.
void update_state_from_info(domain::CreationSession& session);

// The model input of a creation turn: the whole conversation, or without its `skip` oldest messages.
std::string build_context(const domain::CreationSession& session, std::string_view assistants_summary,
                          std::size_t skip = 0);

// ----------------------------------------------------------------------------------- service

struct CreationServiceParts {
    std::shared_ptr<domain::CreationSessionRepository> sessions;
    std::shared_ptr<domain::AssistantRepository> assistants;
    std::shared_ptr<domain::SettingsRepository> settings;
    // Stores the created assistants (with its name check).
    std::shared_ptr<AssistantService> library;
    infrastructure::http::ResilientHttpClient http_client;
    // Holds the web search tool.
    std::shared_ptr<infrastructure::agent::DefaultToolRegistry> tools;
    // The running turns and the sessions' locks, shared by every service the process builds;
    // without one the service makes its own, which serialises only its own calls.
    std::shared_ptr<TurnRegistry> turns;
    // Cuts a turn's input to its model's window; without one the service takes the shared default.
    std::shared_ptr<const ContextManagerService> context_manager;
};

class CreationService {
public:
    static constexpr std::size_t kMaxRounds = 5;
    static constexpr std::string_view kApology = "I apologize, but I encountered an issue. Please try again.";

    explicit CreationService(CreationServiceParts parts);

    // ---- sessions
    [[nodiscard]] AppResult<dto::CreationSessionDto> start_session(std::optional<std::string> locale);
    [[nodiscard]] AppResult<std::optional<dto::CreationSessionDto>> get_session(const std::string& session_id);
    // The not-found error "Creation session not found" when absent.
    [[nodiscard]] AppResult<domain::CreationSession> load_session(const std::string& session_id);
    [[nodiscard]] AppResult<dto::CreationProgress> get_progress(const std::string& session_id);
    // Cancels the session's turns (running or waiting) and removes it, without waiting for them.
    [[nodiscard]] AppResult<void> cancel_session(const std::string& session_id);

    // Registers a turn on the session: a cancel of the session, a sign-out or the quit stops it.
    TurnHandle open_turn(const std::string& session_id);

    // ---- manual completion
    // Takes the session's record lock only: it never waits for a turn's model answer.
    [[nodiscard]] AppResult<dto::CreationSessionDto> update_collected_info(const std::string& session_id,
                                                                           const dto::UpdateCollectedInfoInput& input);
    [[nodiscard]] AppResult<dto::CollectedInfoDto> export_collected_info(const std::string& session_id);
    // Waits for the session's turn like a turn (a turn that may create the assistant ends first).
    [[nodiscard]] AppResult<dto::CreatedAssistantResult> create_assistant(const std::string& session_id);

    // A turn's user message is stored once: a question the session ends with, unanswered (its
    // answer failed), sent again is answered where it stands, from the conversation as it was the
    // first time. This gives that question's id (none when `message` is a new question, the
    // session is unknown or cannot be read).
    [[nodiscard]] std::optional<std::string> question_sent_again(const std::string& session_id,
                                                                 std::string_view message);

    // ---- the function-calling turn
    // Waits for the session's turns before it (the turn's `acquire`), stores the user message
    // (under `user_message_id` when given; a question sent again is the stored one), runs the
    // model's rounds with the turn's stop token and stores the reply. A cancelled turn fails with
    // "Stream cancelled".
    [[nodiscard]] AppResult<AgentTurnResult> process_message_with_agent(RunningTurn& turn, const std::string& message,
                                                                        const std::string& user_message_id = {});
    // The same on a turn of its own.
    [[nodiscard]] AppResult<AgentTurnResult> process_message_with_agent(const std::string& session_id,
                                                                        const std::string& message);
    ToolExecutionResult execute_function_call(domain::CreationSession& session, const FunctionCallOutput& call,
                                              std::stop_token stop = {});

    // ---- the streamed turn
    // A streamed turn holds its session's turn lock (through its registration) from loading the
    // session until its answer is stored (or the turn is dropped), so that the next turn on the
    // session sees this one's answer. Its user message is stored once, as in the function-calling
    // turn.
    struct StreamedTurn {
        std::string session_id;
        dto::CreationMessageDto user_message;
        domain::ModelStreamPtr stream;
        TurnHandle turn;
        // The session as the turn stored it with its user message: what the answer's changes are
        // measured against when they are stored.
        domain::CreationSession base;
    };
    struct SavedResponse {
        dto::CreationSessionDto session;
        std::vector<ToolExecutionResult> results;
    };
    [[nodiscard]] AppResult<StreamedTurn> process_message(TurnHandle turn, const std::string& message);
    // The same on a turn of its own.
    [[nodiscard]] AppResult<StreamedTurn> process_message(const std::string& session_id, const std::string& message);
    // Stores the turn's answer (read again with what changed meanwhile) and ends the turn's hold on
    // the session, unless another holder keeps the turn.
    [[nodiscard]] AppResult<SavedResponse> save_agent_response(StreamedTurn turn, const std::string& message_id,
                                                               const std::string& text);
    ToolExecutionResult execute_tool_call(domain::CreationSession& session, const ToolCall& call,
                                          std::stop_token stop = {});

    // ---- tools
    ToolExecutionResult execute_update_info(domain::CreationSession& session, const UpdateInfoTool& tool);
    ToolExecutionResult execute_generate_name(domain::CreationSession& session, const GenerateNameTool& tool,
                                              std::stop_token stop = {});
    ToolExecutionResult execute_create_assistant(domain::CreationSession& session, const CreateAssistantTool& tool,
                                                 std::stop_token stop = {});
    std::string generate_localized_description(const std::string& role,
                                               const std::optional<std::string>& specialization,
                                               const std::optional<std::string>& locale, std::stop_token stop = {});

    // ---- context
    std::string format_existing_assistants_context(std::string_view model);
    // The creation model client: the settings' model, nothing else set.
    [[nodiscard]] AppResult<std::shared_ptr<domain::AIClient>> get_ai_client();

private:
    // The input of a turn on `session` (its question last) for `model`: the whole session while it
    // fits the model's window with what goes beside it (`besides` tokens), else without its oldest
    // messages; refused when even the question alone does not fit.
    [[nodiscard]] DomainResult<std::string> fitted_context(const domain::CreationSession& session,
                                                           std::string_view summary, std::string_view model,
                                                           std::uint32_t besides) const;

    // Stores what a turn made of its session: `after`, worked on from `before`. The session is read
    // again under its record lock; each collected fact and the state that the turn changed are taken
    // over unless the stored session changed the same one meanwhile; `reply`, when given, is
    // appended, and with `state_step` the collection-state step runs. A session removed meanwhile
    // stays removed: "Creation session not found".
    AppResult<domain::CreationSession> store_turn(const domain::CreationSession& before,
                                                  const domain::CreationSession& after,
                                                  std::optional<domain::CreationMessage> reply, bool state_step);

    CreationServiceParts parts_;
};

}  // namespace lanternix::application
