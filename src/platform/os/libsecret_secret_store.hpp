#pragma once
// The secret store of the desktop session: the Secret Service (GNOME Keyring, KWallet and the like)
// reached over D-Bus through libsecret. Items live in the default collection as generic secrets
// with the attributes "service" and "account". There is no fallback: when no Secret Service answers,
// every operation fails with `StorageUnavailable`.
//
// Every change is read back before it counts: a write is done once the item reads back with its
// secret, a removal once no item for the pair is found, locked ones included (libsecret's clear
// passes over the items of a locked collection and reports nothing). Those are found by a search
// that unlocks nothing, so the check never shows a prompt; a read or a write of a locked item may
// (libsecret asks the Secret Service to unlock it, which shows the desktop's own prompt). Once the
// user has declined that prompt for a read, reads fail as locked without asking again until the
// items are seen unlocked (the interface asks for the stored sign-in again by itself, and would
// otherwise prompt each time).
//
// Shared between threads.

#include <atomic>

#include "platform/os/secret_store.hpp"

namespace lanternix::platform::os {

class LibsecretSecretStore final : public SecretStore {
public:
    SecretResult<std::optional<std::string>> get(std::string_view service, std::string_view account) override;
    SecretResult<void> set(std::string_view service, std::string_view account, std::string_view secret) override;
    SecretResult<bool> remove(std::string_view service, std::string_view account) override;

private:
    // A read found only locked items after libsecret had asked to unlock them.
    std::atomic<bool> unlock_declined_{false};
};

}  // namespace lanternix::platform::os
