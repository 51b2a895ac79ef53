#pragma once
// The network transport of the HTTP client, on libcurl.
//
// Only http and https, no scheme guessing, no redirects followed, TLS verification always on,
// HTTP/2 where the server offers it over TLS. A send returns as soon as the answer head has
// arrived; the body is then pulled through the answer. Connections are kept for reuse in a small
// pool of curl multi handles.
//
// Time limits: an ordinary request has one deadline that covers connecting, sending, the head and
// the whole body. A streaming request has that deadline for connecting and the head only; after
// that its body may flow, but ends with a time-out once no byte has arrived for the idle limit, and
// at the stream deadline (counted from the send) however steadily bytes arrive.
//
// A request's stop token cancels it at any point, also while its body is being read.
//
// A request with a body bound (`HttpRequest::max_body_bytes`) has its transfer abandoned as soon as
// the body passes the bound: the bytes up to the bound are still handed out, then reading the body
// fails, and no more of it is taken in. What a reader meets first in a body therefore depends only
// on the bytes, never on how far the transfer had read ahead of it.
//
// A request goes out once. When a reused connection turns out to be dead before the answer begins,
// libcurl would send the request again on a fresh one; that is let through only for a request that
// may be repeated (`HttpRequest::may_resend`). Any other (a POST the server may already have read
// and applied) fails with a transport error instead.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "infrastructure/http/middleware.hpp"
#include "infrastructure/http/response_limits.hpp"

namespace lanternix::infrastructure::http {

struct TransportTimeouts {
    std::chrono::milliseconds timeout{30'000};
    std::chrono::milliseconds stream_idle_timeout{30'000};
    std::chrono::milliseconds stream_deadline = kStreamDeadline;
};

// A time limit as the error texts name it: "1 hour", "60 minutes", "30 seconds", "250 ms".
std::string duration_text(std::chrono::milliseconds limit);

class CurlTransport final : public Transport {
public:
    // Fails (with libcurl's text) when libcurl cannot be initialised.
    static std::expected<std::shared_ptr<const CurlTransport>, std::string> create(TransportTimeouts timeouts);

    RequestResult send(HttpRequest request) const override;

    struct Pool;
    CurlTransport(std::shared_ptr<Pool> pool, TransportTimeouts timeouts);

private:
    std::shared_ptr<Pool> pool_;
    TransportTimeouts timeouts_;
};

}  // namespace lanternix::infrastructure::http
