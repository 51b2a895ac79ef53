#pragma once
// `BufferedAnalyticsTracker`: the analytics tracker of the application. Events are buffered in
// memory, oldest first, and leave in batches: every 30 seconds when the buffer is not empty, when a
// tracked event brings the buffer to 50 or more, and on an explicit flush (the interface's command).
// Every flush takes the whole buffer and stamps each event without a session id with the tracker's
// own (one per run); a batch that cannot be sent is dropped, never put back. The user id is only
// remembered: no event or request carries it.
//
// The buffer holds the events of one sign-in, the one in progress (`begin_sign_in`), and is sent
// only as that sign-in's work: with its token, or with none while its account is not known. At the
// end of a sign-in its owner takes its events and sends them with its own token (`send`); an event
// tracked afterwards for the ended sign-in is dropped. A tracker that was never given a sign-in
// (used on its own) sends as the work of whoever calls it.
//
// The periodic flush runs as an asio steady timer on the executor handed to `create`; it holds only
// a weak reference and ends at the first tick that finds the tracker gone. Ticks that fell due
// during a long flush fire at once, one after another.
//
// Shared between threads. The buffer, the user id and the task handle each have their own lock,
// held only to append, take, read a length or exchange a value, never across a send.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "domain/services/analytics_tracker.hpp"
#include "error.hpp"
#include "infrastructure/http/analytics_client.hpp"

namespace lanternix::infrastructure::analytics {

class BufferedAnalyticsTracker final : public domain::AnalyticsTracker {
public:
    // A buffer of this many events or more is sent by the `track` that filled it.
    static constexpr std::size_t kFlushThreshold = 50;
    static constexpr std::chrono::milliseconds kFlushInterval{30'000};

    // A tracker with a new session id, its periodic flush started on `executor`; the first check
    // comes one `interval` after construction.
    static std::shared_ptr<BufferedAnalyticsTracker> create(std::shared_ptr<const http::AnalyticsHttpClient> client,
                                                            asio::any_io_executor executor,
                                                            std::chrono::milliseconds interval = kFlushInterval);

    BufferedAnalyticsTracker(const BufferedAnalyticsTracker&) = delete;
    BufferedAnalyticsTracker& operator=(const BufferedAnalyticsTracker&) = delete;

    // Appends the event; the call that brings the buffer to the threshold sends the batch before it
    // returns. A failed send is only logged.
    void track(domain::AnalyticsEvent event) override;
    using AnalyticsTracker::flush;
    // Nothing buffered (`had_events` false, no request), the backend's counts, or the send's error.
    InfraResult<domain::AnalyticsFlushResult> flush(std::stop_token stop) override;
    std::vector<domain::AnalyticsEvent> begin_sign_in(std::shared_ptr<const common::SignIn> sign_in) override;
    InfraResult<domain::AnalyticsFlushResult> send(std::vector<domain::AnalyticsEvent> events,
                                                   std::stop_token stop) override;
    void set_user_id(std::string user_id) override;
    void clear_user_id() override;
    void shutdown() override;

    const std::string& session_id() const { return session_id_; }
    std::optional<std::string> user_id() const;
    std::size_t buffered() const;

private:
    class PeriodicFlush;

    BufferedAnalyticsTracker(std::shared_ptr<const http::AnalyticsHttpClient> client, std::string session_id);

    // Moves every buffered event out, in order, each stamped with the session id unless it has one;
    // under `buffer_mutex_`.
    std::vector<domain::AnalyticsEvent> take_events_locked();
    // One tick of the periodic flush.
    void periodic_check();

    mutable std::mutex buffer_mutex_;
    std::vector<domain::AnalyticsEvent> buffer_;
    // The sign-in whose events `buffer_` holds; none until one is given.
    std::shared_ptr<const common::SignIn> sign_in_;
    const std::string session_id_;
    mutable std::mutex user_mutex_;
    std::optional<std::string> user_id_;
    const std::shared_ptr<const http::AnalyticsHttpClient> client_;
    // The periodic flush lives in its own pending timer wait; this only reaches it to stop it.
    std::mutex task_mutex_;
    std::weak_ptr<PeriodicFlush> flush_task_;
    // Cancels every send in flight once the tracker is shut down.
    std::stop_source lifetime_;
};

}  // namespace lanternix::infrastructure::analytics
