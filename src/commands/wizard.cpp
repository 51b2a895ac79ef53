/*
 * Runs the quality wizard's commands between the dispatcher and a wizard service that each command
 * creates afresh from the context. The streamed turn takes most of the code: it opens a turn,
 * starts it, reads the model's answer through a relay that turns chunks into events, stores the
 * answer and then announces it as complete. One answer id ties these steps together, and the
 * turn's cancelled state is checked again after each long step. The other commands are single
 * service calls whose errors are logged and returned as command errors. Registration at the end
 * binds argument names and text bounds to the functions.
 */
#include "commands/wizard.hpp"

#include "commands/text_bounds.hpp"
#include "commands/turn_events.hpp"
#include "common/excerpt.hpp"
#include "common/ids.hpp"
#include "common/logging.hpp"
#include "common/time.hpp"

namespace lanternix::commands {
namespace {

using application::dto::AnalyzeAssistantResponse;

std::shared_ptr<spdlog::logger> wizard_log() { return common::logging::get("lanternix_lib::commands::wizard"); }

// Sends the answer's chunks and a failing stream to the interface (`app` sends through the turn's gate).
class WizardRelay final : public application::StreamTurnObserver {
public:
    // Keeps the handle and the turn by reference, so both must outlive the relay. In
    // analyze_assistant they do, because they are declared before it in the same function. The two
    // ids are the relay's own copies.
    WizardRelay(const lib::AppHandle& app, application::RunningTurn& turn, std::string assistant_id,
                std::string message_id)
        : app_(app), turn_(turn), assistant_id_(std::move(assistant_id)), message_id_(std::move(message_id)) {}

    // Each delta holds just this chunk, under the same message id as the placeholder, so that the
    // interface can tell which message it belongs to. A failed send is logged and the stream goes
    // on, since the complete text is sent once more after the stream.
    void on_text(std::string_view chunk) override {
        if (auto sent = app_.emit(WizardMessageDelta{assistant_id_, std::string(chunk), message_id_}); !sent) {
            wizard_log()->warn("Failed to emit wizard delta: {}", sent.error());
        }
    }
    // The wizard has no event for tool activity, so it is dropped here.
    void on_tool_activity(std::string_view, application::ToolActivityStatus, std::string_view) override {}
    // The error goes out within the turn's finish, as its closing event. The command itself then
    // returns only the error of the read and emits no second "wizard-error" for it.
    void on_stream_error(std::string_view message) override {
        turn_.finish([&] {
            if (auto sent = app_.emit(WizardErrorEvent{assistant_id_, std::string(message)}); !sent) {
                wizard_log()->warn("Failed to emit error event: {}", sent.error());
            }
        });
    }

private:
    const lib::AppHandle& app_;
    application::RunningTurn& turn_;
    std::string assistant_id_;
    std::string message_id_;
};

}  // namespace

// The initialiser follows the order in which the record declares its members: id, role, content,
// timestamp, streaming, assistant id. Four of these are strings, so a reordered member could
// compile and still land in the wrong field. Streaming is false because a stored message is
// already whole.
WizardChatMessage WizardChatMessage::from_message(const domain::WizardMessage& message,
                                                  const std::string& assistant_id) {
    return WizardChatMessage{message.id,      std::string(domain::to_string(message.role)),
                             message.content, common::unix_seconds(message.timestamp),
                             false,           assistant_id};
}

// Blocks until the answer has been streamed and stored, then returns the id of the user's message,
// not that of the answer; the answer's id travels in the events. Every early return after the turn
// is opened looks at cancelled() first, so that a cancel is answered as "Stream cancelled" and not
// as whatever error it caused further down.
CommandResult<AnalyzeAssistantResponse> analyze_assistant(WizardContext& context, const lib::AppHandle& app,
                                                          std::string assistant_id,
                                                          application::dto::AssistantContext assistant_context,
                                                          std::string message) {
    // Nobody signed in: the stores still held are the last user's, and a turn would write to them.
    if (auto user = context.require_auth(); !user) return std::unexpected(std::move(user).error());
    wizard_log()->info("===== analyze_assistant called =====");
    wizard_log()->info("Assistant ID: {}", assistant_id);
    wizard_log()->info("Message length: {} chars", message.size());
    application::WizardService service = context.create_wizard_service();
    // Registered before anything is sent: clearing the history, a sign-out or the quit ends the
    // turn (also while it waits for the turns before it), and nothing of it goes out afterwards.
    const application::TurnHandle running = service.open_turn(assistant_id);
    const lib::AppHandle events = turn_events(app, *running);

    // The turn handle is passed in so that the start belongs to the turn already registered above.
    // On success the result holds the user message, whose id and content are announced next.
    auto turn = service.start_turn(running, assistant_context, message);
    if (!turn) {
        // A cancel can surface as a failed start. It is sorted out before the logging and the
        // event, so a cancelled turn is neither logged as an error nor reported as a failed
        // analysis.
        if (running->cancelled()) return std::unexpected(turn_cancelled());
        wizard_log()->error("Failed to start assistant analysis: {}", turn.error().display());
        // The event reads the error's text, so it has to come before the return below, which moves
        // the error out.
        running->finish([&] {
            (void)events.emit(WizardErrorEvent{std::nullopt, "Failed to analyze assistant: " + turn.error().display()});
        });
        return std::unexpected(CommandError(std::move(turn).error()));
    }
    // This id is what the caller gets back at the end.
    const std::string user_message_id = turn->user_message().id;
    wizard_log()->info("User message created: {}", user_message_id);
    wizard_log()->info("📤 EMITTING user wizard message: id={}, assistant={}", user_message_id, assistant_id);
    if (auto sent = events.emit(WizardChatMessage::from_message(turn->user_message(), assistant_id)); !sent) {
        wizard_log()->warn("Failed to emit user wizard message: {}", sent.error());
    }

    // One id serves the placeholder, every delta, the stored message and the completion event.
    // Were the answer stored under another id, the history loaded later would not match the
    // message already shown.
    const std::string answer_id = common::new_ulid();
    wizard_log()->info("📤 EMITTING assistant placeholder: id={}, assistant={}", answer_id, assistant_id);
    // The placeholder and the cancel hook belong to one step of the turn: the hook is set only
    // where a placeholder was due to go out. A cancel before this step leaves no half-shown answer
    // to close, and the command's own error is enough.
    running->emit([&] {
        if (auto sent =
                events.emit(WizardMessagePlaceholder::of(assistant_id, answer_id, common::unix_seconds(common::now())));
            !sent) {
            wizard_log()->warn("Failed to emit assistant placeholder: {}", sent.error());
        }
        // The hook sends through the plain handle, because the gated one passes nothing once the
        // turn is cancelled. It captures the handle and the id by value, so it does not lean on
        // this function's local variables whenever it is called.
        running->on_cancel([app, assistant_id] {
            (void)app.emit(WizardErrorEvent{assistant_id, std::string(kTurnCancelled)});
        });
    });
    wizard_log()->info("Starting to stream AI wizard response");

    WizardRelay relay(events, *running, assistant_id, answer_id);
    // Returns when the stream has ended; until then the relay sends the chunks.
    auto answer = turn->read(relay);
    // Checked before the result, so even an answer that arrived whole is dropped after a cancel,
    // neither sent nor stored.
    if (running->cancelled()) return std::unexpected(turn_cancelled());
    if (!answer) return std::unexpected(CommandError::internal(std::move(answer.error().message)));
    // This delta carries the whole text and not a next piece: chunks "Hel" and "lo" can be
    // followed by a delta holding "Hello" under the same id. It also makes up for chunks whose
    // send failed.
    if (auto sent = events.emit(WizardMessageDelta{assistant_id, answer->text, answer_id}); !sent) {
        wizard_log()->warn("Failed to emit wizard delta for complete message: {}", sent.error());
    }
    wizard_log()->info("Stream completed. Final content: {} chars", answer->text.size());

    // Storing comes before the completion event, so that an interface told of completion can find
    // the answer in the history. The turn's token goes along because a cancel may arrive during
    // the save. If saving fails, no event is sent from here and the caller learns of it from the
    // returned error.
    if (auto saved = service.save_assistant_message(assistant_id, answer_id, answer->text, answer->response_id,
                                                    running->token());
        !saved) {
        if (running->cancelled()) return std::unexpected(turn_cancelled());
        wizard_log()->error("Failed to save assistant message: {}", saved.error().display());
        return std::unexpected(CommandError(std::move(saved).error()));
    }
    wizard_log()->info("📤 EMITTING completion event: id={}, assistant={}", answer_id, assistant_id);
    // The cancelled state is not looked at after this point: the answer is stored, so the command
    // reports success even if this last event cannot be sent.
    running->finish([&] {
        if (auto sent = events.emit(WizardMessageComplete{assistant_id, answer->text, answer_id}); !sent) {
            wizard_log()->warn("Failed to emit completion event: {}", sent.error());
        }
    });
    wizard_log()->info("===== analyze_assistant completed successfully =====");
    return AnalyzeAssistantResponse{std::move(assistant_id), user_message_id};
}

// An empty list stands both for nobody being signed in and for a chat without messages; a failing
// store is returned as an error instead, so the two cannot be confused.
CommandResult<std::vector<WizardChatMessage>> get_wizard_history(WizardContext& context, std::string assistant_id) {
    wizard_log()->info("get_wizard_history called for assistant: {}", common::excerpt(assistant_id));
    // Nobody signed in: the stores still held are the last user's.
    if (!context.is_user_authenticated()) return std::vector<WizardChatMessage>();
    auto messages = context.create_wizard_service().get_history(assistant_id);
    if (!messages) {
        wizard_log()->error("Failed to get wizard history: {}", messages.error().display());
        return std::unexpected(CommandError(std::move(messages).error()));
    }
    std::vector<WizardChatMessage> out;
    out.reserve(messages->size());
    // The assistant id comes from the argument and is put on every message, since the conversion
    // takes it separately from the stored message.
    for (const auto& m : *messages) out.push_back(WizardChatMessage::from_message(m, assistant_id));
    wizard_log()->info("Returning {} wizard messages", out.size());
    return out;
}

// Gives one row per stored suggestion type, each repeating the message id it was asked for. As
// with the history, signed out means an empty list and not an error.
CommandResult<std::vector<SuggestionStateDTO>> get_wizard_suggestion_states(WizardContext& context,
                                                                            std::string message_id) {
    wizard_log()->info("get_wizard_suggestion_states called for message: {}", common::excerpt(message_id));
    if (!context.is_user_authenticated()) return std::vector<SuggestionStateDTO>();
    auto states = context.create_wizard_service().get_suggestion_states(message_id);
    if (!states) {
        wizard_log()->error("Failed to get suggestion states: {}", states.error().display());
        return std::unexpected(CommandError(std::move(states).error()));
    }
    std::vector<SuggestionStateDTO> out;
    for (const auto& [type, state] : *states) {
        out.push_back({message_id, std::string(domain::to_string(type)), std::string(domain::to_string(state))});
    }
    wizard_log()->info("Returning {} suggestion states", out.size());
    return out;
}

CommandResult<void> mark_wizard_suggestion_applied(WizardContext& context, std::string message_id,
                                                   std::string suggestion_type) {
    wizard_log()->info("mark_wizard_suggestion_applied called for message: {}, type: {}", message_id,
                       common::excerpt(suggestion_type));
    // The length bound set at registration lets any short text through, so the value itself is
    // checked here. This happens before a service is created: an unknown type ends in a Validation
    // error on "suggestion_type" and no store is touched.
    const auto type = domain::wizard_suggestion_type_from_str(suggestion_type);
    if (!type)
        return std::unexpected(CommandError::validation("Invalid suggestion type: " + common::excerpt(suggestion_type),
                                                        "suggestion_type"));
    if (auto marked = context.create_wizard_service().mark_suggestion_applied(message_id, *type); !marked) {
        wizard_log()->error("Failed to mark suggestion as applied: {}", marked.error().display());
        return std::unexpected(CommandError(std::move(marked).error()));
    }
    wizard_log()->info("Suggestion marked as applied successfully");
    return {};
}

// Unlike the reads, this is refused when signed out instead of answering quietly. The check has to
// precede the service, which would otherwise work on the last user's stores.
CommandResult<void> clear_wizard_history(WizardContext& context, std::string assistant_id) {
    wizard_log()->info("clear_wizard_history called for assistant: {}", common::excerpt(assistant_id));
    if (auto user = context.require_auth(); !user) return std::unexpected(std::move(user).error());
    if (auto cleared = context.create_wizard_service().clear_history(assistant_id); !cleared) {
        wizard_log()->error("Failed to clear wizard history: {}", cleared.error().display());
        return std::unexpected(CommandError(std::move(cleared).error()));
    }
    wizard_log()->info("Wizard history cleared successfully");
    return {};
}

// The probe consists of building a wizard service and discarding it. It does not look at the
// sign-in, and once the service is built the answer is true.
CommandResult<bool> is_wizard_ready(WizardContext& context) {
    wizard_log()->info("is_wizard_ready called");
    (void)context.create_wizard_service();
    wizard_log()->info("Wizard ready: true");
    return true;
}

// Opens no turn and takes no application handle, so there is no progress to follow and no cancel
// check: the caller waits for the finished result or the error.
CommandResult<application::dto::EnhancedPromptDTO> enhance_wizard_prompt(WizardContext& context,
                                                                         application::dto::EnhancePromptInput input) {
    // Signed out, no model is asked: the pipeline's three model calls would go out with no account.
    if (auto user = context.require_auth(); !user) return std::unexpected(std::move(user).error());
    wizard_log()->info("enhance_wizard_prompt called for assistant: {}", common::excerpt(input.assistant_id));
    application::WizardService service = context.create_wizard_service();
    auto enhanced =
        service.enhance_prompt_with_quality(input.assistant_id, input.generated_prompt, input.user_intent,
                                            input.domain_research, input.conversation_history, input.assistant_purpose);
    if (!enhanced) {
        wizard_log()->error("Failed to enhance prompt: {}", enhanced.error().display());
        return std::unexpected(CommandError(std::move(enhanced).error()));
    }
    // Made once for both uses; the log line must stay ahead of the return, which moves the text
    // into the response.
    std::string badge = enhanced->quality_score.badge_text();
    wizard_log()->info("Prompt enhanced successfully. Quality: {}, Status: {}", badge, enhanced->verification_status);
    return application::dto::EnhancedPromptDTO::from_enhanced_prompt(*enhanced, std::move(badge));
}

// The names after each command are its arguments in parameter order, without the context and the
// application handle: "assistantId", "assistantContext" and "message" stand for the last three
// parameters of analyze_assistant. A bound must use the same spelling, with a dot for a member of
// a record, as in "assistantContext.name". A new text argument needs its own bound here.
void register_wizard_commands(lib::CommandRegistry& registry) {
    // The analysis takes the assistant's own texts, bounded as the assistant's are.
    registry.add<&analyze_assistant>("analyze_assistant", "assistantId", "assistantContext", "message")
        .takes_turn(application::TurnKind::Wizard, "assistantId")
        .bounded("assistantId", kSentId)
        .bounded("assistantContext.name", kName)
        .bounded("assistantContext.description", kDescription)
        .bounded("assistantContext.systemPrompt", kAssistantPrompt)
        .bounded("assistantContext.model", kModel)
        .bounded("message", kWizardMessage);
    // An empty id is within this bound, whereas the analysis and the pipeline require a non-empty
    // one. Both kinds end at 128 bytes, so an id of 129 bytes is refused before the command runs.
    registry.add<&clear_wizard_history>("clear_wizard_history", "assistantId")
        .changes(lib::ItemKind::WizardHistory, "assistantId")
        .bounded("assistantId", kId);
    // The pipeline's inputs: the prompt made for the assistant (a prompt's content), what the user
    // asked for and what was found and said on the way (messages), and the assistant's purpose (its
    // description).
    registry.add<&enhance_wizard_prompt>("enhance_wizard_prompt", "input")
        .waits_on_network()
        .bounded("input.assistantId", kSentId)
        .bounded("input.generatedPrompt", kGeneratedPrompt)
        .bounded("input.userIntent", kMessage)
        .bounded("input.domainResearch", kMessage)
        .bounded("input.conversationHistory", kMessage)
        .bounded("input.assistantPurpose", kDescription);
    registry.add<&get_wizard_history>("get_wizard_history", "assistantId").unordered().bounded("assistantId", kId);
    registry.add<&get_wizard_suggestion_states>("get_wizard_suggestion_states", "messageId")
        .unordered()
        .bounded("messageId", kId);
    registry.add<&is_wizard_ready>("is_wizard_ready");
    // The bound of 64 bytes limits only the length of the suggestion type; whether it is a known
    // one is decided in the command.
    registry.add<&mark_wizard_suggestion_applied>("mark_wizard_suggestion_applied", "messageId", "suggestionType")
        .changes(lib::ItemKind::WizardSuggestions, "messageId")
        .bounded("messageId", kId)
        .bounded("suggestionType", kKeyword);
}

}  // namespace lanternix::commands
