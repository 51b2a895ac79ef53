#pragma once
// The cloud record service where the platform has none (Linux): no account, and every save or
// query fails at once with the same description. Stateless; shared between threads.

#include <string_view>

#include "platform/os/cloud_bridge/cloud_platform.hpp"

namespace lanternix::platform::os::cloud {

class UnavailableCloudPlatform final : public CloudPlatform {
public:
    static constexpr std::string_view kDescription = "The cloud record service is not available on this platform";

    void account_status(std::string_view container_id,
                        std::function<void(AccountStatus, std::optional<CloudError>)> completion) override;
    void add_save_operation(std::string_view container_id, SaveOperation operation) override;
    void add_query_operation(std::string_view container_id, QueryOperation operation) override;
};

}  // namespace lanternix::platform::os::cloud
