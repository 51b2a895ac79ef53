#include "platform/os/libsecret_secret_store.hpp"

// The search for item paths (libsecret's "unstable" part, there since 0.7): it lists locked items apart
// without unlocking them and makes no D-Bus proxy per item.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "common/utf8.hpp"
#include "platform/os/glib_handles.hpp"

namespace lanternix::platform::os {
namespace {

// The schema generic tools use, so that `secret-tool lookup service ... account ...` finds the items.
const SecretSchema* item_schema() {
    static SecretSchema* schema =
        secret_schema_new("org.freedesktop.Secret.Generic", SECRET_SCHEMA_NONE, "service",
                          SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return schema;
}

using SecretValuePtr = UniqueHandle<SecretValue, secret_value_unref>;

// The remote error of a D-Bus failure that names no error of GLib's own ("org.freedesktop.Secret.Error.
// NoSession"), or empty.
std::string remote_error_name(const GError& e) {
    if (!g_dbus_error_is_remote_error(&e)) return {};
    GCharPtr name(g_dbus_error_get_remote_error(&e));
    return name ? std::string(name.get()) : std::string();
}

// Set on this thread when a failure said that the Secret Service's connection or session is gone
// and the connection was dropped: the operation is worth one more try on a new one.
thread_local bool t_connection_dropped = false;

// A failure that says the connection libsecret keeps is of no use any more: the service it was made
// with went away (its unique bus name has no owner, nothing provides it), the connection closed, or
// the service no longer knows the session or the objects of that connection (it restarted).
bool connection_gone(const GError& e) {
    if (e.domain == G_DBUS_ERROR) {
        switch (e.code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_UNKNOWN_OBJECT: return true;
            default: break;
        }
    }
    if (e.domain == G_IO_ERROR && e.code == G_IO_ERROR_CLOSED) return true;
    if (remote_error_name(e) == "org.freedesktop.Secret.Error.NoSession") return true;
    // libsecret strips the remote error's name from most failures it passes on, leaving its text
    // ("The session wrapping the secret does not exist"): a D-Bus failure that speaks of the session.
    if (e.domain == G_IO_ERROR && e.code == G_IO_ERROR_DBUS_ERROR && e.message != nullptr) {
        GCharPtr lower(g_ascii_strdown(e.message, -1));
        return std::string_view(lower.get()).find("session") != std::string_view::npos;
    }
    return false;
}

bool timed_out(const GError& e) {
    if (e.domain == G_IO_ERROR) return e.code == G_IO_ERROR_TIMED_OUT;
    return e.domain == G_DBUS_ERROR &&
           (e.code == G_DBUS_ERROR_TIMEOUT || e.code == G_DBUS_ERROR_TIMED_OUT || e.code == G_DBUS_ERROR_NO_REPLY);
}

// Failures that mean no usable secret storage was reached (no session bus, no service on it, the
// collection missing or locked) against everything else the storage may answer.
bool storage_unreachable(const GError& e) {
    if (e.domain == G_IO_ERROR) return e.code != G_IO_ERROR_CANCELLED;
    if (e.domain == SECRET_ERROR) return e.code == SECRET_ERROR_NO_SUCH_OBJECT;
    if (connection_gone(e) || timed_out(e)) return true;
    if (e.domain == G_DBUS_ERROR) {
        switch (e.code) {
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_BAD_ADDRESS:
            case G_DBUS_ERROR_NO_NETWORK:
            case G_DBUS_ERROR_FILE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FORK_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
            case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
            case G_DBUS_ERROR_SPAWN_FILE_INVALID:
            case G_DBUS_ERROR_SPAWN_NO_MEMORY: return true;
            default: return false;
        }
    }
    return false;
}

// What a failure says, in words of our own where the bus's are names (":1.0 was not provided by any
// .service files") or repeat themselves; else the failure's own text without the remote error's name.
std::string describe(const GError& e) {
    if (timed_out(e)) return "the Secret Service did not answer in time";
    if (e.domain == G_DBUS_ERROR) {
        switch (e.code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FORK_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
            case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
            case G_DBUS_ERROR_SPAWN_FILE_INVALID:
            case G_DBUS_ERROR_SPAWN_NO_MEMORY:
                return "no Secret Service is running (no keyring or password manager answers on the session bus)";
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_BAD_ADDRESS:
            case G_DBUS_ERROR_NO_NETWORK:
            case G_DBUS_ERROR_FILE_NOT_FOUND: return "the desktop session's message bus cannot be reached";
            default: break;
        }
    }
    if (connection_gone(e)) return "the connection to the Secret Service was lost (it stopped or restarted)";
    std::string message = e.message != nullptr ? std::string(e.message) : std::string();
    if (g_dbus_error_is_remote_error(&e)) {
        // "GDBus.Error:org.freedesktop.Secret.Error.X: text": the text alone.
        GErrorPtr copy(g_error_copy(&e));
        g_dbus_error_strip_remote_error(copy.get());
        message = copy->message != nullptr ? copy->message : "";
    }
    if (message.empty()) message = "error code " + std::to_string(e.code);
    if (e.domain == G_IO_ERROR && e.code != G_IO_ERROR_DBUS_ERROR) {
        return "the desktop session's message bus cannot be reached (" + message + ")";
    }
    return message;
}

SecretStoreError from_gerror(const GError& e) {
    if (connection_gone(e)) {
        // The next call makes a new connection (and with it a new session).
        secret_service_disconnect();
        t_connection_dropped = true;
    }
    std::string description = describe(e);
    if (e.domain == SECRET_ERROR && e.code == SECRET_ERROR_IS_LOCKED) {
        return SecretStoreError::locked(std::move(description));
    }
    if (storage_unreachable(e)) return SecretStoreError::unavailable(std::move(description));
    return SecretStoreError::failure(std::move(description));
}

// What the storage holds for a pair, found without unlocking anything (no prompt is shown).
enum class FoundSecrets {
    None,      // no item
    Readable,  // items, none of them locked
    Locked,    // at least one item in a locked collection
};

SecretResult<FoundSecrets> find_secret_items(const std::string& service, const std::string& account) {
    using StrvPtr = UniqueHandle<gchar*, g_strfreev>;
    GErrorPtr error;
    GObjectPtr<SecretService> secrets(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, out_ptr(error)));
    if (error) return std::unexpected(from_gerror(*error));
    GHashTablePtr attributes(
        secret_attributes_build(item_schema(), "service", service.c_str(), "account", account.c_str(), nullptr));
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    const gboolean searched = secret_service_search_for_dbus_paths_sync(
        secrets.get(), item_schema(), attributes.get(), nullptr, &unlocked, &locked, out_ptr(error));
    const StrvPtr own_unlocked(unlocked);
    const StrvPtr own_locked(locked);
    if (error) return std::unexpected(from_gerror(*error));
    if (searched == FALSE) return std::unexpected(SecretStoreError::failure("the search for the items failed"));
    if (locked != nullptr && *locked != nullptr) return FoundSecrets::Locked;
    if (unlocked != nullptr && *unlocked != nullptr) return FoundSecrets::Readable;
    return FoundSecrets::None;
}

SecretStoreError locked_collection() {
    return SecretStoreError::locked("the keychain is locked (the item is in a locked collection)");
}

// The item's secret as stored (any bytes), or none when there is no item.
SecretResult<std::optional<std::string>> lookup_secret(const std::string& service, const std::string& account) {
    GErrorPtr error;
    SecretValuePtr value(secret_password_lookup_binary_sync(item_schema(), nullptr, out_ptr(error), "service",
                                                            service.c_str(), "account", account.c_str(), nullptr));
    if (error) return std::unexpected(from_gerror(*error));
    if (!value) {
        // A lookup that finds only locked items (their unlock prompt dismissed, or none shown) answers
        // as for no item at all: look again without unlocking.
        auto found = find_secret_items(service, account);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found == FoundSecrets::Locked) return std::unexpected(locked_collection());
        if (*found == FoundSecrets::Readable) {
            return std::unexpected(SecretStoreError::failure("the item exists but its secret could not be read"));
        }
        return std::optional<std::string>();
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(data != nullptr ? data : "", data != nullptr ? length : 0));
}

// Whether the default collection, which takes new items, is locked: found from a fresh proxy of it,
// without unlocking anything.
std::optional<SecretStoreError> default_collection_readiness() {
    GErrorPtr error;
    GObjectPtr<SecretService> secrets(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, out_ptr(error)));
    if (error) return from_gerror(*error);
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        secrets.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, out_ptr(error)));
    if (error) return from_gerror(*error);
    // No default collection yet: a write makes one.
    if (!collection) return std::nullopt;
    if (secret_collection_get_locked(collection.get()) != FALSE) return locked_collection();
    return std::nullopt;
}

}  // namespace

template <class F>
auto LibsecretSecretStore::reconnecting(F&& operation) -> decltype(operation()) {
    const std::lock_guard one_at_a_time(mutex_);
    t_connection_dropped = false;
    auto result = operation();
    if (t_connection_dropped) {
        // The service restarted (or went): once more on a new connection.
        t_connection_dropped = false;
        result = operation();
        t_connection_dropped = false;
    }
    return result;
}

SecretResult<std::optional<std::string>> LibsecretSecretStore::get(std::string_view service, std::string_view account) {
    if (auto bad = check_item_key(service, account)) return std::unexpected(std::move(*bad));
    return reconnecting([&] { return get_item(std::string(service), std::string(account)); });
}

SecretResult<std::optional<std::string>> LibsecretSecretStore::get_item(const std::string& s, const std::string& a) {
    if (unlock_declined_) {
        // Not asked again while the items stay locked.
        auto found = find_secret_items(s, a);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found == FoundSecrets::Locked) return std::unexpected(locked_collection());
        unlock_declined_ = false;
    }
    auto secret = lookup_secret(s, a);
    if (!secret && secret.error().kind() == SecretStoreError::Kind::Locked) unlock_declined_ = true;
    if (!secret || !*secret) return secret;
    if (!common::utf8::is_valid(**secret)) return std::unexpected(SecretStoreError::not_utf8());
    return secret;
}

SecretResult<void> LibsecretSecretStore::set(std::string_view service, std::string_view account,
                                             std::string_view secret) {
    if (auto bad = check_item_key(service, account)) return std::unexpected(std::move(*bad));
    return reconnecting([&] { return set_item(std::string(service), std::string(account), secret); });
}

SecretResult<void> LibsecretSecretStore::set_item(const std::string& s, const std::string& a, std::string_view secret) {
    const std::string label = s + ": " + a;
    SecretValuePtr value(
        secret_value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GErrorPtr error;
    const gboolean stored =
        secret_password_store_binary_sync(item_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                          out_ptr(error), "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return std::unexpected(from_gerror(*error));
    if (!stored) return std::unexpected(SecretStoreError::failure("the secret was not stored"));
    // Stored is what reads back.
    auto kept = lookup_secret(s, a);
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (*kept != secret) {
        return std::unexpected(SecretStoreError::failure("the secret read back is not the one stored"));
    }
    return {};
}

SecretResult<bool> LibsecretSecretStore::remove(std::string_view service, std::string_view account) {
    if (auto bad = check_item_key(service, account)) return std::unexpected(std::move(*bad));
    return reconnecting([&] { return remove_item(std::string(service), std::string(account)); });
}

std::optional<SecretStoreError> LibsecretSecretStore::readiness() {
    return reconnecting([] { return default_collection_readiness(); });
}

SecretResult<bool> LibsecretSecretStore::remove_item(const std::string& s, const std::string& a) {
    GErrorPtr error;
    const gboolean removed = secret_password_clear_sync(item_schema(), nullptr, out_ptr(error), "service", s.c_str(),
                                                        "account", a.c_str(), nullptr);
    if (error) return std::unexpected(from_gerror(*error));
    // The clear passes over locked items and says FALSE, as for no item: removed is what is no longer
    // found, locked items included.
    auto left = find_secret_items(s, a);
    if (!left) return std::unexpected(std::move(left.error()));
    if (*left == FoundSecrets::Locked) return std::unexpected(locked_collection());
    if (*left == FoundSecrets::Readable) {
        return std::unexpected(SecretStoreError::failure("the item is still there after its removal"));
    }
    return removed != FALSE;
}

}  // namespace lanternix::platform::os
