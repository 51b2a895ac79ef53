#pragma once
// A scripted HTTP server on 127.0.0.1 with an ephemeral port, for tests of everything that talks
// to the maker's backend or the model endpoint.
//
// Each route (method and path, query ignored) plays a script of answers in order, the last one
// repeating, or computes its answer from the request with a handler; a prefix route computes the
// answers of a whole tree of paths. An answer sets the status,
// the raw body, headers, a delay before the head, a body sent in pieces (each after its own
// pause, or once the test opens its gate, with chunked transfer encoding), a connection dropped
// after some body bytes, a broken chunked framing, or a stream of server-sent events. Every request is recorded with its method, raw request target,
// headers and body. Unscripted routes answer 404.
//
// Later fakes (the model endpoint, the account, search and marketplace routes) add their routes
// to one server through `script` and `handle`.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace lanternix::fakes {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent on the request line, query included
    std::string path;    // without the query
    Headers headers;     // names as sent
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
};

// One piece of a body sent in pieces, sent after its pause.
struct BodyPiece {
    BodyPiece(std::string data = {}, std::chrono::milliseconds pause = {}, std::size_t repeat = 1, std::string gate = {})
        : data(std::move(data)), pause(pause), repeat(repeat), gate(std::move(gate)) {}

    std::string data;
    std::chrono::milliseconds pause{0};
    // Sent this many times in a row (each after the pause): a large body without holding it.
    std::size_t repeat = 1;
    // When set, the piece waits after its pause until the test opens the gate of this name
    // (`FakeBackend::open_gate`) or the server stops: what the client has taken in before it is
    // then a fact, however the threads were scheduled.
    std::string gate;
};

struct ScriptedAnswer {
    int status = 200;
    std::string body;
    // Sent as "Content-Type" unless empty.
    std::string content_type = "application/json";
    Headers headers;
    // Before the answer head is sent.
    std::chrono::milliseconds delay{0};
    // When set, the answer head waits after the delay until the test opens the gate of this name
    // (`FakeBackend::open_gate`) or the server stops: a request held by the server.
    std::string gate;
    // When set, the body is sent in these pieces (chunked transfer encoding) instead of `body`.
    std::vector<BodyPiece> pieces;
    // Close the connection once this many body bytes have been sent (with a declared
    // Content-Length, or mid-way through the pieces).
    std::optional<std::size_t> drop_after_bytes;
    // The body is announced as chunked, but its first chunk size is no number: a framing the
    // client cannot follow.
    bool bad_chunking = false;

    static ScriptedAnswer json(int status, std::string body);
    static ScriptedAnswer text(int status, std::string body, std::string content_type = "text/plain");
    // A server-sent-event stream: one piece "data: <item>\n\n" per item, each after `pause`.
    static ScriptedAnswer sse(const std::vector<std::string>& data_items,
                              std::chrono::milliseconds pause = std::chrono::milliseconds(0));
    // A body sent in equal pieces of `piece_size` bytes, each after `pause`.
    static ScriptedAnswer in_pieces(int status, const std::string& body, std::size_t piece_size,
                                    std::chrono::milliseconds pause, std::string content_type = "application/json");
};

using Handler = std::function<ScriptedAnswer(const RecordedRequest&)>;

class FakeBackend {
public:
    // `threads` handlers at once (0: the server library's default, at least 8).
    explicit FakeBackend(std::size_t threads = 0);
    ~FakeBackend();
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string base_url() const;
    // base_url() + path
    std::string url(std::string_view path) const;

    // Plays the answers in order for each request to the route; the last one repeats.
    void script(std::string method, std::string path, std::vector<ScriptedAnswer> answers);
    void script(std::string method, std::string path, ScriptedAnswer answer);
    // Computes each answer of the route from the request.
    void handle(std::string method, std::string path, Handler handler);
    // Computes the answers of every path that starts with `prefix` (as sent, still percent-encoded)
    // and has no route of its own; of several matching prefixes the longest wins.
    void handle_prefix(std::string method, std::string prefix, Handler handler);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
    void clear_requests();

    // Lets every piece that waits for `gate` go, now and later.
    void open_gate(const std::string& gate);
    // Holds every later request to the route (method and path, query ignored) once it is recorded,
    // before its answer is computed, until the test opens `gate` or the server stops: a server
    // that has the request and does not answer, whatever the route's script or handler.
    void hold(std::string method, std::string path, std::string gate);
    // Answers every later request to the route only `delay` after it is recorded, whatever the
    // route's script or handler: a slow server that does the work.
    void slow(std::string method, std::string path, std::chrono::milliseconds delay);

private:
    struct Route {
        std::vector<ScriptedAnswer> answers;
        std::size_t next = 0;
        Handler handler;
    };

    ScriptedAnswer answer_for(const RecordedRequest& request);
    // Sleeps, but wakes up when the server stops.
    bool pause(std::chrono::milliseconds d);
    // Waits until the gate is open; false when the server stops first.
    bool wait_gate(const std::string& gate);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, Route> routes_;
    std::map<std::pair<std::string, std::string>, Handler> prefix_routes_;
    std::vector<RecordedRequest> requests_;
    std::set<std::string> open_gates_;
    std::map<std::pair<std::string, std::string>, std::string> holds_;
    std::map<std::pair<std::string, std::string>, std::chrono::milliseconds> slow_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
int unused_loopback_port();

}  // namespace lanternix::fakes
