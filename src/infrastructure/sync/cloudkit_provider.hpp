#pragma once
// The cloud sync provider over the cloud record bridge: each sign-in check, push and pull is one
// call of the bridge, run as a blocking job on the calling thread (a bridge call waits for the
// service for up to 30 seconds, so callers are worker threads). Holds no state; shared between
// threads.

#include <cstdint>
#include <string>

#include "common/time.hpp"
#include "domain/entities/syncable.hpp"
#include "domain/services/cloud_sync_provider.hpp"
#include "error.hpp"

namespace lanternix::infrastructure::sync {

class CloudKitSyncProvider final : public domain::CloudSyncProvider {
public:
    // False, not an error, when the check fails or gets no answer in time; CloudSync "Failed to
    // check iCloud sign-in: " when the job itself does not complete.
    InfraResult<bool> is_signed_in() override;

protected:
    // The bridge's answer for the records modified after the whole second at or before `since`.
    // CloudSync "CloudKit pull failed: NULL returned" when the bridge answers nothing, "Invalid
    // UTF-8 in CloudKit response: " when its answer is not UTF-8.
    InfraResult<std::string> pull_text(domain::EntityType type, common::Timestamp since) override;
    // The number of records handed over once the bridge reports them saved; CloudSync "CloudKit
    // push failed with code: " and the code when it reports a failure.
    InfraResult<std::uint32_t> push_text(std::string records_json, domain::EntityType type,
                                         std::uint32_t record_count) override;
};

}  // namespace lanternix::infrastructure::sync
