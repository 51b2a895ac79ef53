#pragma once
// The cloud sync commands. They take the sync service itself (shared state "syncService"), not the
// container, take no arguments and ask for no signed-in user of the application.

#include "application/dto/response.hpp"
#include "application/services/sync_service.hpp"
#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

// Runs a full sync and answers its counts.
CommandResult<application::dto::SyncStatsResponse> trigger_sync(application::SyncService& service);
// Availability, sign-in, the latest last-sync time and the pending count.
CommandResult<application::dto::SyncStatusResponse> get_sync_status(application::SyncService& service);
// Always zeros: no counts of earlier syncs are kept.
CommandResult<application::dto::SyncStatsResponse> get_sync_stats(application::SyncService& service);
// The cloud record bridge's own answer.
CommandResult<bool> is_sync_available(application::SyncService& service);

void register_sync_commands(lib::CommandRegistry& registry);

}  // namespace lanternix::commands
