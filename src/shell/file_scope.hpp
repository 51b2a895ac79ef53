#pragma once
// The file plug-in's scope: which paths the interface may read, write or create, judged on the place
// a path leads to (every symbolic link on the way followed, a link whose target does not exist yet
// included; "." and ".." removed) so that no spelling of a path and no link leads out of it. The
// scope is the application-data directory and everything below it, widened during a run by each
// path the user picks in an open or save dialog.
//
// Files and directories are opened and made through the scope, never by path: the place judged is
// then walked from the root one part at a time without following any link, so a link put in the
// way after the judgement makes the call fail instead of leading elsewhere.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace lanternix::shell {

// An open file descriptor, closed when dropped. Confined to one thread at a time.
class ScopedFd {
public:
    ScopedFd() = default;
    explicit ScopedFd(int fd) : fd_(fd) {}
    ScopedFd(ScopedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ScopedFd& operator=(ScopedFd&& other) noexcept;
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ~ScopedFd();

    int get() const { return fd_; }
    // Closes; the error of the last write-back, if any. Closing a closed descriptor does nothing.
    [[nodiscard]] std::error_code close();

private:
    int fd_ = -1;
};

// Why a scoped call failed: the path leads out of the scope, the system refused (ENOENT, EEXIST,
// ELOOP for a link met on the way, ...), or the place is not one the scope opens (`reason`: not a
// regular file, a file with other links to be written).
struct ScopeFailure {
    bool forbidden = false;
    std::error_code error = {};
    std::string reason = {};

    // `reason`, else the system's words for `error`.
    std::string message() const { return reason.empty() ? error.message() : reason; }
};

// A file opened in the scope, with the place it is (canonical).
struct ScopedFile {
    ScopedFd fd;
    std::filesystem::path path;
};

class FileScope {
public:
    // `allow` and `deny` hold patterns: "$APPDATA/**" (everything below the application-data
    // directory) or "<dir>/**" or an exact path; "$APPDATA" stands for `app_data`.
    FileScope(std::filesystem::path app_data, const std::vector<std::string>& allow,
              const std::vector<std::string>& deny);

    // Whether the place the path leads to lies in the scope. Relative paths never do.
    bool allows(const std::filesystem::path& path) const;

    // Opens the file the absolute `path` leads to with `flags` (as open(2); `mode` for a file it
    // creates), when that place lies in the scope. No link is followed when opening it, and the call
    // never waits: only a regular file opens (a FIFO, a socket or a device is refused, however
    // `flags` read), and one to be written only while it has no other name (a hard link elsewhere
    // would let a write change a file outside the scope). O_TRUNC empties the file once it is known
    // to be one of those.
    [[nodiscard]] std::expected<ScopedFile, ScopeFailure> open_file(const std::filesystem::path& path, int flags,
                                                                     mode_t mode = 0) const;

    // Makes the directory the absolute `path` leads to, when that place lies in the scope; with
    // `recursive` also its missing parents, and an existing directory is no error. Directories get
    // the usual mode (0777 reduced by the umask).
    [[nodiscard]] std::expected<void, ScopeFailure> make_directory(const std::filesystem::path& path,
                                                                   bool recursive) const;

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
    bool allows_place(const std::filesystem::path& place) const;
    // The place `path` leads to when it lies in the scope.
    std::expected<std::filesystem::path, ScopeFailure> judged(const std::filesystem::path& path) const;

    std::filesystem::path app_data_;
    mutable std::mutex mutex_;
    std::vector<Rule> allow_;
    std::vector<Rule> deny_;
};

// The canonical form of an absolute path whose last parts need not exist yet (links among the
// existing parts resolved, the rest taken as written).
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The place an absolute path leads to: `canonical_path`, and then each link among the parts that
// do not resolve (a link whose target does not exist) followed as the system would follow it when
// creating what the path names. Nothing when the links loop (more than 40) or the path is relative.
std::optional<std::filesystem::path> reached_path(const std::filesystem::path& path);

}  // namespace lanternix::shell
