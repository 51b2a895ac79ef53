#pragma once
// The file plug-in's scope: which paths the interface may read, write or create, judged on canonical
// paths (symbolic links resolved, "." and ".." removed) so that no spelling of a path and no link
// leads out of it. The scope is the application-data directory and everything below it, widened
// during a run by each path the user picks in an open or save dialog.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lanternix::shell {

class FileScope {
public:
    // `allow` and `deny` hold patterns: "$APPDATA/**" (everything below the application-data
    // directory) or "<dir>/**" or an exact path; "$APPDATA" stands for `app_data`.
    FileScope(std::filesystem::path app_data, const std::vector<std::string>& allow,
              const std::vector<std::string>& deny);

    // Whether the path lies in the scope. Relative paths never do.
    bool allows(const std::filesystem::path& path) const;

    // A path the user picked in a dialog: the file itself, or a picked directory and all below it.
    void add_picked(const std::filesystem::path& path, bool directory);

    const std::filesystem::path& app_data() const { return app_data_; }

private:
    struct Rule {
        std::filesystem::path path;  // canonical
        bool below = false;          // everything strictly below `path`
    };
    static std::optional<Rule> rule_of(const std::string& pattern, const std::filesystem::path& app_data);
    static bool matches(const std::vector<Rule>& rules, const std::filesystem::path& canonical);

    std::filesystem::path app_data_;
    mutable std::mutex mutex_;
    std::vector<Rule> allow_;
    std::vector<Rule> deny_;
};

// The canonical form of an absolute path whose last parts need not exist yet.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace lanternix::shell
