/*
 * Keeps a table of listeners by id and turns each emitted event into one JSON envelope per
 * matching listener, handed to the installed deliverer. One mutex guards the table and the
 * deliverer; both sending paths copy what they need under it and call the deliverer after
 * releasing it.
 */
#include "shell/event_hub.hpp"

#include <vector>

#include "common/json_writer.hpp"
#include "common/logging.hpp"

namespace lanternix::shell {

void EventHub::set_deliverer(Deliverer deliverer) {
    std::lock_guard lock(mutex_);
    deliverer_ = std::move(deliverer);
}

std::uint64_t EventHub::listen(std::string event, std::uint64_t handler) {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and go on counting after `clear`, so an old id cannot remove a newer
    // listener.
    const auto id = next_id_++;
    listeners_.emplace(id, Listener{std::move(event), handler});
    return id;
}

bool EventHub::unlisten(std::string_view event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(id);
    // The id alone is not enough: the name must match too, otherwise the listener stays.
    if (it == listeners_.end() || it->second.event != event) return false;
    listeners_.erase(it);
    return true;
}

void EventHub::clear() {
    std::lock_guard lock(mutex_);
    listeners_.clear();
}

std::size_t EventHub::listener_count(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [id, listener] : listeners_) n += listener.event == event ? 1 : 0;
    return n;
}

std::expected<void, std::string> EventHub::emit(std::string_view event, std::string_view payload_json) {
    // Collected first so that the deliverer runs without the lock and may itself call the hub,
    // whose mutex is not recursive. A listener removed in the meantime can still get this event.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> targets;  // (listener id, handler)
    Deliverer deliverer;
    {
        std::lock_guard lock(mutex_);
        if (!deliverer_) return {};
        for (const auto& [id, listener] : listeners_) {
            if (listener.event == event) targets.emplace_back(id, listener.handler);
        }
        deliverer = deliverer_;
    }
    std::string failure;
    for (const auto& [id, handler] : targets) {
        std::string envelope;
        envelope.reserve(payload_json.size() + event.size() + 48);
        envelope += "{\"event\":";
        common::json::append_string(envelope, event);
        envelope += ",\"id\":";
        common::json::append_uint(envelope, id);
        envelope += ",\"payload\":";
        // Inserted unparsed, so the caller must pass complete JSON text; an empty payload would
        // break the envelope.
        envelope += payload_json;
        envelope += '}';
        // A failed delivery does not keep the event from the remaining listeners; the last error
        // is the one reported.
        if (auto delivered = deliverer(handler, std::move(envelope)); !delivered) failure = delivered.error();
    }
    if (!failure.empty()) return std::unexpected(std::move(failure));
    return {};
}

std::expected<void, std::string> EventHub::send(std::uint64_t handler, const nlohmann::json& message) {
    Deliverer deliverer;
    {
        std::lock_guard lock(mutex_);
        if (!deliverer_) return {};
        deliverer = deliverer_;
    }
    return deliverer(handler, common::json::Text(message).str());
}

}  // namespace lanternix::shell
