#pragma once
// The one way the core pushes events ("chat-message-delta", ...) to the interface. Implementations
// are thread-safe, never wait for the interface, and report a failure as a value that the caller
// logs; a failed emit never fails a command.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lanternix::application {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace lanternix::application
