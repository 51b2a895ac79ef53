#include "infrastructure/http/curl_transport.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "common/excerpt.hpp"
#include "infrastructure/http/response_limits.hpp"

namespace lanternix::infrastructure::http {

using Clock = std::chrono::steady_clock;

// Idle multi handles, each with its own cache of open connections.
struct CurlTransport::Pool {
    static constexpr std::size_t kMaxIdle = 8;

    std::mutex mutex;
    std::vector<CURLM*> idle;

    ~Pool() {
        for (CURLM* m : idle) curl_multi_cleanup(m);
    }

    CURLM* take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                CURLM* m = idle.back();
                idle.pop_back();
                return m;
            }
        }
        return curl_multi_init();
    }

    void give(CURLM* m) {
        {
            std::lock_guard lock(mutex);
            if (idle.size() < kMaxIdle) {
                idle.push_back(m);
                return;
            }
        }
        curl_multi_cleanup(m);
    }
};

namespace {

RequestError::Kind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return RequestError::Kind::Timeout;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SSL_CONNECT_ERROR: return RequestError::Kind::Connect;
        case CURLE_ABORTED_BY_CALLBACK: return RequestError::Kind::Cancelled;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return RequestError::Kind::InvalidRequest;
        default: return RequestError::Kind::Transport;
    }
}

// Failures of a connection that the other side ended (reset, closed with no answer or half of
// one, or no longer taking the request): once the request went out, the server's doing.
bool ends_connection(CURLcode code) {
    switch (code) {
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE: return true;
        default: return false;
    }
}

// Failures of a reply that is not HTTP as libcurl reads it: no status line at all (an HTTP/0.9
// answer, which it refuses), a status line or head it cannot read, a framing it cannot follow. A
// head past libcurl's bounds (one header line past 100 KiB: "Out of memory" with no more words; all
// of them past 300 KiB) and a chunked body whose framing is broken come as failures of memory or
// of receiving, told apart by libcurl's own words; memory only once the request has gone out
// (`request_left`: a request too large to be written fails so before it leaves).
bool replied_unreadably(CURLcode code, std::string_view detail, bool request_left) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return true;
        case CURLE_OUT_OF_MEMORY: return request_left;
        case CURLE_RECV_ERROR:
            return detail.find("chunked-encoding") != std::string_view::npos ||
                   detail.find("response headers") != std::string_view::npos;
        default: return false;
    }
}

std::string_view trim_line(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// One exchange, from the first byte sent to the last byte of the answer body.
class Transfer {
public:
    Transfer(std::shared_ptr<CurlTransport::Pool> pool, TransportTimeouts timeouts, HttpRequest request)
        : pool_(std::move(pool)), timeouts_(timeouts), request_(std::move(request)) {
        // A caller's own bound on the whole call cuts the exchange's time limit short.
        if (request_.deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*request_.deadline - Clock::now());
            if (left < timeouts_.timeout) {
                timeouts_.timeout = std::max(left, std::chrono::milliseconds(1));
                cut_short_ = true;
            }
        }
    }

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    ~Transfer() {
        wake_.reset();  // waits for a stop callback running on another thread
        if (multi_ != nullptr && easy_ != nullptr && added_) curl_multi_remove_handle(multi_, easy_);
        if (easy_ != nullptr) curl_easy_cleanup(easy_);
        if (header_list_ != nullptr) curl_slist_free_all(header_list_);
        if (url_ != nullptr) curl_url_cleanup(url_);
        if (multi_ != nullptr) pool_->give(multi_);
    }

    std::optional<RequestError> start() {
        if (auto e = validate()) return e;
        multi_ = pool_->take();
        easy_ = curl_easy_init();
        if (multi_ == nullptr || easy_ == nullptr) {
            return RequestError{RequestError::Kind::Transport, sending_error("cannot create a transfer handle")};
        }
        if (auto e = configure()) return e;
        if (request_.stop.stop_requested()) return cancelled();
        started_ = Clock::now();
        last_data_ = started_;
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
            return RequestError{RequestError::Kind::Transport, sending_error("cannot start the transfer")};
        }
        added_ = true;
        wake_.emplace(request_.stop, Wake{multi_});
        return std::nullopt;
    }

    std::optional<RequestError> await_head() {
        pump([this] { return head_done_; });
        if (head_done_) return std::nullopt;
        if (failure_) return failure_;
        RequestError error{RequestError::Kind::Transport,
                           sending_error(sent_ ? std::string(kServerClosedConnection) + " before an answer arrived"
                                               : std::string("connection closed before an answer arrived"))};
        error.reached = sent_;
        return error;
    }

    std::uint16_t status() const { return status_; }
    HeaderList take_headers() { return std::move(headers_); }

    std::expected<std::optional<std::string>, RequestError> next_chunk() {
        if (data_.empty()) pump([this] { return !data_.empty(); });
        if (!data_.empty()) {
            std::string out;
            out.swap(data_);
            return std::optional<std::string>(std::move(out));
        }
        if (failure_) return std::unexpected(*failure_);
        return std::optional<std::string>{};
    }

private:
    struct Wake {
        CURLM* multi;
        void operator()() const noexcept { curl_multi_wakeup(multi); }
    };

    // The URL may carry a caller's long value (a search text, a cursor): its start is quoted.
    std::string sending_error(std::string_view detail) const {
        return fmt::format("error sending request for url ({}): {}", common::excerpt(request_.url), detail);
    }

    // A time limit run out. Once the request has gone out on a connection the server was reached
    // and is slow, which the text says; before that, no connection could be made in time.
    RequestError timed_out(std::string_view what, std::string_view transport_words) const {
        if (!sent_) return RequestError{RequestError::Kind::Timeout, sending_error(transport_words)};
        const std::string text = server_took_too_long(what);
        if (head_done_) return RequestError{RequestError::Kind::Timeout, "error reading response body: " + text};
        return RequestError{RequestError::Kind::Timeout, sending_error(text)};
    }

    RequestError cancelled() const { return RequestError{RequestError::Kind::Cancelled, "request cancelled"}; }

    // The time limit of the exchange as its errors name it: "30 seconds", or what was left of the
    // caller's bound on its whole call when that came first.
    std::string time_limit_text() const {
        const auto limit = duration_text(timeouts_.timeout);
        return cut_short_ ? limit + " (what was left of the call's time)" : limit;
    }

    std::optional<RequestError> validate() {
        auto builder_error = [&](std::string_view detail) {
            return RequestError{RequestError::Kind::InvalidRequest,
                                fmt::format("builder error for url ({}): {}", common::excerpt(request_.url), detail)};
        };
        if (request_.url.find('\0') != std::string::npos) return builder_error("URL holds a NUL byte");
        url_ = curl_url();
        if (url_ == nullptr) return builder_error("cannot parse the URL");
        CURLUcode uc = curl_url_set(url_, CURLUPART_URL, request_.url.c_str(), CURLU_NON_SUPPORT_SCHEME);
        if (uc != CURLUE_OK) return builder_error(curl_url_strerror(uc));
        char* scheme = nullptr;
        if (curl_url_get(url_, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
            return builder_error("URL has no scheme");
        }
        const std::string s(scheme);
        curl_free(scheme);
        if (s != "http" && s != "https") return builder_error("URL scheme is not allowed");
        for (const auto& [name, value] : request_.headers) {
            if (!is_valid_header_name(name)) return builder_error(fmt::format("invalid header name {:?}", name));
            if (!is_valid_header_value(value)) return builder_error(fmt::format("invalid value of header {}", name));
        }
        return std::nullopt;
    }

    std::optional<RequestError> configure() {
        bool has_content_type = false;
        for (const auto& [name, value] : request_.headers) {
            if (header_name_equals(name, "content-type")) has_content_type = true;
            // "Name;" is curl's way of sending a header with an empty value.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            if (!append_header(line))
                return RequestError{RequestError::Kind::Transport, sending_error("out of memory")};
        }
        // Neither a 100-continue wait before large bodies nor curl's form content type.
        if (!append_header("Expect:"))
            return RequestError{RequestError::Kind::Transport, sending_error("out of memory")};
        if (request_.body && !has_content_type && !append_header("Content-Type:")) {
            return RequestError{RequestError::Kind::Transport, sending_error("out of memory")};
        }

        curl_easy_setopt(easy_, CURLOPT_CURLU, url_);
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
        curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);

        const long limit_ms = static_cast<long>(timeouts_.timeout.count());
        if (request_.streaming) {
            curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
        } else {
            curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, limit_ms);
        }

        switch (request_.method) {
            case Method::Get: curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L); break;
            case Method::Post: curl_easy_setopt(easy_, CURLOPT_POST, 1L); break;
            default:
                curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, std::string(method_name(request_.method)).c_str());
                break;
        }
        if (request_.body) {
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body->size()));
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.body->data());
        } else if (request_.method == Method::Post) {
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, "");
        }
        return std::nullopt;
    }

    bool append_header(const std::string& line) {
        curl_slist* next = curl_slist_append(header_list_, line.c_str());
        if (next == nullptr) return false;
        header_list_ = next;
        return true;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        const std::size_t n = size * count;
        std::string_view line(data, n);
        if (line.starts_with("HTTP/")) {
            // A new head begins (after an interim 1xx answer, the final one).
            self->headers_.clear();
            self->status_ = 0;
            std::size_t sp = line.find(' ');
            if (sp != std::string_view::npos && sp + 4 <= line.size()) {
                std::uint16_t code = 0;
                bool ok = true;
                for (std::size_t i = sp + 1; i < sp + 4; ++i) {
                    if (line[i] < '0' || line[i] > '9') ok = false;
                    code = static_cast<std::uint16_t>(code * 10 + (line[i] - '0'));
                }
                if (ok) self->status_ = code;
            }
            return n;
        }
        std::string_view trimmed = trim_line(line);
        if (trimmed.empty()) {
            if (self->status_ >= 200) {
                self->head_done_ = true;
                self->last_data_ = Clock::now();
            }
            return n;
        }
        std::size_t colon = trimmed.find(':');
        if (colon == std::string_view::npos) return n;
        self->headers_.emplace_back(std::string(trim_line(trimmed.substr(0, colon))),
                                    std::string(trim_line(trimmed.substr(colon + 1))));
        return n;
    }

    static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        const std::size_t n = size * count;
        if (const auto& limit = self->request_.max_body_bytes; limit && n > *limit - self->received_) {
            // Past the bound: the bytes up to it are kept for the reader, who meets whatever the
            // body holds before the bound (a line too long, the end of the answer) exactly as if
            // it had read each byte as it came, and only then the refusal. A short count makes
            // libcurl abandon the transfer.
            const auto kept = static_cast<std::size_t>(*limit - self->received_);
            self->data_.append(data, kept);
            self->received_ += kept;
            self->fail(RequestError{RequestError::Kind::TooLarge,
                                    "the response body exceeds the limit of " + limit_text(*limit)});
            return 0;
        }
        self->received_ += n;
        self->data_.append(data, n);
        self->last_data_ = Clock::now();
        return n;
    }

    // Runs each time libcurl is about to send the request on a connection (made, TLS included, or
    // reused). libcurl sends a request again by itself when a reused connection dies before the
    // answer begins (the server may have closed it after reading the request): a request that is
    // not safe to repeat is not sent a second time, and the transfer fails instead.
    static int on_prereq(void* self_ptr, char*, char*, int, int) {
        auto* self = static_cast<Transfer*>(self_ptr);
        // The last point before the request's bytes leave: a request whose caller stopped it (its
        // sign-in ended) is not sent, whenever its connection became ready.
        if (self->request_.stop.stop_requested()) return CURL_PREREQFUNC_ABORT;
        if (self->sent_ && !self->request_.may_resend()) {
            self->resend_refused_ = true;
            return CURL_PREREQFUNC_ABORT;
        }
        self->sent_ = true;
        return CURL_PREREQFUNC_OK;
    }

    static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Transfer*>(self_ptr);
        return self->request_.stop.stop_requested() ? 1 : 0;
    }

    void fail(RequestError error) {
        if (failure_) return;
        error.reached = sent_;
        failure_ = std::move(error);
    }

    RequestError error_from_code(CURLcode code) const {
        if (resend_refused_) {
            return RequestError{RequestError::Kind::Transport,
                                sending_error(std::string(kServerClosedConnection) +
                                              " before an answer arrived; the request may have reached the server "
                                              "and is not sent again")};
        }
        std::string detail = errbuf_[0] != '\0' ? std::string(errbuf_) : std::string(curl_easy_strerror(code));
        long request_bytes = 0;
        curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &request_bytes);
        const bool unreadable = sent_ && replied_unreadably(code, detail, request_bytes > 0);
        // The server reached and then gone ("Connection reset by peer", "Empty reply from server")
        // is told apart from a connection that could not be made.
        if (sent_ && ends_connection(code) && !unreadable) detail = server_closed_connection(detail);
        if (kind_of(code) == RequestError::Kind::Cancelled) return cancelled();
        // A reply that came and is not HTTP (no status line, or one that cannot be read) is the
        // server's doing, not the connection's.
        if (unreadable) {
            if (code == CURLE_OUT_OF_MEMORY && !head_done_) detail = "the answer's head is larger than it may be";
            return RequestError{RequestError::Kind::Unreadable,
                                fmt::format("{}: {}", kServerAnswerUnreadable, detail)};
        }
        if (code == CURLE_OPERATION_TIMEDOUT) {
            // Of a streaming request only connecting has curl's time limit.
            const auto limit = time_limit_text();
            return timed_out(head_done_ ? "the answer did not end within " + limit : "no answer within " + limit,
                             detail);
        }
        if (head_done_) return RequestError{kind_of(code), "error reading response body: " + detail};
        return RequestError{kind_of(code), sending_error(detail)};
    }

    static int millis_until(Clock::time_point deadline, Clock::time_point now) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        return static_cast<int>(std::clamp<long long>(left, 1, 1000));
    }

    // Drives the transfer until `ready` holds, the transfer has ended, or it failed. What has
    // arrived is taken in before the time limits are looked at: a reader that comes late finds the
    // data that came in time, not a time-out.
    template <class Ready>
    void pump(Ready ready) {
        while (!ready() && !finished_ && !failure_) {
            if (request_.stop.stop_requested()) {
                fail(cancelled());
                return;
            }
            int running = 0;
            CURLMcode mc = curl_multi_perform(multi_, &running);
            if (mc != CURLM_OK) {
                fail(RequestError{RequestError::Kind::Transport, sending_error(curl_multi_strerror(mc))});
                return;
            }
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
                    finished_ = true;
                    if (msg->data.result != CURLE_OK) fail(error_from_code(msg->data.result));
                }
            }
            if (finished_ || failure_ || ready()) return;
            const auto wait_ms = time_left();
            if (!wait_ms) return;
            mc = curl_multi_poll(multi_, nullptr, 0, *wait_ms, nullptr);
            if (mc != CURLM_OK) {
                fail(RequestError{RequestError::Kind::Transport, sending_error(curl_multi_strerror(mc))});
                return;
            }
        }
    }

    // How long to wait for more of a streamed answer before its limits are looked at again; nothing
    // (and the transfer failed) once one of them has run out. Other transfers wait a second at a time
    // (curl keeps their time limit).
    std::optional<int> time_left() {
        if (!request_.streaming) return 1000;
        const auto now = Clock::now();
        if (!head_done_) {
            const auto deadline = started_ + timeouts_.timeout;
            if (now >= deadline) {
                const auto limit = time_limit_text();
                fail(timed_out("no answer within " + limit, "connection timed out: no connection within " + limit));
                return std::nullopt;
            }
            return millis_until(deadline, now);
        }
        const auto whole = started_ + timeouts_.stream_deadline;
        if (now >= whole) {
            fail(RequestError{RequestError::Kind::Timeout,
                              fmt::format("error reading response body: operation timed out: the streamed answer "
                                          "did not end within the limit of {}",
                                          duration_text(timeouts_.stream_deadline))});
            return std::nullopt;
        }
        const auto idle = last_data_ + timeouts_.stream_idle_timeout;
        if (now >= idle) {
            fail(timed_out("no data received for " + duration_text(timeouts_.stream_idle_timeout), {}));
            return std::nullopt;
        }
        return millis_until(std::min(whole, idle), now);
    }

    std::shared_ptr<CurlTransport::Pool> pool_;
    TransportTimeouts timeouts_;
    HttpRequest request_;

    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
    CURLU* url_ = nullptr;
    curl_slist* header_list_ = nullptr;
    bool added_ = false;
    char errbuf_[CURL_ERROR_SIZE] = {};
    bool sent_ = false;            // the request has gone out on a connection (the server was reached)
    bool resend_refused_ = false;  // libcurl was about to send it again, and was stopped
    bool cut_short_ = false;       // the caller's bound came before the time limit of one send

    std::uint16_t status_ = 0;
    HeaderList headers_;
    bool head_done_ = false;
    std::string data_;
    std::uint64_t received_ = 0;  // body bytes taken so far, never more than `max_body_bytes`
    bool finished_ = false;
    std::optional<RequestError> failure_;
    Clock::time_point started_{};
    Clock::time_point last_data_{};
    std::optional<std::stop_callback<Wake>> wake_;
};

class CurlBody final : public ResponseBody {
public:
    explicit CurlBody(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
    std::expected<std::optional<std::string>, RequestError> next_chunk() override { return transfer_->next_chunk(); }

private:
    std::unique_ptr<Transfer> transfer_;
};

std::once_flag g_curl_init;
CURLcode g_curl_init_result = CURLE_OK;

}  // namespace

std::string duration_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    auto plural = [](long long n, std::string_view unit) { return fmt::format("{} {}{}", n, unit, n == 1 ? "" : "s"); };
    if (ms > 0 && ms % 3'600'000 == 0) return plural(ms / 3'600'000, "hour");
    if (ms > 0 && ms % 60'000 == 0) return plural(ms / 60'000, "minute");
    if (ms > 0 && ms % 1'000 == 0) return plural(ms / 1'000, "second");
    return fmt::format("{} ms", ms);
}

CurlTransport::CurlTransport(std::shared_ptr<Pool> pool, TransportTimeouts timeouts)
    : pool_(std::move(pool)), timeouts_(timeouts) {}

std::expected<std::shared_ptr<const CurlTransport>, std::string> CurlTransport::create(TransportTimeouts timeouts) {
    std::call_once(g_curl_init, [] { g_curl_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (g_curl_init_result != CURLE_OK) {
        return std::unexpected(std::string("libcurl initialisation failed: ") + curl_easy_strerror(g_curl_init_result));
    }
    return std::make_shared<const CurlTransport>(std::make_shared<Pool>(), timeouts);
}

RequestResult CurlTransport::send(HttpRequest request) const {
    auto transfer = std::make_unique<Transfer>(pool_, timeouts_, std::move(request));
    if (auto e = transfer->start()) return std::unexpected(std::move(*e));
    if (auto e = transfer->await_head()) return std::unexpected(std::move(*e));
    const std::uint16_t status = transfer->status();
    HeaderList headers = transfer->take_headers();
    return HttpResponse(status, std::move(headers), std::make_unique<CurlBody>(std::move(transfer)));
}

}  // namespace lanternix::infrastructure::http
