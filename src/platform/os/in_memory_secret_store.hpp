#pragma once
// A secret store in memory, for tests: it behaves like the platform's (the same key checks, UTF-8
// checked on reading), can be told to fail a given operation on a given account, and can be locked
// as the platform's collection can.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/os/secret_store.hpp"

namespace lanternix::platform::os {

class InMemorySecretStore final : public SecretStore {
public:
    enum class Operation { Get, Set, Remove };

    SecretResult<std::optional<std::string>> get(std::string_view service, std::string_view account) override;
    SecretResult<void> set(std::string_view service, std::string_view account, std::string_view secret) override;
    SecretResult<bool> remove(std::string_view service, std::string_view account) override;
    bool answers_at_once() const override { return true; }
    std::optional<SecretStoreError> readiness() override;

    // From now on every `op` on an item of this account fails with `error` and changes nothing,
    // until `clear_faults`.
    void fail(Operation op, std::string account, SecretStoreError error);
    void clear_faults();

    // While locked, as a locked collection of the Secret Service: nothing is read, written or
    // removed, every operation on an existing item (and every write) fails with `Locked`, and an
    // absent item is absent as ever.
    void lock(bool locked);

    // Direct access that bypasses the faults and the UTF-8 check: for setting up and inspecting.
    void put(std::string_view service, std::string_view account, std::string_view bytes);
    std::optional<std::string> peek(std::string_view service, std::string_view account) const;
    std::size_t size() const;

private:
    using Key = std::pair<std::string, std::string>;
    std::optional<SecretStoreError> fault_for(Operation op, std::string_view account) const;

    mutable std::mutex mutex_;
    std::map<Key, std::string> items_;
    std::map<std::pair<Operation, std::string>, SecretStoreError> faults_;
    bool locked_ = false;
};

}  // namespace lanternix::platform::os
