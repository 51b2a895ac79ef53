#pragma once
// The application-data directory `$XDG_DATA_HOME/app.lanternix` (default
// `~/.local/share/app.lanternix`), which holds the conversations and the logs. The data root of
// the databases is `data_root()` in paths.hpp.

#include <filesystem>
#include <string_view>

#include "error.hpp"

namespace lanternix::infrastructure::storage {

inline constexpr std::string_view kAppIdentifier = "app.lanternix";

// `$XDG_DATA_HOME/app.lanternix` when XDG_DATA_HOME is an absolute path, else
// `<home>/.local/share/app.lanternix`; `ConfigDirectoryUnavailable` when there is no home
// directory either. Nothing is created.
InfraResult<std::filesystem::path> app_data_dir();

}  // namespace lanternix::infrastructure::storage
