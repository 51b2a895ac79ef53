/*
 * Runs a cloud sync or reports on it, logs the outcome and converts the service's results into
 * response objects. Two of the commands work through the sync service; the other two leave it
 * unused and answer from the cloud bridge or with a default value. No state is kept here between
 * calls.
 */
#include "commands/sync.hpp"

#include "common/logging.hpp"
#include "platform/os/cloud_bridge/cloudkit_bridge.hpp"

namespace lanternix::commands {
namespace {

using application::dto::SyncStatsResponse;
using application::dto::SyncStatusResponse;

std::shared_ptr<spdlog::logger> sync_log() { return common::logging::get("lanternix_lib::commands::sync"); }

}  // namespace

CommandResult<SyncStatsResponse> trigger_sync(application::SyncService& service) {
    sync_log()->info("trigger_sync command invoked");
    auto result = service.sync();
    if (!result) {
        // Logged before the return below, which moves the error out.
        sync_log()->error("Failed to trigger sync: {}", result.error().display());
        return std::unexpected(CommandError(std::move(result).error()));
    }
    sync_log()->info("Sync completed: pushed={}, pulled={}, conflicts={}, duration={}ms", result->pushed,
                     result->pulled, result->conflicts, result->duration_ms);
    // Filled by position, so the order must match the members of the response.
    return SyncStatsResponse{result->pushed, result->pulled, result->conflicts, result->duration_ms};
}

CommandResult<SyncStatusResponse> get_sync_status(application::SyncService& service) {
    sync_log()->info("get_sync_status command invoked");
    auto status = service.get_status();
    if (!status) {
        sync_log()->error("Failed to get sync status: {}", status.error().display());
        return std::unexpected(CommandError(std::move(status).error()));
    }
    // The counts are read before the status is moved into the response.
    sync_log()->info("Sync status: available={}, signed_in={}, metadata_count={}", status->available, status->signed_in,
                     status->metadata.size());
    return SyncStatusResponse::from(std::move(*status));
}

CommandResult<SyncStatsResponse> get_sync_stats(application::SyncService&) {
    sync_log()->info("get_sync_stats command invoked");
    // The service is not asked, so a sync that has just pushed 3 records changes nothing in this
    // answer.
    return SyncStatsResponse{};
}

CommandResult<bool> is_sync_available(application::SyncService&) {
    sync_log()->info("is_sync_available command invoked");
    // Asks the bridge directly, so this does not depend on the service's status.
    const bool available = cloudkit_is_available();
    sync_log()->info("Sync availability: {}", available);
    return available;
}

void register_sync_commands(lib::CommandRegistry& registry) {
    registry.add<&get_sync_stats>("get_sync_stats");
    registry.add<&get_sync_status>("get_sync_status");
    registry.add<&is_sync_available>("is_sync_available");
    registry.add<&trigger_sync>("trigger_sync");
}

}  // namespace lanternix::commands
