#pragma once
// Reader of the server-sent-events format over a body that arrives in pieces of any size.
//
// `SseDecoder` is the push side: it takes bytes as they come and decodes them as UTF-8 the way the
// event-stream format asks (a sequence may be split between two pieces): bytes that are not UTF-8
// become U+FFFD, one for each maximal part of a sequence that went wrong, so one bad byte in a
// model's answer costs that character and nothing else. It splits lines at LF, CR or CR LF (also
// when the CR ends one piece and the LF starts the next), and dispatches an event at each empty
// line whose data is its "data" lines joined by LF. Events without data lines are not dispatched;
// event names, ids, retry values and comments are read and dropped. A leading byte order mark is
// skipped, and an event that the body leaves unfinished is discarded. The work done is linear in
// the number of bytes, whatever the size of the pieces.
//
// A line, and the data of an event, may be at most `max_event_bytes` long: a longer one fails the
// reading as soon as the bytes held for it pass the bound, also while its line is still open. Which
// bound a body meets first depends only on its bytes, not on how they are split into pieces.
//
// `SseReader` is the pull side: it asks a `BodyChunkSource` for pieces only when the consumer asks
// for the next event.

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/http/response_limits.hpp"

namespace lanternix::infrastructure::ai {

struct SseEvent {
    std::string data;
    bool operator==(const SseEvent&) const = default;
};

struct SseError {
    // `TooMuch`: the body passed one of its bounds (a line, an event, the whole body).
    enum class Kind { Parse, Transport, TooMuch };
    Kind kind = Kind::Parse;
    std::string detail;

    // "Parse error: ...", "Transport error: ..." or "the server sent too much: ...".
    std::string text() const;
    bool operator==(const SseError&) const = default;
};

class SseDecoder {
public:
    explicit SseDecoder(std::size_t max_event_bytes = http::kMaxEventBytes) : max_event_bytes_(max_event_bytes) {}

    // Decodes the next piece of the body; finished events are appended to `out`. On a line or event
    // past its bound the events finished before it are still appended, then the error is returned;
    // after an error the decoder takes nothing more.
    std::optional<SseError> feed(std::string_view bytes, std::deque<SseEvent>& out);

    // The body has ended. A pending line or event is dropped (with a character the body cut short).
    // Never fails; kept as a call so that the end of a body is said where it happens.
    std::optional<SseError> finish();

private:
    // Decodes bytes as UTF-8 into `take_bytes`: valid runs as they stand, U+FFFD for what is not
    // UTF-8, and a sequence that the piece cuts short held until the next piece.
    [[nodiscard]] std::optional<SseError> decode(std::string_view bytes, std::deque<SseEvent>& out);
    [[nodiscard]] std::optional<SseError> take_bytes(std::string_view bytes, std::deque<SseEvent>& out);
    [[nodiscard]] std::optional<SseError> take_line(std::string_view line, std::deque<SseEvent>& out);
    [[nodiscard]] std::optional<SseError> take_field(std::string_view field, std::string_view value);
    // Ends the decoding with `error`, letting go of what was held.
    SseError fail(SseError error);

    std::size_t max_event_bytes_;

    // A UTF-8 sequence that the previous piece cut short: its bytes so far, and what the rest must be.
    char held_[4] = {};
    std::uint8_t held_size_ = 0;
    std::uint8_t utf8_needed_ = 0;  // continuation bytes still expected
    std::uint8_t utf8_lo_ = 0x80;   // allowed range of the next continuation byte
    std::uint8_t utf8_hi_ = 0xBF;

    // Byte order mark check at the start of the body.
    std::uint8_t bom_matched_ = 0;
    bool bom_done_ = false;

    std::string line_;       // the unfinished line carried over from earlier pieces
    bool after_cr_ = false;  // the previous piece ended with CR: a leading LF belongs to it
    std::string data_;       // data lines of the event being built, each followed by LF
    bool failed_ = false;
};

// A streamed response body, read piece by piece.
class BodyChunkSource {
public:
    virtual ~BodyChunkSource() = default;
    // The next piece, std::nullopt at the end of the body, or the error that ends it (`Transport`,
    // or `TooMuch` for a body past its bound). The bytes stay valid until the next call.
    virtual std::expected<std::optional<std::string_view>, SseError> next_chunk() = 0;
};

// A body held in memory, handed out in pieces of a fixed size (recorded streams, tests, benchmarks).
class MemoryChunkSource final : public BodyChunkSource {
public:
    explicit MemoryChunkSource(std::string body, std::size_t piece_size = 1024);
    std::expected<std::optional<std::string_view>, SseError> next_chunk() override;

private:
    std::string body_;
    std::size_t piece_size_;
    std::size_t pos_ = 0;
};

class SseReader {
public:
    explicit SseReader(std::unique_ptr<BodyChunkSource> body, std::size_t max_event_bytes = http::kMaxEventBytes);

    // The next event, std::nullopt at the end of the body, or the error that ends the reading.
    // Nothing is returned after the end or an error.
    std::expected<std::optional<SseEvent>, SseError> next_event();

private:
    std::unique_ptr<BodyChunkSource> body_;
    SseDecoder decoder_;
    std::deque<SseEvent> ready_;
    std::optional<SseError> error_;  // returned once the events before it are taken
    bool done_ = false;
};

}  // namespace lanternix::infrastructure::ai
