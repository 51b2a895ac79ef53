#pragma once
// The one way the core pushes events ("chat-message-delta", ...) to the interface. Implementations
// are thread-safe, never wait for the interface, and report a failure as a value that the caller
// logs; a failed emit never fails a command. The payload comes as its JSON text, written once from
// the event's record (members in their declared order), and is passed on as it is.

#include <expected>
#include <string>
#include <string_view>

namespace lanternix::application {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace lanternix::application
