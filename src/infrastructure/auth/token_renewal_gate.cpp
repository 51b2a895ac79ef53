/*
 * Lets renewals through one at a time with a ticket queue: `next_ticket_` hands out numbers,
 * `serving_` names the one whose turn it is, and `abandoned_` keeps the numbers given up before
 * being served. A caller takes a turn, stores what it got through `store_renewed` or reports a
 * refusal through `clear_refused`, and the end of its `Turn` admits the next. `mutex_` guards the
 * counters and the handler, while `store_mutex_` separately covers changes to the stored tokens.
 * The free functions tell refusals of the sign-in from other failures.
 */
#include "infrastructure/auth/token_renewal_gate.hpp"

#include <map>

#include "common/sign_in.hpp"

namespace lanternix::infrastructure::auth {

TokenRenewalGate::Turn::~Turn() {
    // A moved-from turn has a null gate, so one ticket is released once however often its turn is
    // moved.
    if (gate_ != nullptr) gate_->release();
}

std::optional<TokenRenewalGate::Turn> TokenRenewalGate::wait_turn(
    std::optional<std::chrono::steady_clock::time_point> until) {
    const auto& sign_in = common::current_sign_in();
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    const auto my_turn = [&] { return serving_ == ticket; };
    // A default stop token never signals a stop, so work of no sign-in waits only for its turn or
    // for `until`.
    const std::stop_token ending = sign_in != nullptr ? sign_in->ending() : std::stop_token{};
    const bool came =
        until ? turn_done_.wait_until(lock, ending, *until, my_turn) : turn_done_.wait(lock, ending, my_turn);
    // The wait returns the last value of `my_turn`, so a turn that has already come is granted
    // even when the sign-in has ended or the time is up.
    if (came) return Turn(this);
    // The sign-in ended or the wait's time ran out first: the ticket is skipped when its turn comes
    // (or now, if it just came).
    if (serving_ == ticket) {
        ++serving_;
        skip_abandoned_locked();
        lock.unlock();
        turn_done_.notify_all();
    } else {
        // Nobody will release this number, so without the entry the queue would stop at it for
        // good.
        abandoned_.insert(ticket);
    }
    return std::nullopt;
}

void TokenRenewalGate::skip_abandoned_locked() {
    // The set is ordered, so its first entry is the next one that can match. If turn 3 ends with 4
    // and 5 abandoned, `serving_` becomes 4, the loop erases both and stops at 6.
    while (!abandoned_.empty() && *abandoned_.begin() == serving_) {
        abandoned_.erase(abandoned_.begin());
        ++serving_;
    }
}

void TokenRenewalGate::release() {
    {
        std::lock_guard lock(mutex_);
        ++serving_;
        skip_abandoned_locked();
    }
    // Every waiter shares this condition but looks for its own ticket, so waking just one could
    // wake the wrong one.
    turn_done_.notify_all();
}

std::uint64_t TokenRenewalGate::renewals() const {
    std::lock_guard lock(mutex_);
    return renewals_;
}

void TokenRenewalGate::record_renewal() {
    std::lock_guard lock(mutex_);
    ++renewals_;
}

std::uint64_t TokenRenewalGate::queued() const {
    std::lock_guard lock(mutex_);
    // With next ticket 7, serving 4 and ticket 5 abandoned, 7 - 4 - 1 leaves 2 callers: 4 and 6.
    return next_ticket_ - serving_ - abandoned_.size();
}

bool TokenRenewalGate::wait_idle(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    return turn_done_.wait_until(lock, until, [&] { return next_ticket_ - serving_ - abandoned_.size() == 0; });
}

std::unique_lock<std::mutex> TokenRenewalGate::lock_store() { return std::unique_lock(store_mutex_); }

InfraResult<bool> TokenRenewalGate::store_renewed(domain::TokenRepository& store,
                                                  std::string_view renewed_refresh_token,
                                                  const domain::AuthTokens& tokens) {
    // Held from the read to the save, so the set compared is still the one replaced.
    const auto storing = lock_store();
    const auto& sign_in = common::current_sign_in();
    if (sign_in == nullptr || sign_in->ended() || sign_in->is_fixed()) return false;
    auto stored = store.get_tokens();
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored || (*stored)->refresh_token != renewed_refresh_token) return false;
    if (auto saved = store.save_tokens(tokens); !saved) return std::unexpected(std::move(saved.error()));
    return true;
}

InfraResult<bool> TokenRenewalGate::clear_refused(domain::TokenRepository& store,
                                                  std::string_view refused_refresh_token,
                                                  const std::optional<InfrastructureError>& refusal) {
    RefusalHandler handler;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the handler runs without `mutex_` and may call the gate's other methods.
        handler = on_refused_;
    }
    // Called before `lock_store`, because the handler takes that non-recursive lock itself.
    if (handler) return handler(refused_refresh_token, refusal);
    const auto storing = lock_store();
    return clear_refused_tokens(store, refused_refresh_token);
}

void TokenRenewalGate::set_refusal_handler(RefusalHandler handler) {
    std::lock_guard lock(mutex_);
    on_refused_ = std::move(handler);
}

bool is_unauthorized(const InfrastructureError& error) {
    if (const auto* http = error.get_if<InfrastructureError::HttpError>()) return http->status == 401;
    if (const auto* api = error.get_if<InfrastructureError::ApiResponse>()) return api->status == 401;
    return false;
}

bool refuses_sign_in(const InfrastructureError& error) {
    if (is_unauthorized(error)) return true;
    const auto* api = error.get_if<InfrastructureError::ApiResponse>();
    return api != nullptr && api->status == 403 && split_api_code(api->message).has_value();
}

InfrastructureError renewal_failed(const InfrastructureError& error) {
    const auto not_renewed = [](std::string_view what) {
        return std::string("the sign-in could not be renewed: ").append(what);
    };
    const auto server_trouble = [&](std::string_view what) {
        return InfrastructureError::network(not_renewed(std::string(kServerHadAProblem) + ": " + std::string(what)));
    };
    if (error.get_if<InfrastructureError::Cancelled>() != nullptr) return error;
    if (const auto* unknown = error.get_if<InfrastructureError::OutcomeUnknown>()) {
        // A renewal is sent once: a 5xx or a time-out after it went out leaves it unknown.
        if (unknown->message.starts_with("HTTP error 5")) return server_trouble(unknown->message);
        return InfrastructureError::network(not_renewed(unknown->message));
    }
    if (const auto* http = error.get_if<InfrastructureError::HttpError>(); http != nullptr && http->status >= 500) {
        return server_trouble(error.display());
    }
    if (const auto* network = error.get_if<InfrastructureError::NetworkRequest>()) {
        if (network->source == kServerAnswerUnreadable) {
            return server_trouble(network->message + "; " + std::string(kServerAnswerUnreadable));
        }
        return InfrastructureError::network(not_renewed(network->message), network->source);
    }
    // What is left, such as an HTTP 404, is told as server trouble too.
    return server_trouble(error.display());
}

InfraResult<bool> clear_refused_tokens(domain::TokenRepository& store, std::string_view refused_refresh_token) {
    auto stored = store.get_tokens();
    if (stored) {
        if (!*stored || (*stored)->refresh_token != refused_refresh_token) return false;
    }
    if (auto cleared = store.clear_tokens(); !cleared) return std::unexpected(std::move(cleared.error()));
    return true;
}

}  // namespace lanternix::infrastructure::auth
