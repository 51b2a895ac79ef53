#include "infrastructure/auth/token_renewal_gate.hpp"

#include <map>

#include "common/sign_in.hpp"

namespace lanternix::infrastructure::auth {

TokenRenewalGate::Turn::~Turn() {
    if (gate_ != nullptr) gate_->release();
}

TokenRenewalGate::Turn TokenRenewalGate::wait_turn() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_done_.wait(lock, [&] { return serving_ == ticket; });
    return Turn(this);
}

void TokenRenewalGate::release() {
    {
        std::lock_guard lock(mutex_);
        ++serving_;
    }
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
    return next_ticket_ - serving_;
}

std::unique_lock<std::mutex> TokenRenewalGate::lock_store() { return std::unique_lock(store_mutex_); }

InfraResult<bool> TokenRenewalGate::store_renewed(domain::TokenRepository& store, const domain::AuthTokens& tokens) {
    const auto storing = lock_store();
    if (common::sign_in_ended()) return false;
    if (auto saved = store.save_tokens(tokens); !saved) return std::unexpected(std::move(saved.error()));
    return true;
}

InfraResult<bool> TokenRenewalGate::clear_refused(domain::TokenRepository& store,
                                                  std::string_view refused_refresh_token) {
    const auto storing = lock_store();
    return clear_refused_tokens(store, refused_refresh_token);
}

bool is_unauthorized(const InfrastructureError& error) {
    if (const auto* http = error.get_if<InfrastructureError::HttpError>()) return http->status == 401;
    if (const auto* api = error.get_if<InfrastructureError::ApiResponse>()) return api->status == 401;
    return false;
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
