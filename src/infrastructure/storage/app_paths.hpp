#pragma once
// The program's two directories: the data root `~/.lanternix` (databases) and the
// application-data directory `$XDG_DATA_HOME/app.lanternix` (default
// `~/.local/share/app.lanternix`: conversations, logs).

#include <filesystem>
#include <string_view>

#include "error.hpp"

namespace lanternix::infrastructure::storage {

inline constexpr std::string_view kAppIdentifier = "app.lanternix";

// `$HOME/.lanternix`; fails when HOME is unset or empty.
InfraResult<std::filesystem::path> data_root();

// `$XDG_DATA_HOME/app.lanternix` when XDG_DATA_HOME is an absolute path, else
// `$HOME/.local/share/app.lanternix`; fails when neither gives a directory.
InfraResult<std::filesystem::path> app_data_dir();

}  // namespace lanternix::infrastructure::storage
