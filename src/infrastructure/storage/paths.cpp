/*
 * Works out where data is kept, decides which user ids may become part of a path, and creates
 * directories that only their owner can enter. The location functions compute paths and create
 * nothing; `ensure_dir_exists` is the one that changes the disk. A missing home directory comes
 * back as the same error from each function that needs it.
 */
#include "infrastructure/storage/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "platform/os/app_dirs.hpp"

namespace lanternix::infrastructure::storage {
namespace {

std::error_code paths_errno() { return {errno, std::generic_category()}; }

}  // namespace

InfraResult<std::filesystem::path> home_dir() {
    if (auto home = platform::os::home_directory()) return std::move(*home);
    return std::unexpected(InfrastructureError(InfrastructureError::ConfigDirectoryUnavailable{}));
}

InfraResult<std::filesystem::path> data_root() {
    auto home = home_dir();
    if (!home) return std::unexpected(std::move(home).error());
    return *home / kDataRootName;
}

InfraResult<std::filesystem::path> app_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
        return std::filesystem::path(xdg) / kAppIdentifier;
    }
    auto home = home_dir();
    if (!home) return std::unexpected(std::move(home).error());
    return *home / ".local" / "share" / kAppIdentifier;
}

bool is_valid_user_id(std::string_view user_id) {
    // ".." is refused anywhere, so "a..b" fails too. The length 3 is given because the set ends in
    // a NUL byte: without it the literal would stop there and NUL would be let through.
    return !user_id.empty() && user_id.find("..") == std::string_view::npos &&
           user_id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

InfraResult<UserDataPath> UserDataPath::create(std::string user_id) {
    // The id is checked before the home directory is looked up, so a bad id gives the validation
    // error even when there is no home.
    if (!is_valid_user_id(user_id)) {
        return std::unexpected(InfrastructureError::validation("Invalid user_id: contains disallowed characters"));
    }
    auto root = storage::data_root();
    if (!root) return std::unexpected(std::move(root).error());
    return UserDataPath(std::move(user_id), std::move(*root));
}

std::filesystem::path UserDataPath::user_dir() const { return data_root_ / kUsersDirName / user_id_; }

std::string quoted_path(const std::filesystem::path& path) {
    const std::string& s = path.native();
    std::string out = "\"";
    for (const char c : s) {
        // Plain `char` may be signed; without the cast, bytes from 0x80 up would compare below
        // 0x20 and UTF-8 names would come out escaped.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (u < 0x20 || u == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", u);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

InfraResult<void> ensure_dir_exists(const std::filesystem::path& dir) {
    struct stat st {};
    // Whatever already exists is accepted as it is, with its permissions unchanged; a caller that
    // needs a directory must check the kind itself.
    if (::stat(dir.c_str(), &st) == 0) return {};

    if (auto created = common::file_io::create_private_directories(dir); !created) {
        return std::unexpected(InfrastructureError::file("create directory " + quoted_path(dir), created.error()));
    }

    if (::stat(dir.c_str(), &st) != 0) {
        return std::unexpected(InfrastructureError::file("get permissions for " + quoted_path(dir), paths_errno()));
    }
    // Unlike the mode given at creation, `chmod` is not cut by the umask, so `dir` ends up with
    // exactly 0700.
    if (::chmod(dir.c_str(), S_IRWXU) != 0) {
        return std::unexpected(InfrastructureError::file("set permissions for " + quoted_path(dir), paths_errno()));
    }
    return {};
}

}  // namespace lanternix::infrastructure::storage
