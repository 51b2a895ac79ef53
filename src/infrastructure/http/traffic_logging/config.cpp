/*
 * Decides from the environment whether exchanges are logged, and builds the settings that say
 * where.
 */
#include "infrastructure/http/traffic_logging/config.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/utf8.hpp"

namespace lanternix::infrastructure::http {

bool TrafficLogConfig::is_enabled_from_env() {
    const char* raw = std::getenv("LANTERNIX_TRAFFIC_LOG");
    // Text that is not valid UTF-8 counts as unset.
    if (raw == nullptr || !common::utf8::is_valid(raw)) return true;
    std::string value(raw);
    if (value == "0") return false;
    // Bytes from 0x80 up are kept, so multi-byte characters stay whole; "FALSE" becomes "false"
    // and switches logging off.
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(c < 0x80 ? std::tolower(c) : c); });
    return value != "false";
}

TrafficLogConfig TrafficLogConfig::for_app_data_dir(const std::filesystem::path& app_data_dir) {
    return TrafficLogConfig{app_data_dir / "logs", is_enabled_from_env(), false};
}

}  // namespace lanternix::infrastructure::http
