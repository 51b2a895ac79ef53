#pragma once
// Streamed answers of the Responses API turned into items.
//
// Two readers share the event reading: the tool-capable stream (text deltas, finished function
// calls, one SegmentComplete per completed response, reading on until the body, "[DONE]" or a
// "done" event ends it) and the text stream of a plain streamed message (text deltas, then one
// Completion carrying the response id and the complete text of the completed response).
//
// Each is a state machine fed one event's data text at a time (`ToolStreamMachine`,
// `TextStreamMachine`), wrapped in a `ModelStream` that pulls events from an `SseReader` only when
// the consumer asks for the next item.
//
// Both end by one rule (`StreamMachine`): a stream that ends (the body, "[DONE]" or a "done" event)
// before its answer's completion event ends with a failure: the answer was interrupted ("the server
// closed the connection: the stream ended before the answer was complete"), worth a retry like any
// stream the server cut. An event that cannot be read (not JSON, an unknown type, a member the
// client uses out of line) ends it with the server's unreadable answer ("the server sent an answer
// that could not be read: " and the reader's text). Both are `StreamError`s.

#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "domain/services/ai_client.hpp"
#include "infrastructure/ai/sse_reader.hpp"
#include "infrastructure/ai/types.hpp"

namespace lanternix::infrastructure::ai {

using domain::StreamItem;
using domain::StreamItemResult;

// The text of a "response.output_text.delta" or "response.delta" event.
std::optional<std::string> extract_response_delta_text(const ResponseStreamEvent& event);

// For a "response.failed" event: the error's code + ": " + its message (logged as an error).
std::optional<std::string> extract_response_error(const ResponseStreamEvent& event);

// `output_text` when present (even empty), else the texts of all content of the "message" items
// joined; none when that is empty.
std::optional<std::string> extract_text_from_completed_response(const Response& response);

// The failure of a stream that ended before its answer's completion event: "the server closed the
// connection: the stream ended before the answer was complete", a `StreamError` worth a retry.
InfrastructureError interrupted_answer_error();

// A stream machine: one dispatched event's data at a time, then the body's end or the reader's
// failure. How a stream ends is decided here, once for both kinds:
// - the body's end, "[DONE]" and a "done" event each end the stream; before the answer's completion
//   event (or, on the tool-capable stream, after an event of a further response began) that end is
//   an interrupted answer (`interrupted_answer_error`), and nothing the machine gathered counts;
// - an event that does not read, a "response.failed" event and a failure of the reader end it with
//   their own failure;
// - anything after the end is not read.
// The machines differ only in what they make of the other events and of an answer that completed.
// Confined to the thread that pulls its stream.
class StreamMachine {
public:
    virtual ~StreamMachine() = default;
    // One dispatched event's data text.
    void on_event(std::string_view data, std::deque<StreamItemResult>& out);
    // The event reader failed (a transport failure, a line or event past its bound).
    void on_reader_error(const SseError& error, std::deque<StreamItemResult>& out);
    // The body ended.
    void on_body_end(std::deque<StreamItemResult>& out);
    bool ended() const { return ended_; }

protected:
    // One read event that neither ends nor fails the stream ("response.completed" included).
    virtual void act(ResponseStreamEvent& event, std::deque<StreamItemResult>& out) = 0;
    // The stream ended after its answer completed: the machine's last items (none by default).
    virtual void finish(std::deque<StreamItemResult>& /*out*/) {}
    // Whether the answer so far has completed: set by the completion event, cleared by an event of
    // a response that began after it.
    void set_completed(bool completed) { completed_ = completed; }
    // Ends the stream where it stands (the text stream ends at its completion event).
    void end(std::deque<StreamItemResult>& out);

private:
    void fail(InfrastructureError error, std::deque<StreamItemResult>& out);

    bool completed_ = false;
    bool ended_ = false;
};

class ToolStreamMachine final : public StreamMachine {
private:
    struct PendingCall {
        std::string name;
        std::string call_id;
    };
    void act(ResponseStreamEvent& event, std::deque<StreamItemResult>& out) override;
    void append_text(std::string text, std::deque<StreamItemResult>& out);

    std::unordered_map<std::uint32_t, PendingCall> pending_calls_;
    std::unordered_map<std::uint32_t, std::string> argument_buffers_;
    std::string accumulated_;
};

class TextStreamMachine final : public StreamMachine {
private:
    void act(ResponseStreamEvent& event, std::deque<StreamItemResult>& out) override;
    void finish(std::deque<StreamItemResult>& out) override;

    std::optional<std::string> response_id_;
    std::optional<std::string> complete_text_;
};

// A ModelStream over an event reader and a machine. A triggered stop token ends it quietly.
class SseItemStream final : public domain::ModelStream {
public:
    SseItemStream(std::unique_ptr<BodyChunkSource> body, std::unique_ptr<StreamMachine> machine,
                  std::stop_token stop = {}, std::size_t max_event_bytes = http::kMaxEventBytes);
    std::optional<StreamItemResult> next() override;

private:
    SseReader reader_;
    std::unique_ptr<StreamMachine> machine_;
    std::stop_token stop_;
    std::deque<StreamItemResult> ready_;
    bool finished_ = false;
};

// The tool-capable stream over a response body; an event over `max_event_bytes` fails it.
domain::ModelStreamPtr parse_responses_sse_stream_with_tools(std::unique_ptr<BodyChunkSource> body,
                                                             std::stop_token stop = {},
                                                             std::size_t max_event_bytes = http::kMaxEventBytes);

// The text stream of a plain streamed message over a response body.
domain::ModelStreamPtr parse_responses_sse_text_stream(std::unique_ptr<BodyChunkSource> body, std::stop_token stop = {},
                                                       std::size_t max_event_bytes = http::kMaxEventBytes);

}  // namespace lanternix::infrastructure::ai
