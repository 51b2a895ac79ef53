/*
 * Supplies the built-in service addresses, their host keys, and an API base address that the
 * environment can override.
 */
#include "infrastructure/config/service_addresses.hpp"

#include <cstdlib>

#include "common/utf8.hpp"
#include "infrastructure/http/url.hpp"

namespace lanternix::infrastructure::config {

std::string get_vexa_url() { return std::string(kVexaUrl); }

std::string get_model_proxy_url() { return std::string(kModelProxyUrl); }

std::vector<std::string> get_protected_hosts() {
    std::vector<std::string> hosts;
    for (std::string_view url : {kVexaUrl, kModelProxyUrl}) {
        // An address that does not parse is left out without failing the call.
        if (auto host = extract_host_from_url(url)) hosts.push_back(std::move(*host));
    }
    return hosts;
}

std::optional<std::string> extract_host_from_url(std::string_view url) {
    auto parsed = http::parse_url(url);
    if (!parsed) return std::nullopt;
    return parsed->host_key();
}

std::string get_vexa_api_base_url() {
    // Read afresh at each call; a value that is not valid UTF-8 counts as unset.
    if (const char* value = std::getenv("VEXA_API_BASE"); value != nullptr && common::utf8::is_valid(value)) {
        return value;
    }
    return get_vexa_url();
}

}  // namespace lanternix::infrastructure::config
