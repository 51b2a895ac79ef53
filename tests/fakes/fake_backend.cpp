/*
 * Runs an HTTP server on a thread of its own and passes GET, POST, PUT, PATCH and DELETE requests
 * through one callback. The callback records the request, waits out the route's hold and slowness,
 * gets an answer from answer_for, waits for that answer's delay and gate, and then writes head and
 * body. One mutex guards the routes, records, gates and stop flag, which test and server threads
 * share. One condition variable serves both opened gates and shutdown; a wait cut short by
 * shutdown returns false, and the callback then gives up on the request.
 */
#include "fakes/fake_backend.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include <httplib.h>

namespace lanternix::fakes {
namespace {

bool name_equals(std::string_view a, std::string_view b) {
    // Sizes are compared first because this form of std::equal reads as many characters from b as
    // a has. The cast matters since std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The server library adds these entries to the request headers itself; leaving them out keeps the
// record to what the client sent.
bool is_server_note(std::string_view name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (name_equals(n, name)) return v;
    }
    return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return name_equals(h.first, name); }));
}

ScriptedAnswer ScriptedAnswer::json(int status, std::string body) {
    ScriptedAnswer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

ScriptedAnswer ScriptedAnswer::text(int status, std::string body, std::string content_type) {
    ScriptedAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.content_type = std::move(content_type);
    return a;
}

ScriptedAnswer ScriptedAnswer::sse(const std::vector<std::string>& data_items, std::chrono::milliseconds pause) {
    ScriptedAnswer a;
    a.content_type = "text/event-stream";
    for (const auto& item : data_items) a.pieces.push_back(BodyPiece{"data: " + item + "\n\n", pause});
    return a;
}

ScriptedAnswer ScriptedAnswer::in_pieces(int status, const std::string& body, std::size_t piece_size,
                                         std::chrono::milliseconds pause, std::string content_type) {
    ScriptedAnswer a;
    a.status = status;
    a.content_type = std::move(content_type);
    // Ten bytes with a piece size of 4 give pieces of 4, 4 and 2. The size must be above zero,
    // since the loop advances by it. An empty body gives no pieces and is sent as a plain empty
    // body.
    for (std::size_t i = 0; i < body.size(); i += piece_size)
        a.pieces.push_back(BodyPiece{body.substr(i, piece_size), pause});
    return a;
}

FakeBackend::FakeBackend(std::size_t threads) : server_(std::make_unique<httplib::Server>()) {
    if (threads > 0) server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_->set_tcp_nodelay(true);
    // An idle kept-open connection occupies a pool thread, so one second frees it soon.
    server_->set_keep_alive_timeout(1);

    auto on_request = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.method = req.method;
        rec.target = req.target;
        // Without a '?' find returns npos, and substr then keeps the whole target.
        rec.path = req.target.substr(0, req.target.find('?'));
        for (const auto& [name, value] : req.headers) {
            if (!is_server_note(name)) rec.headers.emplace_back(name, value);
        }
        rec.body = req.body;
        std::string held_by;
        std::chrono::milliseconds slowed{0};
        {
            // Recording comes before the waits, so a test can see a request that is still held.
            // The hold and delay are copied out because wait_gate and pause take the same
            // non-recursive mutex.
            std::lock_guard lock(mutex_);
            requests_.push_back(rec);
            if (auto hold = holds_.find({rec.method, rec.path}); hold != holds_.end()) held_by = hold->second;
            if (auto slow = slow_.find({rec.method, rec.path}); slow != slow_.end()) slowed = slow->second;
        }
        if (!held_by.empty() && !wait_gate(held_by)) return;
        if (!pause(slowed)) return;

        ScriptedAnswer answer = answer_for(rec);
        if (!pause(answer.delay)) return;
        if (!answer.gate.empty() && !wait_gate(answer.gate)) return;

        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name, value);

        if (!answer.pieces.empty()) {
            // The library calls the content provider after this callback has returned, so the
            // pieces and counters live in shared pointers that the lambda keeps.
            auto pieces = std::make_shared<std::vector<BodyPiece>>(std::move(answer.pieces));
            // The send counter is raised before it is compared with repeat, so a repeat of 0 would
            // not match and the piece would go on being sent.
            std::erase_if(*pieces, [](const BodyPiece& p) { return p.repeat == 0; });
            // The piece to send next, and how many times it has been sent.
            struct Cursor {
                std::size_t index = 0;
                std::size_t sends = 0;
            };
            auto at = std::make_shared<Cursor>();
            auto sent = std::make_shared<std::size_t>(0);
            auto limit = answer.drop_after_bytes;
            res.set_chunked_content_provider(answer.content_type,
                                             [this, pieces, at, sent, limit](std::size_t, httplib::DataSink& sink) {
                                                 // Reached when the erasure above left no pieces;
                                                 // otherwise the last piece ends the body itself.
                                                 if (at->index >= pieces->size()) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 const BodyPiece& piece = (*pieces)[at->index];
                                                 // The cursor moves on before the piece is sent;
                                                 // `piece` stays valid because the vector no longer
                                                 // changes. With repeat 3, sends goes 1, 2, 3 and
                                                 // then the cursor is at the next index with 0 sends.
                                                 if (++at->sends == piece.repeat) *at = Cursor{at->index + 1, 0};
                                                 if (!pause(piece.pause)) return false;
                                                 if (!piece.gate.empty() && !wait_gate(piece.gate)) return false;
                                                 std::string_view data = piece.data;
                                                 // With a limit of 5 and the pieces "abc" and "def",
                                                 // the first passes (3 < 5), while the second reaches
                                                 // 6 and is cut to "de". A limit equal to the total
                                                 // sends all the data but still drops the connection
                                                 // before the closing chunk.
                                                 if (limit && *sent + data.size() >= *limit) {
                                                     data = data.substr(0, *limit - *sent);
                                                     if (!data.empty()) sink.write(data.data(), data.size());
                                                     return false;  // drops the connection mid-body
                                                 }
                                                 *sent += data.size();
                                                 // A chunk of size zero marks the end of a chunked
                                                 // body, so an empty piece just waits and writes
                                                 // nothing.
                                                 if (!data.empty() && !sink.write(data.data(), data.size()))
                                                     return false;
                                                 if (at->index >= pieces->size()) sink.done();
                                                 return true;
                                             });
            return;
        }

        // This branch returns before the one below, so drop_after_bytes has no effect together
        // with bad_chunking.
        if (answer.bad_chunking) {
            // Written as it stands after a declared length, which the chunked framing overrides.
            auto body = std::make_shared<std::string>("zz\r\n" + answer.body + "\r\n0\r\n\r\n");
            res.set_header("Transfer-Encoding", "chunked");
            res.set_content_provider(body->size(), answer.content_type,
                                     [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         return sink.write(body->data() + offset, body->size() - offset);
                                     });
            return;
        }

        if (answer.drop_after_bytes) {
            auto body = std::make_shared<std::string>(std::move(answer.body));
            // The full size is what gets declared: a ten-byte body with a limit of 4 leaves the
            // client six bytes short. The clamp keeps the write inside the body when the limit is
            // larger.
            const std::size_t limit = std::min(*answer.drop_after_bytes, body->size());
            res.set_content_provider(body->size(), answer.content_type,
                                     [body, limit](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset < limit) sink.write(body->data() + offset, limit - offset);
                                         return false;  // drops the connection mid-body
                                     });
            return;
        }

        // set_content would add a Content-Type header, so an answer without a type sets the body
        // directly.
        if (answer.content_type.empty()) {
            res.body = std::move(answer.body);
        } else {
            res.set_content(answer.body, answer.content_type);
        }
    };

    // The patterns match any path, because the real routing happens in answer_for.
    server_->Get(".*", on_request);
    server_->Post(".*", on_request);
    server_->Put(".*", on_request);
    server_->Patch(".*", on_request);
    server_->Delete(".*", on_request);

    // Binding before the thread starts makes the port known when the constructor returns, and a
    // failed bind throws while there is no thread to join yet.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake backend: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Stopping a server that has not started listening yet would leave it listening for ever.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: handlers waiting on a pause or an unopened gate must be woken first, or the
// join would wait for them without end. The flag is set under the mutex so that a handler about to
// wait cannot miss the notification.
FakeBackend::~FakeBackend() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeBackend::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FakeBackend::url(std::string_view path) const { return base_url() + std::string(path); }

void FakeBackend::script(std::string method, std::string path, std::vector<ScriptedAnswer> answers) {
    std::lock_guard lock(mutex_);
    // Scripting a route again replaces its handler or old script and starts from the first answer.
    routes_[{std::move(method), std::move(path)}] = Route{std::move(answers), 0, nullptr};
}

void FakeBackend::script(std::string method, std::string path, ScriptedAnswer answer) {
    script(std::move(method), std::move(path), std::vector<ScriptedAnswer>{std::move(answer)});
}

void FakeBackend::handle(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[{std::move(method), std::move(path)}] = Route{{}, 0, std::move(handler)};
}

void FakeBackend::handle_prefix(std::string method, std::string prefix, Handler handler) {
    std::lock_guard lock(mutex_);
    prefix_routes_[{std::move(method), std::move(prefix)}] = std::move(handler);
}

std::vector<RecordedRequest> FakeBackend::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> FakeBackend::requests(std::string_view method, std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_) {
        if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
}

void FakeBackend::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

ScriptedAnswer FakeBackend::answer_for(const RecordedRequest& request) {
    // The handler is copied out under the lock, so the call stays valid even if a test replaces
    // the route meanwhile.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (auto it = routes_.find({request.method, request.path}); it != routes_.end()) {
            Route& route = it->second;
            if (!route.handler) {
                if (route.answers.empty()) return ScriptedAnswer::json(204, "");
                // With three answers, successive requests get indexes 0, 1, 2, 2 and so on. An
                // empty script was already answered with 204, so size() - 1 cannot wrap.
                const std::size_t i = std::min(route.next, route.answers.size() - 1);
                ++route.next;
                return route.answers[i];
            }
            handler = route.handler;
        } else {
            // Exact routes were tried first. For "/api/v1/x", the prefix "/api/v1/" wins over
            // "/api/". The test for an empty handler lets a prefix of length zero match too, which
            // the size comparison alone would refuse.
            std::size_t longest = 0;
            for (const auto& [key, prefix_handler] : prefix_routes_) {
                if (key.first == request.method && request.path.starts_with(key.second) &&
                    (!handler || key.second.size() > longest)) {
                    longest = key.second.size();
                    handler = prefix_handler;
                }
            }
        }
    }
    if (!handler) {
        return ScriptedAnswer::json(404, R"({"success":false,"error":{"code":"NOT_FOUND","message":"no such route"}})");
    }
    return handler(request);  // outside the lock: a handler may look at the recorded requests
}

// Returns true once the time has passed and false when the server stops. A zero or negative
// duration returns true at once, without looking at the stop flag.
bool FakeBackend::pause(std::chrono::milliseconds d) {
    if (d.count() <= 0) return true;
    std::unique_lock lock(mutex_);
    return !stop_cv_.wait_for(lock, d, [this] { return stopping_; });
}

void FakeBackend::open_gate(const std::string& gate) {
    {
        std::lock_guard lock(mutex_);
        // Names stay in the set, so a gate opened before anything waits for it lets later waiters
        // straight through.
        open_gates_.insert(gate);
    }
    stop_cv_.notify_all();
}

void FakeBackend::hold(std::string method, std::string path, std::string gate) {
    std::lock_guard lock(mutex_);
    // The key is the exact path, so holding a prefix does not hold the paths below it. An empty
    // gate name means no hold, which lifts an earlier one for later requests.
    holds_.insert_or_assign({std::move(method), std::move(path)}, std::move(gate));
}

void FakeBackend::slow(std::string method, std::string path, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    // A later call replaces the delay, and zero removes the slowness.
    slow_.insert_or_assign({std::move(method), std::move(path)}, delay);
}

bool FakeBackend::wait_gate(const std::string& gate) {
    std::unique_lock lock(mutex_);
    stop_cv_.wait(lock, [&] { return stopping_ || open_gates_.contains(gate); });
    // Shutdown wins: the result is false even if the gate is open as well.
    return !stopping_;
}

int unused_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system to choose a free port; getsockname then reads back which one it took.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace lanternix::fakes
