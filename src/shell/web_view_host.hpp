#pragma once
// What the shell asks of the window system that shows its page. The desktop build implements it on
// GTK and WebKitGTK (src/shell/desktop); the unit tests use an in-memory stand-in, so that the
// shell's wiring (scheme answers, the command bridge, events, navigation, the window's life) is
// tested without a window.
//
// `post` may be called from any thread; the other operations run on the window thread only.

#include <functional>
#include <string>

namespace lanternix::shell {

class WebViewHost {
public:
    virtual ~WebViewHost() = default;

    // Runs `task` on the window thread, later. Dropped once the event loop has ended.
    virtual void post(std::function<void()> task) = 0;
    // Evaluates a script in the main window's page; its value is not needed.
    virtual void evaluate_script(const std::string& script) = 0;
    // Opens a web or mail address with the system's handler.
    virtual void open_externally(const std::string& uri) = 0;
    // Ends the event loop.
    virtual void quit() = 0;
};

}  // namespace lanternix::shell
