/*
 * Turns a per-user directory kind into a path, or an error text. An absolute XDG variable wins;
 * otherwise a fixed folder is appended to the home directory. XDG paths are neither created nor
 * checked on disk.
 */
#include "platform/app_dirs.hpp"

#include <cstdlib>

#include "infrastructure/storage/paths.hpp"

namespace lanternix::platform {

namespace fs = std::filesystem;

namespace {

std::expected<fs::path, std::string> home() {
    auto dir = infrastructure::storage::home_dir();
    if (!dir) return std::unexpected(dir.error().display());
    return *dir;
}

std::expected<fs::path, std::string> xdg(const char* variable, const char* fallback) {
    // An empty value is not absolute either: with home /home/u, XDG_CACHE_HOME=cache yields
    // /home/u/.cache.
    if (const char* value = std::getenv(variable); value != nullptr && fs::path(value).is_absolute()) {
        return fs::path(value);
    }
    // Looked up only now, so an absolute XDG value works even without a home.
    auto base = home();
    if (!base) return base;
    return *base / fallback;
}

}  // namespace

std::expected<fs::path, std::string> base_directory(BaseDirectory which) {
    switch (which) {
        case BaseDirectory::Home:
            return home();
        case BaseDirectory::Cache:
            return xdg("XDG_CACHE_HOME", ".cache");
        case BaseDirectory::Config:
            return xdg("XDG_CONFIG_HOME", ".config");
        case BaseDirectory::Data:
            return xdg("XDG_DATA_HOME", ".local/share");
        case BaseDirectory::Temp: {
            std::error_code ec;
            // With the error code, a missing temporary directory becomes an error result instead
            // of an exception.
            auto temp = fs::temp_directory_path(ec);
            if (ec) return std::unexpected(ec.message());
            return temp;
        }
    }
    return std::unexpected(std::string("unknown directory"));
}
}  // namespace lanternix::platform
