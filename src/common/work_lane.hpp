#pragma once
// Which kind of work a thread does, for the layers that would wait on it.
//
// The threads that run the commands needing no server (the bridge's command pool) are threads of
// local work (`LocalWorkScope`): nothing there waits for the network, so that a server that is slow
// or silent never holds a thread that a local read or write needs. A request to a server made on
// such a thread is a command on the wrong lane; the HTTP client logs it as an error, and the tests
// that run every command look for that line.
//
// A thread of a pool may have to wait long for something no work of its pool brings about (a write
// waiting for the database while an import of this process holds it in one transaction). Such a
// wait is told to the pool (`begin_long_wait`), which counts the thread out of its threads while it
// waits and starts another for the work queued behind it: writes waiting for an import never keep a
// read waiting for a thread.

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

// A pool of threads, as its threads tell it of their long waits. Called on the waiting thread.
class LongWaits {
public:
    virtual void long_wait_began() noexcept = 0;
    virtual void long_wait_ended() noexcept = 0;

protected:
    ~LongWaits() = default;
};

// Makes `pool` the pool of this thread until it goes. Confined to its thread.
class PoolThreadScope {
public:
    explicit PoolThreadScope(LongWaits& pool) noexcept;
    ~PoolThreadScope();
    PoolThreadScope(const PoolThreadScope&) = delete;
    PoolThreadScope& operator=(const PoolThreadScope&) = delete;

private:
    LongWaits* previous_;
};

// This thread begins a long wait: its pool is told, once, until `end_long_wait`. Nothing on a
// thread of no pool, or one already in a long wait.
void begin_long_wait() noexcept;
// The long wait of this thread, if it is in one, has ended.
void end_long_wait() noexcept;

}  // namespace lanternix::common
