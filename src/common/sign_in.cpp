/*
 * Keeps one shared pointer per thread to the sign-in it works for; a scope swaps its own in and
 * puts the earlier one back, so scopes must end in reverse order.
 */
#include "common/sign_in.hpp"

#include <utility>

namespace lanternix::common {
namespace {

std::shared_ptr<const SignIn>& thread_sign_in() noexcept {
    thread_local std::shared_ptr<const SignIn> sign_in;
    return sign_in;
}

}  // namespace

const std::shared_ptr<const SignIn>& current_sign_in() noexcept { return thread_sign_in(); }

SignInScope::SignInScope(std::shared_ptr<const SignIn> sign_in) noexcept
    : previous_(std::exchange(thread_sign_in(), std::move(sign_in))) {}

SignInScope::~SignInScope() { thread_sign_in() = std::move(previous_); }

// A token already triggered runs its callback inside `emplace`, so `token()` is stopped from the
// start.
StopEither::StopEither(std::stop_token first, std::stop_token second) {
    // A token that can never be triggered needs no callback.
    if (first.stop_possible()) first_.emplace(std::move(first), Forward{&source_});
    if (second.stop_possible()) second_.emplace(std::move(second), Forward{&source_});
}

}  // namespace lanternix::common
