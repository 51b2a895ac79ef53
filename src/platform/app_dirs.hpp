#pragma once
// Per-user directories of the platform (XDG base directories). The application-data directory
// itself comes from the storage layer (`infrastructure::storage::app_data_dir`).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lanternix::platform {

enum class BaseDirectory { Home, Cache, Config, Data, Temp };

// $HOME, $XDG_CACHE_HOME (~/.cache), $XDG_CONFIG_HOME (~/.config), $XDG_DATA_HOME (~/.local/share),
// the temporary directory. Relative XDG values are ignored, as the XDG rules ask.
std::expected<std::filesystem::path, std::string> base_directory(BaseDirectory which);

}  // namespace lanternix::platform
