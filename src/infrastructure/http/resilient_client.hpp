#pragma once
// The one HTTP client through which the program reaches the maker's backend and the model endpoint.
//
// It runs every request through its middleware chain (authentication, traffic log) and the libcurl
// transport, turns every non-2xx answer that ends a call into an error and decodes JSON answers
// through the strict reader.
//
// A failed request is sent again (at most `retry_limit` times, waiting 100 ms, 200 ms, 400 ms, ...
// up to 5 s) only where that cannot do twice what the server may have done once:
// - a request that cannot have reached the server (the connection could not be made, or was lost
//   before the request left) is sent again, whatever its method;
// - a 5xx answer is followed by another send only for GET, PUT and DELETE;
// - a request that may have reached the server and then met a time-out, a connection the server
//   ended or a reply that is not HTTP is never sent again. A POST or a PATCH so ended fails with
//   `OutcomeUnknown` (it may have been carried out), as it does after a 5xx answer, and as it does
//   when its 2xx answer's body cannot be read whole or is not what was asked for.
// A call, its resends and the waits between them included, ends within one time-out plus
// `retry_window` of its start: against a server that takes requests in and never answers, one
// time-out. A call made for a command that waits for a server (common/command_time.hpp) ends by
// that command's deadline instead when it comes first, and is not sent at all once an earlier
// request of the command met a server that did not answer in time or could not be reached.
//
// Every answer body is bounded (`ResponseLimits`): one that passes its bound fails while it is
// read, with an error that names the bound and blames the server, and is not sent for again (it
// would not shrink).
//
// The client is a cheap handle: copies share the same chain and connections, and any number of
// threads may use it at once. Every operation takes a list of extra headers, sent as given before
// the client's own "Content-Type", and a stop token that cancels the call (also during a back-off
// wait or while a body is read).
//
// A call belongs to the sign-in in scope on the calling thread (common/sign_in.hpp): once that has
// ended, no attempt of it starts (it fails as cancelled), a back-off wait ends at once, and the
// transfer in flight is stopped, its body's reading included.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "domain/services/token_provider.hpp"
#include "error.hpp"
#include "infrastructure/http/auth_middleware.hpp"
#include "infrastructure/http/http_types.hpp"
#include "infrastructure/http/middleware.hpp"
#include "infrastructure/http/response_limits.hpp"

namespace lanternix::infrastructure::http {

class TrafficLoggingMiddleware;

// Waits before a resend; gives false when the stop token ended the wait early.
using BackoffWait = std::function<bool(std::chrono::milliseconds, std::stop_token)>;

// A wait on a timer that ends early when the stop token is triggered.
bool wait_with_stop(std::chrono::milliseconds duration, std::stop_token stop);

struct ClientOptions {
    std::uint32_t retry_limit = 3;
    // The deadline of one send: the whole exchange for ordinary requests; connecting and the answer
    // head for streamed ones.
    std::chrono::milliseconds timeout{30'000};
    // How far past one time-out a call may go with its resends and the waits between them.
    std::chrono::milliseconds retry_window{5'000};
    // A streamed body ends with a time-out once no byte has arrived for this long,
    std::chrono::milliseconds stream_idle_timeout{30'000};
    // and once this long has passed since its request was sent, however steadily bytes arrive.
    std::chrono::milliseconds stream_deadline = kStreamDeadline;
    // Empty: `wait_with_stop`.
    BackoffWait backoff_wait;
    // Empty: libcurl with the time limits above.
    std::shared_ptr<const Transport> transport;
    // How much an answer may send: a body read whole, a streamed body, one event of a stream (the
    // last is for the stream's reader, which asks `limits()`).
    ResponseLimits limits;
};

namespace detail {

template <class B>
std::expected<std::string, std::string> serialize_json_body(const B& body) {
    try {
        if constexpr (nlohmann::detail::is_basic_json<B>::value) {
            return body.dump();
        } else {
            return nlohmann::json(body).dump();
        }
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// The body text of an answer for decoding, or the "Failed to read response body: " error (the
// server's fault when the body passed its bound; "Request cancelled" when the call was stopped; an
// unknown outcome for the answer of a write, `HttpResponse::outcome_in_body`).
InfraResult<std::string> read_body_for_decoding(HttpResponse& response);
// Logs an undecodable body (its size and a redacted start only) and makes the error: the server's
// unreadable answer ("Failed to deserialize JSON response: " and the reader's text, worth a retry;
// an unknown outcome for the answer of a write), or its answer past the bound when the body held
// more values than an answer may.
InfrastructureError decoding_failed(const HttpResponse& response, std::string_view body,
                                    const common::json::Error& error);

}  // namespace detail

// The start of a text that is safe to log: at most `max_bytes` bytes, with every run of 16 or
// more token-like characters (letters, digits, "-", "_", ".", "+", "/", "=", "~") replaced by
// "[redacted]".
std::string redacted_start(std::string_view text, std::size_t max_bytes = 64);
// The same redaction over a whole text (up to `max_bytes`).
std::string redact_secrets(std::string_view text, std::size_t max_bytes = std::string_view::npos);

class ResilientHttpClient {
public:
    // The plain client: only the traffic-log middleware (when given).
    static InfraResult<ResilientHttpClient> create(
        std::uint32_t retry_limit, std::chrono::milliseconds timeout,
        std::shared_ptr<const TrafficLoggingMiddleware> traffic_logging = nullptr);
    // The authenticated client: the authentication middleware first, then the traffic log.
    static InfraResult<ResilientHttpClient> create_with_auth(
        std::uint32_t retry_limit, std::chrono::milliseconds timeout,
        std::shared_ptr<domain::TokenProvider> token_provider, std::vector<std::string> protected_hosts,
        std::shared_ptr<const TrafficLoggingMiddleware> traffic_logging = nullptr, AuthMiddlewareOptions auth = {});
    // Any chain, with every setting given.
    static InfraResult<ResilientHttpClient> create(ClientOptions options,
                                                   std::vector<std::shared_ptr<const Middleware>> middlewares);

    std::uint32_t retry_limit() const;
    std::chrono::milliseconds timeout() const;
    // The end of the time of the command this thread runs, for this client's calls; nothing outside a
    // command that waits for a server (common/command_time.hpp).
    std::optional<std::chrono::steady_clock::time_point> command_deadline() const;
    const ResponseLimits& limits() const;

    template <class T>
    InfraResult<T> get_json(std::string_view url, const HeaderList& headers = {}, std::stop_token stop = {}) const {
        auto response = send_with_retry(Method::Get, url, headers, std::nullopt, stop);
        if (!response) return std::unexpected(std::move(response.error()));
        return deserialize_response<T>(std::move(*response));
    }

    // The 2xx answer with its body unread.
    InfraResult<HttpResponse> get_raw(std::string_view url, const HeaderList& headers = {},
                                      std::stop_token stop = {}) const;

    // A POST of a JSON body, sent again as `post_json` is; the 2xx answer comes back with its body
    // unread, for a caller that reads it its own way (`detail::read_body_for_decoding`, then
    // `detail::decoding_failed` when it does not read).
    template <class B>
    InfraResult<HttpResponse> post_raw(std::string_view url, const B& body, const HeaderList& headers = {},
                                       std::stop_token stop = {}) const {
        auto bytes = detail::serialize_json_body(body);
        if (!bytes)
            return std::unexpected(InfrastructureError::network("Failed to serialize JSON body: " + bytes.error()));
        return send_with_retry(Method::Post, url, headers, std::move(*bytes), stop);
    }

    template <class T, class B>
    InfraResult<T> post_json(std::string_view url, const B& body, const HeaderList& headers = {},
                             std::stop_token stop = {}) const {
        return send_json_body<T>(Method::Post, url, body, headers, stop);
    }
    // A POST that changes nothing a second one would change again (a search, a sign-in): sent
    // again as a GET is.
    template <class T, class B>
    InfraResult<T> post_json_repeatable(std::string_view url, const B& body, const HeaderList& headers = {},
                                        std::stop_token stop = {}) const {
        return send_json_body<T>(Method::Post, url, body, headers, stop, true);
    }
    template <class T, class B>
    InfraResult<T> put_json(std::string_view url, const B& body, const HeaderList& headers = {},
                            std::stop_token stop = {}) const {
        return send_json_body<T>(Method::Put, url, body, headers, stop);
    }
    template <class T, class B>
    InfraResult<T> patch_json(std::string_view url, const B& body, const HeaderList& headers = {},
                              std::stop_token stop = {}) const {
        return send_json_body<T>(Method::Patch, url, body, headers, stop);
    }
    template <class T>
    InfraResult<T> delete_json(std::string_view url, const HeaderList& headers = {}, std::stop_token stop = {}) const {
        auto response = send_with_retry(Method::Delete, url, headers, std::nullopt, stop);
        if (!response) return std::unexpected(std::move(response.error()));
        return deserialize_response<T>(std::move(*response));
    }

    // One POST, never sent again; the 2xx answer comes back with its body unread, for the caller
    // to read as it arrives (`HttpResponse::next_chunk` or `for_each_chunk`). The body may stream
    // while bytes keep coming, up to the stream deadline; it ends with a time-out after the idle
    // limit or at the deadline, and with an error once it passes the streamed-body bound.
    template <class B>
    InfraResult<HttpResponse> post_json_stream(std::string_view url, const B& body, const HeaderList& headers = {},
                                               std::stop_token stop = {}) const {
        log_stream_start(url);
        auto bytes = detail::serialize_json_body(body);
        if (!bytes)
            return std::unexpected(InfrastructureError::network("Failed to serialize JSON body: " + bytes.error()));
        return send_stream(url, headers, std::move(*bytes), stop);
    }

    // The error for an answer that ends a request without success; reads the answer's body. An
    // answer that is no word of the server's (`network_answered`) says that the server could not be
    // reached, as a connection that cannot be made does.
    static InfrastructureError error_from_response(HttpResponse response);

    // Whether an answer that ends a request came from something on the way rather than from the
    // server asked (a captive portal's page, a proxy asking for its own sign-in, a redirect, a page
    // of another server), and then what it is told as: "the server could not be reached (the network
    // answered for it: 403 Forbidden, "Sign in to Hotel Wi-Fi")", its status and at most one line of
    // its page's title (its character references read), never the page itself. So is every redirect
    // (no request follows one), a 407 and a 511, a 401 whose body is not the backend's error document
    // (a proxy's {"error": "Unauthorized"}, a gateway's {"message": ...}, a text, nothing) or that
    // asks for credentials other than a bearer token (a "WWW-Authenticate: Basic" challenge), a 403
    // without the backend's code ({"error": {"code": ...}}), and any other answer whose body is not in
    // the shape of the backend's own (a JSON object with a boolean "success", or with an "error"
    // object that holds a text "code" or "message"): a page, a text, a proxy's {"error": "Forbidden"}.
    // Nothing for the server's own answers (a 401 in its words is the only one that refuses a token),
    // for a 429 and for a 5xx (whose error, when its body is not in the server's shape, holds its
    // reason and the title of its page rather than the page).
    static std::optional<std::string> network_answered(std::uint16_t status, std::string_view body,
                                                       const HeaderList& headers = {});

    // Reads a 2xx answer's whole body as one JSON document (of at most `kMaxJsonValues` values)
    // into T.
    template <class T>
    static InfraResult<T> deserialize_response(HttpResponse response) {
        auto text = detail::read_body_for_decoding(response);
        if (!text) return std::unexpected(std::move(text.error()));
        auto value = common::json::read_text<T>(*text, common::json::kDefaultMaxDepth, kMaxJsonValues);
        if (!value) return std::unexpected(detail::decoding_failed(response, *text, value.error()));
        return std::move(*value);
    }

    // The wait before resend number `attempt` (counted from 0): min(100 ms x 2^attempt, 5 s).
    static std::chrono::milliseconds backoff(std::uint32_t attempt);

    // What one send of a call is given: the stop token to send with (`stop` or the end of the
    // sign-in) and the end of the call's time, which the send's own time limit may not pass.
    struct Attempt {
        std::stop_token stop;
        std::chrono::steady_clock::time_point deadline;
    };
    // Runs `attempt` (a send of a `method` request) until it gives a 2xx answer, sending again as
    // the rules above allow while the retry limit, the call's time and its sign-in last; a
    // `repeatable` request is sent again as an idempotent one is, whatever its method.
    InfraResult<HttpResponse> execute_with_retry(const std::function<RequestResult(const Attempt&)>& attempt,
                                                 Method method, bool repeatable, std::stop_token stop) const;

private:
    struct Shared;
    explicit ResilientHttpClient(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}

    template <class T, class B>
    InfraResult<T> send_json_body(Method method, std::string_view url, const B& body, const HeaderList& headers,
                                  std::stop_token stop, bool repeatable = false) const {
        auto bytes = detail::serialize_json_body(body);
        if (!bytes)
            return std::unexpected(InfrastructureError::network("Failed to serialize JSON body: " + bytes.error()));
        auto response = send_with_retry(method, url, headers, std::move(*bytes), stop, repeatable);
        if (!response) return std::unexpected(std::move(response.error()));
        return deserialize_response<T>(std::move(*response));
    }

    // `repeatable`: the request may be sent again like an idempotent one, whatever its method.
    InfraResult<HttpResponse> send_with_retry(Method method, std::string_view url, const HeaderList& headers,
                                              std::optional<std::string> body, std::stop_token stop,
                                              bool repeatable = false) const;
    InfraResult<HttpResponse> send_stream(std::string_view url, const HeaderList& headers, std::string body,
                                          std::stop_token stop) const;
    static void log_stream_start(std::string_view url);
    // Logs a request made on a thread of local work (common/work_lane.hpp) as the error it is.
    static void note_lane(Method method, std::string_view url);

    std::shared_ptr<const Shared> shared_;
};

}  // namespace lanternix::infrastructure::http
