#pragma once
// Analytics events and the tracker that buffers them and sends them to the backend in batches.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/sign_in.hpp"
#include "common/strict_json.hpp"
#include "error.hpp"

namespace lanternix::domain {

struct AnalyticsEvent {
    std::string event_name;
    // RFC 3339 in UTC with exactly three fraction digits and "Z".
    std::string timestamp;
    std::optional<std::string> session_id;
    std::optional<std::map<std::string, nlohmann::json>> properties;

    // An event stamped now, without session id; an empty map gives no properties at all.
    static AnalyticsEvent with_properties(std::string event_name, std::map<std::string, nlohmann::json> properties);

    bool operator==(const AnalyticsEvent&) const = default;
};

// Members in declared order: "eventName", "timestamp", then "sessionId" and "properties" only when
// present.
void to_json(nlohmann::ordered_json& j, const AnalyticsEvent& e);
// The same members as a JSON value with sorted keys, the form in which the batch goes on the wire.
void to_json(nlohmann::json& j, const AnalyticsEvent& e);

// One entry of the error list of the backend's analytics reply.
struct AnalyticsApiError {
    std::uint32_t index = 0;
    std::string error;

    bool operator==(const AnalyticsApiError&) const = default;
};

std::optional<common::json::Error> read_json(const common::json::Value& v, AnalyticsApiError& out);

// The outcome of a flush: whether the buffer held events, and what the backend accepted and refused.
struct AnalyticsFlushResult {
    bool had_events = false;
    std::uint32_t accepted = 0;
    std::uint32_t rejected = 0;

    bool operator==(const AnalyticsFlushResult&) const = default;
};

// Collects usage events and sends them to the backend in batches. Shared between threads: any
// number of callers may use it at once.
//
// Events belong to the sign-in they were made in (common/sign_in.hpp): the tracker buffers those of
// the sign-in in progress, which the owner names (`begin_sign_in`) at each change, and sends them
// only as that sign-in's work, with its token (none while its account is not known). A batch never
// mixes sign-ins: at a change
// the owner takes the ended sign-in's events to send them with its own token, and an event made
// for a sign-in that has ended since is dropped.
class AnalyticsTracker {
public:
    virtual ~AnalyticsTracker() = default;

    // Buffers the event; may send a batch first when the buffer is full. Never fails.
    virtual void track(AnalyticsEvent event) = 0;
    // Sends what is buffered. The taken events are gone afterwards whatever the outcome; a stop
    // request abandons the send (the outcome is then the cancellation error).
    virtual InfraResult<AnalyticsFlushResult> flush(std::stop_token stop) = 0;
    InfraResult<AnalyticsFlushResult> flush() { return flush(std::stop_token()); }
    // From now on buffers the events of `sign_in`; answers the unsent events of the sign-in before.
    virtual std::vector<AnalyticsEvent> begin_sign_in(std::shared_ptr<const common::SignIn> sign_in) = 0;
    // Sends these events (an ended sign-in's, taken by `begin_sign_in`) as the work of this thread's
    // sign-in; nothing buffered is added to them.
    virtual InfraResult<AnalyticsFlushResult> send(std::vector<AnalyticsEvent> events, std::stop_token stop) = 0;
    virtual void set_user_id(std::string user_id) = 0;
    // Forgets the user (its events leave with its sign-in's end).
    virtual void clear_user_id() = 0;
    // Ends the background work for good: sends in flight are cancelled, the periodic flush stops and
    // later sends fail at once. For the end of the process.
    virtual void shutdown() = 0;
};

}  // namespace lanternix::domain
