#pragma once
// The window's default icon: a 32 x 32 RGBA picture drawn in code (a lantern's glow).

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace lanternix::shell::desktop {

// A new reference the caller releases.
GdkPixbuf* window_icon();

}  // namespace lanternix::shell::desktop
