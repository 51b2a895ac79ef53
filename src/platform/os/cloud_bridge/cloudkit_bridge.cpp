#include "platform/os/cloud_bridge/cloudkit_bridge.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <expected>
#include <limits>
#include <mutex>
#include <semaphore>
#include <string>

#include <nlohmann/json.hpp>

#include "common/utf8.hpp"
#include "platform/os/cloud_bridge/cloud_platform.hpp"
#include "platform/os/cloud_bridge/unavailable_cloud_platform.hpp"

namespace lanternix::platform::os::cloud {
namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    std::shared_ptr<CloudPlatform> platform;
    LineWriter writer;
    TimeLimits limits;
};

std::mutex& settings_mutex() {
    static std::mutex m;
    return m;
}

Settings& settings_slot() {
    static Settings s{std::make_shared<UnavailableCloudPlatform>(), {}, {}};
    return s;
}

Settings current_settings() {
    std::lock_guard lock(settings_mutex());
    return settings_slot();
}

void write_to_stdout(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Where one call writes its lines. Callbacks keep a copy, never the platform itself: a platform
// that holds an unfinished operation must not be kept alive by that operation.
struct Lines {
    LineWriter writer;

    void line(std::string_view text) const {
        try {
            if (writer) {
                writer(text);
            } else {
                write_to_stdout(text);
            }
        } catch (...) {
            // A writer that fails loses its line; the call goes on.
        }
    }
};

// One call's view of the settings, read once when it starts.
struct Call {
    Settings settings = current_settings();
    Lines lines{settings.writer};

    void line(std::string_view text) const { lines.line(text); }
};

// The waiting side of an operation: the callback stores its outcome and signals; the caller waits
// until the signal or its deadline and then reads the outcome under the lock. Shared with the
// callbacks, so it lives as long as the last of them, also after the caller has given up.
template <class Outcome>
struct Cell {
    std::mutex mutex;
    Outcome outcome{};
    bool finished = false;
    std::counting_semaphore<> signal{0};

    void finish(const std::function<void(Outcome&)>& store) {
        {
            std::lock_guard lock(mutex);
            store(outcome);
            finished = true;
        }
        signal.release();
    }

    // The outcome once the callback has run, or none after the deadline.
    std::optional<Outcome> wait(Clock::time_point deadline) {
        (void)signal.try_acquire_until(deadline);
        std::lock_guard lock(mutex);
        if (!finished) return std::nullopt;
        return outcome;
    }
};

// A whole number that fits a signed 64-bit integer (2.0 counts as 2).
std::optional<std::int64_t> as_whole(double v) {
    if (!std::isfinite(v) || std::trunc(v) != v) return std::nullopt;
    if (v < -9223372036854775808.0 || v >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// The field a pushed member becomes, or none (null, or a nested value that cannot be written).
std::optional<FieldValue> field_of(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::string: return FieldValue(v.get<std::string>());
        case nlohmann::json::value_t::number_integer: return FieldValue(v.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: {
            const auto u = v.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return FieldValue(static_cast<std::int64_t>(u));
            }
            return FieldValue(static_cast<double>(u));
        }
        case nlohmann::json::value_t::number_float: {
            const double d = v.get<double>();
            if (auto whole = as_whole(d)) return FieldValue(*whole);
            return FieldValue(d);
        }
        case nlohmann::json::value_t::boolean: return FieldValue(std::int64_t{v.get<bool>() ? 1 : 0});
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object: try { return FieldValue(v.dump());
            } catch (const nlohmann::json::exception&) {
                return std::nullopt;
            }
        default: return std::nullopt;
    }
}

// Whole seconds of a date, rounded toward zero; none when they do not fit.
std::optional<std::int64_t> whole_seconds(CloudDate d) {
    if (!std::isfinite(d.seconds)) return std::nullopt;
    return as_whole(std::trunc(d.seconds));
}

// The member a pulled field becomes; a failure text when it cannot be written as JSON.
std::expected<nlohmann::ordered_json, std::string> member_of(const FieldValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return nlohmann::ordered_json(*s);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return nlohmann::ordered_json(*i);
    if (const auto* d = std::get_if<double>(&v)) {
        if (auto whole = as_whole(*d)) return nlohmann::ordered_json(*whole);
        if (!std::isfinite(*d))
            return std::unexpected(std::string("Invalid number value (NaN or infinity) in JSON write"));
        return nlohmann::ordered_json(*d);
    }
    if (const auto* date = std::get_if<CloudDate>(&v)) {
        auto secs = whole_seconds(*date);
        if (!secs) return std::unexpected(std::string("Invalid date value in JSON write"));
        return nlohmann::ordered_json(*secs);
    }
    return nlohmann::ordered_json(std::get<OtherValue>(v).description);
}

int32_t push(const char* json, const char* entity_type) {
    const Call call;
    if (json == nullptr || entity_type == nullptr) {
        call.line("CloudKit push: NULL parameters");
        return -1;
    }
    // Ill-formed UTF-8 is read as U+FFFD, so the text always encodes.
    const std::string text = common::utf8::to_valid_lossy(json);
    const std::string record_type = common::utf8::to_valid_lossy(entity_type);

    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        call.line(std::string("CloudKit push error: ") + e.what());
        return -1;
    }
    if (!parsed.is_array() && !parsed.is_object()) {
        call.line("CloudKit push error: JSON text did not start with array or object");
        return -1;
    }
    bool all_objects = parsed.is_array();
    if (all_objects) {
        for (const auto& item : parsed) all_objects = all_objects && item.is_object();
    }
    if (!all_objects) {
        call.line("CloudKit push: JSON is not an array of objects");
        return -1;
    }

    std::vector<CloudRecord> records;
    for (const auto& object : parsed) {
        const auto id = object.find("id");
        if (id == object.end() || !id->is_string()) {
            call.line("CloudKit push: Record missing 'id' field");
            continue;
        }
        CloudRecord record{record_type, id->get<std::string>(), {}, std::nullopt};
        for (const auto& [key, value] : object.items()) {
            if (key == "id") continue;
            if (auto field = field_of(value)) record.set(key, std::move(*field));
        }
        records.push_back(std::move(record));
    }
    if (records.empty()) {
        call.line("CloudKit push: No valid records to push");
        return 0;
    }

    auto cell = std::make_shared<Cell<bool>>();
    SaveOperation operation;
    operation.records = std::move(records);
    operation.completion = [cell, lines = call.lines](std::optional<std::vector<CloudRecord>> saved,
                                                      std::optional<CloudError> error) {
        if (error) {
            lines.line("CloudKit push failed: " + error->description);
        } else {
            lines.line("CloudKit push succeeded: " + std::to_string(saved ? saved->size() : 0) + " records saved");
        }
        cell->finish([ok = !error](bool& success) { success = ok; });
    };
    call.settings.platform->add_save_operation(kContainerId, std::move(operation));
    const auto outcome = cell->wait(Clock::now() + call.settings.limits.operation);
    return outcome.value_or(false) ? 0 : -1;
}

struct Batch {
    std::vector<CloudRecord> records;
    std::optional<QueryCursor> cursor;
    std::optional<CloudError> error;
};

char* pull(const char* entity_type, std::int64_t since_secs) {
    const Call call;
    if (entity_type == nullptr) {
        call.line("CloudKit pull: NULL entity_type");
        return nullptr;
    }
    const std::string record_type = common::utf8::to_valid_lossy(entity_type);
    std::optional<CloudDate> modified_after;
    if (since_secs >= 1) modified_after = CloudDate{static_cast<double>(since_secs)};

    // Batch after batch until the service has no more: a pull that stopped at the first batch
    // would let the caller's last-sync time pass records it never received.
    std::vector<CloudRecord> records;
    std::optional<QueryCursor> cursor;
    do {
        auto cell = std::make_shared<Cell<Batch>>();
        QueryOperation operation;
        operation.record_type = record_type;
        operation.modified_after = modified_after;
        operation.cursor = cursor;
        operation.record_fetched = [cell](CloudRecord record) {
            std::lock_guard lock(cell->mutex);
            if (!cell->finished) cell->outcome.records.push_back(std::move(record));
        };
        operation.completion = [cell](std::optional<QueryCursor> next, std::optional<CloudError> error) {
            cell->finish([&](Batch& batch) {
                batch.cursor = std::move(next);
                batch.error = std::move(error);
            });
        };
        call.settings.platform->add_query_operation(kContainerId, std::move(operation));
        auto batch = cell->wait(Clock::now() + call.settings.limits.operation);
        if (!batch) {
            // Records received so far are not the whole answer: handing them out as if they were
            // would lose the rest for good.
            call.line("CloudKit pull: query timed out");
            return nullptr;
        }
        if (batch->error) {
            call.line("CloudKit pull failed: " + batch->error->description);
            return nullptr;
        }
        for (auto& r : batch->records) records.push_back(std::move(r));
        cursor = std::move(batch->cursor);
    } while (cursor);

    auto array = nlohmann::ordered_json::array();
    for (const auto& record : records) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object["id"] = record.record_name;
        for (const auto& [key, value] : record.fields) {
            auto member = member_of(value);
            if (!member) {
                call.line("CloudKit pull JSON serialization error: " + member.error());
                return nullptr;
            }
            object[key] = std::move(*member);
        }
        if (record.modification_date) {
            auto secs = whole_seconds(*record.modification_date);
            if (!secs) {
                call.line("CloudKit pull JSON serialization error: Invalid date value in JSON write");
                return nullptr;
            }
            object["_modificationDate"] = *secs;
        }
        array.push_back(std::move(object));
    }
    std::string text;
    try {
        text = array.dump();
    } catch (const nlohmann::json::exception& e) {
        call.line(std::string("CloudKit pull JSON serialization error: ") + e.what());
        return nullptr;
    }
    if (!common::utf8::is_valid(text)) {
        call.line("CloudKit pull: Failed to convert JSON data to string");
        return nullptr;
    }
    return ::strdup(text.c_str());
}

bool signed_in() {
    const Call call;
    auto cell = std::make_shared<Cell<bool>>();
    call.settings.platform->account_status(
        kContainerId, [cell, lines = call.lines](AccountStatus status, std::optional<CloudError> error) {
            if (error) lines.line("CloudKit account status check failed: " + error->description);
            cell->finish([available = !error && status == AccountStatus::Available](bool& flag) { flag = available; });
        });
    return cell->wait(Clock::now() + call.settings.limits.account_status).value_or(false);
}

// The bridge reports failures through its results only: whatever escapes its logic becomes the
// call's failure value and one line.
template <class F, class R>
R guarded(std::string_view what, R failure, F&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        Call().line(std::string(what) + e.what());
    } catch (...) {
        Call().line(std::string(what) + "unknown failure");
    }
    return failure;
}

}  // namespace

void CloudRecord::set(std::string key, FieldValue value) {
    for (auto& [k, v] : fields) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    fields.emplace_back(std::move(key), std::move(value));
}

const FieldValue* CloudRecord::get(std::string_view key) const {
    for (const auto& [k, v] : fields) {
        if (k == key) return &v;
    }
    return nullptr;
}

void install_platform(std::shared_ptr<CloudPlatform> platform) {
    if (!platform) platform = std::make_shared<UnavailableCloudPlatform>();
    std::lock_guard lock(settings_mutex());
    settings_slot().platform = std::move(platform);
}

void set_line_writer(LineWriter writer) {
    std::lock_guard lock(settings_mutex());
    settings_slot().writer = std::move(writer);
}

void set_time_limits(TimeLimits limits) {
    std::lock_guard lock(settings_mutex());
    settings_slot().limits = limits;
}

}  // namespace lanternix::platform::os::cloud

using namespace lanternix::platform::os::cloud;

extern "C" {

bool cloudkit_is_available(void) { return false; }

bool cloudkit_is_signed_in(void) {
    return guarded("CloudKit account status check failed: ", false, [] { return signed_in(); });
}

int32_t cloudkit_push_records(const char* json, const char* entity_type) {
    return guarded("CloudKit push failed: ", int32_t{-1}, [&] { return push(json, entity_type); });
}

char* cloudkit_pull_records(const char* entity_type, int64_t since_secs) {
    return guarded("CloudKit pull failed: ", static_cast<char*>(nullptr),
                   [&] { return pull(entity_type, since_secs); });
}

void cloudkit_free_string(char* text) {
    if (text != nullptr) std::free(text);
}

}  // extern "C"
