/*
 * Turns a header list into lower-cased name and value pairs for the traffic log. sanitize drives
 * the rest: it replaces unprintable values first, then decides by name whether a value is a
 * credential, and masks it if so. No state is kept between calls.
 */
#include "infrastructure/http/traffic_logging/sanitizer.hpp"

#include <algorithm>
#include <array>

namespace lanternix::infrastructure::http {
namespace {

std::string sanitizer_lower(std::string_view s) {
    std::string out(s);
    // The lambda takes unsigned char because std::tolower is undefined for negative values; bytes
    // from 0x80 up pass through unchanged.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c < 0x80 ? std::tolower(c) : c); });
    return out;
}

}  // namespace

bool HeaderSanitizer::is_sensitive_header(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kNames = {
        "authorization", "proxy-authorization", "x-api-key", "api-key", "x-lanternix-token", "cookie", "set-cookie"};
    const std::string n = sanitizer_lower(name);
    if (std::find(kNames.begin(), kNames.end(), n) != kNames.end()) return true;
    // The substring test catches names outside the list, such as "x-csrf-token".
    return n.find("api-key") != std::string::npos || n.find("token") != std::string::npos;
}

std::string HeaderSanitizer::mask_value(std::string_view value) {
    const std::size_t n = value.size();
    if (n <= 8) return "***";
    std::string last4(value.substr(n - 4));
    if (n < 16) return "***..." + last4;
    return std::string(value.substr(0, 6)) + "***..." + last4;
}

bool HeaderSanitizer::is_visible_ascii(std::string_view value) {
    return std::all_of(value.begin(), value.end(),
                       [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::vector<std::pair<std::string, std::string>> HeaderSanitizer::sanitize(const HeaderList& headers) {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(headers.size());
    for (const auto& [name, value] : headers) {
        std::string n = sanitizer_lower(name);
        std::string v = is_visible_ascii(value) ? value : std::string("<binary>");
        // Masking comes after the binary check, so a credential with unprintable bytes is first
        // "<binary>", 8 bytes long, and ends as "***".
        if (is_sensitive_header(n)) v = mask_value(v);
        out.emplace_back(std::move(n), std::move(v));
    }
    return out;
}

}  // namespace lanternix::infrastructure::http
