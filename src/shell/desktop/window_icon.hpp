#pragma once
// The window's default icon: a 32 x 32 RGBA picture drawn in code (a lantern's glow).

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/os/glib_handles.hpp"

namespace lanternix::shell::desktop {

platform::os::GObjectPtr<GdkPixbuf> window_icon();

}  // namespace lanternix::shell::desktop
