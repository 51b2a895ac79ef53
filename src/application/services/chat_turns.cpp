/*
 * Keeps the register of running turns, keyed by a number that next_id_ hands out, so that another
 * thread can stop them. start() files a stop source and returns a ticket sharing its stop state;
 * cancelling triggers that state, but the entry stays until the ticket is released. mutex_ guards
 * the map and the counter.
 */
#include "application/services/chat_turns.hpp"

#include <utility>

namespace lanternix::application {

ChatTurns::Ticket::Ticket(Ticket&& other) noexcept
    : owner_(std::move(other.owner_)), id_(std::exchange(other.id_, 0)), source_(std::move(other.source_)) {}

ChatTurns::Ticket& ChatTurns::Ticket::operator=(Ticket&& other) noexcept {
    // The registration held so far ends first; overwriting id_ without that would leave its entry
    // in the map for good.
    if (this != &other) {
        release();
        owner_ = std::move(other.owner_);
        id_ = std::exchange(other.id_, 0);
        source_ = std::move(other.source_);
    }
    return *this;
}

ChatTurns::Ticket::~Ticket() { release(); }

void ChatTurns::Ticket::release() {
    // Id 0 marks an empty or moved-from ticket, as ids start at 1.
    if (id_ == 0) return;
    if (auto owner = owner_.lock()) owner->finish(id_);
    id_ = 0;
}

std::shared_ptr<ChatTurns> ChatTurns::create() {
    std::shared_ptr<ChatTurns> turns(new ChatTurns());
    turns->self_ = turns;
    return turns;
}

ChatTurns::Ticket ChatTurns::start(std::string conversation_id) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    std::stop_source source;
    running_.emplace(id, Running{std::move(conversation_id), source});
    return Ticket(self_, id, std::move(source));
}

std::size_t ChatTurns::cancel(std::string_view conversation_id) {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (auto& [id, turn] : running_) {
        // request_stop() is true only for the first request, so a turn already cancelled isn't
        // counted again. Stop callbacks run here with mutex_ held and must not call back into this
        // object.
        if (turn.conversation_id == conversation_id && turn.source.request_stop()) ++count;
    }
    return count;
}

std::size_t ChatTurns::cancel_all() {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (auto& [id, turn] : running_) {
        if (turn.source.request_stop()) ++count;
    }
    return count;
}

std::size_t ChatTurns::running() const {
    std::lock_guard lock(mutex_);
    return running_.size();
}

void ChatTurns::finish(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    running_.erase(id);
}

}  // namespace lanternix::application
