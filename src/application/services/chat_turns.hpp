#pragma once
// What the chats share across commands about their conversations: a lock per conversation, held
// while a command reads, changes and writes back one conversation (so that a turn's answer, a new
// title and a clearing never write over each other's changes), and the turns running now, each
// with its stop source, so that a turn can be cancelled when its conversation is cleared or
// deleted, when the user signs out or switches, and when the application quits.
//
// One instance for the process, held by the container. Shared between threads.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "application/services/session_locks.hpp"

namespace lanternix::application {

class ChatTurns {
public:
    // A running turn's registration; dropping it ends the registration.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket();

        // Triggered when the turn is cancelled.
        std::stop_token token() const { return source_.get_token(); }

    private:
        friend class ChatTurns;
        Ticket(std::weak_ptr<ChatTurns> owner, std::uint64_t id, std::stop_source source)
            : owner_(std::move(owner)), id_(id), source_(std::move(source)) {}
        void release();

        std::weak_ptr<ChatTurns> owner_;
        std::uint64_t id_ = 0;
        std::stop_source source_{std::nostopstate};
    };

    static std::shared_ptr<ChatTurns> create();

    // The lock of one conversation (the same mutex for the same id while anyone holds it).
    std::shared_ptr<SessionMutex> conversation_lock(const std::string& conversation_id) {
        return locks_.mutex_of(conversation_id);
    }

    // Registers a turn on a conversation; the turn stops when its ticket's token is triggered.
    Ticket start(std::string conversation_id);
    // Cancels the running turns of one conversation, or of all; gives how many were cancelled.
    std::size_t cancel(std::string_view conversation_id);
    std::size_t cancel_all();
    std::size_t running() const;

private:
    ChatTurns() = default;
    void finish(std::uint64_t id);

    struct Running {
        std::string conversation_id;
        std::stop_source source;
    };

    std::weak_ptr<ChatTurns> self_;
    SessionLocks locks_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Running> running_;
    std::uint64_t next_id_ = 1;
};

}  // namespace lanternix::application
