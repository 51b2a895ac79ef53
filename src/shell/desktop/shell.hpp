#pragma once
// The desktop shell on GTK3 and WebKitGTK: one window "main" showing the embedded interface over
// the application's own URL scheme, the command bridge as a script message handler, events
// evaluated in the page, navigation kept on the application's origin, and an automation mode for
// WebKitWebDriver (`--automation`).

namespace lanternix::shell::desktop {

// The program's life: returns the process's exit code once the event loop has ended.
int run(int argc, char** argv);

}  // namespace lanternix::shell::desktop
