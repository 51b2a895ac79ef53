/*
 * Decides whether a path lies in the scope and opens or creates what it names. A path is first
 * resolved to the place it leads to, that place is compared with the deny and allow rules, and the
 * call then walks to it from the root by directory descriptors. The rules are resolved in the same
 * way when they are made, so both sides compare part by part. The mutex covers the rule lists
 * only, not the file system work.
 */
#include "shell/file_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/logging.hpp"

namespace lanternix::shell {

namespace fs = std::filesystem;

namespace {

// As many links as the system follows in one path before it gives up.
constexpr int kMaxLinks = 40;

// Call this directly after the failed call, before another one can overwrite errno.
std::error_code last_errno() { return {errno, std::generic_category()}; }

// Opens the directory `dir` (absolute, canonical) from the root one part at a time, following no
// link; with `create` a missing part is made (0777 reduced by the umask). A link on the way fails
// with ENOTDIR.
std::expected<ScopedFd, std::error_code> open_directory(const fs::path& dir, bool create) {
    // O_PATH descriptors serve only as starting points for the next `openat`, so search permission
    // on the directories is enough and read permission is not needed.
    ScopedFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) return std::unexpected(last_errno());
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    for (const fs::path& part : dir.relative_path()) {
        if (part.empty()) continue;  // a final separator
        int fd = ::openat(current.get(), part.c_str(), kFlags);
        if (fd < 0 && errno == ENOENT && create) {
            // EEXIST means that someone else made the part in between; the `openat` below then
            // decides whether it is a real directory.
            if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
                return std::unexpected(last_errno());
            }
            fd = ::openat(current.get(), part.c_str(), kFlags);
        }
        if (fd < 0) return std::unexpected(last_errno());
        // Closes the parent's descriptor, so only one stays open however deep the path is.
        current = ScopedFd(fd);
    }
    return current;
}

}  // namespace

ScopedFd& ScopedFd::operator=(ScopedFd&& other) noexcept {
    // Without this check a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        (void)close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ScopedFd::~ScopedFd() { (void)close(); }

std::error_code ScopedFd::close() {
    if (fd_ < 0) return {};
    const int fd = std::exchange(fd_, -1);
    // The descriptor is released even when close reports an error; it must not be closed again.
    if (::close(fd) != 0 && errno != EINTR) return last_errno();
    return {};
}

std::optional<fs::path> canonical_path(const fs::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    std::error_code ec;
    auto canonical = fs::weakly_canonical(path, ec);
    if (ec) return std::nullopt;
    return canonical.lexically_normal();
}

// Repeats resolving and link following until no link is left. If /data/l is a link to the missing
// /tmp/t, then /data/l/x stays unresolved at first; the loop finds the link, goes on with /tmp/t/x
// and resolves that from the start.
std::optional<fs::path> reached_path(const fs::path& path) {
    fs::path current = path;
    // Counted over all rounds, so links that keep leading to further links still end the search.
    for (int links = 0;;) {
        auto canonical = canonical_path(current);
        if (!canonical) return std::nullopt;
        // The parts that resolved hold no link: a link met from there on is one whose target does
        // not exist (yet), which the system follows when it creates the file.
        std::optional<fs::path> next;
        fs::path prefix;
        for (auto part = canonical->begin(); part != canonical->end() && !next; ++part) {
            if (part->empty()) break;  // a final separator
            prefix /= *part;
            struct stat st {};
            if (::lstat(prefix.c_str(), &st) != 0) break;  // nothing further exists
            if (!S_ISLNK(st.st_mode)) continue;
            if (++links > kMaxLinks) return std::nullopt;
            std::error_code ec;
            const fs::path target = fs::read_symlink(prefix, ec);
            if (ec) return std::nullopt;
            // A relative target counts from the directory that holds the link, not from the
            // working directory.
            next = target.is_absolute() ? target : prefix.parent_path() / target;
            // The parts after the link still belong to the path and are put behind its target.
            for (auto rest = std::next(part); rest != canonical->end(); ++rest) *next /= *rest;
        }
        if (!next) return canonical;
        current = std::move(*next);
    }
}

FileScope::FileScope(fs::path app_data, const std::vector<std::string>& allow, const std::vector<std::string>& deny)
    : app_data_(std::move(app_data)) {
    for (const auto& pattern : allow) {
        if (auto rule = rule_of(pattern, app_data_)) allow_.push_back(std::move(*rule));
    }
    for (const auto& pattern : deny) {
        if (auto rule = rule_of(pattern, app_data_)) deny_.push_back(std::move(*rule));
    }
}

std::optional<FileScope::Rule> FileScope::rule_of(const std::string& pattern, const fs::path& app_data) {
    std::string text = pattern;
    if (text.starts_with("$APPDATA")) {
        text = app_data.string() + text.substr(8);
    } else if (text.starts_with('$')) {
        common::logging::get("lanternix_lib::platform::fs")
            ->warn("File scope pattern {} names an unknown directory", pattern);
        return std::nullopt;
    }
    Rule rule;
    if (text.ends_with("/**")) {
        rule.below = true;
        text.resize(text.size() - 3);
    }
    // Rules must hold resolved places, because `matches` compares parts as written and follows no
    // links.
    auto place = reached_path(text);
    if (!place) return std::nullopt;
    rule.path = std::move(*place);
    return rule;
}

bool FileScope::matches(const std::vector<Rule>& rules, const fs::path& canonical) {
    return std::any_of(rules.begin(), rules.end(), [&](const Rule& rule) {
        if (!rule.below) return canonical == rule.path;
        // Comparing whole parts keeps /a/bc out of the base /a/b, which a plain text prefix would
        // let in. For /a/b/c the base is used up and "c" remains, so it matches; /a/b itself
        // leaves nothing over and does not.
        auto [base_end, path_end] =
            std::mismatch(rule.path.begin(), rule.path.end(), canonical.begin(), canonical.end());
        // Strictly below: every part of the base matched and something follows. A trailing
        // empty part (the base written with a final "/") counts as matched.
        const bool base_done =
            base_end == rule.path.end() || (std::next(base_end) == rule.path.end() && base_end->empty());
        return base_done && path_end != canonical.end() && !path_end->empty();
    });
}

bool FileScope::allows_place(const fs::path& place) const {
    std::lock_guard lock(mutex_);
    // Deny is asked first, so it also wins over paths the user has picked.
    if (matches(deny_, place)) return false;
    return matches(allow_, place);
}

bool FileScope::allows(const fs::path& path) const {
    if (!path.is_absolute()) return false;
    auto place = reached_path(path);
    return place && allows_place(*place);
}

std::expected<fs::path, ScopeFailure> FileScope::judged(const fs::path& path) const {
    if (!path.is_absolute()) return std::unexpected(ScopeFailure{.forbidden = true});
    auto place = reached_path(path);
    if (!place) return std::unexpected(ScopeFailure{.error = std::make_error_code(std::errc::too_many_symbolic_link_levels)});
    if (!allows_place(*place)) return std::unexpected(ScopeFailure{.forbidden = true});
    return std::move(*place);
}

std::expected<ScopedFile, ScopeFailure> FileScope::open_file(const fs::path& path, int flags, mode_t mode) const {
    // From here on only the judged place is used; going back to `path` would follow its links
    // again.
    auto place = judged(path);
    if (!place) return std::unexpected(place.error());
    // A place ending in a separator has no file name to open.
    if (!place->has_filename()) {
        return std::unexpected(ScopeFailure{.error = std::make_error_code(std::errc::is_a_directory)});
    }
    auto dir = open_directory(place->parent_path(), false);
    if (!dir) return std::unexpected(ScopeFailure{.error = dir.error()});
    const auto not_regular = [] {
        return ScopeFailure{.error = std::make_error_code(std::errc::invalid_argument),
                            .reason = "it is not a regular file"};
    };
    // Without waiting: a FIFO opened for reading would wait for a writer, one opened for writing
    // fails at once (ENXIO) when nobody reads it. Nothing is emptied before the file is judged.
    const int fd =
        ::openat(dir->get(), place->filename().c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) {
        if (errno == ENXIO) return std::unexpected(not_regular());
        return std::unexpected(ScopeFailure{.error = last_errno()});
    }
    ScopedFd file(fd);
    struct stat st {};
    // Asks the open descriptor rather than the path, so the answer is about the very file that
    // will be read or written.
    if (::fstat(file.get(), &st) != 0) return std::unexpected(ScopeFailure{.error = last_errno()});
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular());
    const bool writes = (flags & O_ACCMODE) != O_RDONLY;
    if (writes && st.st_nlink > 1) {
        return std::unexpected(
            ScopeFailure{.error = std::make_error_code(std::errc::operation_not_permitted),
                         .reason = "it has other names (hard links), which a write would change too"});
    }
    // O_NONBLOCK was only wanted for the opening; the caller gets a descriptor without it.
    if (const int status = ::fcntl(file.get(), F_GETFL);
        status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return std::unexpected(ScopeFailure{.error = last_errno()});
    }
    // This makes up for the O_TRUNC held back at `openat`, now that the checks have passed. It is
    // skipped for a read-only descriptor, which `ftruncate` would refuse.
    if ((flags & O_TRUNC) != 0 && writes && ::ftruncate(file.get(), 0) != 0) {
        return std::unexpected(ScopeFailure{.error = last_errno()});
    }
    return ScopedFile{std::move(file), std::move(*place)};
}

std::expected<void, ScopeFailure> FileScope::make_directory(const fs::path& path, bool recursive) const {
    auto place = judged(path);
    if (!place) return std::unexpected(place.error());
    // Drops a final separator: /a/b/ has an empty file name, and its parent path is /a/b.
    const fs::path target = place->has_filename() ? *place : place->parent_path();
    if (recursive) {
        // The walk creates what is missing, and the descriptor it returns is closed at once.
        if (auto made = open_directory(target, true); !made) return std::unexpected(ScopeFailure{.error = made.error()});
        return {};
    }
    // Here the parent must exist already, and an existing target fails with EEXIST.
    auto parent = open_directory(target.parent_path(), false);
    if (!parent) return std::unexpected(ScopeFailure{.error = parent.error()});
    if (::mkdirat(parent->get(), target.filename().c_str(), 0777) != 0) {
        return std::unexpected(ScopeFailure{.error = last_errno()});
    }
    return {};
}

void FileScope::add_picked(const fs::path& path, bool directory) {
    // Resolved before locking, so that slow file system calls do not hold up other threads'
    // checks. A path that cannot be resolved adds nothing.
    auto place = reached_path(path);
    if (!place) return;
    std::lock_guard lock(mutex_);
    allow_.push_back(Rule{*place, false});
    // A `below` rule does not cover the directory itself, so a picked directory needs both rules.
    if (directory) allow_.push_back(Rule{*place, true});
}

}  // namespace lanternix::shell
