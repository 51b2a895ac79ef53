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
// The Secret Service may restart under the running process (a keyring that crashed and came back,
// a password manager closed and opened again): libsecret keeps one connection to it for the whole
// process, bound to the service as it was (its bus name, its session), and every later call would
// fail. A failure that says the service, its name or its session is gone drops that connection
// (`secret_service_disconnect`) and the operation is tried once more on a new one; while no service
// answers, each operation tries a new connection.
//
// The messages say what happened in words of their own, never the bus's names.
//
// Shared between threads; its operations run one at a time.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/os/secret_store.hpp"

namespace lanternix::platform::os {

class LibsecretSecretStore final : public SecretStore {
public:
    SecretResult<std::optional<std::string>> get(std::string_view service, std::string_view account) override;
    SecretResult<void> set(std::string_view service, std::string_view account, std::string_view secret) override;
    SecretResult<bool> remove(std::string_view service, std::string_view account) override;
    std::optional<SecretStoreError> readiness() override;

private:
    // Runs `operation`, and once more on a new connection when it failed because the Secret Service's
    // connection or session was gone.
    template <class F>
    auto reconnecting(F&& operation) -> decltype(operation());
    SecretResult<std::optional<std::string>> get_item(const std::string& service, const std::string& account);
    SecretResult<void> set_item(const std::string& service, const std::string& account, std::string_view secret);
    SecretResult<bool> remove_item(const std::string& service, const std::string& account);

    std::mutex mutex_;
    // A read found only locked items after libsecret had asked to unlock them.
    std::atomic<bool> unlock_declined_{false};
};

}  // namespace lanternix::platform::os
