#pragma once
// The middleware chain of the HTTP client.
//
// A request passes the middlewares in the order they were added and then the transport; the
// answer comes back the other way. A middleware receives the rest of the chain as `Next` and may
// run it zero, one or several times for one request.

#include <memory>
#include <vector>

#include "infrastructure/http/http_types.hpp"

namespace lanternix::infrastructure::http {

// Sends a request over the network and gives the answer once its head has arrived.
class Transport {
public:
    virtual ~Transport() = default;
    virtual RequestResult send(HttpRequest request) const = 0;
};

class Middleware;

// The steps after a middleware: the following middlewares and then the transport. Copyable;
// every copy can be run any number of times.
class Next {
public:
    RequestResult run(HttpRequest request, Extensions& extensions) const;

private:
    friend class MiddlewareChain;
    struct Steps {
        std::vector<std::shared_ptr<const Middleware>> middlewares;
        std::shared_ptr<const Transport> transport;
    };
    Next(std::shared_ptr<const Steps> steps, std::size_t index) : steps_(std::move(steps)), index_(index) {}

    std::shared_ptr<const Steps> steps_;
    std::size_t index_ = 0;
};

// A shared, immutable step of the chain.
class Middleware {
public:
    virtual ~Middleware() = default;
    virtual RequestResult handle(HttpRequest request, Extensions& extensions, const Next& next) const = 0;
};

// The whole chain: middlewares in order, then the transport.
class MiddlewareChain {
public:
    MiddlewareChain(std::vector<std::shared_ptr<const Middleware>> middlewares,
                    std::shared_ptr<const Transport> transport);

    // Runs the request through every step with a fresh extensions map.
    RequestResult send(HttpRequest request) const;
    Next start() const { return Next(steps_, 0); }

private:
    std::shared_ptr<const Next::Steps> steps_;
};

}  // namespace lanternix::infrastructure::http
