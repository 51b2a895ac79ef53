#include "infrastructure/http/resilient_client.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "common/command_time.hpp"
#include "common/excerpt.hpp"
#include "common/logging.hpp"
#include "common/sign_in.hpp"
#include "common/utf8.hpp"
#include "common/work_lane.hpp"
#include "infrastructure/http/auth_middleware.hpp"
#include "infrastructure/http/curl_transport.hpp"
#include "infrastructure/http/response_limits.hpp"
#include "infrastructure/http/traffic_logging/middleware.hpp"

namespace lanternix::infrastructure::http {
namespace {

std::shared_ptr<spdlog::logger> resilient_client_log() {
    static auto logger = common::logging::get("lanternix_lib::infrastructure::http::resilient_client");
    return logger;
}

InfrastructureError request_cancelled() { return InfrastructureError::cancelled(); }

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
        const RequestError& e = text.error();
        if (e.kind == RequestError::Kind::Cancelled) return std::unexpected(request_cancelled());
        if (e.kind == RequestError::Kind::TooLarge) {
            return std::unexpected(response_too_large(response.status(), e.message));
        }
        std::string message = "Failed to read response body: " + e.message;
        if (response.outcome_in_body()) {
            resilient_client_log()->warn("The answer of a request that may have been carried out was cut: {}",
                                         e.message);
            return std::unexpected(InfrastructureError::outcome_unknown(std::move(message)));
        }
        if (e.kind == RequestError::Kind::Unreadable) return std::unexpected(unreadable_answer(std::move(message)));
        return std::unexpected(InfrastructureError::network(std::move(message)));
    }
    return std::move(*text);
}

InfrastructureError decoding_failed(const HttpResponse& response, std::string_view body,
                                    const common::json::Error& error) {
    const std::uint16_t status = response.status();
    // The body may hold tokens: only its size and a redacted start go to the log, and the reader's
    // text, which can quote a piece of the body, is redacted in the log line too. The caller gets
    // the reader's own text, which names the record and the member that failed.
    resilient_client_log()->error(
        "[HTTP] JSON deserialization failed. Error: {}. Response body: {} bytes, starting {:?}",
        redact_secrets(error.text()), body.size(), redacted_start(body));
    if (error.over_value_limit()) {
        return response_too_large(status, "the response body exceeds the limit of " + value_limit_text(kMaxJsonValues));
    }
    std::string message = "Failed to deserialize JSON response: " + error.text();
    // The request may have been carried out all the same: its answer began as a success.
    if (response.outcome_in_body()) {
        return InfrastructureError::outcome_unknown(fmt::format("{}; {}", message, kServerAnswerUnreadable));
    }
    return unreadable_answer(std::move(message));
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
    std::vector<std::string> protected_hosts, std::shared_ptr<const TrafficLoggingMiddleware> traffic_logging,
    AuthMiddlewareOptions auth) {
    ClientOptions options;
    options.retry_limit = retry_limit;
    options.timeout = timeout;
    options.stream_idle_timeout = timeout;
    std::vector<std::shared_ptr<const Middleware>> chain;
    chain.push_back(
        std::make_shared<const AuthMiddleware>(std::move(token_provider), std::move(protected_hosts), auth));
    if (traffic_logging) chain.push_back(std::move(traffic_logging));
    return create(std::move(options), std::move(chain));
}

std::uint32_t ResilientHttpClient::retry_limit() const { return shared_->options.retry_limit; }

std::chrono::milliseconds ResilientHttpClient::timeout() const { return shared_->options.timeout; }

std::optional<std::chrono::steady_clock::time_point> ResilientHttpClient::command_deadline() const {
    const std::shared_ptr<common::CommandTime>& command = common::current_command_time();
    if (!command) return std::nullopt;
    return command->deadline(shared_->options.timeout, shared_->options.retry_window);
}

const ResponseLimits& ResilientHttpClient::limits() const { return shared_->options.limits; }

std::chrono::milliseconds ResilientHttpClient::backoff(std::uint32_t attempt) {
    constexpr std::int64_t kCap = 5000;
    if (attempt >= 6) return std::chrono::milliseconds(kCap);
    return std::chrono::milliseconds(std::min<std::int64_t>(100LL << attempt, kCap));
}

namespace {

// What a call sends with: its own stop and the end of the sign-in it is made for, together, kept
// alive with the answer so that the body's reading follows both.
struct CallStops {
    std::shared_ptr<const common::SignIn> sign_in = common::current_sign_in();
    std::shared_ptr<common::StopEither> stops;

    explicit CallStops(std::stop_token stop)
        : stops(std::make_shared<common::StopEither>(std::move(stop),
                                                     sign_in ? sign_in->ending() : std::stop_token{})) {}
    bool sign_in_ended() const { return sign_in != nullptr && sign_in->ended(); }
};

}  // namespace

InfraResult<HttpResponse> ResilientHttpClient::execute_with_retry(const std::function<RequestResult(const Attempt&)>& attempt,
                                                                 Method method, bool repeatable,
                                                                 std::stop_token stop) const {
    const ClientOptions& options = shared_->options;
    const std::uint32_t limit = options.retry_limit;
    const bool idempotent = repeatable || is_idempotent(method);
    const CallStops call(std::move(stop));
    const std::stop_token stops = call.stops->token();
    // The whole call, its resends and the waits between them included: one time-out and a little,
    // and no later than the end of the command it is made for.
    const auto now = std::chrono::steady_clock::now();
    auto call_end = now + options.timeout + options.retry_window;
    const std::shared_ptr<common::CommandTime>& command = common::current_command_time();
    if (command && !call.sign_in_ended()) {
        // An earlier request of the command met a server that did not answer in time or could not be
        // reached: this one is not sent, and fails as that one did.
        if (auto lost = command->server_lost()) {
            resilient_client_log()->info("Not sending {}: an earlier request of the command failed ({})",
                                         method_name(method), lost->what);
            return std::unexpected(InfrastructureError::network("Middleware request failed: " + lost->what));
        }
        call_end = std::min(call_end, command->deadline(options.timeout, options.retry_window));
        if (now >= call_end) {
            const std::string spent = server_took_too_long(
                fmt::format("the command's time ({} from its arrival) ran out before the request was sent",
                            duration_text(options.timeout + options.retry_window)));
            command->lose_server({.timed_out = true, .what = spent});
            resilient_client_log()->warn("Not sending {}: {}", method_name(method), spent);
            return std::unexpected(InfrastructureError::network("Middleware request failed: " + spent));
        }
    }
    // A failure that says the server does not answer in time or cannot be reached ends the command.
    auto note_lost = [&](const RequestError& e) {
        if (!command) return;
        if (e.kind == RequestError::Kind::Timeout || e.kind == RequestError::Kind::Connect) {
            command->lose_server({.timed_out = e.kind == RequestError::Kind::Timeout, .what = e.message});
        }
    };
    // Another send while the retry limit and the call's time allow it, after the back-off wait;
    // false when the wait was cut short.
    auto resend = [&](std::uint32_t n, const std::string& why) -> std::optional<bool> {
        if (n >= limit || call.sign_in_ended()) return std::nullopt;
        if (std::chrono::steady_clock::now() + backoff(n) >= call_end) {
            resilient_client_log()->info("Not sending again ({}): the call's time is spent", why);
            return std::nullopt;
        }
        return options.backoff_wait(backoff(n), stops);
    };

    for (std::uint32_t n = 0;; ++n) {
        // Nothing more goes out for a sign-in that has ended.
        if (call.sign_in_ended()) {
            if (n > 0) resilient_client_log()->info("Not sending again: the request's sign-in has ended");
            return std::unexpected(request_cancelled());
        }
        auto result = attempt(Attempt{stops, call_end});
        if (!result) {
            const RequestError& e = result.error();
            // The server refused the sign-in, which has ended with it: said as every road says it.
            if (e.kind == RequestError::Kind::SignInRefused && e.refusal) return std::unexpected(*e.refusal);
            if (call.sign_in_ended() || e.kind == RequestError::Kind::Cancelled) {
                return std::unexpected(request_cancelled());
            }
            // Sent again only when it cannot have reached the server: no connection could be made
            // (refused, not resolved, not made in time), or it was lost before the request left.
            const bool unsent = !e.reached && (e.kind == RequestError::Kind::Timeout ||
                                               e.kind == RequestError::Kind::Connect ||
                                               e.kind == RequestError::Kind::Transport);
            if (unsent && n < limit && !call.sign_in_ended()) {
                if (auto waited = resend(n, e.message)) {
                    resilient_client_log()->warn("Network error ({}), retrying... (attempt {}/{})", e.message, n + 1,
                                                 limit);
                    if (!*waited) return std::unexpected(request_cancelled());
                    continue;
                }
            }
            note_lost(e);
            if (e.reached && !idempotent &&
                (e.kind == RequestError::Kind::Timeout || e.kind == RequestError::Kind::Transport ||
                 e.kind == RequestError::Kind::Unreadable)) {
                resilient_client_log()->warn("A {} that may have been carried out is not sent again: {}",
                                             method_name(method), e.message);
                return std::unexpected(InfrastructureError::outcome_unknown(e.message));
            }
            if (e.kind == RequestError::Kind::Unreadable) {
                return std::unexpected(unreadable_answer("Middleware request failed: " + e.message));
            }
            return std::unexpected(InfrastructureError::network("Middleware request failed: " + e.message));
        }
        const std::uint16_t status = result->status();
        if (result->is_success()) {
            result->keep_alive(call.stops);
            // What became of a write is known once its answer has been read whole.
            if (!idempotent) result->set_outcome_in_body();
            return std::move(*result);
        }
        if (status >= 500 && status <= 599) {
            if (!idempotent) {
                // The server read it and failed somewhere: what it did before is not known.
                result->keep_alive(call.stops);
                const InfrastructureError failed = error_from_response(std::move(*result));
                if (failed.is<InfrastructureError::Cancelled>()) return std::unexpected(failed);
                resilient_client_log()->warn("A {} that may have been carried out is not sent again: {}",
                                             method_name(method), failed.display());
                return std::unexpected(InfrastructureError::outcome_unknown(failed.display()));
            }
            if (auto waited = resend(n, status_text(status))) {
                resilient_client_log()->warn("Server error ({}), retrying... (attempt {}/{})", status_text(status),
                                             n + 1, limit);
                result = std::unexpected(RequestError{});  // the answer is dropped unread
                if (!*waited) return std::unexpected(request_cancelled());
                continue;
            }
        }
        result->keep_alive(call.stops);
        return std::unexpected(error_from_response(std::move(*result)));
    }
}

void ResilientHttpClient::note_lane(Method method, std::string_view url) {
    if (!common::is_local_work()) return;
    resilient_client_log()->error("{} {} waits for a server on a thread of local work", method_name(method),
                                  common::excerpt(url));
}

InfraResult<HttpResponse> ResilientHttpClient::send_with_retry(Method method, std::string_view url,
                                                               const HeaderList& headers,
                                                               std::optional<std::string> body,
                                                               std::stop_token stop, bool repeatable) const {
    note_lane(method, url);
    const std::string target(url);
    return execute_with_retry(
        [&](const Attempt& attempt) -> RequestResult {
            HttpRequest request;
            request.method = method;
            request.url = target;
            request.headers = headers;
            if (body) {
                request.headers.emplace_back("Content-Type", "application/json");
                request.body = *body;
            }
            request.stop = attempt.stop;
            request.deadline = attempt.deadline;
            request.max_body_bytes = shared_->options.limits.body_bytes;
            return shared_->chain.send(std::move(request));
        },
        method, repeatable, stop);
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
    note_lane(Method::Post, url);
    HttpRequest request;
    request.method = Method::Post;
    request.url = std::string(url);
    request.headers = headers;
    resilient_client_log()->debug("post_json_stream: Sending request...");
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(body);
    request.streaming = true;
    const CallStops call(std::move(stop));
    if (call.sign_in_ended()) return std::unexpected(request_cancelled());
    request.stop = call.stops->token();
    request.max_body_bytes = shared_->options.limits.streamed_body_bytes;

    auto response = shared_->chain.send(std::move(request));
    if (!response && response.error().kind == RequestError::Kind::SignInRefused && response.error().refusal) {
        return std::unexpected(*response.error().refusal);
    }
    if (!response && (call.sign_in_ended() || response.error().kind == RequestError::Kind::Cancelled)) {
        return std::unexpected(request_cancelled());
    }
    if (response) response->keep_alive(call.stops);
    if (!response) {
        resilient_client_log()->error("post_json_stream: Request failed: {}", response.error().message);
        if (response.error().kind == RequestError::Kind::Unreadable) {
            return std::unexpected(unreadable_answer("Request failed: " + response.error().message));
        }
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

namespace {

// How much of a page's title the error quotes: one line of it.
constexpr std::size_t kTitleBytes = 80;

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Where `needle` (lower-case ASCII) first occurs in `text`, ASCII case ignored.
std::size_t find_ascii_nocase(std::string_view text, std::string_view needle, std::size_t from = 0) {
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (ascii_iequals(text.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}

// The text with its character references read ("&amp;" "&#233;" "&#xE9;" and the few named ones a
// title holds); a reference it does not know stays as written.
std::string decode_entities(std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\u00a0"}};
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t semi = text[i] == '&' ? text.find(';', i + 1) : std::string_view::npos;
        if (semi == std::string_view::npos || semi - i > 10) {
            out.push_back(text[i++]);
            continue;
        }
        const std::string_view name = text.substr(i + 1, semi - i - 1);
        bool read = false;
        if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t cp = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && cp > 0 &&
                cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
                common::utf8::append(out, static_cast<char32_t>(cp));
                read = true;
            }
        } else {
            for (const auto& [entity, value] : kNamed) {
                if (name == entity) {
                    out.append(value);
                    read = true;
                    break;
                }
            }
        }
        if (!read) {
            out.push_back(text[i++]);
            continue;
        }
        i = semi + 1;
    }
    return out;
}

// The text of a page's <title>, its character references read, its white space runs made one space
// and its controls dropped, cut to one short line; empty when there is none. Only the page's first
// 64 KiB are looked at.
std::string page_title(std::string_view body) {
    body = body.substr(0, std::min<std::size_t>(body.size(), 64 * 1024));
    const std::size_t open = find_ascii_nocase(body, "<title");
    if (open == std::string_view::npos) return {};
    const std::size_t start = body.find('>', open);
    if (start == std::string_view::npos) return {};
    const std::size_t end = find_ascii_nocase(body, "</title", start + 1);
    const std::string decoded =
        decode_entities(body.substr(start + 1, end == std::string_view::npos ? 0 : end - start - 1));
    const std::string_view raw = decoded;
    std::string title;
    bool space = false;
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f') {
            space = !title.empty();
            continue;
        }
        if (byte < 0x20 || byte == 0x7F) continue;
        if (space) title.push_back(' ');
        space = false;
        title.push_back(c);
    }
    title = common::utf8::to_valid_lossy(title);
    if (title.size() <= kTitleBytes) return title;
    std::size_t cut = kTitleBytes;
    while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
    title.resize(cut);
    return title + "…";
}

// Whether a body is in the shape of the backend's own answers: a JSON object with a boolean
// "success" (its envelope), or with an "error" object that holds a text "code" or "message" (the
// error document of the backend and of its model service). The envelope written as an array of its
// members, which the readers of these answers accept, counts too. A proxy's {"error": "Forbidden"}
// or {"message": ...}, a page or a text is not.
bool server_error_document(std::string_view body) {
    auto parsed = common::json::parse(body, common::json::kDefaultMaxDepth, kMaxJsonValues);
    if (!parsed) return false;
    using Kind = common::json::Value::Kind;
    if (parsed->is_array()) return !parsed->items.empty() && parsed->items.front().kind == Kind::Boolean;
    if (!parsed->is_object()) return false;
    if (const common::json::Value* success = parsed->find("success"); success != nullptr && success->kind == Kind::Boolean) {
        return true;
    }
    const common::json::Value* error = parsed->find("error");
    if (error == nullptr || !error->is_object()) return false;
    const common::json::Value* code = error->find("code");
    const common::json::Value* message = error->find("message");
    return (code != nullptr && code->is_string()) || (message != nullptr && message->is_string());
}

// Whether a body carries the backend's code: a JSON object whose "error" object holds a text "code",
// not empty (an empty code would read as the backend's refusal of the sign-in).
bool carries_server_code(std::string_view body) {
    auto parsed = common::json::parse(body, common::json::kDefaultMaxDepth, kMaxJsonValues);
    if (!parsed || !parsed->is_object()) return false;
    const common::json::Value* error = parsed->find("error");
    const common::json::Value* code = error != nullptr && error->is_object() ? error->find("code") : nullptr;
    return code != nullptr && code->is_string() && !code->string.empty();
}

// The schemes of the challenges one "WWW-Authenticate" value holds: a value may list several,
// separated by commas as their parameters are (`Bearer realm="api", error="invalid_token", Basic
// realm="corp"`). An element that begins with a name and "=" is a parameter; any other begins a
// challenge with its scheme.
std::vector<std::string_view> challenge_schemes(std::string_view value) {
    std::vector<std::string_view> schemes;
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size()) {
            if (quoted && value[i] == '\\' && i + 1 < value.size()) {
                ++i;
                continue;
            }
            if (value[i] == '"') quoted = !quoted;
            if (quoted || value[i] != ',') continue;
        }
        const std::string_view element = common::utf8::trim(value.substr(start, i - start));
        start = i + 1;
        const std::size_t end = std::min(element.find_first_of(" \t="), element.size());
        if (end == 0) continue;
        const std::size_t next = element.find_first_not_of(" \t", end);
        if (next != std::string_view::npos && element[next] == '=') continue;
        schemes.push_back(element.substr(0, end));
    }
    return schemes;
}

// Whether an answer asks for credentials of another kind than the bearer token the backend takes
// (a "WWW-Authenticate" challenge of "Basic", "Negotiate", ...: a proxy or a gateway on the way).
bool foreign_challenge(const HeaderList& headers) {
    for (const auto& [name, value] : headers) {
        if (!ascii_iequals(name, "www-authenticate")) continue;
        for (const std::string_view scheme : challenge_schemes(value)) {
            if (!ascii_iequals(scheme, "bearer")) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> ResilientHttpClient::network_answered(std::uint16_t status, std::string_view body,
                                                                 const HeaderList& headers) {
    // A redirect (no request follows one), a proxy asking for its own sign-in, a network asking for
    // its sign-in page; a 401 that is not the backend's error document or that asks for credentials
    // other than a bearer token; a 403 without the backend's code (the backend refuses with one); any
    // other answer that is not in the shape of the backend's own (a page, a text, a proxy's JSON). A
    // 429 is a rate limit whoever sent it, and a 5xx a server that failed: both stay what they are.
    bool elsewhere = false;
    if ((status >= 300 && status <= 399) || status == 407 || status == 511) {
        elsewhere = true;
    } else if (status == 401) {
        elsewhere = !server_error_document(body) || foreign_challenge(headers);
    } else if (status == 403) {
        elsewhere = !carries_server_code(body);
    } else if (status != 429 && (status < 500 || status > 599)) {
        elsewhere = !server_error_document(body);
    }
    if (!elsewhere) return std::nullopt;
    std::string what = fmt::format("{} {}{}", kServerNotReached, kNetworkAnsweredForIt, status_text(status));
    if (const std::string title = page_title(body); !title.empty()) what += fmt::format(", \"{}\"", title);
    return what + ")";
}

InfrastructureError ResilientHttpClient::error_from_response(HttpResponse response) {
    const std::uint16_t status = response.status();
    std::string body;
    bool read = false;
    if (auto text = response.read_text()) {
        body = std::move(*text);
        read = true;
    } else if (text.error().kind == RequestError::Kind::Cancelled) {
        return request_cancelled();
    } else if (status == 401) {
        // A 401 whose body did not come whole cannot be told from one that something on the way
        // answered with: no refusal of the sign-in, an answer that could not be read.
        return unreadable_answer("Failed to read response body: " + text.error().message);
    } else {
        std::string_view reason = reason_phrase(status);
        body = reason.empty() ? "Unknown error" : std::string(reason);
    }
    // A body that did not come whole tells nothing of who sent it; a redirect, a 407 or a 511 tells
    // it alone.
    const bool by_status = (status >= 300 && status <= 399) || status == 407 || status == 511;
    if (auto elsewhere = read || by_status ? network_answered(status, read ? body : std::string(), response.headers())
                                           : std::nullopt) {
        resilient_client_log()->warn("An answer {} that is not the server's: {} bytes, starting {:?}",
                                     status_text(status), body.size(), redacted_start(body));
        return InfrastructureError::network(std::move(*elsewhere));
    }

    if (read && status >= 500 && status <= 599 && !server_error_document(body)) {
        // A failure page of the server or of a gateway before it: its reason and one line of its
        // title, never the page.
        resilient_client_log()->warn("A failure {} that is not in the server's words: {} bytes, starting {:?}",
                                     status_text(status), body.size(), redacted_start(body));
        std::string_view reason = reason_phrase(status);
        std::string said = reason.empty() ? std::string("Unknown error") : std::string(reason);
        if (const std::string title = page_title(body); !title.empty()) said += fmt::format(", \"{}\"", title);
        return InfrastructureError::http(status, std::move(said));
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
                    // The backend's code ("ACCOUNT_SUSPENDED") is joined to its text as the command
                    // boundary reads it back; any other ("AccessDenied", a gateway's) stays apart from
                    // its text.
                    if (split_api_code(code->string + ":").has_value()) {
                        return InfrastructureError::api(403, code->string + ":" + text);
                    }
                    return InfrastructureError::api(403, "Access denied: " + code->string + ": " + text);
                }
            }
            return InfrastructureError::api(403, "Access denied: " + body);
        }
        case 429: return InfrastructureError::api(429, "Rate limit exceeded");
        default: return InfrastructureError::http(status, std::move(body));
    }
}

}  // namespace lanternix::infrastructure::http
