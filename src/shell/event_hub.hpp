#pragma once
// The core's events on their way to the page. The page registers listeners by event name through
// the event plug-in ("plugin:event|listen" with the id of its handler); `emit` hands every listener
// of a name the envelope {"event", "id", "payload"} through the deliverer that the window installs,
// as JSON text around the payload's text as it came. Without a deliverer (no window yet, or none at
// all) events go nowhere and that is not an error.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "application/event_sink.hpp"

namespace lanternix::shell {

class EventHub final : public application::EventSink {
public:
    // Called for each listener: the page-side handler id and the envelope's JSON text. Must not block.
    using Deliverer = std::function<std::expected<void, std::string>(std::uint64_t handler, std::string envelope_json)>;

    void set_deliverer(Deliverer deliverer);

    // Registers a page handler for an event name; answers the listener's id.
    std::uint64_t listen(std::string event, std::uint64_t handler);
    // Removes one listener; false when it was not registered.
    bool unlisten(std::string_view event, std::uint64_t id);
    // Forgets every listener (the page was loaded anew, so its handlers are gone).
    void clear();
    std::size_t listener_count(std::string_view event) const;

    std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override;

    // Hands one message to a single page handler, a channel that the page created for one call
    // (the download events of an update). Nowhere, and not an error, without a deliverer.
    std::expected<void, std::string> send(std::uint64_t handler, const nlohmann::json& message);

private:
    struct Listener {
        std::string event;
        std::uint64_t handler = 0;
    };
    mutable std::mutex mutex_;
    Deliverer deliverer_;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t next_id_ = 1;
};

}  // namespace lanternix::shell
