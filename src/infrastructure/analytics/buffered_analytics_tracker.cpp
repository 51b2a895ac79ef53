/*
 * Collects analytics events in memory and sends them in batches over HTTP as the work of the
 * sign-in they belong to. `track` appends an event and, once the buffer is long enough, asks
 * `PeriodicFlush` for an early check; the same object also runs the timed checks. Both lead
 * through `periodic_check` to `flush`, which takes the buffer under its lock and calls `send`
 * after releasing it. `begin_sign_in` changes the owner of the buffer and hands the earlier events
 * back to its caller. `shutdown` cancels sends through `lifetime_` and then stops the timer.
 */
#include "infrastructure/analytics/buffered_analytics_tracker.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "common/excerpt.hpp"
#include "common/ids.hpp"
#include "common/logging.hpp"
#include "common/sign_in.hpp"

namespace lanternix::infrastructure::analytics {
namespace {

std::shared_ptr<spdlog::logger> buffered_analytics_tracker_log() {
    // Fetched once, on the first call; C++ makes the initialisation of a static local safe between
    // threads.
    static auto logger = common::logging::get("lanternix_lib::infrastructure::analytics");
    return logger;
}

// Some({"key":value}) or None.
std::string describe_properties(const domain::AnalyticsEvent& event) {
    if (!event.properties) return "None";
    // Goes through a JSON object so that keys and values are quoted and escaped; one key "a" with
    // value "b" gives Some({"a":"b"}). The `replace` handler puts a replacement character where a
    // string is not valid UTF-8, where the default handler would throw out of `track`.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : *event.properties) object[key] = value;
    return "Some(" + object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
}

}  // namespace

// The periodic flush: a timer re-armed one interval after its previous expiry. Its state is
// confined to its strand.
class BufferedAnalyticsTracker::PeriodicFlush : public std::enable_shared_from_this<PeriodicFlush> {
public:
    PeriodicFlush(const asio::any_io_executor& executor, std::weak_ptr<BufferedAnalyticsTracker> tracker,
                  std::chrono::milliseconds interval)
        : strand_(asio::make_strand(executor)), timer_(strand_), tracker_(std::move(tracker)), interval_(interval) {}

    // Separate from the constructor because `shared_from_this` works only once a `shared_ptr` owns
    // the object.
    void start() {
        asio::post(strand_, [self = shared_from_this()] {
            self->timer_.expires_after(self->interval_);
            self->wait();
        });
    }

    void stop() {
        // Posted, so it runs after a check that already occupies the strand. Both steps are
        // needed: `cancel` cannot recall a wait whose handler is already queued with success, and
        // `stopped_` makes that handler return.
        asio::post(strand_, [self = shared_from_this()] {
            self->stopped_ = true;
            self->timer_.cancel();
        });
    }

    // A check now, on the background pool, besides the periodic ones.
    void check_now() {
        asio::post(strand_, [self = shared_from_this()] {
            if (self->stopped_) return;
            if (auto tracker = self->tracker_.lock()) tracker->periodic_check();
        });
    }

private:
    void wait() {
        // The handler's `self` is what keeps this object alive between ticks, since the tracker
        // holds only a weak pointer. A `tick` that returns without calling `wait` therefore lets
        // the object go.
        timer_.async_wait([self = shared_from_this()](const std::error_code& error) { self->tick(error); });
    }

    void tick(const std::error_code& error) {
        if (error || stopped_) return;
        // The strong reference lasts only for the check, so the timer does not prolong the
        // tracker's life between ticks.
        if (auto tracker = tracker_.lock()) {
            tracker->periodic_check();
        } else {
            buffered_analytics_tracker_log()->debug("[Analytics] Tracker dropped, stopping flush timer");
            return;
        }
        // Counted from the due time, not from now, so the schedule does not drift. With a 30 s
        // interval, a check due at 30 s that lasts until 100 s is followed at once by those due at
        // 60 s and 90 s, then by the one at 120 s.
        timer_.expires_at(timer_.expiry() + interval_);
        wait();
    }

    // Declared before `timer_`, which is constructed from it; members are initialised in the order
    // of declaration.
    asio::strand<asio::any_io_executor> strand_;
    asio::steady_timer timer_;
    std::weak_ptr<BufferedAnalyticsTracker> tracker_;
    std::chrono::milliseconds interval_;
    bool stopped_ = false;
};

BufferedAnalyticsTracker::BufferedAnalyticsTracker(std::shared_ptr<const http::AnalyticsHttpClient> client,
                                                   std::string session_id)
    : session_id_(std::move(session_id)), client_(std::move(client)) {}

std::shared_ptr<BufferedAnalyticsTracker> BufferedAnalyticsTracker::create(
    std::shared_ptr<const http::AnalyticsHttpClient> client, asio::any_io_executor executor,
    std::chrono::milliseconds interval) {
    std::string session_id = common::new_uuid_v4();
    buffered_analytics_tracker_log()->info("[Analytics] BufferedAnalyticsTracker initialized, session={}", session_id);
    // Uses `new` because the constructor is private and `std::make_shared` could not call it.
    std::shared_ptr<BufferedAnalyticsTracker> tracker(
        new BufferedAnalyticsTracker(std::move(client), std::move(session_id)));
    auto task = std::make_shared<PeriodicFlush>(executor, tracker, interval);
    {
        // The task is recorded before it starts, so a threshold reached or a shutdown after
        // `create` returns finds it.
        std::lock_guard lock(tracker->task_mutex_);
        tracker->flush_task_ = task;
    }
    task->start();
    return tracker;
}

void BufferedAnalyticsTracker::track(domain::AnalyticsEvent event) {
    buffered_analytics_tracker_log()->info("[Analytics] Tracking event: {}", common::excerpt(event.event_name));
    // The level is asked first so that the properties are not turned into JSON when nobody will
    // read them.
    if (buffered_analytics_tracker_log()->should_log(spdlog::level::debug)) {
        buffered_analytics_tracker_log()->debug("[Analytics] Event properties: {}", describe_properties(event));
    }
    std::size_t length = 0;
    {
        std::lock_guard lock(buffer_mutex_);
        const auto& mine = common::current_sign_in();
        // Drops the event only when both sign-ins are known and differ. If the buffer belongs to B
        // and work still running under A tracks an event, it is dropped; an event tracked under no
        // sign-in is kept for B.
        if (sign_in_ != nullptr && mine != nullptr && mine != sign_in_) {
            buffered_analytics_tracker_log()->debug("[Analytics] Event of a sign-in that has ended, dropped");
            return;
        }
        buffer_.push_back(std::move(event));
        length = buffer_.size();
    }
    // From the 50th event on, each further one asks for a check until the buffer is taken. If the
    // 50th and 51st both ask, the first check may take both events, and the second then finds
    // nothing and returns.
    if (length < kFlushThreshold) return;
    buffered_analytics_tracker_log()->info("[Analytics] Buffer threshold reached ({}), auto-flushing", kFlushThreshold);
    // Sent on the background pool: tracking an event never waits for the server.
    std::shared_ptr<PeriodicFlush> task;
    {
        std::lock_guard lock(task_mutex_);
        task = flush_task_.lock();
    }
    // After `shutdown` there is no task to reach, and the event just stays in the buffer.
    if (task) task->check_now();
}

std::vector<domain::AnalyticsEvent> BufferedAnalyticsTracker::take_events_locked() {
    std::vector<domain::AnalyticsEvent> events;
    // The swap leaves `buffer_` empty in one step, so no event can be taken by two flushes.
    events.swap(buffer_);
    for (auto& event : events) {
        if (!event.session_id) event.session_id = session_id_;
    }
    return events;
}

InfraResult<domain::AnalyticsFlushResult> BufferedAnalyticsTracker::flush(std::stop_token stop) {
    std::vector<domain::AnalyticsEvent> events;
    std::shared_ptr<const common::SignIn> owner;
    {
        // One lock covers the test, the taking and the choice of owner; otherwise `begin_sign_in`
        // could come between them and the events would go out under the wrong sign-in.
        std::lock_guard lock(buffer_mutex_);
        const auto& caller = common::current_sign_in();
        // A sign-in that has ended sends nothing more of its own from here: its events left with it.
        if (sign_in_ == nullptr || caller == nullptr || caller == sign_in_) events = take_events_locked();
        // The buffer's own sign-in goes before the caller's. The caller's counts only while the
        // tracker has none, and `owner` stays null when neither exists.
        owner = sign_in_ != nullptr ? sign_in_ : caller;
    }
    if (events.empty()) {
        buffered_analytics_tracker_log()->debug("[Analytics] Flush: buffer empty, nothing to send");
        return domain::AnalyticsFlushResult{};
    }
    buffered_analytics_tracker_log()->info("[Analytics] Flushing {} events", events.size());
    // Sent as the work of the sign-in the events were made in, whoever asked (the periodic flush
    // belongs to nobody): its end stops the send, and the send carries only its token. A sign-in whose
    // account is not known has no token of its own: its events go without one.
    if (owner != nullptr && !owner->is_fixed() && !owner->account()) {
        auto anonymous = common::SignIn::fixed(std::nullopt);
        // Passes the real sign-in's end on to the stand-alone one; if that end has already come,
        // the callback runs right here. Declared after `anonymous`, it is destroyed first, so the
        // reference it captures stays valid.
        const std::stop_callback follow(owner->ending(), [&anonymous] { anonymous->end(); });
        const common::SignInScope scope(anonymous);
        return send(std::move(events), std::move(stop));
    }
    const common::SignInScope scope(std::move(owner));
    return send(std::move(events), std::move(stop));
}

std::vector<domain::AnalyticsEvent> BufferedAnalyticsTracker::begin_sign_in(
    std::shared_ptr<const common::SignIn> sign_in) {
    // Taking the old events and setting the new owner under one lock keeps an event from landing
    // between the two and being counted to the wrong sign-in.
    std::lock_guard lock(buffer_mutex_);
    auto events = take_events_locked();
    sign_in_ = std::move(sign_in);
    return events;
}

InfraResult<domain::AnalyticsFlushResult> BufferedAnalyticsTracker::send(std::vector<domain::AnalyticsEvent> events,
                                                                         std::stop_token stop) {
    if (events.empty()) return domain::AnalyticsFlushResult{};

    // The send ends early when the caller gives up or the tracker is shut down.
    std::stop_source cancel;
    // The client takes a single stop token, so both reasons to stop are joined in `cancel`. The
    // callbacks are declared after it and so are gone before it is. After a shutdown the second
    // one fires at once, and the send starts already cancelled.
    std::stop_callback on_caller(stop, [&cancel] { cancel.request_stop(); });
    std::stop_callback on_shutdown(lifetime_.get_token(), [&cancel] { cancel.request_stop(); });
    auto sent = client_->send_events(std::move(events), cancel.get_token());
    if (!sent) return std::unexpected(std::move(sent).error());
    return domain::AnalyticsFlushResult{true, sent->accepted, sent->rejected};
}

void BufferedAnalyticsTracker::set_user_id(std::string user_id) {
    buffered_analytics_tracker_log()->info("[Analytics] User ID set");
    std::lock_guard lock(user_mutex_);
    user_id_ = std::move(user_id);
}

void BufferedAnalyticsTracker::clear_user_id() {
    buffered_analytics_tracker_log()->info("[Analytics] Clearing user ID");
    std::lock_guard lock(user_mutex_);
    user_id_.reset();
}

void BufferedAnalyticsTracker::shutdown() {
    // Comes first: a check in the middle of a send occupies the strand, and the `stop` posted
    // below runs only once that check has returned.
    lifetime_.request_stop();
    std::shared_ptr<PeriodicFlush> task;
    {
        std::lock_guard lock(task_mutex_);
        task = flush_task_.lock();
        // With the pointer cleared, a second `shutdown` finds no task, and `track` asks for no
        // more checks.
        flush_task_.reset();
    }
    if (task) task->stop();
}

std::optional<std::string> BufferedAnalyticsTracker::user_id() const {
    std::lock_guard lock(user_mutex_);
    return user_id_;
}

std::size_t BufferedAnalyticsTracker::buffered() const {
    std::lock_guard lock(buffer_mutex_);
    return buffer_.size();
}

void BufferedAnalyticsTracker::periodic_check() {
    std::size_t length = 0;
    {
        std::lock_guard lock(buffer_mutex_);
        length = buffer_.size();
    }
    // Saves an idle tick the log line and the flush. The length is only a snapshot; `flush` looks
    // at the buffer again under its own lock.
    if (length == 0) return;
    buffered_analytics_tracker_log()->info("[Analytics] Periodic flush triggered ({} events)", length);
    // No caller waits for a timed flush, so its error ends in the log.
    if (auto sent = flush(); !sent)
        buffered_analytics_tracker_log()->warn("[Analytics] Periodic flush failed: {}", sent.error().display());
}

}  // namespace lanternix::infrastructure::analytics
