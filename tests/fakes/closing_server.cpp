/*
 * Runs a small HTTP server on raw sockets with one accepting thread and one further thread per
 * connection. The accept loop hands each socket to serve(), which reads whole requests, records
 * them and answers until its quota is used up, then ends the connection. One mutex guards the
 * recorded requests, the open descriptors, the counter of ended connections and the stop flag. The
 * destructor wakes the blocked threads by shutting their sockets down, then joins them.
 */
#include "fakes/closing_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

namespace lanternix::fakes {
namespace {

// send() may take only part of the data, so the loop drops what was sent and goes on. MSG_NOSIGNAL
// turns a write to a closed peer into an error return; otherwise SIGPIPE could end the test
// process.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Reads one request whole from `buffer` and the socket; nothing once the peer has closed.
std::optional<ClosingServer::Request> read_request(int fd, std::string& buffer) {
    // Appends whatever has arrived, which may be part of a request or more than one. A closed peer
    // and a socket error both give false.
    auto fill = [&] {
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return std::nullopt;
    }
    const std::string head = buffer.substr(0, head_end);
    ClosingServer::Request request;
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = head.find(' ', sp1 + 1);
    request.method = head.substr(0, sp1);
    request.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t length = 0;
    const std::string lowered = lower(head);
    // Header names are case-insensitive, so the search runs on the lowered copy, whose offsets
    // also fit `head`. The 17 skips "\r\ncontent-length:" (2 + 14 + 1), and stoul passes over the
    // blank that follows. Without the header the body counts as empty.
    if (const std::size_t at = lowered.find("\r\ncontent-length:"); at != std::string::npos) {
        length = std::stoul(head.substr(at + 17));
    }
    while (buffer.size() < head_end + 4 + length) {
        if (!fill()) return std::nullopt;
    }
    request.body = buffer.substr(head_end + 4, length);
    // Only this request is removed. Bytes of a following request that came in the same read stay
    // in the buffer for the next call.
    buffer.erase(0, head_end + 4 + length);
    return request;
}

}  // namespace

ClosingServer::ClosingServer(ClosingServerOptions options) : options_(options) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    const int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname() reads back below for url().
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("bind or listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, since the thread uses the listening socket at once and a throw above must not
    // leave a running thread behind.
    acceptor_ = std::thread([this] { accept_loop(); });
}

ClosingServer::~ClosingServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Makes a recv() that is blocked in serve() return, so its thread can finish. The
        // descriptor stays open here because serve() closes it.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The acceptor is joined first because it alone adds to `connections_`; afterwards the vector
    // can be walked without the lock. The lock must be released by now, as serve() needs it to
    // finish.
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(listen_fd_);
}

std::string ClosingServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<ClosingServer::Request> ClosingServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t ClosingServer::count(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(requests_.begin(), requests_.end(), [&](const Request& r) { return r.path == path; }));
}

void ClosingServer::accept_loop() {
    for (int connection = 1;; ++connection) {
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        std::lock_guard lock(mutex_);
        // `stopping_` is read under the lock that the destructor sets it under. A connection
        // accepted too late for the destructor's shutdown loop is therefore closed here and gets
        // no thread.
        if (fd < 0 || stopping_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        open_fds_.push_back(fd);
        connections_.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
}

void ClosingServer::serve(int fd, int connection) {
    std::string buffer;
    // The bound is inclusive because one request past the quota is still read. With `answered` =
    // 1, n = 0 is answered and n = 1 is recorded and then ends the connection.
    for (int n = 0; n <= options_.answered; ++n) {
        auto request = read_request(fd, buffer);
        if (!request) break;
        request->connection = connection;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(*request);
        }
        if (n == options_.answered) {
            // Read whole, then the connection ends unanswered (or with the raw reply): reset at
            // once when asked.
            if (!options_.reply.empty()) (void)send_all(fd, options_.reply);
            if (options_.reset) {
                // Lingering switched on with a time of zero makes close() send a reset instead of
                // the usual orderly end.
                const linger at_once{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
            }
            break;
        }
        if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}")) break;
        if (options_.close_when_idle && n + 1 == options_.answered) break;
    }
    std::lock_guard lock(mutex_);
    // The descriptor leaves the list before it is closed, under the same lock. Otherwise the
    // destructor could shut down a number the system had already given to another socket.
    std::erase(open_fds_, fd);
    ::close(fd);
    ++ended_;
}

std::size_t ClosingServer::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

}  // namespace lanternix::fakes
