#pragma once
// The platform's secret storage, reduced to what the token store needs: items keyed by a service
// and an account, each holding one UTF-8 secret. Reading or removing an item that does not exist
// is not a failure: `get` gives none and `remove` gives false. An item that exists but sits in a
// locked collection is not "none": every operation on it fails with `Locked`, and a removal counts
// only once no item for the pair is left, locked ones included.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lanternix::platform::os {

class SecretStoreError {
public:
    enum class Kind {
        // An empty service or account: no item can be addressed.
        InvalidAttribute,
        // The secret storage cannot be reached, or is read-only.
        StorageUnavailable,
        // The collection that holds (or is to hold) the item is locked: nothing was read or changed
        // until the user unlocks it.
        Locked,
        // The storage answered with any other failure.
        StorageFailure,
        // The stored secret is not UTF-8 text.
        NotUtf8,
    };

    SecretStoreError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    // `name` is "service" or "user".
    static SecretStoreError invalid_attribute(std::string name) { return {Kind::InvalidAttribute, std::move(name)}; }
    static SecretStoreError unavailable(std::string description) {
        return {Kind::StorageUnavailable, std::move(description)};
    }
    static SecretStoreError failure(std::string description) { return {Kind::StorageFailure, std::move(description)}; }
    static SecretStoreError locked(std::string description) { return {Kind::Locked, std::move(description)}; }
    static SecretStoreError not_utf8() { return {Kind::NotUtf8, {}}; }

    Kind kind() const { return kind_; }
    // The attribute name or the storage's own description of the failure.
    const std::string& detail() const { return detail_; }

    // "Attribute service is invalid: cannot be empty", "Couldn't access platform secure storage: ..."
    // (also for a locked collection), "Platform secure storage failure: ..." or "Data is not UTF-8
    // encoded".
    std::string display() const;

    bool operator==(const SecretStoreError&) const = default;

private:
    Kind kind_;
    std::string detail_;
};

template <class T>
using SecretResult = std::expected<T, SecretStoreError>;

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The item's secret, or none when there is no item for the pair.
    virtual SecretResult<std::optional<std::string>> get(std::string_view service, std::string_view account) = 0;
    // Creates the item, or replaces the secret of the existing one.
    virtual SecretResult<void> set(std::string_view service, std::string_view account, std::string_view secret) = 0;
    // True when an item was removed, false when there was none; a failure when an item for the pair
    // is still there afterwards (`Locked` when it sits in a locked collection).
    virtual SecretResult<bool> remove(std::string_view service, std::string_view account) = 0;
    // Whether every operation answers at once (a store in memory), where the platform's storage may
    // keep its caller waiting (a keyring that waits to be unlocked).
    virtual bool answers_at_once() const { return false; }
    // Whether a write would now find the storage answering and the collection that takes it
    // unlocked, found without unlocking anything (no prompt is shown): nothing when it would, else why
    // not (`Locked`, `StorageUnavailable`). A store that cannot tell answers nothing.
    virtual std::optional<SecretStoreError> readiness() { return std::nullopt; }
};

// The first check of every operation: the service, then the account, must not be empty.
std::optional<SecretStoreError> check_item_key(std::string_view service, std::string_view account);

}  // namespace lanternix::platform::os
