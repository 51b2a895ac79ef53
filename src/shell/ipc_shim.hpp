#pragma once
// The script the window injects into the main frame of every page before the page's own scripts:
// `window.__LANTERNIX_IPC__` with `invoke` (a command call), `listen` (an event subscription) and
// `deliver` (how the core hands an event to a listener).

namespace lanternix::shell {

extern const char* const kIpcShim;

}  // namespace lanternix::shell
