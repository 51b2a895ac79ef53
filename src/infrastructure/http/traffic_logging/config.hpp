#pragma once
// Whether exchanges are written to the traffic log, and where.

#include <filesystem>

namespace lanternix::infrastructure::http {

struct TrafficLogConfig {
    std::filesystem::path log_dir;
    bool enabled = true;
    // Chooses the file prefix "traffic_dev" instead of "traffic_prod".
    bool is_dev = false;

    // LANTERNIX_TRAFFIC_LOG: off only when it is exactly "0" or "false" in any case; on when unset
    // or anything else (no trimming: " 0" is on).
    static bool is_enabled_from_env();

    // `logs` below the application-data directory, switch from the environment, not dev.
    static TrafficLogConfig for_app_data_dir(const std::filesystem::path& app_data_dir);
};

}  // namespace lanternix::infrastructure::http
