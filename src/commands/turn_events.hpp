#pragma once
// What the commands of a streamed turn (creation, wizard, refinement, support) share about its
// events: they go out through the turn's gate (see application/services/turn_registry.hpp), so
// that once the turn is cancelled (its session cancelled or cleared, a sign-out, a user switch,
// the quit) none of them is sent any more; and a cancelled turn answers "Stream cancelled".

#include <string_view>

#include "application/services/turn_registry.hpp"
#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

inline constexpr std::string_view kTurnCancelled = "Stream cancelled";

// The application handle whose events pass through the turn's gate.
inline lib::AppHandle turn_events(const lib::AppHandle& app, const application::RunningTurn& turn) {
    return lib::AppHandle(turn.events(app.events()));
}

// The answer of a turn that was cancelled: its cancel has told the interface.
inline CommandError turn_cancelled() { return CommandError::internal(std::string(kTurnCancelled)); }

// Whether an error text of a turn tells of its cancel ("Stream cancelled", or a request of it that was
// cancelled: "Request cancelled", "Stream error: Request cancelled"), whatever stopped it.
inline bool tells_of_a_cancel(std::string_view message) {
    return message == kTurnCancelled || message.ends_with("Request cancelled");
}

}  // namespace lanternix::commands
