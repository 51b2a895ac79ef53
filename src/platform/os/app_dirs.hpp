#pragma once
// Per-user directories of the platform: the home directory and the XDG base directories. The
// application's own directories are named by the storage layer (`infrastructure::storage`).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lanternix::platform::os {

// $HOME when set and not empty, else the password database's entry; nothing when neither names one.
std::optional<std::filesystem::path> home_directory();

enum class BaseDirectory { Home, Cache, Config, Data, Temp };

// $HOME, $XDG_CACHE_HOME (~/.cache), $XDG_CONFIG_HOME (~/.config), $XDG_DATA_HOME (~/.local/share),
// the temporary directory. Relative XDG values are ignored, as the XDG rules ask.
std::expected<std::filesystem::path, std::string> base_directory(BaseDirectory which);

}  // namespace lanternix::platform::os
