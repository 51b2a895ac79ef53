#pragma once
// The turns running in the process, of every kind (a chat answer, a guided-creation turn, a wizard
// or refinement answer, a support answer), each with the session it works on and its stop source;
// and the two locks of every session that takes turns:
//
// - the turn lock, held by a turn from loading its session until its answer is stored, so that the
//   turns of one session run one after another, in order of arrival, each appending to what the
//   one before it stored and chaining to its answer. A turn waits for it cancellably: a turn that
//   is cancelled while it waits leaves the queue without running;
// - the record lock, held only for one read-change-write of the session's stored record (a turn
//   storing its user message or its answer, a title, an info update, a clearing). It is never held
//   across a model request, so a cancel, a clearing or an update never waits for a stream.
//
// Cancelling (the turns of one session, or every turn at sign-out, at a user switch and at quit)
// stops the turns and seals their events. A turn sends its events through its gate, a small lock
// that the cancel takes too once it has requested the stop: when the cancel returns, no further
// event of the cancelled turns goes out. A turn whose answer's placeholder is shown leaves the
// cancel its closing event (its chat's error event, "Stream cancelled"), which the cancel sends
// under the gate before it returns, unless the turn has already sent its last event.
//
// A turn belongs to the sign-in it was asked for from the moment its request arrives: the request is
// admitted then (`admit`, on the thread that receives it, before any worker takes it), which notes
// the registry's sign-in epoch and, for a request that names its session, registers its turn at
// once. A sign-out, a clearing of the user context or a user switch begins a new epoch
// (`advance_epoch`) and cancels every registered turn (`cancel_all`): a request still waiting for a
// thread then finds its turn cancelled when it runs, and any turn it would start starts cancelled,
// so nothing of it runs for whoever signs in next.
//
// One registry per process, held by the container. Shared between threads. A `RunningTurn` is
// used by the thread that runs the turn; the handle may be shared (a turn object and the command
// hold it together), and the registration ends when the last holder lets go. A `TurnTicket` belongs
// to its request and is used by the thread that runs it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "application/event_sink.hpp"
#include "application/services/session_locks.hpp"

namespace lanternix::application {

enum class TurnKind : std::uint8_t { Chat, Creation, Wizard, Refinement, Support };
inline constexpr std::size_t kTurnKinds = 5;

// "chat", "creation", "wizard", "refinement", "support".
std::string_view to_string(TurnKind kind);

// What a turn and its cancel share: the stop source and the gate of the turn's events.
struct TurnGate {
    // Recursive: a turn's last event may be sent through a gated sink of the same turn.
    std::recursive_mutex mutex;
    std::stop_source source;
    // No event of the turn goes out any more.
    bool sealed = false;
    // The turn has sent its last event: a cancel sends no closing event.
    bool settled = false;
    std::function<void()> closing;

    // Called with `mutex` held.
    bool open() const { return !sealed && !source.stop_requested(); }
};

class TurnRegistry;

class RunningTurn {
public:
    RunningTurn(const RunningTurn&) = delete;
    RunningTurn& operator=(const RunningTurn&) = delete;
    // Seals the events, ends the registration and lets the session's turn lock go.
    ~RunningTurn();

    TurnKind kind() const { return kind_; }
    const std::string& session_id() const { return session_id_; }
    // Triggered when the turn is cancelled.
    std::stop_token token() const { return gate_->source.get_token(); }
    bool cancelled() const { return gate_->source.stop_requested(); }

    // Waits for the session's turn lock, behind the turns that came before, and holds it until the
    // turn goes. False, holding nothing, when the turn is cancelled first. True at once when held.
    // `stop`, when given, is waited on instead of the turn's own token (one that the turn's cancel
    // triggers too, such as a token combined from it and the caller's).
    [[nodiscard]] bool acquire(std::stop_token stop = {});
    bool holds_turn() const { return lock_.holds(); }

    // Runs `send` (which sends one event) under the gate, unless the turn is cancelled; answers
    // whether it ran.
    template <class F>
    bool emit(F&& send) {
        std::lock_guard lock(gate_->mutex);
        if (!gate_->open()) return false;
        send();
        return true;
    }
    // The same for the turn's last event (its completion or its error).
    template <class F>
    bool finish(F&& send) {
        std::lock_guard lock(gate_->mutex);
        if (!gate_->open()) return false;
        send();
        gate_->settled = true;
        return true;
    }
    // What a cancel sends for this turn from now on (before the cancel returns). It must send
    // through the plain sink, not through this turn's gated one, whose events are dropped by then.
    void on_cancel(std::function<void()> closing);
    // A sink that passes events on to `sink` through the gate (null for a null sink). The events
    // of a cancelled turn are dropped quietly.
    std::shared_ptr<EventSink> events(std::shared_ptr<EventSink> sink) const;

private:
    friend class TurnRegistry;
    RunningTurn(std::shared_ptr<TurnRegistry> registry, std::uint64_t id, TurnKind kind, std::string session_id,
                std::shared_ptr<TurnGate> gate);

    std::shared_ptr<TurnRegistry> registry_;
    std::uint64_t id_;
    TurnKind kind_;
    std::string session_id_;
    std::shared_ptr<TurnGate> gate_;
    // Last: released once the registration has ended.
    SessionLocks::Guard lock_;
};

using TurnHandle = std::shared_ptr<RunningTurn>;

// The session a request takes a turn on.
struct TurnSession {
    TurnKind kind = TurnKind::Chat;
    std::string id;
};

// What a request was given when it arrived: the sign-in epoch of that moment and, when it named its
// session, its turn, registered since. While the request runs, its ticket is in scope on the thread
// that runs it (`Scope`): the registry's `start` then hands the request its own turn, and starts
// every turn of a request from an earlier epoch cancelled.
struct TurnTicket {
    const TurnRegistry* registry = nullptr;
    std::uint64_t epoch = 0;
    // Taken over by the first `start` of its kind and session.
    TurnHandle turn;

    class Scope {
    public:
        explicit Scope(TurnTicket& ticket);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        TurnTicket* previous_;
    };
};

class TurnRegistry : public std::enable_shared_from_this<TurnRegistry> {
public:
    static std::shared_ptr<TurnRegistry> create();
    TurnRegistry(const TurnRegistry&) = delete;
    TurnRegistry& operator=(const TurnRegistry&) = delete;

    // Registers a turn on a session; on a thread that runs an admitted request, the request's own
    // turn when it names this kind and session. After `shut_down`, and for a request admitted in an
    // earlier epoch, every new turn starts cancelled.
    TurnHandle start(TurnKind kind, std::string session_id);

    // Admits a request as it arrives: notes the epoch and registers the turn of its session, if any.
    // Never waits for a turn.
    TurnTicket admit(std::optional<TurnSession> session);

    // The sign-in epoch: `advance_epoch` begins a new one (a sign-out, a clearing of the user
    // context, a user switch); the requests admitted before it count as made for a user who is gone.
    std::uint64_t epoch() const;
    void advance_epoch();

    // Holds the session's record lock for one read-change-write.
    SessionLocks::Guard lock_record(TurnKind kind, std::string_view session_id);

    // Cancels the turns of one session (running or waiting for their turn), or of all; each
    // answers how many turns it stopped. `shut_down` also cancels every turn started later.
    std::size_t cancel(TurnKind kind, std::string_view session_id);
    std::size_t cancel_all();
    std::size_t shut_down();

    // The registered turns (waiting ones included), and of one session the holder and the
    // waiters of its turn lock.
    std::size_t running() const;
    std::size_t queued(TurnKind kind, std::string_view session_id) const;
    // Whether a turn of the session is registered in the current sign-in epoch and not cancelled:
    // running, waiting for its turn lock, or admitted and waiting for a thread.
    bool has_turn(TurnKind kind, std::string_view session_id) const;

private:
    friend class RunningTurn;
    TurnRegistry() = default;

    struct Entry {
        TurnKind kind;
        std::string session_id;
        std::shared_ptr<TurnGate> gate;
        // The sign-in epoch the turn belongs to.
        std::uint64_t epoch;
    };
    template <class Match>
    std::size_t cancel_where(Match match);
    // Registers a turn; it starts cancelled after `shut_down` or when `epoch` is not the current one.
    TurnHandle enter(TurnKind kind, std::string session_id, std::optional<std::uint64_t> epoch);
    void finish(std::uint64_t id);

    mutable std::mutex mutex_;
    std::map<std::uint64_t, Entry> running_;
    std::uint64_t next_id_ = 1;
    std::uint64_t epoch_ = 0;
    bool shut_down_ = false;
    std::array<SessionLocks, kTurnKinds> turn_locks_;
    std::array<SessionLocks, kTurnKinds> record_locks_;
};

}  // namespace lanternix::application
