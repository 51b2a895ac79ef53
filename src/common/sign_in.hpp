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
// Some work carries credentials of its own instead of the stored ones: what an ended sign-in still
// sends after its end (its buffered analytics events, a sign-out's notice to the backend) carries the
// ended one's last access token, and the events of a sign-in whose account is not known carry none.
// Such work runs under a sign-in with a fixed token (`SignIn::fixed`): its requests carry that token
// or none, never read, renew or store the keychain's tokens, and it ends like any sign-in. The
// sign-in that another account's sign-in or registration begins as it arrives is one with no token:
// the tokens stored until its answer comes are the previous account's, and never act for it.
//
// `SignIn` is shared between threads. `SignInScope` and `StopEither` are confined to their thread.

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>

namespace lanternix::common {

class SignIn {
public:
    SignIn() = default;
    SignIn(const SignIn&) = delete;
    SignIn& operator=(const SignIn&) = delete;

    // A sign-in whose requests carry `token`, or no token at all (those to the protected hosts are
    // then refused).
    static std::shared_ptr<SignIn> fixed(std::optional<std::string> token) {
        auto sign_in = std::make_shared<SignIn>();
        sign_in->fixed_ = true;
        sign_in->token_ = std::move(token);
        return sign_in;
    }
    // Whether its token is fixed, and that token. Set at construction only.
    bool is_fixed() const noexcept { return fixed_; }
    const std::optional<std::string>& fixed_token() const noexcept { return token_; }

    // The account the sign-in is known to be of: the one a sign-in or registration answered, or the
    // one the backend named for the stored tokens (at start, before anyone signs in anew). Nothing
    // until then: nothing is sent on its behalf with the stored tokens, and no library is opened.
    std::optional<std::string> account() const {
        std::lock_guard lock(account_mutex_);
        return account_;
    }
    void confirm(std::string account) {
        std::lock_guard lock(account_mutex_);
        account_ = std::move(account);
    }

    // What the work of a sign-in that the server's refusal ended is told, on every road its requests
    // were on when it ended (a streamed turn that the end cancelled included): `answer` is the
    // command's error as the interface receives it (JSON text), `words` the text an error event
    // carries. Set before the end, by whoever ends it; nothing for a sign-in that ended otherwise.
    struct Refusal {
        std::string answer;
        std::string words;
        // Why the sign-out the refusal makes cannot be kept yet (neither the keychain nor the data
        // folder took it), for every road to say after the refusal; empty when it stands.
        std::string unkept;
    };
    void set_refusal(Refusal refusal) {
        std::lock_guard lock(account_mutex_);
        refusal_ = std::move(refusal);
    }
    std::optional<Refusal> refusal() const {
        std::lock_guard lock(account_mutex_);
        return refusal_;
    }

    // Whether the sign-in has ended.
    bool ended() const noexcept { return source_.stop_requested(); }
    // Triggered when the sign-in ends.
    std::stop_token ending() const noexcept { return source_.get_token(); }
    // Ends the sign-in: everything waiting on `ending()` is told at once. Waits only for a last step
    // already under way (`hold_end`).
    void end() noexcept {
        const std::unique_lock last_steps(end_mutex_);
        source_.request_stop();
    }

    // Holds the sign-in's end off while its work takes a last step that must not be cut in two (an
    // import's commit, which either stands before the end or never happens): nothing when it has
    // ended already. Hold it for that one step only.
    std::optional<std::shared_lock<std::shared_mutex>> hold_end() const {
        std::shared_lock hold(end_mutex_);
        if (ended()) return std::nullopt;
        return hold;
    }

private:
    std::stop_source source_;
    mutable std::shared_mutex end_mutex_;
    mutable std::mutex account_mutex_;
    std::optional<std::string> account_;
    std::optional<Refusal> refusal_;
    bool fixed_ = false;
    std::optional<std::string> token_;
};

// The sign-in whose work this thread is doing; null for work of no sign-in (start-up, what changes
// who is signed in), which sends nothing on anybody's behalf.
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
