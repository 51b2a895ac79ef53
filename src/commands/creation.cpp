/*
 * Runs the commands that build an assistant through a conversation: opening and inspecting a
 * session, filling in facts by hand, creating the assistant, and two kinds of turn. The agent turn
 * fetches a whole reply and sends it as one message; the streamed turn sends a placeholder, then
 * pieces, then the complete text. Both open a turn on the session before they send anything and
 * use two handles: one bound to the turn for its ordinary events, and the plain one for the
 * closing event of a cancel. Tool results and progress follow the reply. The remaining commands
 * call the creation service, log the outcome and convert its error.
 */
#include "commands/creation.hpp"

#include <utility>

#include "application/services/stream_turn.hpp"
#include "commands/results.hpp"
#include "commands/text_bounds.hpp"
#include "commands/turn_events.hpp"
#include "common/excerpt.hpp"
#include "common/ids.hpp"
#include "common/logging.hpp"
#include "common/time.hpp"

namespace lanternix::commands {
namespace {

using application::CreationService;
using application::ToolExecutionResult;
using application::dto::CollectedInfoDto;
using application::dto::CreatedAssistantResult;
using application::dto::CreationProgress;
using application::dto::CreationSessionDto;

// The static local looks the logger up once, on first use, and C++ makes that initialisation
// thread-safe; callers get a copy of the shared pointer.
std::shared_ptr<spdlog::logger> creation_log() {
    static const auto logger = common::logging::get("lanternix_lib::commands::creation");
    return logger;
}

// Messages sent from here carry the time of sending in whole seconds, not a time read from the
// session.
std::int64_t now_seconds() { return common::unix_seconds(common::now()); }

// Keeps an absent locale, logged as None, apart from an empty one, logged as Some with empty
// quotes.
std::string locale_debug(const std::optional<std::string>& locale) {
    return locale ? "Some(\"" + common::excerpt(*locale) + "\")" : std::string("None");
}

// Sends an event; a failure is logged with `what` and never ends the command.
template <class R>
void emit_logged(const lib::AppHandle& app, const R& payload, std::string_view what) {
    // The label appears only in the log line; the payload alone determines what is sent.
    if (auto sent = app.emit(payload); !sent) creation_log()->warn("Failed to emit {}: {}", what, sent.error());
}

// The events of the tool results of a turn, in order.
void announce_results(const lib::AppHandle& app, const std::vector<ToolExecutionResult>& results) {
    // A result gives two to four events: the tool's end state, the result itself, then progress
    // and the created assistant where present. A successful result with progress but no assistant
    // therefore gives three. The turns call this after their closing reply event.
    for (const auto& result : results) {
        creation_log()->info("📤 EMITTING tool result: {} (success={})", result.tool_type, result.success);
        (void)app.emit(CreationToolActivity{result.success ? "Search complete" : "Search failed",
                                            result.success ? "complete" : "error", result.tool_type});
        emit_logged(app, result, "tool result event");
        // Progress is optional, and its absence sends nothing, so the interface keeps what it last
        // received.
        if (result.progress) emit_logged(app, *result.progress, "progress event");
        if (result.created_assistant) {
            creation_log()->info("📤 EMITTING assistant created event: {}", result.created_assistant->name);
            emit_logged(app, *result.created_assistant, "assistant created event");
        }
    }
}

// ------------------------------------------------------------------------- the streamed answer

// Passes the streamed answer's pieces on to the interface as they arrive, and keeps them: a stream
// that ends without its complete message is answered with them. `app` sends through the turn's gate.
class CreationStreamObserver final : public application::StreamTurnObserver {
public:
    // The handle and the turn are kept by reference and must outlive the observer; the two ids are
    // its own copies.
    CreationStreamObserver(const lib::AppHandle& app, application::RunningTurn& turn, std::string message_id,
                           std::string session_id)
        : app_(app), turn_(turn), message_id_(std::move(message_id)), session_id_(std::move(session_id)) {}

    void on_text(std::string_view chunk) override {
        // Kept before it is sent, so a failed send leaves no gap in the collected text.
        accumulated_.append(chunk);
        emit_logged(app_, CreationMessageDelta{std::string(chunk), message_id_, session_id_}, "creation delta");
    }
    // A text stream runs no tools.
    void on_tool_activity(std::string_view, application::ToolActivityStatus, std::string_view) override {}
    // Ends the turn with the error event. The command then returns the same failure as its result
    // and sends no second event for it.
    void on_stream_error(std::string_view message) override {
        // The closure captures by reference, and the message is only a view, so it is valid no
        // longer than this call.
        turn_.finish([&] { emit_logged(app_, CreationErrorEvent{std::string(message), session_id_}, "error event"); });
    }

    // Returns a changeable reference so that the command can move the text out when the stream
    // brought no complete message.
    std::string& accumulated() { return accumulated_; }

private:
    const lib::AppHandle& app_;
    application::RunningTurn& turn_;
    std::string message_id_;
    std::string session_id_;
    // The pieces joined in order of arrival: "Hel" and "lo" give "Hello".
    std::string accumulated_;
};

// The closing event of a creation turn that a cancel ends while the interface waits for its answer.
void close_on_cancel(application::RunningTurn& turn, const lib::AppHandle& app, const std::string& session_id) {
    // Captures copies of the handle and the id, because a cancel may come from elsewhere at a time
    // this function's arguments no longer exist. It takes the plain handle, as a cancelled turn
    // sends nothing more through its own.
    turn.on_cancel([app, session_id] { (void)app.emit(CreationErrorEvent{std::string(kTurnCancelled), session_id}); });
}

}  // namespace

namespace creation {
// Forwards to the application layer, so the commands and the service share one rule for what a
// tool block is.
std::string strip_tool_blocks(std::string_view text) { return application::strip_tool_blocks(text); }
}  // namespace creation

// ------------------------------------------------------------------------------------ sessions

CommandResult<CreationSessionDto> start_creation_session(CreationContext& context, const lib::AppHandle& app,
                                                         std::optional<std::string> locale) {
    // Signed out, nothing is created that nobody could see, and no model is asked.
    if (auto user = context.require_auth(); !user) return std::unexpected(std::move(user).error());
    creation_log()->info("===== start_creation_session called with locale: {} =====", locale_debug(locale));
    // An absent locale is passed on as absent; no default is chosen here.
    auto started = context.create_creation_service().start_session(locale);
    if (!started) {
        // The error text is read for the log and the event before the error is moved into the
        // return value; the order must stay so. The event has no session id, since no session came
        // into being.
        creation_log()->error("Failed to start creation session: {}", started.error().display());
        (void)app.emit(CreationErrorEvent{"Failed to start session: " + started.error().display(), std::nullopt});
        return std::unexpected(CommandError(std::move(started).error()));
    }
    // The greeting is the session's first message. The check is needed because front() on an empty
    // list is undefined.
    if (!started->messages.empty()) {
        const auto& first = started->messages.front();
        // Sent under the id the session has for it, so the event and the returned session name the
        // same message.
        emit_logged(app, CreationChatMessage{first.id, "agent", first.content, now_seconds(), false, started->id},
                    "greeting message");
    }
    creation_log()->info("Creation session started: {}, state: {}", started->id, started->state);
    return std::move(*started);
}

// An unknown session is a success with an empty value; only a failing service is an error. No
// sign-in is asked for.
CommandResult<std::optional<CreationSessionDto>> get_creation_session(CreationContext& context,
                                                                      std::string session_id) {
    creation_log()->info("get_creation_session called for: {}", session_id);
    auto found = context.create_creation_service().get_session(session_id);
    if (!found) {
        creation_log()->error("Failed to get session: {}", found.error().display());
        return std::unexpected(CommandError(std::move(found).error()));
    }
    creation_log()->info("Session found: {}", found->has_value());
    return std::move(*found);
}

// Returns the progress to the caller alone and sends no progress event, unlike
// update_creation_info.
CommandResult<CreationProgress> get_creation_progress(CreationContext& context, std::string session_id) {
    creation_log()->info("get_creation_progress called for: {}", session_id);
    auto progress = context.create_creation_service().get_progress(session_id);
    if (!progress) {
        creation_log()->error("Failed to get progress: {}", progress.error().display());
        return std::unexpected(CommandError(std::move(progress).error()));
    }
    creation_log()->info("Progress: {}%", progress->percent_complete);
    return std::move(*progress);
}

// Sends no event itself. If a turn is running on the session, the cancel ends it and the closing
// event comes from the action registered by close_on_cancel.
CommandResult<void> cancel_creation_session(CreationContext& context, std::string session_id) {
    creation_log()->info("cancel_creation_session called for: {}", session_id);
    auto cancelled = context.create_creation_service().cancel_session(session_id);
    if (!cancelled) {
        creation_log()->error("Failed to cancel session: {}", cancelled.error().display());
        return std::unexpected(CommandError(std::move(cancelled).error()));
    }
    creation_log()->info("Session cancelled successfully");
    return {};
}

// Builds a service and discards it. There is no false answer: the call returns true if building
// the service returns at all.
CommandResult<bool> is_creation_ready(CreationContext& context) {
    creation_log()->info("is_creation_ready called");
    (void)context.create_creation_service();
    creation_log()->info("Creation service ready: {}", true);
    return true;
}

// --------------------------------------------------------------------------- manual completion

CommandResult<CreationSessionDto> update_creation_info(CreationContext& context, const lib::AppHandle& app,
                                                       std::string session_id,
                                                       application::dto::UpdateCollectedInfoInput info) {
    // Checked before the service is built, so a signed-out request changes no session.
    if (auto user = context.require_auth(); !user) return std::unexpected(std::move(user).error());
    creation_log()->info("update_creation_info called for: {}", session_id);
    auto updated = context.create_creation_service().update_collected_info(session_id, info);
    if (!updated) {
        creation_log()->error("Failed to update info: {}", updated.error().display());
        return std::unexpected(CommandError(std::move(updated).error()));
    }
    // The progress goes out as an event as well as inside the returned session. It must be sent
    // before the session is moved out below.
    emit_logged(app, updated->progress, "progress event");
    creation_log()->info("Info updated successfully");
    return std::move(*updated);
}

// Hands the facts collected so far to the caller, without asking for a sign-in and without sending
// an event.
CommandResult<CollectedInfoDto> export_to_advanced_mode(CreationContext& context, std::string session_id) {
    creation_log()->info("export_to_advanced_mode called for: {}", session_id);
    auto exported = context.create_creation_service().export_collected_info(session_id);
    if (!exported) {
        creation_log()->error("Failed to export session: {}", exported.error().display());
        return std::unexpected(CommandError(std::move(exported).error()));
    }
    creation_log()->info("Exported to advanced mode successfully");
    return std::move(*exported);
}

// Creates the assistant from the session on the user's request. The result goes to the caller
// only; the created event of announce_results belongs to assistants made by a tool during a turn.
CommandResult<CreatedAssistantResult> finalize_creation(CreationContext& context, std::string session_id) {
    if (auto user = context.require_auth(); !user) return std::unexpected(std::move(user).error());
    creation_log()->info("finalize_creation called for: {}", session_id);
    auto created = context.create_creation_service().create_assistant(session_id);
    if (!created) {
        // Logged before the next line moves the error away.
        creation_log()->error("Failed to create assistant: {}", created.error().display());
        return std::unexpected(CommandError(std::move(created).error()));
    }
    creation_log()->info("Assistant created successfully: {} ({})", created->name, created->assistant_id);
    return std::move(*created);
}

// ------------------------------------------------------------------------------------- the turns

CommandResult<CreationSessionDto> send_creation_message_agent(CreationContext& context, const lib::AppHandle& app,
                                                              std::string session_id, std::string message) {
    if (auto user = context.require_auth(); !user) return std::unexpected(std::move(user).error());
    creation_log()->info("===== send_creation_message_agent called for session {} =====", session_id);
    // size() counts bytes, so a two-byte UTF-8 letter such as é adds 2 to the number.
    creation_log()->info("Message length: {} chars", message.size());
    CreationService service = context.create_creation_service();
    // Registered before anything is sent: cancelling the session, a sign-out or the quit ends the
    // turn, and nothing of it goes out afterwards.
    const application::TurnHandle turn = service.open_turn(session_id);
    // Used for what the turn sends. The plain handle stays in use for the closing event of a
    // cancel.
    const lib::AppHandle events = turn_events(app, *turn);
    // A turn behind others on the session shows its message when its turn comes.
    if (!turn->acquire()) return std::unexpected(turn_cancelled());

    // The question is stored under the id the window is given; sent again after its answer failed,
    // it is the stored one, answered where it stands.
    const std::string user_id = service.question_sent_again(session_id, message).value_or(common::new_ulid());
    // Built only after the turn was acquired, so the time is that of its start and not of the wait
    // before it.
    CreationChatMessage user{user_id, "user", message, now_seconds(), false, session_id};
    creation_log()->info("📤 EMITTING user creation message: id={}", user.id);
    // The message and the cancel action go in one step: from the moment the interface shows a
    // question, a cancel also has an event to close it with.
    turn->emit([&] {
        emit_logged(events, user, "user message");
        close_on_cancel(*turn, app, session_id);
    });

    // The service gets the id that was just sent, so the stored question and the one on display
    // can be matched.
    auto result = service.process_message_with_agent(*turn, message, user.id);
    if (!result) {
        // Asked before the error is reported: after a cancel the closing event is already taken
        // care of, and a second one would show the user a failure that was none.
        if (turn->cancelled()) return std::unexpected(turn_cancelled());
        creation_log()->error("Failed to process message with agent: {}", result.error().display());
        // Runs before the error is moved into the return value, since the closure reads it by
        // reference.
        turn->finish([&] {
            (void)events.emit(CreationErrorEvent{"Failed to process message: " + result.error().display(), session_id});
        });
        return std::unexpected(CommandError(std::move(result).error()));
    }
    creation_log()->info("Agent response received: {} chars, {} tool results, creation_triggered={}",
                         result->response.size(), result->tool_results.size(), result->creation_triggered);

    // The reply comes whole, so it has the streaming flag false and needs no placeholder; it gets
    // an id of its own.
    CreationChatMessage reply{common::new_ulid(), "agent", result->response, now_seconds(), false, session_id};
    creation_log()->info("📤 EMITTING assistant message: id={}", reply.id);
    // The reply is this turn's closing event, which is why it goes through finish and not emit.
    turn->finish([&] { emit_logged(events, reply, "assistant message"); });

    // After the reply, so the interface has the text before the tool outcomes and a created
    // assistant.
    announce_results(events, result->tool_results);

    // Read again because the turn has changed the session and the agent's result does not include
    // it.
    auto session = service.get_session(session_id);
    if (!session) return std::unexpected(CommandError(std::move(session).error()));
    // The session can be gone by now, for instance when it was cancelled after the reply; the
    // caller then gets a not-found error, not an empty success.
    if (!*session) return std::unexpected(CommandError::not_found("Session not found", "creation_session"));
    emit_logged(events, (*session)->progress, "session progress event");
    creation_log()->info("===== send_creation_message_agent completed successfully =====");
    // The first dereference opens the result, the second the optional inside it; both were checked
    // above.
    return std::move(**session);
}

CommandResult<CreationSessionDto> send_creation_message(CreationContext& context, const lib::AppHandle& app,
                                                        std::string session_id, std::string message) {
    if (auto user = context.require_auth(); !user) return std::unexpected(std::move(user).error());
    creation_log()->info("===== send_creation_message called for session {} =====", session_id);
    creation_log()->info("Message length: {} chars", message.size());
    CreationService service = context.create_creation_service();
    // Registered before anything is sent: cancelling the session, a sign-out or the quit ends the
    // turn, and nothing of it goes out afterwards.
    const application::TurnHandle turn = service.open_turn(session_id);
    const lib::AppHandle events = turn_events(app, *turn);

    // Takes the turn handle itself, where the agent turn passes the turn by reference. On success
    // it holds the stored question and the stream still to be read.
    auto started = service.process_message(turn, message);
    if (!started) {
        // As in the agent turn, a cancel is told apart first, so that it is not reported as a
        // failed message.
        if (turn->cancelled()) return std::unexpected(turn_cancelled());
        creation_log()->error("Failed to process message: {}", started.error().display());
        turn->finish([&] {
            (void)events.emit(
                CreationErrorEvent{"Failed to process message: " + started.error().display(), session_id});
        });
        return std::unexpected(CommandError(std::move(started).error()));
    }

    // A reference into the started turn, so it must not be used once that object is moved into
    // save_agent_response.
    const auto& user_message = started->user_message;
    creation_log()->info("📤 EMITTING user creation message: id={}", user_message.id);
    // Sent only after the service accepted the message, so a refused one shows an error event and
    // no question.
    emit_logged(events,
                CreationChatMessage{user_message.id, "user", user_message.content, now_seconds(), false, session_id},
                "user message");
    // One id for the whole answer: the placeholder, the pieces, the complete text and the saved
    // message share it, which lets the interface fill one bubble.
    const std::string agent_id = common::new_ulid();
    creation_log()->info("📤 EMITTING assistant placeholder: id={}", agent_id);
    // The placeholder and the cancel action go together, so an answer left open on screen has an
    // event that closes it.
    turn->emit([&] {
        if (auto sent = events.emit(CreationMessagePlaceholder::of(agent_id, session_id, now_seconds())); !sent) {
            creation_log()->warn("Failed to emit assistant placeholder: {}", sent.error());
        }
        close_on_cancel(*turn, app, session_id);
    });

    creation_log()->info("Starting to stream AI creation response");
    // Declared after the handle and the turn it refers to, and used until the text is settled
    // below.
    CreationStreamObserver observer(events, *turn, agent_id, session_id);
    const application::StreamTurnRunner runner(nullptr);
    // Moves only the stream out; the rest of the started turn is still needed to save the answer.
    // The call returns when the stream is over, and the observer has sent the pieces by then.
    auto answer = runner.run_text_stream(std::move(started->stream), observer, turn->token());
    std::string final_text;
    // Must be the first case. A cancelled stream can also end without its complete message, and
    // the half answer would then be taken as final and saved.
    if (turn->cancelled()) {
        return std::unexpected(turn_cancelled());
    } else if (answer) {
        // The complete message wins over the joined pieces, even if the two differ in length.
        creation_log()->info("Using complete message ({} chars) instead of accumulated ({} chars)", answer->text.size(),
                             observer.accumulated().size());
        final_text = std::move(answer->text);
    } else if (answer.error().kind == application::StreamTurnFailure::Kind::NoResponseId) {
        creation_log()->warn("No complete message received, using accumulated content ({} chars)",
                             observer.accumulated().size());
        // The stream ended without its complete message, so the pieces received stand in for it.
        // If none arrived, the text is empty and is still passed on for saving.
        final_text = std::move(observer.accumulated());
    } else {
        // The observer has told the interface.
        return std::unexpected(CommandError::internal(answer.error().message));
    }
    creation_log()->info("Stream completed. Final content: {} chars", final_text.size());

    // Looks for the opening marker of a tool block. Tools named in the text are run while the
    // answer is saved, so the interface is told of the work before that step starts.
    const bool has_tool_blocks = final_text.find("```tool:") != std::string::npos;
    if (has_tool_blocks) (void)events.emit(CreationToolActivity{"Searching the web...", "executing", "web_search"});

    // Consumes the started turn but only reads the text, which the completion event needs
    // afterwards. The tool blocks are still in the text at this point.
    auto saved = service.save_agent_response(std::move(*started), agent_id, final_text);
    if (!saved) {
        // A cancel while saving ends quietly here, without the failure log or the failed-search
        // event.
        if (turn->cancelled()) return std::unexpected(turn_cancelled());
        creation_log()->error("Failed to save agent response: {}", saved.error().display());
        // Closes the executing state announced above; without it the interface would go on showing
        // a running search.
        if (has_tool_blocks) (void)events.emit(CreationToolActivity{"Search failed", "error", "web_search"});
        return std::unexpected(CommandError(std::move(saved).error()));
    }

    creation_log()->info("📤 EMITTING completion event: id={}", agent_id);
    // Sends the text without its tool blocks under the answer's id. The streamed pieces were
    // passed on as they came, so this event brings the text meant to stay on display.
    turn->finish([&] {
        emit_logged(events, CreationMessageComplete{creation::strip_tool_blocks(final_text), agent_id, session_id},
                    "completion event");
    });
    // Gives the outcome of the tools, including the end of the search announced before saving.
    announce_results(events, saved->results);
    // Saving returns the updated session, so this turn needs no second lookup. It is moved out
    // only after this last use.
    emit_logged(events, saved->session.progress, "session progress event");
    creation_log()->info("===== send_creation_message completed successfully =====");
    return std::move(saved->session);
}

// Argument names follow the order of the function parameters, without the context and the app
// handle. Commands that alter a session name it through changes or takes_turn, so the session id
// must be spelt the same in each call of a chain.
void register_creation_commands(lib::CommandRegistry& registry) {
    registry.add<&start_creation_session>("start_creation_session", "locale").bounded("locale", kLocale);
    registry.add<&get_creation_session>("get_creation_session", "sessionId").unordered().bounded("sessionId", kId);
    registry.add<&get_creation_progress>("get_creation_progress", "sessionId").unordered().bounded("sessionId", kId);
    // Changes the session but takes no turn, so it is not registered as one more turn behind the
    // one it is meant to end.
    registry.add<&cancel_creation_session>("cancel_creation_session", "sessionId")
        .changes(lib::ItemKind::CreationSession, "sessionId")
        .bounded("sessionId", kId);
    registry.add<&is_creation_ready>("is_creation_ready");
    // Each collected fact is refused past its own bound, named as given.
    registry.add<&update_creation_info>("update_creation_info", "sessionId", "info")
        .changes(lib::ItemKind::CreationSession, "sessionId")
        .bounded("sessionId", kId)
        .bounded("info.name", kName)
        .bounded("info.role", kCreationRole)
        .bounded("info.specialization", kCreationSpecialization)
        .bounded("info.tone", kCreationTone)
        .bounded("info.language", kCreationLanguage);
    // Registered like the two getters, with no changed item, since it only hands facts out.
    registry.add<&export_to_advanced_mode>("export_to_advanced_mode", "sessionId")
        .unordered()
        .bounded("sessionId", kId);
    registry.add<&finalize_creation>("finalize_creation", "sessionId")
        .changes(lib::ItemKind::CreationSession, "sessionId")
        .bounded("sessionId", kId);
    // Both ways of sending have the same turn kind, session key and message bound, so a change to
    // one normally belongs in the other too.
    registry.add<&send_creation_message_agent>("send_creation_message_agent", "sessionId", "message")
        .takes_turn(application::TurnKind::Creation, "sessionId")
        .bounded("sessionId", kId)
        .bounded("message", kCreationMessage);
    registry.add<&send_creation_message>("send_creation_message", "sessionId", "message")
        .takes_turn(application::TurnKind::Creation, "sessionId")
        .bounded("sessionId", kId)
        .bounded("message", kCreationMessage);
}

}  // namespace lanternix::commands
