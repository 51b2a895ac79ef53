/*
 * Splits absolute URLs with libcurl's URL parser and normalises the parts so that they can be
 * compared as text. parse_url lower-cases scheme and host and drops a port that equals the
 * scheme's default; host_key and is_loopback_host rely on that form. The percent-encoding
 * functions are independent of it and work byte by byte.
 */
#include "infrastructure/http/url.hpp"

#include <algorithm>
#include <charconv>
#include <memory>

#include <curl/curl.h>

namespace lanternix::infrastructure::http {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
    void operator()(char* p) const { curl_free(p); }
};

// Copies the part and frees curl's own buffer. With flags 0 curl adds no default port, so a port
// is found only when the URL states one.
std::optional<std::string> get_part(CURLU* u, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(u, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::unique_ptr<char, CurlStringDeleter> owned(raw);
    return std::string(raw);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

}  // namespace

std::string ParsedUrl::host_key() const { return port ? host + ":" + std::to_string(*port) : host; }

std::optional<ParsedUrl> parse_url(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return std::nullopt;
    const std::string text(url);
    // c_str() would end at an embedded NUL, and curl would then parse only the text before it.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    ParsedUrl out;
    auto scheme = get_part(u.get(), CURLUPART_SCHEME);
    auto host = get_part(u.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    out.scheme = std::move(*scheme);
    std::transform(out.scheme.begin(), out.scheme.end(), out.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    out.host = std::move(*host);
    std::transform(out.host.begin(), out.host.end(), out.host.begin(),
                   [](unsigned char c) { return static_cast<char>(c < 0x80 ? std::tolower(c) : c); });
    if (auto port_text = get_part(u.get(), CURLUPART_PORT)) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port_text->data(), port_text->data() + port_text->size(), value);
        if (ec != std::errc() || end != port_text->data() + port_text->size() || value > 65535) return std::nullopt;
        // For a scheme without a known default the optional is empty and compares unequal to any
        // number, so a stated port is kept.
        if (default_port(out.scheme) != static_cast<std::uint16_t>(value)) out.port = static_cast<std::uint16_t>(value);
    }
    return out;
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    // The character test keeps out domain names that merely start like an address, such as
    // "127.example.com".
    return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

std::string percent_encode(std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // char may be signed; without the conversion a byte such as 0xC3 could shift to a negative
        // index into kHex. As unsigned it splits into 12 and 3 and gives "%C3".
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::string percent_encode_path_segment(std::string_view segment) {
    // percent_encode leaves dots alone, so these two whole segments need their own cases; "..." or
    // "a..b" pass unchanged.
    if (segment == ".") return "%2E";
    if (segment == "..") return "%2E%2E";
    return percent_encode(segment);
}

}  // namespace lanternix::infrastructure::http
