#include "application/services/turn_registry.hpp"

#include <utility>
#include <vector>

namespace lanternix::application {
namespace {

std::size_t kind_index(TurnKind kind) { return static_cast<std::size_t>(kind); }

// The ticket of the request this thread runs, if any.
thread_local TurnTicket* t_ticket = nullptr;

// Passes a turn's events on while its gate is open.
class GatedSink final : public EventSink {
public:
    GatedSink(std::shared_ptr<TurnGate> gate, std::shared_ptr<EventSink> sink)
        : gate_(std::move(gate)), sink_(std::move(sink)) {}

    std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override {
        std::lock_guard lock(gate_->mutex);
        if (!gate_->open()) return {};
        return sink_->emit(event, payload_json);
    }

private:
    std::shared_ptr<TurnGate> gate_;
    std::shared_ptr<EventSink> sink_;
};

// Closes the gate for good; the closing event goes out first when the turn has not ended itself.
void seal(TurnGate& gate) {
    std::lock_guard lock(gate.mutex);
    if (gate.sealed) return;
    gate.sealed = true;
    auto closing = std::move(gate.closing);
    gate.closing = nullptr;
    if (closing && !gate.settled) closing();
}

}  // namespace

std::string_view to_string(TurnKind kind) {
    switch (kind) {
        case TurnKind::Chat: return "chat";
        case TurnKind::Creation: return "creation";
        case TurnKind::Wizard: return "wizard";
        case TurnKind::Refinement: return "refinement";
        case TurnKind::Support: return "support";
    }
    return "chat";
}

// ------------------------------------------------------------------------------- a running turn

RunningTurn::RunningTurn(std::shared_ptr<TurnRegistry> registry, std::uint64_t id, TurnKind kind,
                         std::string session_id, std::shared_ptr<TurnGate> gate)
    : registry_(std::move(registry)),
      id_(id),
      kind_(kind),
      session_id_(std::move(session_id)),
      gate_(std::move(gate)) {}

RunningTurn::~RunningTurn() {
    {
        std::lock_guard lock(gate_->mutex);
        gate_->sealed = true;
        gate_->closing = nullptr;
    }
    registry_->finish(id_);
}

bool RunningTurn::acquire(std::stop_token stop) {
    if (lock_.holds()) return true;
    if (!stop.stop_possible()) stop = token();
    if (cancelled() || stop.stop_requested()) return false;
    auto guard = registry_->turn_locks_[kind_index(kind_)].lock(session_id_, stop);
    // The lock may come at the moment the stop does: a cancelled turn does not run.
    if (!guard.holds() || cancelled() || stop.stop_requested()) return false;
    lock_ = std::move(guard);
    return true;
}

void RunningTurn::on_cancel(std::function<void()> closing) {
    std::lock_guard lock(gate_->mutex);
    if (!gate_->sealed) gate_->closing = std::move(closing);
}

std::shared_ptr<EventSink> RunningTurn::events(std::shared_ptr<EventSink> sink) const {
    if (!sink) return nullptr;
    return std::make_shared<GatedSink>(gate_, std::move(sink));
}

// ---------------------------------------------------------------------------------- the registry

std::shared_ptr<TurnRegistry> TurnRegistry::create() { return std::shared_ptr<TurnRegistry>(new TurnRegistry()); }

TurnTicket::Scope::Scope(TurnTicket& ticket) : previous_(t_ticket) { t_ticket = &ticket; }

TurnTicket::Scope::~Scope() { t_ticket = previous_; }

TurnHandle TurnRegistry::start(TurnKind kind, std::string session_id) {
    TurnTicket* ticket = t_ticket != nullptr && t_ticket->registry == this ? t_ticket : nullptr;
    if (ticket == nullptr) return enter(kind, std::move(session_id), std::nullopt);
    if (ticket->turn && ticket->turn->kind() == kind && ticket->turn->session_id() == session_id) {
        TurnHandle turn = std::move(ticket->turn);
        bool stale = false;
        {
            std::lock_guard lock(mutex_);
            stale = ticket->epoch != epoch_;
        }
        // Registered before a new epoch began: its sign-in is over, whether or not a cancel of every
        // turn has reached it yet.
        if (stale) {
            seal(*turn->gate_);
            turn->gate_->source.request_stop();
        }
        return turn;
    }
    return enter(kind, std::move(session_id), ticket->epoch);
}

TurnTicket TurnRegistry::admit(std::optional<TurnSession> session) {
    TurnTicket ticket{this, epoch(), nullptr};
    if (session) ticket.turn = enter(session->kind, std::move(session->id), ticket.epoch);
    return ticket;
}

std::uint64_t TurnRegistry::epoch() const {
    std::lock_guard lock(mutex_);
    return epoch_;
}

void TurnRegistry::advance_epoch() {
    std::lock_guard lock(mutex_);
    ++epoch_;
}

TurnHandle TurnRegistry::enter(TurnKind kind, std::string session_id, std::optional<std::uint64_t> epoch) {
    auto gate = std::make_shared<TurnGate>();
    std::uint64_t id = 0;
    bool refused = false;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        running_.emplace(id, Entry{kind, session_id, gate, epoch.value_or(epoch_)});
        // Checked under the lock that `cancel_all` takes: a turn of an earlier epoch either is
        // registered before the cancel that follows the new epoch, or starts cancelled here.
        refused = shut_down_ || (epoch && *epoch != epoch_);
    }
    if (refused) {
        seal(*gate);
        gate->source.request_stop();
    }
    return TurnHandle(new RunningTurn(shared_from_this(), id, kind, std::move(session_id), std::move(gate)));
}

SessionLocks::Guard TurnRegistry::lock_record(TurnKind kind, std::string_view session_id) {
    return record_locks_[kind_index(kind)].lock(session_id);
}

template <class Match>
std::size_t TurnRegistry::cancel_where(Match match) {
    std::vector<std::shared_ptr<TurnGate>> gates;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : running_) {
            if (match(entry)) gates.push_back(entry.gate);
        }
    }
    std::size_t count = 0;
    for (const auto& gate : gates) {
        // Sealed before it is stopped: a turn that saw its stop could end, and drop its closing
        // event with its gate, before the cancel had sent it.
        seal(*gate);
        if (gate->source.request_stop()) ++count;
    }
    return count;
}

std::size_t TurnRegistry::cancel(TurnKind kind, std::string_view session_id) {
    return cancel_where([&](const Entry& e) { return e.kind == kind && e.session_id == session_id; });
}

std::size_t TurnRegistry::cancel_all() {
    return cancel_where([](const Entry&) { return true; });
}

std::size_t TurnRegistry::shut_down() {
    {
        std::lock_guard lock(mutex_);
        shut_down_ = true;
    }
    return cancel_all();
}

std::size_t TurnRegistry::running() const {
    std::lock_guard lock(mutex_);
    return running_.size();
}

std::size_t TurnRegistry::queued(TurnKind kind, std::string_view session_id) const {
    return turn_locks_[kind_index(kind)].queued(session_id);
}

bool TurnRegistry::has_turn(TurnKind kind, std::string_view session_id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : running_) {
        if (entry.kind == kind && entry.session_id == session_id && entry.epoch == epoch_ &&
            !entry.gate->source.stop_requested())
            return true;
    }
    return false;
}

void TurnRegistry::finish(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    running_.erase(id);
}

}  // namespace lanternix::application
