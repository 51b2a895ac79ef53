/*
 * Turns the server-sent events of a Responses API answer into items that a consumer pulls one at a
 * time. SseItemStream::next reads an event and hands its data to a state machine, which appends
 * zero or more results to a queue that next empties before it reads again. The base machine
 * settles parsing, failures and the end of the stream, and the derived machines decide what the
 * other events yield. They report completion through set_completed, which makes a later end either
 * a normal finish or an interruption. A failure is the last result a machine queues, because
 * ended_ then shuts out further input.
 */
#include "infrastructure/ai/streaming.hpp"

#include <variant>

#include "common/excerpt.hpp"
#include "common/logging.hpp"
#include "error.hpp"

namespace lanternix::infrastructure::ai {
namespace {

// Inherits from a set of lambdas and pulls their call operators into one overload set, so
// std::visit picks the lambda by the type of the active alternative. Without the using declaration
// the operators of different bases would be ambiguous.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// The logger is looked up once, at the first call, and the static handle keeps the returned
// reference valid.
spdlog::logger& stream_log() {
    static const auto logger = common::logging::get("lanternix_lib::infrastructure::ai::streaming");
    return *logger;
}

// Token counts go to a logger of their own name, so they can be filtered apart from the stream's
// messages.
spdlog::logger& stream_usage_log() {
    static const auto logger = common::logging::get("context_window");
    return *logger;
}

using E = ResponseStreamEvent;

// The failure of an event that does not read: the server's unreadable answer with the reader's
// text, or, for an event of more values than one may hold, the server's fault naming the bound (as
// the reader's own bounds do).
InfrastructureError unreadable_event(const json::Error& error) {
    if (error.over_value_limit()) {
        return InfrastructureError::stream(http::server_sent_too_much("an event exceeds the limit of " +
                                                                      http::value_limit_text(http::kMaxJsonValues)));
    }
    return InfrastructureError::stream(http::unreadable_event_text(error.text()));
}

}  // namespace

InfrastructureError interrupted_answer_error() {
    // Cut by the server, as a connection it closed mid-answer is.
    return InfrastructureError::stream(
        http::server_closed_connection("the stream ended before the answer was complete"));
}

// ------------------------------------------------------------------------------- extraction

std::optional<std::string> extract_response_delta_text(const ResponseStreamEvent& event) {
    if (const auto* e = event.get_if<E::ResponseOutputTextDelta>()) {
        stream_log().trace("Extracted text delta (length: {})", e->delta.size());
        return e->delta;
    }
    if (const auto* e = event.get_if<E::ResponseDelta>()) {
        // A text that is present wins over the content array, even when it is empty.
        if (e->delta.text) {
            stream_log().trace("Extracted delta text (length: {})", e->delta.text->size());
            return e->delta.text;
        }
        if (e->delta.content) {
            // Returns the first part that has text and looks no further. Parts "a" and "b" give
            // "a" here, while ToolStreamMachine::act emits an item for each of them.
            for (const auto& part : *e->delta.content) {
                if (part.text) {
                    stream_log().trace("Extracted delta text from content array (length: {})", part.text->size());
                    return part.text;
                }
            }
        }
        stream_log().trace("ResponseDelta event contained no text content");
    }
    return std::nullopt;
}

std::optional<std::string> extract_response_error(const ResponseStreamEvent& event) {
    const auto* e = event.get_if<E::ResponseFailed>();
    if (!e) return std::nullopt;
    // The excerpt bounds what the server can put into the log and the result; on_event builds its
    // failure text the same way.
    auto text = common::excerpt(e->error.code + ": " + e->error.message, common::kMessageExcerptBytes);
    stream_log().error("Responses API error: {}", text);
    return text;
}

std::optional<std::string> extract_text_from_completed_response(const Response& response) {
    if (response.output_text) return response.output_text;
    std::string joined;
    for (const auto& item : response.output) {
        // Items of other types, such as function calls, and messages without content add nothing
        // to the text.
        if (item.type != "message" || !item.content) continue;
        for (const auto& content : *item.content) {
            // There is no catch-all lambda here, so a new alternative in ContentItem has to get
            // its own lambda before this compiles.
            std::visit(Overloaded{
                           [&](const ContentItem::OutputText& t) { joined += t.text; },
                           [&](const ContentItem::Text& t) { joined += t.text.value; },
                       },
                       content.value);
        }
    }
    // Reporting an empty join as none lets ToolStreamMachine fall back to the deltas it has
    // gathered.
    if (joined.empty()) return std::nullopt;
    return joined;
}

// ------------------------------------------------------------------------ how a stream ends

void StreamMachine::on_event(std::string_view data, std::deque<StreamItemResult>& out) {
    if (ended_) return;
    stream_log().debug("SSE event received: data_len={}", data.size());
    // The marker is not JSON, so it has to be compared before the parser sees the data; otherwise
    // a normal end would become an unreadable event.
    if (data == "[DONE]") {
        stream_log().debug("Stream ended with the [DONE] signal");
        end(out);
        return;
    }
    auto event = parse_stream_event(data);
    if (!event) {
        // The data is logged as an excerpt only, and the failure handed to the consumer is built
        // from the parser's error without it.
        stream_log().error("Failed to parse SSE event: {} - Data: {}", event.error().text(), common::excerpt(data));
        fail(unreadable_event(event.error()), out);
        return;
    }
    if (event->get_if<E::Done>()) {
        stream_log().debug("Stream ended with a done event");
        end(out);
        return;
    }
    // Handled before act, so neither derived machine sees a failed response.
    if (const auto* failed = event->get_if<E::ResponseFailed>()) {
        fail(InfrastructureError::stream(
                 common::excerpt(failed->error.code + ": " + failed->error.message, common::kMessageExcerptBytes)),
             out);
        return;
    }
    // The event is passed as mutable, which lets the machine move large strings out of it.
    act(*event, out);
}

void StreamMachine::on_reader_error(const SseError& error, std::deque<StreamItemResult>& out) {
    if (ended_) return;
    fail(InfrastructureError::stream(error.text()), out);
}

void StreamMachine::on_body_end(std::deque<StreamItemResult>& out) {
    if (ended_) return;
    stream_log().debug("Stream ended with the body");
    end(out);
}

void StreamMachine::end(std::deque<StreamItemResult>& out) {
    if (ended_) return;
    // Only the state at the moment of the end counts. On the tool-capable stream, completed,
    // created, "[DONE]" sets the flag, clears it again and so ends as an interrupted answer, while
    // completed, "[DONE]" finishes normally.
    if (completed_) {
        ended_ = true;
        finish(out);
        return;
    }
    fail(interrupted_answer_error(), out);
}

void StreamMachine::fail(InfrastructureError error, std::deque<StreamItemResult>& out) {
    // Logged first, because the next line moves the error into the queue.
    stream_log().error("Stream error: {}", error.display());
    out.emplace_back(std::unexpected(std::move(error)));
    ended_ = true;
}

// ------------------------------------------------------------------------- tool-capable stream

void ToolStreamMachine::append_text(std::string text, std::deque<StreamItemResult>& out) {
    // The copy into the running text must come before the move into the item, which leaves `text`
    // unspecified.
    accumulated_ += text;
    out.emplace_back(StreamItem(StreamItem::Text{std::move(text)}));
}

void ToolStreamMachine::act(ResponseStreamEvent& event, std::deque<StreamItemResult>& out) {
    // Any event but a completion belongs to a response that has not completed (yet).
    if (!event.get_if<E::ResponseCompleted>()) set_completed(false);
    std::visit(
        Overloaded{
            [&](E::ResponseCreated& e) { stream_log().debug("Captured response ID: {}", e.response.id); },
            [&](E::ResponseOutputItemAdded& e) {
                // A call without an id or a name is not registered, so its argument deltas are
                // dropped and its completion yields no request.
                if (e.item.type != "function_call" || !e.item.call_id || !e.item.name) return;
                stream_log().info("Function call started: {} (call_id: {})", *e.item.name, *e.item.call_id);
                pending_calls_[e.output_index] = PendingCall{*e.item.name, *e.item.call_id};
                // Creates the empty buffer that lets later deltas for this index be accepted, and
                // drops whatever an earlier item left there.
                argument_buffers_[e.output_index].clear();
            },
            [&](E::ResponseFunctionCallArgumentsDelta& e) {
                const auto it = argument_buffers_.find(e.output_index);
                if (it == argument_buffers_.end()) return;  // a call that was never registered
                it->second += e.delta;
                stream_log().trace("Buffering function arguments delta: {} chars", e.delta.size());
            },
            [&](E::ResponseFunctionCallArgumentsDone& e) {
                stream_log().debug("Function arguments complete: {} chars", e.arguments.size());
                // The full arguments replace the gathered pieces rather than extend them. Deltas
                // `{"a"` and `:1}` build `{"a":1}`, and the same text arriving here must not
                // double it.
                argument_buffers_[e.output_index] = std::move(e.arguments);
            },
            [&](E::ResponseOutputItemDone& e) {
                if (e.item.type != "function_call") return;
                const auto pending = pending_calls_.find(e.output_index);
                if (pending == pending_calls_.end()) return;
                // Taken out before the erase, which destroys the map's element.
                auto call = std::move(pending->second);
                pending_calls_.erase(pending);
                std::string arguments;
                if (const auto buffer = argument_buffers_.find(e.output_index); buffer != argument_buffers_.end()) {
                    arguments = std::move(buffer->second);
                    argument_buffers_.erase(buffer);
                }
                stream_log().info("Yielding ToolCall: {} (call_id: {})", call.name, call.call_id);
                // The request is emitted only when the item is done, so the consumer gets the
                // arguments whole. The log line above must stay ahead of these moves.
                out.emplace_back(StreamItem(
                    StreamItem::ToolCallRequest{std::move(call.call_id), std::move(call.name), std::move(arguments)}));
            },
            [&](E::ResponseOutputTextDelta& e) { append_text(std::move(e.delta), out); },
            [&](E::ResponseDelta& e) {
                if (e.delta.text) {
                    append_text(std::move(*e.delta.text), out);
                } else if (e.delta.content) {
                    for (auto& part : *e.delta.content) {
                        if (part.text) append_text(std::move(*part.text), out);
                    }
                }
            },
            [&](E::ResponseCompleted& e) {
                // The answer's own text is taken, not copied: it may be as large as an event gets.
                std::string text;
                // Sources in order of preference: the response's own text, even if empty, then the
                // joined message items, then the gathered deltas.
                if (e.response.output_text) {
                    text = std::move(*e.response.output_text);
                } else if (auto joined = extract_text_from_completed_response(e.response)) {
                    text = std::move(*joined);
                } else {
                    text = accumulated_;
                }
                if (e.response.usage) {
                    stream_usage_log().info("Streaming with tools token usage: input={} output={} total={}",
                                            e.response.usage->input_tokens, e.response.usage->output_tokens,
                                            e.response.usage->total_tokens);
                }
                stream_log().info("Stream completed: response_id={}, text_len={}", e.response.id, text.size());
                out.emplace_back(StreamItem(StreamItem::SegmentComplete{e.response.id, std::move(text)}));
                // Only marks completion and does not end the stream, since another response may
                // follow in the same body.
                set_completed(true);
            },
            [&](auto&) { stream_log().trace("Ignoring event type: {}", event.debug()); },
        },
        event.value);
}

// -------------------------------------------------------------------------------- text stream

void TextStreamMachine::act(ResponseStreamEvent& event, std::deque<StreamItemResult>& out) {
    stream_log().debug("Responses API event: {}", event.debug());
    if (const auto* e = event.get_if<E::ResponseCreated>()) {
        response_id_ = e->response.id;
        stream_log().debug("Captured response ID: {}", e->response.id);
    }
    if (auto delta = extract_response_delta_text(event)) {
        out.emplace_back(StreamItem(StreamItem::Text{std::move(*delta)}));
    }
    // Fetched as a mutable pointer so that the complete text can be moved out below.
    if (auto* e = std::get_if<E::ResponseCompleted>(&event.value)) {
        auto& response = e->response;
        // The id in the completion event replaces the one captured at creation.
        response_id_ = response.id;
        if (response.usage) {
            stream_usage_log().info("OpenAI streaming token usage: input={} output={} total={}",
                                    response.usage->input_tokens, response.usage->output_tokens,
                                    response.usage->total_tokens);
        } else {
            stream_usage_log().debug("No usage information in streaming response");
        }
        // Only the first content item of the first output item counts.
        if (!response.output.empty() && response.output.front().content && !response.output.front().content->empty()) {
            if (auto* t = std::get_if<ContentItem::OutputText>(&response.output.front().content->front().value)) {
                stream_log().debug("Captured complete text: {} chars, response_id: {}", t->text.size(), response.id);
                complete_text_ = std::move(t->text);
            }
        }
        // The text stream's answer is one response: it ends at its completion.
        set_completed(true);
        end(out);
    }
}

void TextStreamMachine::finish(std::deque<StreamItemResult>& out) {
    // Without both values the stream ends with a warning in the log and no Completion item.
    if (response_id_ && complete_text_) {
        // Moving the members out is fine because end sets ended_ before it calls finish, so this
        // runs at most once.
        out.emplace_back(StreamItem(StreamItem::Completion{std::move(*response_id_), std::move(*complete_text_)}));
    } else {
        stream_log().warn("Stream completed but missing response_id or complete text");
    }
}

// ----------------------------------------------------------------------------- SseItemStream

SseItemStream::SseItemStream(std::unique_ptr<BodyChunkSource> body, std::unique_ptr<StreamMachine> machine,
                             std::stop_token stop, std::size_t max_event_bytes)
    : reader_(std::move(body), max_event_bytes), machine_(std::move(machine)), stop_(std::move(stop)) {}

std::optional<StreamItemResult> SseItemStream::next() {
    while (true) {
        // Checked ahead of the queue, so a stop also discards items that are ready but not yet
        // delivered.
        if (stop_.stop_requested()) {
            finished_ = true;
            ready_.clear();
            return std::nullopt;
        }
        // Comes before the test for the end, so that a final item or failure still reaches the
        // consumer after the machine has ended.
        if (!ready_.empty()) {
            auto item = std::move(ready_.front());
            ready_.pop_front();
            return item;
        }
        if (finished_ || machine_->ended()) {
            finished_ = true;
            return std::nullopt;
        }
        auto event = reader_.next_event();
        // The result has two layers: an error means that reading failed, and an empty optional
        // means that the body ended.
        if (!event) {
            // A read broken off by the stop token is no failure of the stream.
            if (stop_.stop_requested()) continue;
            machine_->on_reader_error(event.error(), ready_);
            finished_ = true;
            // Loops back rather than returning, so the failure just queued is delivered first and
            // the end is reported on the call after it.
            continue;
        }
        if (!*event) {
            finished_ = true;  // the body ended
            machine_->on_body_end(ready_);
            continue;
        }
        // An event may queue nothing, as a created response does; the loop then reads on until
        // there is an item or the end.
        machine_->on_event((*event)->data, ready_);
    }
}

domain::ModelStreamPtr parse_responses_sse_stream_with_tools(std::unique_ptr<BodyChunkSource> body,
                                                             std::stop_token stop, std::size_t max_event_bytes) {
    // Each stream gets a fresh machine, since the pending calls, buffers and end flags belong to a
    // single body.
    return std::make_unique<SseItemStream>(std::move(body), std::make_unique<ToolStreamMachine>(), std::move(stop),
                                           max_event_bytes);
}

domain::ModelStreamPtr parse_responses_sse_text_stream(std::unique_ptr<BodyChunkSource> body, std::stop_token stop,
                                                       std::size_t max_event_bytes) {
    return std::make_unique<SseItemStream>(std::move(body), std::make_unique<TextStreamMachine>(), std::move(stop),
                                           max_event_bytes);
}

}  // namespace lanternix::infrastructure::ai
