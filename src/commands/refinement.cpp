/*
 * Runs the refinement conversation about a library prompt: one streamed turn, its history,
 * clearing it and a readiness probe. A turn goes through sign-in check, opening, start, user
 * message, placeholder, stream, save and completion, in that order. While `turn->read` runs, it
 * hands the chunks to RefinementRelay, which sends them on under the id chosen for the answer; the
 * answer is then stored under the same id. These steps share the RunningTurn, and when one of them
 * fails, cancellation is looked at before the error. The other commands make one call each on a
 * new service.
 */
#include "commands/refinement.hpp"

#include "commands/text_bounds.hpp"
#include "commands/turn_events.hpp"
#include "common/excerpt.hpp"
#include "common/ids.hpp"
#include "common/logging.hpp"
#include "common/time.hpp"

namespace lanternix::commands {
namespace {

using application::dto::AnalyzeAssistantResponse;

std::shared_ptr<spdlog::logger> refinement_log() { return common::logging::get("lanternix_lib::commands::refinement"); }

// Sends the answer's chunks and a failing stream to the interface (`app` sends through the turn's gate).
class RefinementRelay final : public application::StreamTurnObserver {
public:
    // Keeps references to the handle and the turn, so both must outlive the relay. In
    // analyze_prompt they do: `events` and `running` are declared before it.
    RefinementRelay(const lib::AppHandle& app, application::RunningTurn& turn, std::string message_id)
        : app_(app), turn_(turn), message_id_(std::move(message_id)) {}

    // A failed send is only logged and the stream goes on: the completion event carries the whole
    // text again, so the interface can still end up with the full answer.
    void on_text(std::string_view chunk) override {
        if (auto sent = app_.emit(RefinementMessageDelta{std::string(chunk), message_id_}); !sent) {
            refinement_log()->warn("Failed to emit refinement delta: {}", sent.error());
        }
    }
    // The refinement events have none for tool activity, so it is dropped.
    void on_tool_activity(std::string_view, application::ToolActivityStatus, std::string_view) override {}
    // The error event goes out inside `finish`, as the turn's closing step in place of the
    // completion event. That is why analyze_prompt sends no event of its own when `read` fails.
    void on_stream_error(std::string_view message) override {
        turn_.finish([&] {
            if (auto sent = app_.emit(RefinementErrorEvent{std::string(message)}); !sent) {
                refinement_log()->warn("Failed to emit error event: {}", sent.error());
            }
        });
    }

private:
    const lib::AppHandle& app_;
    application::RunningTurn& turn_;
    std::string message_id_;
};

}  // namespace

// `streaming` is false because the content is already whole; an answer still being written is
// announced by RefinementMessagePlaceholder instead.
RefinementChatMessage RefinementChatMessage::from_message(const domain::RefinementMessage& message) {
    return RefinementChatMessage{message.id, std::string(domain::to_string(message.role)), message.content,
                                 common::unix_seconds(message.timestamp), false};
}

// Returns only after the answer has been streamed and stored. The answer's text and id reach the
// interface through the events alone; the returned record holds the prompt's id and the user
// message's id.
CommandResult<AnalyzeAssistantResponse> analyze_prompt(RefinementContext& context, const lib::AppHandle& app,
                                                       std::string prompt_id, std::string prompt_content,
                                                       std::string message) {
    // Nobody signed in: the stores still held are the last user's, and a turn would write to them.
    if (auto user = context.require_auth(); !user) return std::unexpected(std::move(user).error());
    refinement_log()->info("===== analyze_prompt called =====");
    refinement_log()->info("Prompt ID: {}", prompt_id);
    refinement_log()->info("Message length: {} chars", message.size());
    // One service serves the whole turn, so the answer is saved through the stores the turn was
    // opened on, even if others have become current meanwhile.
    application::RefinementService service = context.create_refinement_service();
    // Registered before anything is sent: clearing the history, a sign-out or the quit ends the
    // turn (also while it waits for the turns before it), and nothing of it goes out afterwards.
    const application::TurnHandle running = service.open_turn(prompt_id);
    const lib::AppHandle events = turn_events(app, *running);

    auto turn = service.start_turn(running, prompt_content, message);
    if (!turn) {
        // A turn cancelled while starting also arrives here as a failure; asking first keeps it
        // from being logged and sent as a failed analysis.
        if (running->cancelled()) return std::unexpected(turn_cancelled());
        refinement_log()->error("Failed to start prompt analysis: {}", turn.error().display());
        // The lambda reads `turn.error()` by reference, so this has to come before the error is
        // moved into the returned CommandError.
        running->finish(
            [&] { (void)events.emit(RefinementErrorEvent{"Failed to analyze prompt: " + turn.error().display()}); });
        return std::unexpected(CommandError(std::move(turn).error()));
    }
    const std::string user_message_id = turn->user_message().id;
    refinement_log()->info("User message created: {}", user_message_id);
    refinement_log()->info("📤 EMITTING user refinement message: id={}", user_message_id);
    if (auto sent = events.emit(RefinementChatMessage::from_message(turn->user_message())); !sent) {
        refinement_log()->warn("Failed to emit user refinement message: {}", sent.error());
    }
    // Chosen before any text arrives, so that the placeholder, the chunks, the stored message and
    // the completion event all name the same message.
    const std::string answer_id = common::new_ulid();
    refinement_log()->info("📤 EMITTING assistant placeholder: id={}", answer_id);
    running->emit([&] {
        if (auto sent = events.emit(RefinementMessagePlaceholder::of(answer_id, common::unix_seconds(common::now())));
            !sent) {
            refinement_log()->warn("Failed to emit assistant placeholder: {}", sent.error());
        }
        // Set up together with the placeholder: from here on the interface shows an answer that a
        // cancellation has to close. It sends through a copy of the plain `app`, because `events`
        // goes through the gate of the turn that has just been ended.
        running->on_cancel([app] { (void)app.emit(RefinementErrorEvent{std::string(kTurnCancelled)}); });
    });
    refinement_log()->info("Starting to stream AI refinement response");

    RefinementRelay relay(events, *running, answer_id);
    auto answer = turn->read(relay);
    // Checked before the result, so that a cancelled turn answers as cancelled whether `read` came
    // back with text or with an error.
    if (running->cancelled()) return std::unexpected(turn_cancelled());
    if (!answer) return std::unexpected(CommandError::internal(std::move(answer.error().message)));
    refinement_log()->info("Stream completed. Final content: {} chars", answer->text.size());

    // Saved before completion is announced, so "refinement-message-complete" never names an answer
    // that failed to be stored. The turn's token goes along, and a failed save is checked for
    // cancellation before it counts as a store error.
    if (auto saved = service.save_assistant_message(prompt_id, answer_id, answer->text, answer->response_id,
                                                    &turn->session_saved(), running->token());
        !saved) {
        if (running->cancelled()) return std::unexpected(turn_cancelled());
        refinement_log()->error("Failed to save assistant message: {}", saved.error().display());
        return std::unexpected(CommandError(std::move(saved).error()));
    }
    refinement_log()->info("📤 EMITTING completion event: id={}", answer_id);
    running->finish([&] {
        if (auto sent = events.emit(RefinementMessageComplete{answer->text, answer_id}); !sent) {
            refinement_log()->warn("Failed to emit completion event: {}", sent.error());
        }
    });
    refinement_log()->info("===== analyze_prompt completed successfully =====");
    // `prompt_id` may be moved only here, as the save above still needs it.
    return AnalyzeAssistantResponse{std::move(prompt_id), user_message_id};
}

// Signed out, this is a success with an empty list, not an error, so a caller cannot tell it from
// a prompt without messages. The service's order of messages is kept.
CommandResult<std::vector<RefinementChatMessage>> get_refinement_history(RefinementContext& context,
                                                                         std::string prompt_id) {
    refinement_log()->info("get_refinement_history called for prompt: {}", common::excerpt(prompt_id));
    // Nobody signed in: the stores still held are the last user's.
    if (!context.is_user_authenticated()) return std::vector<RefinementChatMessage>();
    auto messages = context.create_refinement_service().get_history(prompt_id);
    if (!messages) {
        refinement_log()->error("Failed to get refinement history: {}", messages.error().display());
        return std::unexpected(CommandError(std::move(messages).error()));
    }
    std::vector<RefinementChatMessage> out;
    out.reserve(messages->size());
    for (const auto& m : *messages) out.push_back(RefinementChatMessage::from_message(m));
    refinement_log()->info("Returning {} refinement messages", out.size());
    return out;
}

// Unlike reading the history, this fails with the sign-in error when nobody is signed in, before a
// service is built.
CommandResult<void> clear_refinement_history(RefinementContext& context, std::string prompt_id) {
    refinement_log()->info("clear_refinement_history called for prompt: {}", common::excerpt(prompt_id));
    if (auto user = context.require_auth(); !user) return std::unexpected(std::move(user).error());
    if (auto cleared = context.create_refinement_service().clear_history(prompt_id); !cleared) {
        refinement_log()->error("Failed to clear refinement history: {}", cleared.error().display());
        return std::unexpected(CommandError(std::move(cleared).error()));
    }
    refinement_log()->info("Refinement history cleared successfully");
    return {};
}

// Has no sign-in check and no failure of its own: the service's yes or no is the whole answer.
CommandResult<bool> is_refinement_ready(RefinementContext& context) {
    refinement_log()->info("is_refinement_ready called");
    const bool ready = context.create_refinement_service().is_ready();
    refinement_log()->info("Refinement ready: {}", ready);
    return ready;
}

// The names after each command stand for its parameters in order, leaving out the context and the
// app handle: analyze_prompt's three names are `prompt_id`, `prompt_content` and `message`. The
// names in `takes_turn`, `changes` and `bounded` must repeat one of these.
void register_refinement_commands(lib::CommandRegistry& registry) {
    registry.add<&analyze_prompt>("analyze_prompt", "promptId", "promptContent", "message")
        .takes_turn(application::TurnKind::Refinement, "promptId")
        .bounded("promptId", kSentId)
        .bounded("promptContent", kGeneratedPrompt)
        .bounded("message", kWizardMessage);
    registry.add<&clear_refinement_history>("clear_refinement_history", "promptId")
        .changes(lib::ItemKind::RefinementHistory, "promptId")
        .bounded("promptId", kId);
    registry.add<&get_refinement_history>("get_refinement_history", "promptId").unordered().bounded("promptId", kId);
    registry.add<&is_refinement_ready>("is_refinement_ready");
}

}  // namespace lanternix::commands
