/*
 * Walks a request through a shared step list by index, one nested call per middleware, ending at
 * the transport.
 */
#include "infrastructure/http/middleware.hpp"

namespace lanternix::infrastructure::http {

RequestResult Next::run(HttpRequest request, Extensions& extensions) const {
    if (index_ < steps_->middlewares.size()) {
        // This object's index stays unchanged, so a middleware running `next` twice repeats only
        // the steps after itself.
        return steps_->middlewares[index_]->handle(std::move(request), extensions, Next(steps_, index_ + 1));
    }
    return steps_->transport->send(std::move(request));
}

MiddlewareChain::MiddlewareChain(std::vector<std::shared_ptr<const Middleware>> middlewares,
                                 std::shared_ptr<const Transport> transport)
    : steps_(std::make_shared<const Next::Steps>(Next::Steps{std::move(middlewares), std::move(transport)})) {}

RequestResult MiddlewareChain::send(HttpRequest request) const {
    // Lives only for this call, so no step may keep a reference to it.
    Extensions extensions;
    return start().run(std::move(request), extensions);
}

}  // namespace lanternix::infrastructure::http
