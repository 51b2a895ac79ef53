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
// A stream that ends (the body, "[DONE]" or a "done" event) before its answer's completion event
// ends with a failure: the answer was interrupted ("the server closed the connection: the stream
// ended before the answer was complete"), worth a retry like any stream the server cut. An event
// that cannot be read (not JSON, an unknown type, a member the client uses out of line) ends it
// with the server's unreadable answer ("the server sent an answer that could not be read: " and
// the reader's text). Both are `StreamError`s.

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

// What a stream machine is told, besides event data.
class StreamMachine {
public:
    virtual ~StreamMachine() = default;
    // One dispatched event's data text.
    virtual void on_event(std::string_view data, std::deque<StreamItemResult>& out) = 0;
    // The event reader failed (a transport failure, a line or event past its bound).
    virtual void on_reader_error(const SseError& error, std::deque<StreamItemResult>& out) = 0;
    // The body ended.
    virtual void on_body_end(std::deque<StreamItemResult>& out) = 0;
    virtual bool ended() const = 0;
};

class ToolStreamMachine final : public StreamMachine {
public:
    void on_event(std::string_view data, std::deque<StreamItemResult>& out) override;
    void on_reader_error(const SseError& error, std::deque<StreamItemResult>& out) override;
    void on_body_end(std::deque<StreamItemResult>& out) override;
    bool ended() const override { return ended_; }

private:
    struct PendingCall {
        std::string name;
        std::string call_id;
    };
    void act(ResponseStreamEvent& event, std::deque<StreamItemResult>& out);
    void append_text(std::string text, std::deque<StreamItemResult>& out);
    // The stream ends here: as it should when the last response completed, else interrupted.
    void end(std::deque<StreamItemResult>& out);

    std::unordered_map<std::uint32_t, PendingCall> pending_calls_;
    std::unordered_map<std::uint32_t, std::string> argument_buffers_;
    std::optional<std::string> response_id_;
    std::string accumulated_;
    // A response has completed, and no event of another one came after it.
    bool completed_ = false;
    bool ended_ = false;
};

class TextStreamMachine final : public StreamMachine {
public:
    void on_event(std::string_view data, std::deque<StreamItemResult>& out) override;
    void on_reader_error(const SseError& error, std::deque<StreamItemResult>& out) override;
    void on_body_end(std::deque<StreamItemResult>& out) override;
    bool ended() const override { return ended_; }

private:
    void complete(std::deque<StreamItemResult>& out);

    std::optional<std::string> response_id_;
    std::optional<std::string> complete_text_;
    bool completed_ = false;  // "response.completed" came
    bool ended_ = false;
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
