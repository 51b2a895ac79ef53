#pragma once
// Where the stores keep their files: the data root ".lanternix" in the home directory, and a
// signed-in user's directory "users/<id>" below it; the application-data directory for the
// conversation files. Every directory the stores create gets mode 0700.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/deployment.hpp"
#include "error.hpp"

namespace lanternix::infrastructure::storage {

inline constexpr std::string_view kDataRootName = ".lanternix";
inline constexpr std::string_view kUsersDirName = "users";
// The application's identifier: the name of its application-data directory.
inline constexpr std::string_view kAppIdentifier = deployment::kIdentifier;
// Below the application-data directory: the conversation files (a user's own below that).
inline constexpr std::string_view kConversationsDirName = "conversations";

// The current user's home directory: $HOME when set and not empty, else the password database.
// None at all is `ConfigDirectoryUnavailable`.
InfraResult<std::filesystem::path> home_dir();

// The home directory joined with ".lanternix". Nothing is created.
InfraResult<std::filesystem::path> data_root();

// $XDG_DATA_HOME/app.lanternix when XDG_DATA_HOME is an absolute path, else
// <home>/.local/share/app.lanternix. Nothing is created.
InfraResult<std::filesystem::path> app_data_dir();

// A validated user id with the data root. Building one creates no directory.
class UserDataPath {
public:
    // Refuses an empty id and one holding "..", "/", "\" or a NUL byte with the `Validation` error
    // "Invalid user_id: contains disallowed characters"; then resolves the data root.
    static InfraResult<UserDataPath> create(std::string user_id);

    const std::string& user_id() const { return user_id_; }
    const std::filesystem::path& data_root() const { return data_root_; }
    // <data root>/users/<user id>
    std::filesystem::path user_dir() const;

private:
    UserDataPath(std::string user_id, std::filesystem::path data_root)
        : user_id_(std::move(user_id)), data_root_(std::move(data_root)) {}
    std::string user_id_;
    std::filesystem::path data_root_;
};

// True when the id may name a user's directory (see `UserDataPath::create`).
bool is_valid_user_id(std::string_view user_id);

// Leaves an existing path alone, whatever it is and whatever its permissions. Otherwise creates
// the directory with every missing parent, each new one with mode 0700 (existing parents keep
// theirs). Failures are `FileOperation` with "create directory ", "get permissions for " or
// "set permissions for " and the quoted path.
InfraResult<void> ensure_dir_exists(const std::filesystem::path& dir);

// The path in double quotes with backslash escapes, as error messages show it.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace lanternix::infrastructure::storage
