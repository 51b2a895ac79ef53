/*
 * Finds the zone identifier by asking sources in order: the TZ variable, /etc/timezone, then the
 * /etc/localtime link. A source that is absent or holds no plausible identifier passes the
 * question on, and "UTC" ends the chain. Local time is converted separately by the C library and
 * does not use that identifier.
 */
#include "platform/os/time_zone.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace lanternix::platform::os {
namespace {

// An IANA identifier: letters, digits and "/_-+", not starting with "/" or ".", no "..".
bool looks_like_zone(std::string_view text) {
    if (text.empty() || text.front() == '/' || text.front() == '.' || text.find("..") != std::string_view::npos) {
        return false;
    }
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                        c == '_' || c == '-' || c == '+';
        if (!ok) return false;
    }
    return true;
}

// Strips the end only; `getline` drops the newline but leaves the "\r" of a CRLF file, which
// `looks_like_zone` would reject.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

std::string current_time_zone() {
    if (const char* tz = std::getenv("TZ"); tz != nullptr) {
        std::string_view value(tz);
        if (value.starts_with(':')) value.remove_prefix(1);
        // The slash requirement keeps out POSIX rules: "CET-1CEST" passes the character check but
        // is no identifier, so the next source decides. ":Europe/Warsaw" gives "Europe/Warsaw".
        if (looks_like_zone(value) && value.find('/') != std::string_view::npos) return std::string(value);
        if (value == "UTC") return "UTC";
    }
    if (std::ifstream file("/etc/timezone"); file) {
        std::string line;
        std::getline(file, line);
        line = trimmed(std::move(line));
        if (looks_like_zone(line)) return line;
    }
    std::error_code ec;
    // With `ec` a missing file or a plain file instead of a link is no exception, just a fall
    // through to "UTC".
    const auto target = std::filesystem::read_symlink("/etc/localtime", ec);
    if (!ec) {
        const std::string text = target.string();
        constexpr std::string_view kMarker = "zoneinfo/";
        if (auto at = text.find(kMarker); at != std::string::npos) {
            // For "/usr/share/zoneinfo/Europe/Warsaw" the marker is at 11 and 9 long, so the name
            // starts at 20.
            std::string zone = text.substr(at + kMarker.size());
            if (looks_like_zone(zone)) return zone;
        }
    }
    return "UTC";
}

// `localtime_r` fills the caller's own struct, so concurrent calls do not overwrite each other's
// result.
std::tm local_time(common::Timestamp t) {
    const std::time_t seconds = static_cast<std::time_t>(common::unix_seconds(t));
    std::tm out{};
    ::localtime_r(&seconds, &out);
    return out;
}

}  // namespace lanternix::platform::os
