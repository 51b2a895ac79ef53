#pragma once
// Masks the values of headers that carry credentials before they reach the traffic log.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/http/http_types.hpp"

namespace lanternix::infrastructure::http {

class HeaderSanitizer {
public:
    // "authorization", "proxy-authorization", "x-api-key", "api-key", "x-lanternix-token",
    // "cookie", "set-cookie", and every name containing "api-key" or "token" (any case).
    static bool is_sensitive_header(std::string_view name);

    // Up to 8 bytes: "***"; 9 to 15: "***..." + the last 4; 16 and more: the first 6 + "***..." +
    // the last 4.
    static std::string mask_value(std::string_view value);

    // Each header as [lower-cased name, value]: a value holding a byte other than tab or 0x20 to
    // 0x7E becomes "<binary>"; sensitive values are masked.
    static std::vector<std::pair<std::string, std::string>> sanitize(const HeaderList& headers);

    // Visible ASCII (tab, 0x20 to 0x7E).
    static bool is_visible_ascii(std::string_view value);
};

}  // namespace lanternix::infrastructure::http
