#pragma once
// The sign-in that a piece of work belongs to, for the layers that send requests on its behalf.
//
// A sign-in lasts from a sign-in (or the start, with nobody signed in) to the sign-out, clearing of
// the user context, user switch or sign-in of another account that ends it. Each request is stamped
// with the sign-in of the moment it arrives, and the thread that runs it (and any thread the work
// hands a part of it to) has that sign-in in scope (`SignInScope`). Whatever goes out for the work
// asks it first: an HTTP attempt, a resend or a token renewal does not start once it has ended, a
// wait between attempts ends when it ends, and a request in flight is stopped (`ending()`).
//
// `SignIn` is shared between threads. `SignInScope` and `StopEither` are confined to their thread.

#include <memory>
#include <optional>
#include <stop_token>

namespace lanternix::common {

class SignIn {
public:
    SignIn() = default;
    SignIn(const SignIn&) = delete;
    SignIn& operator=(const SignIn&) = delete;

    // Whether the sign-in has ended.
    bool ended() const noexcept { return source_.stop_requested(); }
    // Triggered when the sign-in ends.
    std::stop_token ending() const noexcept { return source_.get_token(); }
    // Ends the sign-in: everything waiting on `ending()` is told at once.
    void end() noexcept { source_.request_stop(); }

private:
    std::stop_source source_;
};

// The sign-in whose work this thread is doing; null for work of no sign-in (start-up, the periodic
// analytics send, a sign-out's own last steps), which nothing ends.
const std::shared_ptr<const SignIn>& current_sign_in() noexcept;

// Puts a sign-in (or none) in scope on this thread until it goes; scopes nest.
class SignInScope {
public:
    explicit SignInScope(std::shared_ptr<const SignIn> sign_in) noexcept;
    ~SignInScope();
    SignInScope(const SignInScope&) = delete;
    SignInScope& operator=(const SignInScope&) = delete;

private:
    std::shared_ptr<const SignIn> previous_;
};

// Whether the work of this thread belongs to a sign-in that has ended.
inline bool sign_in_ended() noexcept {
    const auto& sign_in = current_sign_in();
    return sign_in != nullptr && sign_in->ended();
}

// A stop token triggered by either of two: a call's own stop and its sign-in's end. Lives as long as
// the token must follow both (a token of it outlives it, but is no longer triggered by them).
class StopEither {
public:
    StopEither(std::stop_token first, std::stop_token second);
    StopEither(const StopEither&) = delete;
    StopEither& operator=(const StopEither&) = delete;

    std::stop_token token() const noexcept { return source_.get_token(); }

private:
    struct Forward {
        std::stop_source* source;
        void operator()() const noexcept { source->request_stop(); }
    };
    std::stop_source source_;
    std::optional<std::stop_callback<Forward>> first_;
    std::optional<std::stop_callback<Forward>> second_;
};

}  // namespace lanternix::common
