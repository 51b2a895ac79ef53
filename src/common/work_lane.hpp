#pragma once
// Which kind of work a thread does, for the layers that would wait for a server on it.
//
// The threads that run the commands needing no server (the bridge's command pool) are threads of
// local work (`LocalWorkScope`): nothing there waits for the network, so that a server that is slow
// or silent never holds a thread that a local read or write needs. A request to a server made on
// such a thread is a command on the wrong lane; the HTTP client logs it as an error, and the tests
// that run every command look for that line.

namespace lanternix::common {

// Whether this thread does local work only.
bool is_local_work() noexcept;

// Marks this thread as doing local work until it goes; scopes nest. Confined to its thread.
class LocalWorkScope {
public:
    LocalWorkScope() noexcept;
    ~LocalWorkScope();
    LocalWorkScope(const LocalWorkScope&) = delete;
    LocalWorkScope& operator=(const LocalWorkScope&) = delete;

private:
    bool previous_;
};

}  // namespace lanternix::common
