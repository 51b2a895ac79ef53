#include "infrastructure/auth/token_renewal_gate.hpp"

#include <map>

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

std::shared_ptr<TokenRenewalGate> renewal_gate_for(const domain::TokenRepository& store) {
    static std::mutex registry_mutex;
    static std::map<const domain::TokenRepository*, std::weak_ptr<TokenRenewalGate>> registry;

    std::lock_guard lock(registry_mutex);
    // Drop the entries of gates nobody holds any more, so that a new store at a reused address
    // starts with a fresh gate and the map does not grow.
    std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = registry[&store];
    if (auto gate = slot.lock()) return gate;
    auto gate = std::make_shared<TokenRenewalGate>();
    slot = gate;
    return gate;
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
