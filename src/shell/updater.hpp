#pragma once
// The self-updater on Linux: asks the update endpoint whether a newer version exists, downloads
// the package it names, checks the package's signature against the configured public key and puts
// it in place of the running executable.
//
// The endpoint is asked with GET at the configured pattern, with "{{target}}" replaced by "linux",
// "{{arch}}" by the build's processor architecture and "{{current_version}}" by the running
// version. It answers 204 when there is nothing newer, or 200 with one release record:
//
//     {"version": "1.7.0", "notes": "...", "date": "2026-05-01T12:00:00Z",
//      "url": "https://.../lanternix-1.7.0", "signature": "<base64 of the minisign signature file>"}
//
// "notes" and "date" may be missing or null. A record whose version is not newer than the running
// one offers nothing. The signature's trusted comment must name the version offered
// ("version:1.7.0", or minisign's own "file:lanternix-1.7.0"), so that a signed older package
// cannot be offered as a newer one. The package is the executable itself: it is written to a new
// file beside the running executable, synced, verified, given the executable's permissions and
// renamed over it, so that the executable is either the old program or the whole new one. A
// package that fails any check is removed before anything is replaced.
//
// Safe to share between threads: every operation works on its own request and files.

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infrastructure/http/middleware.hpp"

namespace lanternix::shell {

struct UpdaterSettings {
    // The endpoint pattern and the base64 text of the minisign public-key file.
    std::string endpoint;
    std::string public_key;
    std::string current_version;
    // Plain http to a loopback host; only for test servers, never for a configured endpoint.
    bool allow_loopback_http = false;
    std::uint64_t max_release_bytes = 64 * 1024;
    std::uint64_t max_package_bytes = 512ull * 1024 * 1024;
    std::chrono::milliseconds timeout{30'000};
};

// The settings from the "updater" entry of the plug-in settings ({"endpoints": [one URL pattern],
// "pubkey": "..."}); the entry is refused when it does not hold exactly that.
std::expected<UpdaterSettings, std::string> updater_settings(const nlohmann::ordered_json& entry,
                                                             std::string current_version,
                                                             bool allow_loopback_http = false);

// Removes what downloads that never ended (the program was killed) left beside `target`: files
// named ".<target's name>.update-XXXXXX" (the updater's staged packages) that are this user's plain
// files and that no running download holds (a download keeps its file locked). Answers how many.
std::size_t remove_stale_staged_files(const std::filesystem::path& target);

// "x86_64", "aarch64", "x86" or "arm": the architecture this program was built for.
std::string_view build_arch();

// The endpoint's address for one check.
std::string update_url(std::string_view pattern, std::string_view target, std::string_view arch,
                       std::string_view current_version);

// Semantic-version precedence (major.minor.patch, pre-release identifiers, build metadata
// ignored); nothing when either text is not a semantic version.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

// The release the endpoint offers.
struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::string url;
    std::string signature;       // the signature file's text
    nlohmann::ordered_json raw;  // the record as received
};

// What a download reports while it runs, on the downloading thread.
struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> progress;
    std::function<void()> finished;
};

class Updater {
public:
    Updater(UpdaterSettings settings, std::shared_ptr<const infrastructure::http::Transport> transport);

    const UpdaterSettings& settings() const { return settings_; }

    // The newer release, nothing when the endpoint offers none, or why the check failed.
    std::expected<std::optional<Release>, std::string> check(std::stop_token stop = {}) const;

    // Downloads the release's package, verifies it and installs it over `target` (the running
    // executable). On failure `target` is unchanged and no file is left behind.
    std::expected<void, std::string> download_and_install(const Release& release, const std::filesystem::path& target,
                                                          const DownloadEvents& events,
                                                          std::stop_token stop = {}) const;

private:
    bool acceptable_url(std::string_view url) const;

    UpdaterSettings settings_;
    std::shared_ptr<const infrastructure::http::Transport> transport_;
};

}  // namespace lanternix::shell
