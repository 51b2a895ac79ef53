#pragma once
// Per-user directories of the platform (XDG base directories) and the application's own below them.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lanternix::platform {

inline constexpr std::string_view kAppIdentifier = "app.lanternix";

enum class BaseDirectory { Home, Cache, Config, Data, Temp };

// $HOME, $XDG_CACHE_HOME (~/.cache), $XDG_CONFIG_HOME (~/.config), $XDG_DATA_HOME (~/.local/share),
// the temporary directory. Relative XDG values are ignored, as the XDG rules ask.
std::expected<std::filesystem::path, std::string> base_directory(BaseDirectory which);

// The application-data directory: the data directory joined with the identifier.
std::expected<std::filesystem::path, std::string> app_data_dir();

}  // namespace lanternix::platform
