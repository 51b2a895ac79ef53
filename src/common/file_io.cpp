/*
 * Wraps POSIX file calls so that each failure comes back as an error code taken from errno. `File`
 * owns one descriptor and writes through the free `write_all`, which `write_file` and
 * `replace_file` both rely on. `replace_file` goes further: it writes a temporary file, flushes
 * and closes it, and only then renames it over the target. Errno is shared by all these calls on a
 * thread, so it is captured before any cleanup call can overwrite it.
 */
#include "common/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/ids.hpp"

namespace lanternix::common::file_io {
namespace {

namespace fs = std::filesystem;

std::error_code last_errno() { return {errno, std::generic_category()}; }

// Follows links, and reads any failure of stat as absence, a permission error included.
bool path_exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kUlidLength = 26;

// Checks the form only: 26 digits or capital letters, without asking whether each letter belongs
// to the ULID alphabet.
bool is_ulid_text(std::string_view s) {
    if (s.size() != kUlidLength) return false;
    for (const char c : s) {
        const bool digit = c >= '0' && c <= '9';
        const bool upper = c >= 'A' && c <= 'Z';
        if (!digit && !upper) return false;
    }
    return true;
}

}  // namespace

// Empty input succeeds without a system call. After an error, a leading part of the bytes may
// already be in the file.
std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_errno();
        }
        if (n == 0) return std::make_error_code(std::errc::io_error);
        // A write that took 3 of 10 bytes leaves the last 7 for the next pass.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// ------------------------------------------------------------------------------------------ File

File& File::operator=(File&& other) noexcept {
    // Without this test, moving a file onto itself would close its descriptor and leave it at -1.
    if (this != &other) {
        (void)close();  // a write-back error of the file being replaced has no one to go to
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

File::~File() { (void)close(); }

Result<File, std::error_code> File::open_for_writing(const fs::path& path, OpenOptions options) {
    int flags = O_WRONLY | O_CLOEXEC;
    if (options.create) flags |= O_CREAT;
    // Exclusive counts only together with create, since O_EXCL without O_CREAT has no defined
    // meaning for a regular file.
    if (options.create && options.exclusive) flags |= O_EXCL;
    switch (options.mode) {
        case Mode::Append: flags |= O_APPEND; break;
        case Mode::Truncate: flags |= O_TRUNC; break;
        case Mode::Keep: break;
    }
    // The permissions apply only when the call creates the file, and the umask still reduces them.
    const int fd = ::open(path.c_str(), flags, options.permissions);
    if (fd < 0) return std::unexpected(last_errno());
    return File(fd);
}

std::error_code File::write_all(std::string_view bytes) const {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    // The qualification is needed: inside the class the plain name finds the member, which takes
    // no descriptor.
    return file_io::write_all(fd_, bytes);
}

std::error_code File::sync() const {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    if (::fsync(fd_) != 0) return last_errno();
    return {};
}

std::error_code File::close() {
    if (fd_ < 0) return {};
    // Cleared before closing, so that a later `close` or the destructor finds -1 and does nothing.
    const int fd = std::exchange(fd_, -1);
    // The descriptor is released even when close reports an error; it must not be closed again.
    if (::close(fd) != 0 && errno != EINTR) return last_errno();
    return {};
}

// --------------------------------------------------------------------------------- whole files

std::error_code write_file(const fs::path& path, std::string_view bytes, File::OpenOptions options) {
    auto file = File::open_for_writing(path, options);
    if (!file) return file.error();
    if (auto ec = file->write_all(bytes)) return ec;
    // Close is called explicitly because a delayed write error may first show here, and the
    // destructor would drop it. Nothing is flushed, so success does not mean the bytes are on the
    // disk.
    return file->close();
}

std::string temp_name_for(std::string_view target_name) {
    std::string name = ".";
    name += target_name;
    name += '.';
    name += new_ulid();
    name += kTempSuffix;
    return name;
}

bool is_temp_name(std::string_view name, std::string* target_name) {
    // "." + target + "." + 26-character ULID + ".tmp", with a target of at least one character.
    constexpr std::size_t kFixed = 1 + 1 + kUlidLength + kTempSuffix.size();
    // The fixed parts take 32 characters, so the shortest match has 33. This bound also keeps the
    // index arithmetic below from wrapping around.
    if (name.size() <= kFixed || name.front() != '.' || !name.ends_with(kTempSuffix)) return false;
    const std::size_t ulid_start = name.size() - kTempSuffix.size() - kUlidLength;
    if (name[ulid_start - 1] != '.' || !is_ulid_text(name.substr(ulid_start, kUlidLength))) return false;
    // For a one-letter target `a` the name has 33 characters and the ULID starts at 3, so one
    // character is taken from position 1.
    if (target_name != nullptr) *target_name = std::string(name.substr(1, ulid_start - 2));
    return true;
}

std::error_code sync_directory(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_errno();
    std::error_code ec;
    if (::fsync(fd) != 0) ec = last_errno();
    ::close(fd);
    return ec;
}

// The target becomes a new file: it takes its mode from the options, not from the old file, and a
// target that is a symbolic link is itself replaced.
std::error_code replace_file(const fs::path& target, std::string_view bytes, const ReplaceOptions& options) {
    const fs::path dir = target.parent_path();
    // Beside the target because rename works only within one file system.
    const fs::path temp = dir / temp_name_for(target.filename().native());
    auto discard = [&temp](std::error_code ec) {
        ::unlink(temp.c_str());
        return ec;
    };
    {
        // A new name only: nothing else's file is ever truncated or followed through a link.
        auto file = File::open_for_writing(
            temp, {.mode = File::Mode::Keep, .create = true, .exclusive = true, .permissions = options.permissions});
        // No discard here: when the name was already taken, the file under it belongs to someone
        // else.
        if (!file) return file.error();
        if (auto ec = file->write_all(bytes)) return discard(ec);
        // Must come before the rename; otherwise a power loss could leave the target's name on
        // contents that never reached the disk.
        if (auto ec = file->sync()) return discard(ec);
        if (auto ec = file->close()) return discard(ec);
    }
    if (options.before_rename) {
        if (auto ec = options.before_rename(temp)) return discard(ec);
    }
    // The argument reads errno before `discard` calls unlink, which could change it.
    if (::rename(temp.c_str(), target.c_str()) != 0) return discard(last_errno());
    // The new contents are in place; a directory that cannot be flushed only weakens the guarantee
    // after a power loss, which the caller cannot repair either.
    (void)sync_directory(dir.empty() ? fs::path(".") : dir);
    return {};
}

Result<std::string, std::error_code> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_errno());
    std::string text;
    char buffer[65536];
    std::error_code ec;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before the close below, and whatever was read so far is then dropped.
            ec = last_errno();
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (ec) return std::unexpected(ec);
    return text;
}

Result<bool, std::error_code> create_private_directories(const fs::path& dir) {
    if (path_exists(dir)) return false;
    // The missing directories, innermost first.
    std::vector<fs::path> missing;
    // With only `x` present, `x/a/b` collects `x/a/b` and then `x/a`. A relative path ends at the
    // empty parent, an absolute one at the root, which is its own parent.
    for (fs::path p = dir; !p.empty() && !path_exists(p); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    // Backwards, because mkdir needs the parent to be there.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), kPrivateDirMode) != 0) {
            // Another process may have made it meanwhile; anything else in its place fails below.
            if (errno != EEXIST) return std::unexpected(last_errno());
            continue;
        }
        // The umask may have taken bits away; a new directory is exactly 0700.
        if (::chmod(it->c_str(), kPrivateDirMode) != 0) return std::unexpected(last_errno());
    }
    return true;
}

}  // namespace lanternix::common::file_io
