#pragma once
// A keep-alive HTTP/1.1 server on 127.0.0.1 (ephemeral port) on raw sockets, for what a scripted
// server cannot show: a server that ends a connection after it has read a request.
//
// On every connection it answers the first `answered` requests (1 unless told otherwise) with 200
// and the body "{}", keeping the connection open, and ends the connection without answering as soon
// as it has read the next request whole (head and Content-Length body): it closes it, or with
// `reset` resets it, or with a `reply` first writes those bytes as they stand (a reply that is not
// HTTP, or one cut short). With `close_when_idle` it closes the connection after its last answer
// instead, before another request comes. Every request it read is recorded with its method, path, body and the number of the
// connection it came on (1, 2, ... in the order of acceptance).

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lanternix::fakes {

struct ClosingServerOptions {
    int answered = 1;
    bool reset = false;
    std::string reply;
    // The connection ends right after its last answer, before any next request comes: a kept-alive
    // connection that the server closed while it was idle.
    bool close_when_idle = false;
};

class ClosingServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string body;
        int connection = 0;
    };

    explicit ClosingServer(ClosingServerOptions options = {});
    ~ClosingServer();
    ClosingServer(const ClosingServer&) = delete;
    ClosingServer& operator=(const ClosingServer&) = delete;

    std::string url(std::string_view path) const;
    std::vector<Request> requests() const;
    // The recorded requests to one path.
    std::size_t count(std::string_view path) const;
    // The connections the server has ended.
    std::size_t ended() const;

private:
    void accept_loop();
    void serve(int fd, int connection);

    ClosingServerOptions options_;
    int listen_fd_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    bool stopping_ = false;
    std::vector<int> open_fds_;
    std::vector<Request> requests_;
    std::size_t ended_ = 0;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace lanternix::fakes
