/*
 * Puts the cloud bridge's plain C calls behind the provider's typed results. Pull and push first
 * turn the entity type into the record type's name, then do the rest inside `run_blocking`, where
 * texts are checked for NUL bytes before they reach the bridge. Failures come in two layers: an
 * exception inside the job becomes the outer error and is worded as an incomplete job, while a
 * refusal or a bridge failure travels inside the outcome with its own message.
 */
#include "infrastructure/sync/cloudkit_provider.hpp"

#include <exception>
#include <expected>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "infrastructure/repositories/sqlite_sync_metadata_repository.hpp"
#include "platform/os/cloud_bridge/cloudkit_bridge.hpp"

namespace lanternix::infrastructure::sync {
namespace {

InfrastructureError cloud_sync(std::string message) {
    return InfrastructureError(InfrastructureError::CloudSync{std::move(message)});
}

// Runs one blocking job; a job that throws did not complete, and gives the failure's text.
template <class Job>
auto run_blocking(Job&& job) -> std::expected<std::invoke_result_t<Job>, std::string> {
    try {
        return job();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("unknown failure"));
    }
}

// A text as a C string: refused when it holds a NUL byte.
std::expected<std::string, std::string> c_string(std::string_view text) {
    // The C side reads a text only up to its first NUL, so a text holding one would arrive cut
    // short. The position is a zero-based byte index: a NUL after "ab" is reported at position 2.
    if (auto pos = text.find('\0'); pos != std::string_view::npos) {
        return std::unexpected(fmt::format("nul byte found in provided data at position: {}", pos));
    }
    return std::string(text);
}

// The bridge's answer, released through the bridge on every path.
struct BridgeText {
    // `std::unique_ptr` calls its deleter only for a non-null pointer, so a NULL answer never
    // reaches `cloudkit_free_string`.
    void operator()(char* text) const { cloudkit_free_string(text); }
};
using BridgeTextPtr = std::unique_ptr<char, BridgeText>;

}  // namespace

InfraResult<bool> CloudKitSyncProvider::is_signed_in() {
    auto answer = run_blocking([] { return cloudkit_is_signed_in(); });
    if (!answer) return std::unexpected(cloud_sync("Failed to check iCloud sign-in: " + answer.error()));
    return *answer;
}

InfraResult<std::string> CloudKitSyncProvider::pull_text(domain::EntityType type, common::Timestamp since) {
    const std::string key = repositories::SqliteSyncMetadataRepository::entity_type_to_string(type);
    const std::int64_t since_secs = common::unix_seconds(since);
    auto outcome = run_blocking([&]() -> InfraResult<std::string> {
        auto record_type = c_string(key);
        if (!record_type) return std::unexpected(cloud_sync("Invalid entity type string: " + record_type.error()));
        BridgeTextPtr answer(cloudkit_pull_records(record_type->c_str(), since_secs));
        if (!answer) return std::unexpected(cloud_sync("CloudKit pull failed: NULL returned"));
        // Copied before the check because the bridge's buffer is released when the job returns.
        std::string text(answer.get());
        if (!common::utf8::is_valid(text)) {
            return std::unexpected(cloud_sync("Invalid UTF-8 in CloudKit response: invalid utf-8 sequence"));
        }
        return text;
    });
    // This tests only whether the job threw. An error the job returned is still inside `*outcome`
    // and is passed on unchanged by the next line.
    if (!outcome) return std::unexpected(cloud_sync("Blocking task failed: " + outcome.error()));
    return std::move(*outcome);
}

InfraResult<std::uint32_t> CloudKitSyncProvider::push_text(std::string records_json, domain::EntityType type,
                                                           std::uint32_t record_count) {
    const std::string key = repositories::SqliteSyncMetadataRepository::entity_type_to_string(type);
    auto outcome = run_blocking([&]() -> InfraResult<std::uint32_t> {
        auto json = c_string(records_json);
        if (!json) return std::unexpected(cloud_sync("Invalid JSON string: " + json.error()));
        auto record_type = c_string(key);
        if (!record_type) return std::unexpected(cloud_sync("Invalid entity type string: " + record_type.error()));
        const std::int32_t code = cloudkit_push_records(json->c_str(), record_type->c_str());
        // Only negative codes are failures: -2 ends here with "CloudKit push failed with code:
        // -2", while zero or a positive code goes on to the record count.
        if (code < 0) return std::unexpected(cloud_sync(fmt::format("CloudKit push failed with code: {}", code)));
        // The bridge answers 0 for a save it reports done; what was saved is what was handed over.
        return record_count;
    });
    if (!outcome) return std::unexpected(cloud_sync("Blocking task failed: " + outcome.error()));
    return std::move(*outcome);
}

}  // namespace lanternix::infrastructure::sync
