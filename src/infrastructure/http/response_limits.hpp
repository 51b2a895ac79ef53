#pragma once
// How much the maker's backend and the model proxy may send in one answer, and for how long.
//
// Whatever a server sends, the program holds no more than a small multiple of these bounds: a body
// or a stream is refused while it is read, as soon as it passes its bound (the transfer is
// abandoned there), with an error that names the bound. Each bound lies far above any real answer,
// so only a broken or hostile server ever meets one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"

namespace lanternix::infrastructure::http {

inline constexpr std::size_t kKiB = std::size_t{1} << 10;
inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// A whole answer body that is read at once and decoded: account and usage records, marketplace
// pages and profiles, knowledge-base articles, search results, a model answer of a tool loop. The
// largest real one is the model answer: at most the model's output limit of 16,384 tokens, well
// under 1 MiB of JSON even with every character escaped, with the instructions and tools it repeats.
inline constexpr std::size_t kMaxResponseBodyBytes = 16 * kMiB;

// The whole body of one streamed model answer. An answer of the full 16,384 tokens comes as one
// delta event per token, a few hundred bytes each, and its closing events repeat the text a few
// times: under 6 MiB in all. The text a stream's readers gather (the answer so far, a call's
// arguments) is part of the body, so this bounds that too.
inline constexpr std::size_t kMaxStreamedBodyBytes = 32 * kMiB;

// One line of an event stream, and the data of one event. The largest real event is the completed
// response, which repeats the whole answer as JSON, like the model answer above.
inline constexpr std::size_t kMaxEventBytes = 16 * kMiB;

// The values (strings, numbers, literals, arrays and objects) one answer body or one event may hold
// when it is read as JSON. The reader's tree keeps over a hundred bytes per value however short
// its text, so a body of nothing but small values (eight million fit in 16 MiB) would cost
// gigabytes; the largest real answers, a marketplace page or a model answer with its tools, hold
// a few thousand.
inline constexpr std::size_t kMaxJsonValues = std::size_t{1} << 18;

// How long one streamed model answer may last, from its request to its last byte. The largest answer
// a request may ask for is 16,384 output tokens (a model's reasoning counts among them); at 10
// tokens a second, slower than any model in use, it takes 27 minutes. An hour is twice that, and
// is the most a server that trickles bytes (each in time for the idle limit) can hold a turn for.
inline constexpr std::chrono::milliseconds kStreamDeadline = std::chrono::hours(1);

// The bounds one client applies (tests give smaller ones).
struct ResponseLimits {
    std::size_t body_bytes = kMaxResponseBodyBytes;
    std::size_t streamed_body_bytes = kMaxStreamedBodyBytes;
    std::size_t event_bytes = kMaxEventBytes;
};

// A bound as the error texts name it: "16 MiB", "64 KiB", or "1000 bytes" when it is neither.
inline std::string limit_text(std::size_t bytes) {
    if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes != 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// The number of JSON values as the error texts name it: "262144 values".
inline std::string value_limit_text(std::size_t values) { return std::to_string(values) + " values"; }

// An answer past one of its bounds is the server's fault: it sent more than any real answer holds.
// Its texts say so before naming the bound ("the server sent too much: the response body exceeds
// the limit of 16 MiB"); sending the request again would bring the same answer.
inline std::string server_sent_too_much(std::string_view what) {
    std::string text(kServerSentTooMuch);
    text += what;
    return text;
}

// A time limit of an exchange with a server that was reached, run out: "the server took too long: "
// and what did not come in time ("no answer within 30 seconds").
inline std::string server_took_too_long(std::string_view what) {
    std::string text(kServerTookTooLong);
    text += what;
    return text;
}

// A connection the server ended once the request had gone out on it: "the server closed the
// connection: " and the transport's own words ("Empty reply from server").
inline std::string server_closed_connection(std::string_view detail) {
    std::string text(kServerClosedConnection);
    text += ": ";
    text += detail;
    return text;
}

// An answer that came and cannot be read as what was asked for (not JSON, or not the shape of the
// record): a `NetworkRequest` with the caller's message ("Failed to deserialize JSON response: ..."),
// marked as the server's fault, which the command boundary reports as worth a retry and never as
// the user's connection ("...; the server sent an answer that could not be read. Please try again.").
inline InfrastructureError unreadable_answer(std::string message) {
    return InfrastructureError::network(std::move(message), std::string(kServerAnswerUnreadable));
}

// What an answer that came from something on the way instead of the server asked says (a captive
// portal's page, a proxy's 407, a redirect): the server was not reached, whatever the status.
inline constexpr std::string_view kServerNotReached = "the server could not be reached";

// The same of one event of a streamed answer: "the server sent an answer that could not be read: "
// and the reader's text.
inline std::string unreadable_event_text(std::string_view detail) {
    std::string text(kServerAnswerUnreadable);
    text += ": ";
    text += detail;
    return text;
}

// The error of a whole answer past a bound: an `ApiResponse` with the answer's status, which the
// command boundary reports as an internal error ("API error: the server sent too much: ..."), never
// as a connection failure and never as worth retrying.
inline InfrastructureError response_too_large(std::uint16_t status, std::string_view what) {
    return InfrastructureError::api(status, server_sent_too_much(what));
}

}  // namespace lanternix::infrastructure::http
