#include "infrastructure/http/resilient_client.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "common/logging.hpp"
#include "common/utf8.hpp"
#include "infrastructure/http/auth_middleware.hpp"
#include "infrastructure/http/curl_transport.hpp"
#include "infrastructure/http/traffic_logging/middleware.hpp"

namespace lanternix::infrastructure::http {
namespace {

std::shared_ptr<spdlog::logger> resilient_client_log() {
    static auto logger = common::logging::get("lanternix_lib::infrastructure::http::resilient_client");
    return logger;
}

bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '+' || c == '/' || c == '=' || c == '~';
}

}  // namespace

struct ResilientHttpClient::Shared {
    MiddlewareChain chain;
    ClientOptions options;
};

bool wait_with_stop(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    cv.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

namespace {

// Every run of 16 or more token-like characters replaced by "[redacted]", except a run that
// `keep` accepts (given the text before the run).
template <class Keep>
std::string redact_runs(std::string_view text, std::size_t max_bytes, Keep keep) {
    constexpr std::size_t kRun = 16;
    std::string out;
    std::size_t i = 0;
    while (i < text.size() && out.size() < max_bytes) {
        if (is_token_char(text[i])) {
            std::size_t j = i;
            while (j < text.size() && is_token_char(text[j])) ++j;
            if (j - i >= kRun && !keep(text.substr(0, i))) {
                out += "[redacted]";
            } else {
                out.append(text.substr(i, std::min(j - i, max_bytes - out.size())));
            }
            i = j;
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    return common::utf8::to_valid_lossy(out);
}

}  // namespace

std::string redact_secrets(std::string_view text, std::size_t max_bytes) {
    return redact_runs(text, max_bytes, [](std::string_view) { return false; });
}

std::string redacted_start(std::string_view text, std::size_t max_bytes) { return redact_secrets(text, max_bytes); }

namespace detail {

InfraResult<std::string> read_body_for_decoding(HttpResponse& response) {
    auto text = response.read_text();
    if (!text) {
        if (text.error().kind == RequestError::Kind::TooLarge) {
            return std::unexpected(response_too_large(response.status(), text.error().message));
        }
        return std::unexpected(InfrastructureError::network("Failed to read response body: " + text.error().message));
    }
    return std::move(*text);
}

InfrastructureError decoding_failed(std::uint16_t status, std::string_view body, const common::json::Error& error) {
    // The body may hold tokens: only its size and a redacted start go to the log, and the reader's
    // text, which can quote a piece of the body, is redacted in the log line too. The caller gets
    // the reader's own text, which names the record and the member that failed.
    resilient_client_log()->error(
        "[HTTP] JSON deserialization failed. Error: {}. Response body: {} bytes, starting {:?}",
        redact_secrets(error.text()), body.size(), redacted_start(body));
    if (error.over_value_limit()) {
        return response_too_large(status, "the response body exceeds the limit of " + value_limit_text(kMaxJsonValues));
    }
    return InfrastructureError::network("Failed to deserialize JSON response: " + error.text());
}

}  // namespace detail

InfraResult<ResilientHttpClient> ResilientHttpClient::create(
    ClientOptions options, std::vector<std::shared_ptr<const Middleware>> middlewares) {
    std::shared_ptr<const Transport> transport = options.transport;
    if (!transport) {
        auto curl = CurlTransport::create(
            TransportTimeouts{options.timeout, options.stream_idle_timeout, options.stream_deadline});
        if (!curl) {
            return std::unexpected(
                InfrastructureError::network("Failed to create HTTP client: " + curl.error(), curl.error()));
        }
        transport = std::move(*curl);
    }
    if (!options.backoff_wait) options.backoff_wait = wait_with_stop;
    auto shared =
        std::make_shared<const Shared>(Shared{MiddlewareChain(std::move(middlewares), transport), std::move(options)});
    return ResilientHttpClient(std::move(shared));
}

InfraResult<ResilientHttpClient> ResilientHttpClient::create(
    std::uint32_t retry_limit, std::chrono::milliseconds timeout,
    std::shared_ptr<const TrafficLoggingMiddleware> traffic_logging) {
    ClientOptions options;
    options.retry_limit = retry_limit;
    options.timeout = timeout;
    options.stream_idle_timeout = timeout;
    std::vector<std::shared_ptr<const Middleware>> chain;
    if (traffic_logging) chain.push_back(std::move(traffic_logging));
    return create(std::move(options), std::move(chain));
}

InfraResult<ResilientHttpClient> ResilientHttpClient::create_with_auth(
    std::uint32_t retry_limit, std::chrono::milliseconds timeout, std::shared_ptr<domain::TokenProvider> token_provider,
    std::vector<std::string> protected_hosts, std::shared_ptr<const TrafficLoggingMiddleware> traffic_logging) {
    ClientOptions options;
    options.retry_limit = retry_limit;
    options.timeout = timeout;
    options.stream_idle_timeout = timeout;
    std::vector<std::shared_ptr<const Middleware>> chain;
    chain.push_back(std::make_shared<const AuthMiddleware>(std::move(token_provider), std::move(protected_hosts)));
    if (traffic_logging) chain.push_back(std::move(traffic_logging));
    return create(std::move(options), std::move(chain));
}

std::uint32_t ResilientHttpClient::retry_limit() const { return shared_->options.retry_limit; }

std::chrono::milliseconds ResilientHttpClient::timeout() const { return shared_->options.timeout; }

const ResponseLimits& ResilientHttpClient::limits() const { return shared_->options.limits; }

std::chrono::milliseconds ResilientHttpClient::backoff(std::uint32_t attempt) {
    constexpr std::int64_t kCap = 5000;
    if (attempt >= 6) return std::chrono::milliseconds(kCap);
    return std::chrono::milliseconds(std::min<std::int64_t>(100LL << attempt, kCap));
}

InfraResult<HttpResponse> ResilientHttpClient::execute_with_retry(const std::function<RequestResult()>& attempt,
                                                                  std::stop_token stop) const {
    const std::uint32_t limit = shared_->options.retry_limit;
    auto wait = [&](std::uint32_t n) { return shared_->options.backoff_wait(backoff(n), stop); };
    const auto cancelled = [] { return InfrastructureError::network("Middleware request failed: request cancelled"); };

    for (std::uint32_t n = 0;; ++n) {
        auto result = attempt();
        if (!result) {
            const RequestError& e = result.error();
            const bool resendable = e.kind == RequestError::Kind::Timeout || e.kind == RequestError::Kind::Connect;
            if (resendable && n < limit) {
                resilient_client_log()->warn("Network error ({}), retrying... (attempt {}/{})", e.message, n + 1,
                                             limit);
                if (!wait(n)) return std::unexpected(cancelled());
                continue;
            }
            return std::unexpected(InfrastructureError::network("Middleware request failed: " + e.message));
        }
        const std::uint16_t status = result->status();
        if (result->is_success()) return std::move(*result);
        if (status >= 500 && status <= 599 && n < limit) {
            resilient_client_log()->warn("Server error ({}), retrying... (attempt {}/{})", status_text(status), n + 1,
                                         limit);
            result = std::unexpected(RequestError{});  // the answer is dropped unread
            if (!wait(n)) return std::unexpected(cancelled());
            continue;
        }
        return std::unexpected(error_from_response(std::move(*result)));
    }
}

InfraResult<HttpResponse> ResilientHttpClient::send_with_retry(Method method, std::string_view url,
                                                               const HeaderList& headers,
                                                               std::optional<std::string> body,
                                                               std::stop_token stop) const {
    const std::string target(url);
    return execute_with_retry(
        [&]() -> RequestResult {
            HttpRequest request;
            request.method = method;
            request.url = target;
            request.headers = headers;
            if (body) {
                request.headers.emplace_back("Content-Type", "application/json");
                request.body = *body;
            }
            request.stop = stop;
            request.max_body_bytes = shared_->options.limits.body_bytes;
            return shared_->chain.send(std::move(request));
        },
        stop);
}

InfraResult<HttpResponse> ResilientHttpClient::get_raw(std::string_view url, const HeaderList& headers,
                                                       std::stop_token stop) const {
    return send_with_retry(Method::Get, url, headers, std::nullopt, stop);
}

void ResilientHttpClient::log_stream_start(std::string_view url) {
    resilient_client_log()->debug("post_json_stream: Starting request to {}", url);
}

InfraResult<HttpResponse> ResilientHttpClient::send_stream(std::string_view url, const HeaderList& headers,
                                                           std::string body, std::stop_token stop) const {
    HttpRequest request;
    request.method = Method::Post;
    request.url = std::string(url);
    request.headers = headers;
    resilient_client_log()->debug("post_json_stream: Sending request...");
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(body);
    request.streaming = true;
    request.stop = stop;
    request.max_body_bytes = shared_->options.limits.streamed_body_bytes;

    auto response = shared_->chain.send(std::move(request));
    if (!response) {
        resilient_client_log()->error("post_json_stream: Request failed: {}", response.error().message);
        return std::unexpected(InfrastructureError::network("Request failed: " + response.error().message));
    }
    const std::string status = status_text(response->status());
    resilient_client_log()->debug("post_json_stream: Got response with status {}", status);
    if (response->is_success()) {
        resilient_client_log()->debug("post_json_stream: Request successful, returning stream");
        return std::move(*response);
    }
    resilient_client_log()->error("post_json_stream: Non-success status {}", status);
    return std::unexpected(error_from_response(std::move(*response)));
}

InfrastructureError ResilientHttpClient::error_from_response(HttpResponse response) {
    const std::uint16_t status = response.status();
    std::string body;
    if (auto text = response.read_text()) {
        body = std::move(*text);
    } else {
        std::string_view reason = reason_phrase(status);
        body = reason.empty() ? "Unknown error" : std::string(reason);
    }

    switch (status) {
        case 401: return InfrastructureError::api(401, "Authentication failed: " + body);
        case 403: {
            if (auto parsed = common::json::parse(body, common::json::kDefaultMaxDepth, kMaxJsonValues)) {
                const common::json::Value* error = parsed->is_object() ? parsed->find("error") : nullptr;
                const common::json::Value* code =
                    error != nullptr && error->is_object() ? error->find("code") : nullptr;
                if (code != nullptr && code->is_string()) {
                    const common::json::Value* message = error->find("message");
                    const std::string text =
                        message != nullptr && message->is_string() ? message->string : std::string("Access denied");
                    return InfrastructureError::api(403, code->string + ":" + text);
                }
            }
            return InfrastructureError::api(403, "Access denied: " + body);
        }
        case 429: return InfrastructureError::api(429, "Rate limit exceeded");
        default: return InfrastructureError::http(status, std::move(body));
    }
}

}  // namespace lanternix::infrastructure::http
