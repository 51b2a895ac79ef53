#pragma once
// Reading the parts of an absolute URL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lanternix::infrastructure::http {

struct ParsedUrl {
    std::string scheme;                 // lower case
    std::string host;                   // domain names in lower case; IPv6 addresses in brackets
    std::optional<std::uint16_t> port;  // only when it differs from the scheme's default port

    // The host, followed by ":" and the port when the URL names a non-default one.
    std::string host_key() const;
};

// Nothing when the text is not an absolute URL with a host (no scheme is ever guessed).
std::optional<ParsedUrl> parse_url(std::string_view url);

// 127.0.0.0/8, [::1] and "localhost".
bool is_loopback_host(std::string_view host);

// Percent-encodes every byte but the unreserved characters of RFC 3986 (ASCII letters and digits,
// "-", ".", "_", "~"), with upper-case hexadecimal: a text so encoded stays one query value or one
// path segment whatever it holds ("a&b #c" gives "a%26b%20%23c", "x/y" gives "x%2Fy").
std::string percent_encode(std::string_view text);
// As `percent_encode`, and the dot segments "." and ".." have their dots encoded too, so that a
// segment can never climb the path.
std::string percent_encode_path_segment(std::string_view segment);

}  // namespace lanternix::infrastructure::http
