#pragma once
// The scripts the window injects into the top frame of every page before the page's own scripts.
//
// The command channel (the script message handler) lives in a script world of its own, which no
// script of any page can reach: a page's scripts, an iframe's among them, run in the page's world.
// Only `kIpcChannelScript`, injected into the top frame alone, runs in the channel's world, so every
// message the core receives comes from the top frame. The page's world gets `kIpcShim`:
// `window.__LANTERNIX_IPC__` with `invoke` (a command call), `listen` (an event subscription) and
// `deliver` (how the core hands an event to a listener). The two talk through events on the top
// frame's document, which another origin's frame cannot reach. The core acknowledges each message
// at once and answers its call later with a script run in the channel's world
// (`window.__LANTERNIX_CHANNEL__.answer`).

#include <cstdint>
#include <string>
#include <string_view>

namespace lanternix::shell {

// The script world of the command channel, and the channel's name in it.
extern const char* const kIpcWorld;
extern const char* const kIpcHandler;

// Runs in the page's world.
extern const char* const kIpcShim;
// Runs in `kIpcWorld`, top frame only.
extern const char* const kIpcChannelScript;

// The script, run in `kIpcWorld`, that answers the page's call number `call` with `envelope` (the
// JSON text of {"ok": ...} or its failure).
std::string channel_answer_script(std::uint64_t call, std::string_view envelope);

}  // namespace lanternix::shell
