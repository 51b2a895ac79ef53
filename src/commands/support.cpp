/*
 * Answers the support commands, and turns one user message into a background turn that reports its
 * answer as events. A send has two stages: the call itself checks the sign-in, the session and the
 * size of the question, stores it and returns the ids, while a spawned task runs the model and
 * reports through the relay. The turn handle joins the stages, as cancelling it stops the stream
 * and tells the interface. In the first stage the order matters, since the refusals come before
 * the first write. The other commands ask a service made for the call and convert its entities
 * into response objects.
 */
#include "commands/support.hpp"

#include <utility>

#include "commands/text_bounds.hpp"
#include "commands/turn_events.hpp"
#include "common/ids.hpp"
#include "common/logging.hpp"
#include "common/utf8.hpp"
#include "infrastructure/ai/openai_client.hpp"

namespace lanternix::commands {
namespace {

using application::dto::SupportMessageDto;
using application::dto::SupportSessionDto;

std::shared_ptr<spdlog::logger> support_log() { return common::logging::get("lanternix_lib::commands::support"); }

// Sends a support turn's happenings to the interface as the "support-*" events, through the turn's
// gate: a cancelled turn sends nothing more.
class SupportEventRelay final : public application::SupportTurnObserver {
public:
    // The members are initialised in the order of their declaration, app_ before turn_, so *turn
    // is read while the handle is still whole. With the two declarations swapped, turn would
    // already be moved from when turn_events gets it.
    SupportEventRelay(const lib::AppHandle& app, application::TurnHandle turn)
        : app_(turn_events(app, *turn)), turn_(std::move(turn)) {}

    void on_delta(const std::string& id, std::string_view chunk) override {
        // A chunk that cannot be sent is logged and the turn goes on, as the caller gets no result
        // from here.
        if (auto sent = app_.emit(SupportMessageDelta{id, std::string(chunk)}); !sent) {
            support_log()->warn("Failed to emit support message delta: {}", sent.error());
        }
    }
    // The views are copied into strings because the event owns its members. A failed send is
    // dropped without a log line, unlike that of a chunk.
    void on_tool_activity(const std::string& id, std::string_view tool, application::ToolActivityStatus status,
                          std::string_view label) override {
        (void)app_.emit(SupportToolActivity{id, std::string(tool), status, std::string(label)});
    }
    // The last event is sent inside finish, which ties it to the end of the turn; deltas and tool
    // activity go out without it. The lambda borrows id and content by reference, so it must not
    // be kept beyond this call.
    void on_complete(const std::string& id, const std::string& content) override {
        turn_->finish([&] {
            if (auto sent = app_.emit(SupportMessageComplete{id, content}); !sent) {
                support_log()->warn("Failed to emit support completion event: {}", sent.error());
            }
        });
    }
    void on_error(const std::string& message) override {
        turn_->finish([&] { (void)app_.emit(SupportError{message}); });
    }

private:
    lib::AppHandle app_;
    application::TurnHandle turn_;
};

// Asks for the sign-in before the service is made, so a signed-out caller gets the sign-in error
// and no service is built. The user itself is not used, just whether there is one.
CommandResult<application::SupportAssistantService> service_of(SupportContext& context) {
    if (auto user = context.require_auth(); !user) return std::unexpected(std::move(user).error());
    return context.create_support_assistant_service();
}

}  // namespace

CommandResult<SupportSendMessageResponse> support_send_message(SupportContext& context, lib::AppHandle app,
                                                               std::string session_id, std::string message) {
    if (auto user = context.require_auth(); !user) return std::unexpected(std::move(user).error());
    support_log()->info("===== support_send_message called =====");
    support_log()->info("Session ID: {}", session_id);

    // Taken once and used for the reads, the writes and, moved into the inputs below, the answer.
    // The whole turn therefore stays on one store, even if another becomes the current one
    // meanwhile.
    std::shared_ptr<domain::SupportRepository> repository = context.support_repository();
    // The store takes messages only for stored sessions: an unknown one is told as such before
    // anything is written, not as the store's refusal.
    auto session = repository->find_session_by_id(session_id);
    if (!session) {
        return std::unexpected(CommandError::internal("Failed to persist user message: " + session.error().display()));
    }
    // The result has two layers: a failed lookup was handled above, and here the lookup worked but
    // found no session.
    if (!*session) return std::unexpected(CommandError::not_found("Support session not found", "support_session"));
    auto history = repository->get_history(session_id);
    if (!history) {
        return std::unexpected(CommandError::internal("Failed to get history: " + history.error().display()));
    }
    std::shared_ptr<const infrastructure::agent::DefaultToolRegistry> tools = context.support_tool_registry();
    std::vector<infrastructure::ai::ToolDefinition> definitions = tools->to_openai_tools();
    // A question sent again after its answer failed is answered where it stands.
    const domain::SupportMessage* stored_question = application::support_question_sent_again(*history, message);
    const bool again = stored_question != nullptr;
    // Copied before the pop below, because the pointer refers to the last entry of the history and
    // would dangle afterwards. Example: with a history of Q1, A1, Q2 and Q2 sent again, the copy
    // holds Q2 and the history becomes Q1, A1, so the model is given Q2 once, as the new question,
    // and not twice.
    const std::optional<domain::SupportMessage> asked_again =
        again ? std::optional<domain::SupportMessage>(*stored_question) : std::nullopt;
    if (again) history->pop_back();
    // The model is asked the question whole, or not at all: what cannot be sent is refused before
    // anything is stored, and no answer comes to a question the model did not see.
    auto prepared = application::prepare_support_context(*context.context_manager(), *history, message, definitions);
    if (!prepared) return std::unexpected(CommandError(std::move(prepared).error()));
    support_log()->info("Support context compaction: {} msgs -> {} msgs, ~{} tokens, {} excluded", prepared->given,
                        prepared->prepared.messages.size(), prepared->prepared.estimated_tokens,
                        prepared->prepared.excluded_count);
    // What is stored is what the model is asked: the question trimmed.
    const auto user_message = asked_again
                                  ? *asked_again
                                  : domain::SupportMessage::create(common::new_uuid_v4(), session_id,
                                                                   domain::MessageRole::User, prepared->question);
    // A question sent again is already stored, so just a new one is written. If that write fails
    // the call ends here, before a turn is started, and no answer is streamed to a question the
    // store does not hold.
    if (again) {
        support_log()->info("Answering stored question {} again", user_message.id);
    } else if (auto stored = repository->add_message(user_message); !stored) {
        return std::unexpected(CommandError::internal("Failed to persist user message: " + stored.error().display()));
    }
    // The history holds what came before this question, so empty means the session's first one. A
    // first question sent again counts too: its history of one entry was emptied by the pop above,
    // and the title is set once more.
    if (history->empty()) {
        const std::string title(common::utf8::take_chars(prepared->question, application::kSupportTitleChars));
        (void)repository->update_session_title(session_id, title);  // a missing title is no failure
    }

    auto model = std::make_shared<infrastructure::ai::OpenAIClientAdapter>(
        context.auth_http_client(), std::nullopt, std::nullopt, std::string(application::kSupportPrompt));
    // Made before the answer exists, because both the response and the background task need it:
    // the interface can then match the streamed events to the message it was told of.
    std::string assistant_message_id = common::new_uuid_v4();
    support_log()->info("Starting support streaming with {} tool definitions", definitions.size());

    // The task outlives this call, so it gets its own copies and handles and refers to no local.
    // The definitions, tools, repository and input items are moved from after this and must not be
    // read below; the two ids are copied because the response still needs them.
    application::SupportTurnInputs inputs{
        .model = std::move(model),
        .input_items = std::move(prepared->input_items),
        .tool_definitions = std::move(definitions),
        .tools = std::move(tools),
        .repository = std::move(repository),
        .assistant_message_id = assistant_message_id,
        .session_id = session_id,
    };
    // The answer is a turn of its own from here: a sign-out, a user switch or the quit cancels it,
    // and the interface, which waits for it under the announced id, is told "Stream cancelled".
    application::TurnHandle turn = context.turns()->start(application::TurnKind::Support, session_id);
    // Set before the task is spawned, so a cancel that arrives before the task runs is still
    // reported. The lambda copies app, since the original is moved into the task next.
    turn->on_cancel([app] { (void)app.emit(SupportError{std::string(kTurnCancelled)}); });
    context.spawn(
        [inputs = std::move(inputs), app = std::move(app), turn = std::move(turn)](std::stop_token stop) mutable {
            // Read before the handle is moved into the relay, after which turn can no longer be
            // used here.
            const std::stop_token cancelled = turn->token();
            // The streaming takes one stop token but has two reasons to stop, the task's own stop
            // and the turn's cancel, so both are forwarded to one source. A stop callback runs at
            // once if its token was already stopped, so a turn cancelled before this point starts
            // out stopped. The source must be declared before the callbacks: they are destroyed
            // first, and their destructors wait for a callback still running on another thread.
            std::stop_source either;
            std::stop_callback on_stop(stop, [&either] { either.request_stop(); });
            std::stop_callback on_cancel(cancelled, [&either] { either.request_stop(); });
            SupportEventRelay relay(app, std::move(turn));
            if (auto done = application::run_support_streaming(std::move(inputs), relay, either.get_token()); !done) {
                support_log()->error("Support streaming task failed: {}", done.error());
            }
        });
    support_log()->info("===== support_send_message returned (streaming spawned) =====");
    return SupportSendMessageResponse{user_message.id, std::move(assistant_message_id), std::move(session_id)};
}

CommandResult<SupportSessionDto> support_new_conversation(SupportContext& context) {
    auto service = service_of(context);
    // An error of service_of is a CommandError already and is passed on as it is; those of the
    // service itself are wrapped below.
    if (!service) return std::unexpected(std::move(service).error());
    auto session = service->create_session();
    if (!session) return std::unexpected(CommandError(std::move(session).error()));
    return SupportSessionDto::from(std::move(*session));
}

CommandResult<std::vector<SupportSessionDto>> support_list_conversations(SupportContext& context) {
    auto service = service_of(context);
    if (!service) return std::unexpected(std::move(service).error());
    auto sessions = service->list_sessions();
    if (!sessions) return std::unexpected(CommandError(std::move(sessions).error()));
    std::vector<SupportSessionDto> out;
    out.reserve(sessions->size());
    // Keeps the service's order. The entities are moved out, as the local result is not read
    // again.
    for (auto& s : *sessions) out.push_back(SupportSessionDto::from(std::move(s)));
    return out;
}

CommandResult<std::vector<SupportMessageDto>> support_get_history(SupportContext& context, std::string session_id) {
    auto service = service_of(context);
    if (!service) return std::unexpected(std::move(service).error());
    // There is no session lookup here as there is in a send: what the service answers for an
    // unknown id is what the caller gets.
    auto messages = service->get_history(session_id);
    if (!messages) return std::unexpected(CommandError(std::move(messages).error()));
    std::vector<SupportMessageDto> out;
    out.reserve(messages->size());
    for (auto& m : *messages) out.push_back(SupportMessageDto::from(std::move(m)));
    return out;
}

void register_support_commands(lib::CommandRegistry& registry) {
    registry.add<&support_get_history>("support_get_history", "sessionId").unordered().bounded("sessionId", kId);
    registry.add<&support_list_conversations>("support_list_conversations");
    registry.add<&support_new_conversation>("support_new_conversation");
    // The names follow the order of the function's parameters; the app handle has none, as it is
    // not an argument from the interface. The turn is keyed by the session id, the same kind and
    // key that the send passes when it starts the turn.
    registry.add<&support_send_message>("support_send_message", "sessionId", "message")
        .takes_turn(application::TurnKind::Support, "sessionId")
        .bounded("sessionId", kId)
        .bounded("message", kMessage);
}

}  // namespace lanternix::commands
