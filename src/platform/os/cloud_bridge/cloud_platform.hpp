#pragma once
// The platform's cloud record service as the cloud record bridge uses it, and the bridge's
// settings.
//
// The bridge (cloudkit_bridge.hpp) holds all of its own logic and reaches the service only through
// `CloudPlatform`: the account status of a container, and save and query operations on the
// container's private database. Linux has no such service: unless another platform is installed,
// the bridge works on `UnavailableCloudPlatform`, which has no account and refuses every operation.
// Tests install `InMemoryCloudPlatform`.
//
// Thread rules: the settings are process-wide and may be changed from any thread; each bridge call
// reads them once when it starts. A platform's callbacks may run on any thread, also after the call
// that started the operation has stopped waiting for them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lanternix::platform::os::cloud {

// The identifier of the application's cloud container.
inline constexpr std::string_view kContainerId = "iCloud.app.lanternix";

// Save only the fields that changed.
inline constexpr int kSavePolicyChangedKeys = 1;
// User-initiated.
inline constexpr int kQualityOfServiceUserInitiated = 25;

// A date as the service keeps it: seconds since 1970-01-01T00:00:00Z.
struct CloudDate {
    double seconds = 0;
    bool operator==(const CloudDate&) const = default;
};

// A field value of a kind the bridge does not map (asset, reference, location, list, bytes): the
// text the service renders for it.
struct OtherValue {
    std::string description;
    bool operator==(const OtherValue&) const = default;
};

using FieldValue = std::variant<std::string, std::int64_t, double, CloudDate, OtherValue>;

// One record of the service: its type, its name in the default zone, its fields by key and, once
// the service has stored it, its modification time.
struct CloudRecord {
    std::string record_type;
    std::string record_name;
    std::vector<std::pair<std::string, FieldValue>> fields;
    std::optional<CloudDate> modification_date;

    // Writes a field: a key already present gets the new value in its place.
    void set(std::string key, FieldValue value);
    const FieldValue* get(std::string_view key) const;

    bool operator==(const CloudRecord&) const = default;
};

// The service's description of a failure.
struct CloudError {
    std::string description;
    bool operator==(const CloudError&) const = default;
};

enum class AccountStatus { CouldNotDetermine = 0, Available = 1, Restricted = 2, NoAccount = 3 };

// Saves records; no records are deleted.
struct SaveOperation {
    std::vector<CloudRecord> records;
    int save_policy = kSavePolicyChangedKeys;
    int quality_of_service = kQualityOfServiceUserInitiated;
    // Runs once, with the saved records (or none) and the error (or none).
    std::function<void(std::optional<std::vector<CloudRecord>> saved, std::optional<CloudError> error)> completion;
};

// Where a query stopped: handed back to fetch the next batch of its results.
struct QueryCursor {
    std::string token;
    bool operator==(const QueryCursor&) const = default;
};

// The records of one type, sorted by modification time ascending; either a new query or the
// continuation of an earlier one at its cursor.
struct QueryOperation {
    std::string record_type;
    // Only records modified strictly after this instant; none matches every record of the type.
    std::optional<CloudDate> modified_after;
    std::optional<QueryCursor> cursor;
    int quality_of_service = kQualityOfServiceUserInitiated;
    // Runs once per fetched record, in order.
    std::function<void(CloudRecord record)> record_fetched;
    // Runs once after the last record of the batch: with a cursor when more results remain.
    std::function<void(std::optional<QueryCursor> cursor, std::optional<CloudError> error)> completion;
};

class CloudPlatform {
public:
    virtual ~CloudPlatform() = default;

    // Asks the container for the device's account status; the completion runs once, later.
    virtual void account_status(std::string_view container_id,
                                std::function<void(AccountStatus, std::optional<CloudError>)> completion) = 0;
    // Adds an operation to the container's private database; it starts and later runs its callbacks.
    virtual void add_save_operation(std::string_view container_id, SaveOperation operation) = 0;
    virtual void add_query_operation(std::string_view container_id, QueryOperation operation) = 0;
};

// ------------------------------------------------------------------------------------- settings

// Where the bridge's lines go (one call per line, without the line end).
using LineWriter = std::function<void(std::string_view line)>;

// How long a call waits for the service.
struct TimeLimits {
    std::chrono::milliseconds account_status{5000};
    // Each save, and each batch of a query.
    std::chrono::milliseconds operation{30000};
};

// Installs the platform the bridge works on; none puts back the stand-in without a service.
void install_platform(std::shared_ptr<CloudPlatform> platform);
// Installs the writer of the bridge's lines; none puts back the default, standard output.
void set_line_writer(LineWriter writer);
// Sets how long calls wait; the defaults are 5 seconds for the account status and 30 seconds for
// each operation.
void set_time_limits(TimeLimits limits);

}  // namespace lanternix::platform::os::cloud
