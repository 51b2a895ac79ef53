#include "platform/os/libsecret_secret_store.hpp"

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

// Failures that mean no usable secret storage was reached (no session bus, no service on it, the
// collection missing or locked) against everything else the storage may answer.
bool storage_unreachable(const GError& e) {
    if (e.domain == G_IO_ERROR) return e.code != G_IO_ERROR_CANCELLED;
    if (e.domain == SECRET_ERROR) return e.code == SECRET_ERROR_IS_LOCKED || e.code == SECRET_ERROR_NO_SUCH_OBJECT;
    if (e.domain == G_DBUS_ERROR) {
        switch (e.code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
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

SecretStoreError from_gerror(const GError& e) {
    std::string description =
        e.message != nullptr && *e.message != '\0' ? std::string(e.message) : "error code " + std::to_string(e.code);
    if (storage_unreachable(e)) return SecretStoreError::unavailable(std::move(description));
    return SecretStoreError::failure(std::move(description));
}

}  // namespace

SecretResult<std::optional<std::string>> LibsecretSecretStore::get(std::string_view service, std::string_view account) {
    if (auto bad = check_item_key(service, account)) return std::unexpected(std::move(*bad));
    const std::string s(service);
    const std::string a(account);
    GErrorPtr error;
    SecretValuePtr value(secret_password_lookup_binary_sync(item_schema(), nullptr, out_ptr(error), "service",
                                                            s.c_str(), "account", a.c_str(), nullptr));
    if (error) return std::unexpected(from_gerror(*error));
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    std::string secret(data != nullptr ? data : "", data != nullptr ? length : 0);
    if (!common::utf8::is_valid(secret)) return std::unexpected(SecretStoreError::not_utf8());
    return std::optional<std::string>(std::move(secret));
}

SecretResult<void> LibsecretSecretStore::set(std::string_view service, std::string_view account,
                                             std::string_view secret) {
    if (auto bad = check_item_key(service, account)) return std::unexpected(std::move(*bad));
    const std::string s(service);
    const std::string a(account);
    const std::string label = s + ": " + a;
    SecretValuePtr value(
        secret_value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GErrorPtr error;
    const gboolean stored =
        secret_password_store_binary_sync(item_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                          out_ptr(error), "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return std::unexpected(from_gerror(*error));
    if (!stored) return std::unexpected(SecretStoreError::failure("the secret was not stored"));
    return {};
}

SecretResult<bool> LibsecretSecretStore::remove(std::string_view service, std::string_view account) {
    if (auto bad = check_item_key(service, account)) return std::unexpected(std::move(*bad));
    const std::string s(service);
    const std::string a(account);
    GErrorPtr error;
    const gboolean removed = secret_password_clear_sync(item_schema(), nullptr, out_ptr(error), "service", s.c_str(),
                                                        "account", a.c_str(), nullptr);
    if (error) return std::unexpected(from_gerror(*error));
    return removed != FALSE;
}

}  // namespace lanternix::platform::os
