/*
 * Finds the home directory from the environment or the password database and derives the XDG
 * directories from it. An absolute XDG variable bypasses the home lookup, so only the fallback
 * folders fail when no home is found.
 */
#include "platform/os/app_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace lanternix::platform::os {

namespace fs = std::filesystem;

namespace {

std::expected<fs::path, std::string> home() {
    auto dir = home_directory();
    if (!dir) return std::unexpected(std::string("Could not access configuration directory"));
    return *dir;
}

std::expected<fs::path, std::string> xdg(const char* variable, const char* fallback) {
    // Unset, empty and relative values all fall through to the home-based folder.
    if (const char* value = std::getenv(variable); value != nullptr && fs::path(value).is_absolute()) {
        return fs::path(value);
    }
    auto base = home();
    if (!base) return base;
    return *base / fallback;
}

}  // namespace

std::optional<fs::path> home_directory() {
    // A relative HOME is accepted as it stands, unlike the XDG values.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no limit to report; the buffer is then 16384 bytes.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pwd{};
    passwd* result = nullptr;
    // A user without an entry also returns 0, but leaves result null, so both are tested.
    if (getpwuid_r(getuid(), &pwd, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && *result->pw_dir != '\0') {
        // pw_dir points into buffer, so the path must copy it before returning.
        return fs::path(result->pw_dir);
    }
    return std::nullopt;
}

std::expected<fs::path, std::string> base_directory(BaseDirectory which) {
    switch (which) {
        case BaseDirectory::Home: return home();
        case BaseDirectory::Cache: return xdg("XDG_CACHE_HOME", ".cache");
        case BaseDirectory::Config: return xdg("XDG_CONFIG_HOME", ".config");
        case BaseDirectory::Data: return xdg("XDG_DATA_HOME", ".local/share");
        case BaseDirectory::Temp: {
            std::error_code ec;
            auto temp = fs::temp_directory_path(ec);
            if (ec) return std::unexpected(ec.message());
            return temp;
        }
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return std::unexpected(std::string("unknown directory"));
}
}  // namespace lanternix::platform::os
