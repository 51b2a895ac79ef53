#include "infrastructure/storage/app_paths.hpp"

#include <cstdlib>

namespace lanternix::infrastructure::storage {
namespace {

InfraResult<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return std::unexpected(InfrastructureError(InfrastructureError::ConfigDirectoryUnavailable{}));
    }
    return std::filesystem::path(home);
}

}  // namespace

InfraResult<std::filesystem::path> data_root() {
    auto home = home_dir();
    if (!home) return home;
    return *home / ".lanternix";
}

InfraResult<std::filesystem::path> app_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
        std::filesystem::path base(xdg);
        if (base.is_absolute()) return base / kAppIdentifier;
    }
    auto home = home_dir();
    if (!home) return home;
    return *home / ".local" / "share" / kAppIdentifier;
}

}  // namespace lanternix::infrastructure::storage
