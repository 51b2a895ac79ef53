/*
 * Answers on the calling thread before the method returns and skips an empty completion; a query's
 * `record_fetched` is never called.
 */
#include "platform/os/cloud_bridge/unavailable_cloud_platform.hpp"

#include <string>

namespace lanternix::platform::os::cloud {

void UnavailableCloudPlatform::account_status(
    std::string_view, std::function<void(AccountStatus, std::optional<CloudError>)> completion) {
    // Having no account is a status here, not a failure, so the error stays empty.
    if (completion) completion(AccountStatus::NoAccount, std::nullopt);
}

void UnavailableCloudPlatform::add_save_operation(std::string_view, SaveOperation operation) {
    if (operation.completion) operation.completion(std::nullopt, CloudError{std::string(kDescription)});
}

void UnavailableCloudPlatform::add_query_operation(std::string_view, QueryOperation operation) {
    if (operation.completion) operation.completion(std::nullopt, CloudError{std::string(kDescription)});
}

}  // namespace lanternix::platform::os::cloud
