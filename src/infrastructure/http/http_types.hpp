#pragma once
// The request and answer values that travel through the HTTP middleware chain.
//
// An answer arrives as its head (status and headers) with the body still unread: the body is
// pulled piece by piece (`next_chunk`), or read whole, by whoever ends up with the answer.
// Dropping an answer with an unread body abandons the transfer.

#include <any>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "error.hpp"

namespace lanternix::infrastructure::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class Method { Get, Post, Put, Patch, Delete };

// "GET", "POST", ...
std::string_view method_name(Method m);

// GET, PUT and DELETE: sending one twice leaves the server as sending it once. A POST or a PATCH
// that may have reached the server is never sent again.
constexpr bool is_idempotent(Method m) { return m == Method::Get || m == Method::Put || m == Method::Delete; }

// Why a send or a body read failed.
struct RequestError {
    enum class Kind {
        Timeout,         // a time limit ran out (connecting, the answer head, the body)
        Connect,         // the connection could not be made (refused, name not resolved, TLS handshake)
        InvalidRequest,  // the request cannot be sent as it stands (URL, scheme, header value)
        Transport,       // any other failure of the exchange after connecting
        Cancelled,       // the caller's stop token was triggered
        Middleware,      // a middleware refused the request
        TooLarge,        // the answer body passed the request's bound (`HttpRequest::max_body_bytes`)
        Unreadable,      // the server replied with something that is not HTTP (no status line, a bad one)
        SignInRefused,   // the server refused the sign-in the request was made for, which has ended with it
    };
    Kind kind = Kind::Transport;
    std::string message;
    // The request went out on a connection, so the server may have read it and acted on it: true
    // for a time-out once it was sent, a connection the server ended after it, an unreadable
    // reply; false for a connection that could not be made or was lost before the request left.
    bool reached = false;
    // For `SignInRefused`: what the caller is told, as every road tells that refusal.
    std::optional<InfrastructureError> refusal = std::nullopt;

    static RequestError middleware(std::string message) { return {Kind::Middleware, std::move(message)}; }
    static RequestError sign_in_refused(InfrastructureError told) {
        RequestError error{Kind::SignInRefused, told.display()};
        error.refusal = std::move(told);
        return error;
    }
    bool from_transport() const { return kind != Kind::Middleware && kind != Kind::SignInRefused; }
};

// An outgoing request. The body, when present, is held in memory, so a request can always be
// copied and sent again.
struct HttpRequest {
    Method method = Method::Get;
    std::string url;
    HeaderList headers;
    std::optional<std::string> body;
    // The answer body is a long-lived stream: the time limit covers connecting and the answer head,
    // after which the body may flow for as long as bytes keep arriving.
    bool streaming = false;
    // Cancels the send and any later read of its body.
    std::stop_token stop;
    // Whether the transport may send the request again once bytes of it may have reached the
    // server (a kept-alive connection that the server closed before answering): a GET always may;
    // any other method only when its sender marks it safe to repeat. Otherwise such a send fails.
    bool resend_safe = false;
    // The latest moment the exchange may last to, when the caller has one (its whole call's
    // bound): the transport's own time limit is cut short to end there.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // The most answer-body bytes the transport takes: once the body passes it the transfer is
    // abandoned and reading the body fails (`RequestError::Kind::TooLarge`). Unset: no bound.
    std::optional<std::uint64_t> max_body_bytes;

    bool may_resend() const { return method == Method::Get || resend_safe; }

    // First value of a header, names compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
    // Replaces every value of the header by one value (in the place of the first, else at the end).
    void set_header(std::string_view name, std::string value);
};

// The body of an answer, read piece by piece.
class ResponseBody {
public:
    virtual ~ResponseBody() = default;
    // The next piece of the body (never empty); nothing once the body has ended.
    virtual std::expected<std::optional<std::string>, RequestError> next_chunk() = 0;
};

// An answer whose head has arrived.
class HttpResponse {
public:
    HttpResponse(std::uint16_t status, HeaderList headers, std::unique_ptr<ResponseBody> body);
    // An answer with its whole body in memory (for tests and for answers built locally).
    static HttpResponse from_string(std::uint16_t status, HeaderList headers, std::string body);

    HttpResponse(HttpResponse&&) noexcept = default;
    HttpResponse& operator=(HttpResponse&&) noexcept = default;

    std::uint16_t status() const { return status_; }
    bool is_success() const { return status_ >= 200 && status_ <= 299; }
    // Headers as received, in their order.
    const HeaderList& headers() const { return headers_; }
    std::optional<std::string> header(std::string_view name) const;
    // The body length the answer declares (Content-Length), when it declares one.
    std::optional<std::uint64_t> content_length() const;

    std::expected<std::optional<std::string>, RequestError> next_chunk();
    // Hands each piece to `on_chunk` as it arrives; `on_chunk` returns false to stop reading.
    std::expected<void, RequestError> for_each_chunk(const std::function<bool(std::string_view)>& on_chunk);
    // The rest of the body as bytes.
    std::expected<std::string, RequestError> read_bytes();
    // The rest of the body as UTF-8 text, decoded with the charset the Content-Type names (UTF-8
    // when it names none or one unknown); undecodable bytes become U+FFFD.
    std::expected<std::string, RequestError> read_text();

    // Keeps `owner` alive as long as the answer: what the body's reading still depends on (the
    // stop that follows the call's sign-in).
    void keep_alive(std::shared_ptr<const void> owner) { keep_ = std::move(owner); }

    // The answer of a request that is not safe to repeat (a POST, a PATCH): until its body has been
    // read whole and understood, what became of the request is not known, and a body that cannot be
    // read so says that its outcome is unknown rather than that it failed.
    void set_outcome_in_body() { outcome_in_body_ = true; }
    bool outcome_in_body() const { return outcome_in_body_; }

private:
    std::uint16_t status_;
    HeaderList headers_;
    bool outcome_in_body_ = false;
    // Before the body: released after it.
    std::shared_ptr<const void> keep_;
    std::unique_ptr<ResponseBody> body_;
};

using RequestResult = std::expected<HttpResponse, RequestError>;

// A per-request map from type to value that travels with a request along the middleware chain.
class Extensions {
public:
    template <class T>
    void insert(T value) {
        values_[std::type_index(typeid(T))] = std::move(value);
    }
    template <class T>
    const T* get() const {
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
    }
    bool empty() const { return values_.empty(); }

private:
    std::map<std::type_index, std::any> values_;
};

// The standard reason phrase of a status ("Service Unavailable"), empty for an unknown status.
std::string_view reason_phrase(std::uint16_t status);
// "503 Service Unavailable" (just the number for an unknown status).
std::string status_text(std::uint16_t status);

// ASCII case-insensitive comparison of header names.
bool header_name_equals(std::string_view a, std::string_view b);
// A header value may hold tab and the bytes 0x20 to 0xFF except 0x7F.
bool is_valid_header_value(std::string_view value);
// A header name is a non-empty token of visible ASCII without separators.
bool is_valid_header_name(std::string_view name);

// Decodes bytes named by a Content-Type value's charset parameter into UTF-8 (lossy).
std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace lanternix::infrastructure::http
