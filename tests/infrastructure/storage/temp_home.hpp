#pragma once
// A temporary home directory for store tests: HOME and XDG_DATA_HOME point into a fresh directory
// for the lifetime of the object and are restored afterwards; the directory is removed.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace lanternix::testing {

class TempHome {
public:
    TempHome() {
        std::string templ = (std::filesystem::temp_directory_path() / "lanternix-home-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        dir_ = templ;
        save("HOME", saved_home_);
        save("XDG_DATA_HOME", saved_xdg_);
        ::setenv("HOME", dir_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir_ / ".local" / "share").c_str(), 1);
    }
    ~TempHome() {
        restore("HOME", saved_home_);
        restore("XDG_DATA_HOME", saved_xdg_);
        std::error_code ec;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    std::filesystem::path data_root() const { return dir_ / ".lanternix"; }

private:
    static void save(const char* name, std::optional<std::string>& slot) {
        if (const char* v = std::getenv(name)) slot = v;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) {
            ::setenv(name, slot->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::filesystem::path dir_;
    std::optional<std::string> saved_home_;
    std::optional<std::string> saved_xdg_;
};

}  // namespace lanternix::testing
