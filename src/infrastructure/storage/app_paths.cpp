/*
 * Builds the application-data path without touching the disk: an unset, empty or relative
 * XDG_DATA_HOME falls through to the home directory, whose error is passed on as it is.
 */
#include "infrastructure/storage/app_paths.hpp"

#include <cstdlib>

#include "infrastructure/storage/paths.hpp"

namespace lanternix::infrastructure::storage {

InfraResult<std::filesystem::path> app_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
        std::filesystem::path base(xdg);
        if (base.is_absolute()) return base / kAppIdentifier;
    }
    auto home = home_dir();
    if (!home) return std::unexpected(std::move(home).error());
    return *home / ".local" / "share" / kAppIdentifier;
}

}  // namespace lanternix::infrastructure::storage
