/*
 * Turns a stored error kind and its detail into user-facing text, and rejects empty item keys
 * before a store uses them.
 */
#include "platform/os/secret_store.hpp"

namespace lanternix::platform::os {

std::string SecretStoreError::display() const {
    switch (kind_) {
        case Kind::InvalidAttribute: return "Attribute " + detail_ + " is invalid: cannot be empty";
        // Both kinds share one text, so callers that must tell a locked collection apart need
        // `kind()`.
        case Kind::StorageUnavailable:
        case Kind::Locked: return "Couldn't access platform secure storage: " + detail_;
        case Kind::StorageFailure: return "Platform secure storage failure: " + detail_;
        case Kind::NotUtf8: return "Data is not UTF-8 encoded";
    }
    // Reached only by a value outside the enumerators.
    return detail_;
}

std::optional<SecretStoreError> check_item_key(std::string_view service, std::string_view account) {
    if (service.empty()) return SecretStoreError::invalid_attribute("service");
    // The account is reported under the name "user".
    if (account.empty()) return SecretStoreError::invalid_attribute("user");
    return std::nullopt;
}

}  // namespace lanternix::platform::os
