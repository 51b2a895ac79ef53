/*
 * Reads, writes and removals check the key before taking the mutex, then look for a planted fault,
 * then weigh the lock state and the item; the first of these that applies decides the answer.
 * Faults, lock state and items share one mutex, so a change to any of them counts from the next
 * operation on.
 */
#include "platform/os/in_memory_secret_store.hpp"

#include "common/utf8.hpp"

namespace lanternix::platform::os {

namespace {

SecretStoreError locked_in_memory() { return SecretStoreError::locked("the keychain is locked"); }

}  // namespace

// The caller holds `mutex_`. Faults are keyed by operation and account alone, so one set for an
// account applies under any service. A copy is returned, which leaves the fault in force for later
// calls.
std::optional<SecretStoreError> InMemorySecretStore::fault_for(Operation op, std::string_view account) const {
    auto it = faults_.find({op, std::string(account)});
    if (it == faults_.end()) return std::nullopt;
    return it->second;
}

SecretResult<std::optional<std::string>> InMemorySecretStore::get(std::string_view service, std::string_view account) {
    if (auto bad = check_item_key(service, account)) return std::unexpected(std::move(*bad));
    std::lock_guard lock(mutex_);
    if (auto fault = fault_for(Operation::Get, account)) return std::unexpected(std::move(*fault));
    auto it = items_.find({std::string(service), std::string(account)});
    // Absence is a success with an empty optional. It is decided before the lock check, so a
    // locked store still tells a missing item from an unreadable one.
    if (it == items_.end()) return std::optional<std::string>();
    if (locked_) return std::unexpected(locked_in_memory());
    if (!common::utf8::is_valid(it->second)) return std::unexpected(SecretStoreError::not_utf8());
    return std::optional<std::string>(it->second);
}

SecretResult<void> InMemorySecretStore::set(std::string_view service, std::string_view account,
                                            std::string_view secret) {
    if (auto bad = check_item_key(service, account)) return std::unexpected(std::move(*bad));
    std::lock_guard lock(mutex_);
    if (auto fault = fault_for(Operation::Set, account)) return std::unexpected(std::move(*fault));
    if (locked_) return std::unexpected(locked_in_memory());
    // The bytes are not checked here: a secret holding the byte 0xFF is stored, and a later `get`
    // answers `not_utf8`.
    items_[{std::string(service), std::string(account)}] = std::string(secret);
    return {};
}

SecretResult<bool> InMemorySecretStore::remove(std::string_view service, std::string_view account) {
    if (auto bad = check_item_key(service, account)) return std::unexpected(std::move(*bad));
    std::lock_guard lock(mutex_);
    if (auto fault = fault_for(Operation::Remove, account)) return std::unexpected(std::move(*fault));
    const auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return false;
    if (locked_) return std::unexpected(locked_in_memory());
    items_.erase(it);
    return true;
}

// Reports the lock state alone; planted faults do not show here.
std::optional<SecretStoreError> InMemorySecretStore::readiness() {
    std::lock_guard lock(mutex_);
    if (locked_) return locked_in_memory();
    return std::nullopt;
}

void InMemorySecretStore::fail(Operation op, std::string account, SecretStoreError error) {
    std::lock_guard lock(mutex_);
    // A second fault for the same operation and account replaces the first.
    faults_.insert_or_assign({op, std::move(account)}, std::move(error));
}

void InMemorySecretStore::clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void InMemorySecretStore::lock(bool locked) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
}

// Works while the store is locked and does not run the key check, so it can plant items that `set`
// would refuse.
void InMemorySecretStore::put(std::string_view service, std::string_view account, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    items_[{std::string(service), std::string(account)}] = std::string(bytes);
}

std::optional<std::string> InMemorySecretStore::peek(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

std::size_t InMemorySecretStore::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace lanternix::platform::os
