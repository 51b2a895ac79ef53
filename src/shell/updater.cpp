/*
 * Asks an endpoint for a newer release and replaces the target file with the downloaded package.
 * `updater_settings` turns the configuration into checked settings; `check` fetches the release
 * record and yields a `Release` only when its version is higher than the running one;
 * `download_and_install` takes that release further. The package is streamed into a locked file
 * beside the target, verified there, and only then renamed over the target, so a failure before
 * the rename leaves the old file in place. `remove_stale_staged_files` uses the same names and
 * locks to clear what interrupted downloads left behind.
 */
#include "shell/updater.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "common/logging.hpp"
#include "common/record.hpp"
#include "common/strict_json.hpp"
#include "common/time.hpp"
#include "common/utf8.hpp"
#include "infrastructure/http/url.hpp"
#include "shell/update_signature.hpp"

namespace lanternix::shell {

namespace fs = std::filesystem;
namespace http = infrastructure::http;
namespace json = common::json;

namespace {

auto& updater_log() {
    static auto logger = common::logging::get("lanternix_lib::shell::updater");
    return logger;
}

std::string updater_errno_text(int code) { return std::strerror(code); }

// ---------------------------------------------------------------------------- versions

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    // These views point into the text given to `parse_semver`, so a SemVer must not outlive it. An
    // empty list means a release proper.
    std::vector<std::string_view> pre;
};

bool is_numeric(std::string_view s) {
    // Empty text is not numeric; without the first test the search would find nothing and call it
    // so.
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> number(std::string_view s) {
    // Semantic versions forbid leading zeros: "0" and "10" pass, "01" does not. Numbers beyond 64
    // bits are refused below by `from_chars`.
    if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t out = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return out;
}

bool identifier_ok(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                             std::string_view::npos;
}

// Gives at least one part, and keeps empty ones: "1..2" gives "1", "" and "2". The callers refuse
// empty parts through `identifier_ok` or `number`, which is how doubled or trailing dots are
// caught.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

std::optional<SemVer> parse_semver(std::string_view text) {
    // The "+" part goes first, since it may itself contain "-". In "1.2.0-rc.1+b-7" this removes
    // "b-7", the first "-" then splits off "rc" and "1", and "1.2.0" remains. Build metadata is
    // checked for form and then dropped, as it has no part in the order.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.')) {
            if (!identifier_ok(id)) return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    SemVer v;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = split(text.substr(dash + 1), '.');
        for (auto id : v.pre) {
            // An identifier of digits alone must also be a valid number, so "rc.01" is refused
            // while "rc.0a" is accepted.
            if (!identifier_ok(id) || (is_numeric(id) && !number(id))) return std::nullopt;
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const bool an = is_numeric(a), bn = is_numeric(b);
    if (an && bn) {
        // `parse_semver` has refused leading zeros, so the longer number is the larger: "10" comes
        // after "9" by length, and "12" after "11" by comparing digits of equal length.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier comes before one with letters, so "1.0.0-1" is older than "1.0.0-rc".
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// ---------------------------------------------------------------------------- the release record

// What the endpoint answers with 200.
struct ReleaseRecord {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::string url;
    // The base64 of a whole signature file, not the signature bytes; `check` decodes it before
    // handing it to `parse_signature`.
    std::string signature;

    static constexpr std::string_view kRecordName = "ReleaseRecord";
    static constexpr auto fields() {
        using R = ReleaseRecord;
        return common::record::fields(common::record::field("version", &R::version),
                                      common::record::field("notes", &R::notes),
                                      common::record::field("date", &R::date), common::record::field("url", &R::url),
                                      common::record::field("signature", &R::signature));
    }
};

std::optional<std::string> decode_base64_text(std::string_view text) {
    // The decoded text is shorter than its base64, so this size is enough, and it is cut to the
    // real length at the end.
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// ---------------------------------------------------------------------------- the staged package

constexpr std::string_view kStagedInfix = ".update-";
constexpr std::size_t kStagedSuffixLength = 6;  // mkstemp's "XXXXXX"

// ".<target name>.update-XXXXXX", X a letter or digit.
bool is_staged_name(std::string_view name, std::string_view target_name) {
    // For the target "app" the prefix ".app.update-" has 1 + 3 + 8 = 12 characters, so a staged
    // name such as ".app.update-a1B2c3" has 18.
    const std::size_t prefix = 1 + target_name.size() + kStagedInfix.size();
    // The length is tested first: it guarantees that the `substr` calls after it start within the
    // name, which would otherwise throw.
    if (name.size() != prefix + kStagedSuffixLength || !name.starts_with('.') ||
        name.substr(1, target_name.size()) != target_name ||
        name.substr(1 + target_name.size(), kStagedInfix.size()) != kStagedInfix) {
        return false;
    }
    for (const char c : name.substr(prefix)) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum) return false;
    }
    return true;
}

// Whether `path` still names the file open as `fd`.
bool names_file(const fs::path& path, int fd) {
    struct stat by_path {};
    struct stat by_fd {};
    // Device and inode together identify a file. `lstat` looks at the name itself, so a symbolic
    // link to the open file does not count as the file.
    return ::lstat(path.c_str(), &by_path) == 0 && ::fstat(fd, &by_fd) == 0 && by_path.st_dev == by_fd.st_dev &&
           by_path.st_ino == by_fd.st_ino;
}

// A new file beside the target, removed again unless it was renamed over the target. It holds an
// exclusive lock on its file for its whole life, so that a clean-up of staged files that earlier
// downloads left behind never takes a running download's file.
class StagedFile {
public:
    // The file is made in the target's own folder because `rename` cannot cross file systems.
    static std::expected<StagedFile, std::string> beside(const fs::path& target) {
        const fs::path dir = target.parent_path();
        // Only a file lost to a clean-up leads to another attempt; a failure to create one is
        // returned at once.
        for (int attempt = 0; attempt < 8; ++attempt) {
            std::string pattern = (dir / fmt::format(".{}.update-XXXXXX", target.filename().string())).string();
            // Writes the chosen letters into `pattern`, which from here on is the real path. The
            // file starts out readable and writable by its owner alone; `place_over` sets the
            // final permissions.
            const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (fd < 0) {
                // Saved at once, since the calls that build the message may change `errno`.
                const int code = errno;
                if (code == EACCES || code == EPERM || code == EROFS) {
                    return std::unexpected(fmt::format(
                        "cannot install the update: the folder {} is not writable ({}); install the new version "
                        "the way this one was installed",
                        dir.string(), updater_errno_text(code)));
                }
                return std::unexpected(fmt::format("cannot install the update: cannot create a file in {}: {}",
                                                   dir.string(), updater_errno_text(code)));
            }
            // A clean-up may have taken the new file for a stale one between its creation and the
            // lock: then it is, or is about to be, gone, and another name is tried. A file system
            // without locks leaves the file unlocked (and a clean-up, which needs the lock, never
            // takes it).
            const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            // `errno` is looked at only when `flock` failed. EWOULDBLOCK means that somebody else
            // holds the lock; with the lock obtained, `names_file` still has to show that the name
            // was not removed just before.
            if ((locked || errno != EWOULDBLOCK) && names_file(pattern, fd)) return StagedFile(fd, fs::path(pattern));
            ::close(fd);
        }
        return std::unexpected(
            fmt::format("cannot install the update: cannot create a file in {}: it keeps disappearing", dir.string()));
    }

    // The source is left with no descriptor and marked as placed, so its destructor neither closes
    // nor deletes the file that now belongs to the new object.
    StagedFile(StagedFile&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)),
          path_(std::move(other.path_)),
          placed_(std::exchange(other.placed_, true)) {}
    StagedFile& operator=(StagedFile&&) = delete;
    // Closing gives up the lock, and the unlink removes a package that was not installed. The
    // early returns of `download_and_install` rely on this for their clean-up.
    ~StagedFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!placed_) ::unlink(path_.c_str());
    }

    const fs::path& path() const { return path_; }

    std::expected<void, std::string> write(std::string_view bytes) {
        while (!bytes.empty()) {
            // `write` may take fewer bytes than offered, so the loop drops what was taken and
            // offers the rest.
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected("cannot write the update package: " + updater_errno_text(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    std::expected<void, std::string> sync() {
        // Brings out write errors that the system reports only when data reaches the disk, before
        // the package is verified.
        if (::fsync(fd_) != 0) return std::unexpected("cannot write the update package: " + updater_errno_text(errno));
        return {};
    }

    // Gives the file the target's permissions and renames it over the target.
    std::expected<void, std::string> place_over(const fs::path& target) {
        struct stat st {};
        // Keeps the permission bits of the file being replaced, or takes 0755 when there is none
        // to ask.
        const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
        // The owner can read and execute the result whatever the old mode was: 0644 becomes 0744.
        // Syncing before the rename keeps a crash from leaving the target's name on a file whose
        // contents were not yet written.
        if (::fchmod(fd_, mode | S_IRUSR | S_IXUSR) != 0 || ::fsync(fd_) != 0) {
            return std::unexpected("cannot install the update: " + updater_errno_text(errno));
        }
        // Renamed while still open, and so still locked: no clean-up takes it on the way.
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            return std::unexpected(
                fmt::format("cannot install the update over {}: {}", target.string(), updater_errno_text(errno)));
        }
        // From here `path_` no longer names a file of this object, and the destructor must not
        // unlink it.
        placed_ = true;
        ::close(std::exchange(fd_, -1));
        // The rename itself is made durable by syncing the folder.
        const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The new file is already in place, so failing to open or sync the folder is not reported
        // as a failed installation.
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return {};
    }

private:
    StagedFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}

    // -1 once the file was placed or moved to another object; `write` and `sync` need an open
    // descriptor.
    int fd_ = -1;
    fs::path path_;
    // True means that there is nothing to delete, which also holds for an object that was moved
    // from.
    bool placed_ = false;
};

// Progress pieces are handed on in batches, so that a fast download does not send an event for
// every few kilobytes.
class ProgressBatch {
public:
    // Keeps a reference, so the events must outlive the batch.
    explicit ProgressBatch(const DownloadEvents& events) : events_(events) {}
    void add(std::uint64_t n) {
        pending_ += n;
        const auto now = std::chrono::steady_clock::now();
        // Whichever limit comes first: chunks of 16 KiB arriving quickly are reported with the
        // sixteenth, at 256 KiB, while on a slow link a chunk is reported once 100 ms have passed
        // since the last report.
        if (pending_ >= kBytes || now - last_ >= kInterval) flush(now);
    }
    void flush(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
        // Hands on the bytes since the previous report, not a total. With nothing pending or no
        // callback set, no call is made, but the counter and the clock still start afresh.
        if (pending_ > 0 && events_.progress) events_.progress(pending_);
        pending_ = 0;
        last_ = now;
    }

private:
    static constexpr std::uint64_t kBytes = 256 * 1024;
    static constexpr std::chrono::milliseconds kInterval{100};
    const DownloadEvents& events_;
    std::uint64_t pending_ = 0;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// A cancelled request gets one fixed word in place of the transport's own message.
std::string request_failure(const http::RequestError& e) {
    return e.kind == http::RequestError::Kind::Cancelled ? std::string("cancelled") : e.message;
}

}  // namespace

std::size_t remove_stale_staged_files(const fs::path& target) {
    const fs::path dir = target.parent_path();
    const std::string target_name = target.filename().string();
    const uid_t me = ::geteuid();
    std::size_t removed = 0;
    std::error_code ec;
    // The `error_code` forms keep the iterator from throwing: a folder that cannot be opened or
    // read on simply ends the loop, and what was removed so far is still counted.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        if (!is_staged_name(path.filename().native(), target_name)) continue;
        // O_NOFOLLOW refuses a symbolic link of that name, and O_NONBLOCK keeps the open from
        // waiting on a FIFO.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // The lock has to come before `names_file`. A download may rename its file and release the
        // lock between the open above and the `flock`; the descriptor is then that of the
        // installed program, and the comparison shows that the staged name no longer leads to it.
        struct stat st {};
        // Only this user's plain files, and only those that no running download holds.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            names_file(path, fd) && ::unlink(path.c_str()) == 0) {
            ++removed;
        }
        ::close(fd);
    }
    if (removed > 0) {
        updater_log()->info("Removed {} staged update file(s) that earlier downloads left in {}", removed,
                            dir.string());
    }
    return removed;
}

// Chosen when compiling, so it names the architecture this program was built for. An architecture
// not listed stops the build.
std::string_view build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#else
#error "unknown processor architecture for the update endpoint"
#endif
}

std::string update_url(std::string_view pattern, std::string_view target, std::string_view arch,
                       std::string_view current_version) {
    std::string out(pattern);
    auto replace = [&out](std::string_view marker, std::string_view value) {
        // Replaces repeated markers too, and goes on searching after the inserted value, so text
        // just inserted is not searched for the same marker.
        // "/{{target}}/{{arch}}/{{current_version}}" becomes "/linux/x86_64/1.2.0" on a 64-bit PC
        // running 1.2.0.
        for (auto at = out.find(marker); at != std::string::npos; at = out.find(marker, at + value.size())) {
            out.replace(at, marker.size(), value);
        }
    };
    replace("{{target}}", target);
    replace("{{arch}}", arch);
    replace("{{current_version}}", current_version);
    return out;
}

// Nothing when either text is not a semantic version, which callers must tell apart from "equal".
// As build metadata is ignored, "1.2.0+5" equals "1.2.0".
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_semver(a), vb = parse_semver(b);
    if (!va || !vb) return std::nullopt;
    // The first of the three numbers that differs decides, compared as numbers: 1.10.0 is newer
    // than 1.9.3.
    if (auto c = std::tie(va->major, va->minor, va->patch) <=> std::tie(vb->major, vb->minor, vb->patch); c != 0) {
        return c;
    }
    // A pre-release comes before its release.
    const bool release_a = va->pre.empty(), release_b = vb->pre.empty();
    if (release_a || release_b) {
        if (release_a == release_b) return std::strong_ordering::equal;
        return release_a ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i) {
        if (auto c = compare_identifiers(va->pre[i], vb->pre[i]); c != 0) return c;
    }
    // With the common identifiers equal, the longer list is the newer: "rc.1" comes after "rc".
    return va->pre.size() <=> vb->pre.size();
}

std::expected<UpdaterSettings, std::string> updater_settings(const nlohmann::ordered_json& entry,
                                                             std::string current_version, bool allow_loopback_http) {
    if (!entry.is_object()) return std::unexpected(std::string("the updater settings are missing"));
    const auto endpoints = entry.find("endpoints");
    const auto pubkey = entry.find("pubkey");
    // The size is tested before the first element is looked at, as the order of these conditions
    // requires.
    if (endpoints == entry.end() || !endpoints->is_array() || endpoints->size() != 1 || !(*endpoints)[0].is_string()) {
        return std::unexpected(std::string("the updater settings must name exactly one endpoint"));
    }
    if (pubkey == entry.end() || !pubkey->is_string()) {
        return std::unexpected(std::string("the updater settings have no public key"));
    }
    UpdaterSettings settings;
    settings.endpoint = (*endpoints)[0].get<std::string>();
    settings.public_key = pubkey->get<std::string>();
    settings.current_version = std::move(current_version);
    settings.allow_loopback_http = allow_loopback_http;
    // The key is parsed only to report a bad one early; the settings keep its text, and
    // `download_and_install` parses it again.
    if (auto key = parse_public_key(settings.public_key); !key) return std::unexpected(key.error());
    // Comparing the version with itself gives nothing exactly when it cannot be parsed.
    if (!compare_versions(settings.current_version, settings.current_version)) {
        return std::unexpected("the running version " + settings.current_version + " is not a semantic version");
    }
    // The rule is applied to the filled-in address, as that is what will be requested, not to the
    // pattern with its markers.
    const auto url = update_url(settings.endpoint, "linux", build_arch(), settings.current_version);
    if (auto parsed = http::parse_url(url);
        !parsed || !(parsed->scheme == "https" ||
                     (allow_loopback_http && parsed->scheme == "http" && http::is_loopback_host(parsed->host)))) {
        return std::unexpected("the update endpoint must be an https address: " + settings.endpoint);
    }
    return settings;
}

Updater::Updater(UpdaterSettings settings, std::shared_ptr<const http::Transport> transport)
    : settings_(std::move(settings)), transport_(std::move(transport)) {}

// Applied to the endpoint and to the package address alike. An address that cannot be parsed is
// refused, and plain http passes only with the setting on and a loopback host.
bool Updater::acceptable_url(std::string_view url) const {
    auto parsed = http::parse_url(url);
    if (!parsed) return false;
    if (parsed->scheme == "https") return true;
    return settings_.allow_loopback_http && parsed->scheme == "http" && http::is_loopback_host(parsed->host);
}

// Has three outcomes: an error, an empty optional when there is nothing newer, and a release to
// install.
std::expected<std::optional<Release>, std::string> Updater::check(std::stop_token stop) const {
    const auto url = update_url(settings_.endpoint, "linux", build_arch(), settings_.current_version);
    if (!acceptable_url(url)) return std::unexpected("the update endpoint must be an https address: " + url);

    http::HttpRequest request;
    request.url = url;
    request.headers = {{"Accept", "application/json"}};
    request.stop = stop;
    auto response = transport_->send(std::move(request));
    if (!response)
        return std::unexpected("the update endpoint could not be reached: " + request_failure(response.error()));
    // No content is the endpoint's way of saying that there is no update, so it is not an error.
    if (response->status() == 204) return std::nullopt;
    if (response->status() != 200) {
        return std::unexpected("the update endpoint answered " + http::status_text(response->status()));
    }
    // A declared length over the limit is refused before the body is read. The count in the chunk
    // callback covers answers that declare none.
    if (auto length = response->content_length(); length && *length > settings_.max_release_bytes) {
        return std::unexpected(
            fmt::format("the update endpoint's answer is larger than {} bytes", settings_.max_release_bytes));
    }
    std::string body;
    bool too_long = false;
    auto read = response->for_each_chunk([&](std::string_view chunk) {
        // Tested before appending, so `body` never exceeds the limit; an answer of exactly the
        // limit is accepted.
        if (body.size() + chunk.size() > settings_.max_release_bytes) {
            too_long = true;
            return false;
        }
        body.append(chunk);
        return true;
    });
    // Looked at before `read`, so that a stop made by the callback is reported as the size problem
    // it is.
    if (too_long) {
        return std::unexpected(
            fmt::format("the update endpoint's answer is larger than {} bytes", settings_.max_release_bytes));
    }
    if (!read)
        return std::unexpected("the update endpoint's answer could not be read: " + request_failure(read.error()));

    auto invalid = [](const std::string& why) {
        return std::unexpected("the update endpoint's answer is not a valid release record: " + why);
    };
    auto parsed = json::parse(body);
    if (!parsed) return invalid(parsed.error().text());
    ReleaseRecord record;
    if (auto error = read_json(*parsed, record)) return invalid(error->text());
    // Only computed here and acted on after the remaining checks, so a malformed record is an
    // error even when its version is not newer.
    auto order = compare_versions(record.version, settings_.current_version);
    if (!order) return invalid("the version `" + record.version + "` is not a semantic version");
    if (record.date && !common::parse_rfc3339(*record.date)) {
        return invalid("the date `" + *record.date + "` is not an RFC 3339 time");
    }
    if (!acceptable_url(record.url)) return invalid("the package address must be an https address");
    auto signature = decode_base64_text(record.signature);
    // Only the form is checked at this point. Whether the signature verifies is settled in
    // `download_and_install`, where the key is at hand.
    if (!signature || !parse_signature(*signature)) return invalid("the signature is not a base64 minisign signature");

    // An equal or older version counts as no update, so the endpoint cannot bring about a
    // downgrade through this path.
    if (*order != std::strong_ordering::greater) {
        updater_log()->info("The update endpoint offers version {}, which is not newer than {}", record.version,
                            settings_.current_version);
        return std::nullopt;
    }
    Release release;
    release.version = std::move(record.version);
    release.notes = std::move(record.notes);
    release.date = std::move(record.date);
    release.url = std::move(record.url);
    // The decoded text of the signature file, the form that `parse_signature` expects later, not
    // the base64 of the record.
    release.signature = std::move(*signature);
    release.raw = parsed->to_ordered_json();
    return release;
}

std::expected<void, std::string> Updater::download_and_install(const Release& release, const fs::path& target,
                                                               const DownloadEvents& events,
                                                               std::stop_token stop) const {
    // Everything that can be checked before the download is.
    auto key = parse_public_key(settings_.public_key);
    if (!key) return std::unexpected("the update public key is not usable: " + key.error());
    auto signature = parse_signature(release.signature);
    if (!signature) return std::unexpected("the update was refused: " + signature.error());
    // Must come before the comment is asked for its version: until the global signature verifies,
    // the comment proves nothing.
    if (auto trusted = verify_trusted_comment(*key, *signature); !trusted) {
        return std::unexpected("the update was refused: " + trusted.error());
    }
    // The signature is the release's only if it was made for the version offered: a validly signed
    // older package offered under a newer version would otherwise be installed.
    if (!trusted_comment_names_version(signature->trusted_comment, release.version)) {
        updater_log()->warn("Refused the package offered as version {}: its signature's trusted comment is \"{}\"",
                            release.version, signature->trusted_comment);
        return std::unexpected("the update was refused: the update signature's trusted comment does not name version " +
                               release.version);
    }
    // Checked again although `check` did so, because the release is passed in by the caller.
    if (!acceptable_url(release.url)) return std::unexpected("the update's package address must be an https address");

    // Made before the request, so that a folder without write permission is reported without
    // downloading anything. From here on, returning early deletes the staged file.
    auto staged = StagedFile::beside(target);
    if (!staged) return std::unexpected(staged.error());

    updater_log()->info("Downloading version {} from {}", release.version, release.url);
    http::HttpRequest request;
    request.url = release.url;
    request.streaming = true;
    request.stop = stop;
    auto response = transport_->send(std::move(request));
    if (!response) return std::unexpected("the update download failed: " + request_failure(response.error()));
    if (response->status() != 200) {
        return std::unexpected("the update download failed: the server answered " +
                               http::status_text(response->status()));
    }
    const auto length = response->content_length();
    if (length && *length > settings_.max_package_bytes) {
        return std::unexpected(
            fmt::format("the update package is larger than the limit of {} bytes", settings_.max_package_bytes));
    }
    // The length is empty when the server declared none, so the receiver cannot count on a total.
    if (events.started) events.started(length);

    ProgressBatch progress(events);
    std::uint64_t received = 0;
    // Holds the callback's own reason for stopping, and is looked at before `read` so that this
    // reason wins over a general download error.
    std::optional<std::string> failure;
    auto read = response->for_each_chunk([&](std::string_view chunk) {
        // The limit is applied to what really arrives, before it is written, so the staged file
        // does not grow past it.
        if (received + chunk.size() > settings_.max_package_bytes) {
            failure =
                fmt::format("the update package is larger than the limit of {} bytes", settings_.max_package_bytes);
            return false;
        }
        if (auto written = staged->write(chunk); !written) {
            failure = written.error();
            return false;
        }
        received += chunk.size();
        progress.add(chunk.size());
        return true;
    });
    if (failure) return std::unexpected(*failure);
    if (!read) return std::unexpected("the update download failed: " + request_failure(read.error()));
    // Catches a transfer cut short: with 1000 bytes declared and 900 received, it stops here with
    // those numbers instead of failing later as a bad signature.
    if (length && received != *length) {
        return std::unexpected(fmt::format("the update download ended after {} of {} bytes", received, *length));
    }
    // Reports the last partial batch before `finished`, so that the reported pieces add up to the
    // bytes received.
    progress.flush();
    // Says only that the download is complete; verification and installation follow and may still
    // fail.
    if (events.finished) events.finished();

    if (auto synced = staged->sync(); !synced) return synced;
    // Reads the package back from the staged file, so what is verified is what was stored and is
    // about to be renamed, not the chunks as they arrived.
    if (auto verified = verify_file(*key, *signature, staged->path()); !verified) {
        updater_log()->warn("Refused the package of version {}: {}", release.version, verified.error());
        return std::unexpected("the update was refused: " + verified.error());
    }
    if (auto placed = staged->place_over(target); !placed) return placed;
    updater_log()->info("Installed version {} at {}", release.version, target.string());
    return {};
}

}  // namespace lanternix::shell
