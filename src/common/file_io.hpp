#pragma once
// Files the program writes: one place for writing fully, replacing atomically, reading whole files
// and creating private directories.
//
// Data files are created 0600 and the directories the program creates 0700, so a user's
// conversations, logs and settings are readable by that user only. Failures are operating-system
// errors (`std::error_code` in the generic category); callers wrap them in their own error.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/result.hpp"

namespace lanternix::common::file_io {

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateDirMode = 0700;
// A file the user asked for outside the program's own data (an export, a picked file): the usual
// mode, reduced by the process umask.
inline constexpr mode_t kSharedFileMode = 0666;

// Writes every byte, retrying after interruptions and short writes. A write that makes no progress
// is an I/O error, so the loop always ends.
std::error_code write_all(int fd, std::string_view bytes);

// An open file descriptor, closed when dropped. Confined to one thread at a time.
class File {
public:
    enum class Mode {
        Append,    // writes go to the end; the file is kept
        Truncate,  // the file is emptied at opening
        Keep,      // writes start at the beginning over the old contents
    };
    struct OpenOptions {
        Mode mode = Mode::Truncate;
        bool create = true;      // create a missing file (else opening it fails with ENOENT)
        bool exclusive = false;  // with `create`: fail with EEXIST when the path exists
        mode_t permissions = kPrivateFileMode;
    };

    File() = default;
    File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Opens for writing. A file that exists keeps its permissions.
    static Result<File, std::error_code> open_for_writing(const std::filesystem::path& path, OpenOptions options);

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    std::error_code write_all(std::string_view bytes) const;
    // Flushes the file's data and size to the disk.
    std::error_code sync() const;
    // Closes; the error of the last write-back, if any. Closing a closed file does nothing.
    std::error_code close();

private:
    explicit File(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Creates or overwrites a file with `bytes` in place (no temporary file). The file plug-in's write.
std::error_code write_file(const std::filesystem::path& path, std::string_view bytes, File::OpenOptions options);

// Replaces `target` with `bytes` so that a crash at any moment leaves either the old or the new
// contents: the bytes go to a temporary file beside the target (see `temp_name_for`), which is
// flushed, renamed over the target, and the directory flushed so the rename itself survives a
// crash. On failure the temporary file is removed and the target is as it was.
struct ReplaceOptions {
    mode_t permissions = kPrivateFileMode;
    // Runs after the temporary file is written and flushed, before the rename; an error stops the
    // replacement there, as a crash would. For tests.
    std::function<std::error_code(const std::filesystem::path& temp_file)> before_rename;
};
std::error_code replace_file(const std::filesystem::path& target, std::string_view bytes,
                             const ReplaceOptions& options = {});

// The temporary file `replace_file` writes for a target file name: ".<name>.<ULID>.tmp".
std::string temp_name_for(std::string_view target_name);
// Whether a file name is such a temporary file for some target name, which is then stored in
// `target_name` when given.
bool is_temp_name(std::string_view file_name, std::string* target_name = nullptr);

// Flushes a directory's entries (a finished rename or creation) to the disk.
std::error_code sync_directory(const std::filesystem::path& dir);

// The whole file.
Result<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Creates `dir` and each missing parent, each of them with mode 0700 (whatever the umask). When
// `dir` exists, whatever kind of file it is, nothing is done; existing parents keep their modes.
// Returns whether `dir` was created.
Result<bool, std::error_code> create_private_directories(const std::filesystem::path& dir);

}  // namespace lanternix::common::file_io
