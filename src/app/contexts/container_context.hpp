#pragma once
// The base of every command context the composition root hands the commands: a feature's context
// interface answered from the container. Shared between threads, like the container.

#include <memory>
#include <string>
#include <utility>

#include "app/app_container.hpp"

namespace lanternix::app {

template <class Context>
class ContainerContext : public Context {
public:
    using Interface = Context;

    explicit ContainerContext(std::shared_ptr<AppContainer> container) : container_(std::move(container)) {}

    CommandResult<std::string> require_auth() const override { return container_->require_auth(); }
    bool is_user_authenticated() const override { return container_->is_user_authenticated(); }

protected:
    AppContainer& container() const { return *container_; }

private:
    std::shared_ptr<AppContainer> container_;
};

}  // namespace lanternix::app
