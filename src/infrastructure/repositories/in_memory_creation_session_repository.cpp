/*
 * Serves each call from one map while holding one mutex, taken on entry and kept until the result
 * has been built. The mutex is not recursive, so these methods must not call one another. Nothing
 * here returns an error: an unknown id gives an empty result or changes nothing.
 */
#include "infrastructure/repositories/in_memory_creation_session_repository.hpp"

#include <chrono>
#include <limits>

namespace lanternix::infrastructure::repositories {

using domain::CollectionState;
using domain::CreationMessage;
using domain::CreationSession;
using domain::CreationSessionId;

DomainResult<std::optional<CreationSession>> InMemoryCreationSessionRepository::get_session(
    const CreationSessionId& id) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id.as_str());
    if (it == sessions_.end()) return std::optional<CreationSession>();
    return std::optional<CreationSession>(it->second);
}

DomainResult<void> InMemoryCreationSessionRepository::save_session(const CreationSession& session) {
    std::lock_guard lock(mutex_);
    // Replaces the whole stored session, so saving a copy fetched before an add_message call drops
    // that message.
    sessions_.insert_or_assign(session.id, session);
    return {};
}

DomainResult<void> InMemoryCreationSessionRepository::delete_session(const CreationSessionId& id) {
    std::lock_guard lock(mutex_);
    sessions_.erase(id.as_str());
    return {};
}

DomainResult<void> InMemoryCreationSessionRepository::add_message(const CreationSessionId& id,
                                                                  const CreationMessage& message) {
    std::lock_guard lock(mutex_);
    // An unknown id adds nothing and still reports success.
    if (auto it = sessions_.find(id.as_str()); it != sessions_.end()) it->second.add_message(message);
    return {};
}

DomainResult<std::vector<CreationSession>> InMemoryCreationSessionRepository::list_active_sessions() {
    std::lock_guard lock(mutex_);
    std::vector<CreationSession> active;
    for (const auto& [key, session] : sessions_) {
        if (session.state != CollectionState::Complete) active.push_back(session);
    }
    return active;
}

DomainResult<std::optional<CreationMessage>> InMemoryCreationSessionRepository::get_message(
    std::string_view message_id) {
    std::lock_guard lock(mutex_);
    // Scans session by session in the map's unspecified order, so the cost grows with the number
    // of messages kept.
    for (const auto& [key, session] : sessions_) {
        for (const auto& m : session.messages) {
            if (m.id == message_id) return std::optional<CreationMessage>(m);
        }
    }
    return std::optional<CreationMessage>();
}

DomainResult<std::size_t> InMemoryCreationSessionRepository::cleanup_old_sessions(std::uint32_t days) {
    using std::chrono::seconds;
    std::lock_guard lock(mutex_);
    const common::Timestamp now = common::now();
    // now - days cannot always be represented: a cut-off before the earliest representable time
    // has no session before it.
    const std::int64_t max_age_s = static_cast<std::int64_t>(days) * 86'400;
    const auto now_whole = std::chrono::floor<seconds>(now);
    const std::int64_t cutoff_s = now_whole.time_since_epoch().count() - max_age_s;
    // Rounded up, so that a cut-off equal to it can still be represented as a Timestamp.
    const std::int64_t earliest_s = std::chrono::ceil<seconds>(common::Timestamp::min()).time_since_epoch().count();
    if (cutoff_s < earliest_s) return std::size_t{0};
    // Puts back the fraction that floor removed. With now at 1,000,000.4 s and 2 days, cutoff_s is
    // 1,000,000 - 172,800 = 827,200 and the cut-off 827,200.4 s.
    const common::Timestamp cutoff = common::Timestamp(seconds(cutoff_s)) + (now - now_whole);

    // Keys are gathered first because erasing inside the range-for would invalidate its iterator.
    std::vector<std::string> old;
    for (const auto& [key, session] : sessions_) {
        if (session.state == CollectionState::Complete && session.updated_at < cutoff) old.push_back(key);
    }
    for (const auto& key : old) sessions_.erase(key);
    return old.size();
}

DomainResult<void> InMemoryCreationSessionRepository::clear_all() {
    std::lock_guard lock(mutex_);
    sessions_.clear();
    return {};
}

}  // namespace lanternix::infrastructure::repositories
