#pragma once
// The secret store of the desktop session: the Secret Service (GNOME Keyring, KWallet and the like)
// reached over D-Bus through libsecret. Items live in the default collection as generic secrets
// with the attributes "service" and "account". There is no fallback: when no Secret Service answers,
// every operation fails with `StorageUnavailable`.

#include "platform/os/secret_store.hpp"

namespace lanternix::platform::os {

class LibsecretSecretStore final : public SecretStore {
public:
    SecretResult<std::optional<std::string>> get(std::string_view service, std::string_view account) override;
    SecretResult<void> set(std::string_view service, std::string_view account, std::string_view secret) override;
    SecretResult<bool> remove(std::string_view service, std::string_view account) override;
};

}  // namespace lanternix::platform::os
