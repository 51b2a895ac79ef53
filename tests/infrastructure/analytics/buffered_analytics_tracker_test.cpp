/*
 * Runs the buffered tracker through a real HTTP client against a fake events route and compares
 * three things: the flush result, the requests that arrived and the log. Events enter through
 * `track` and stay in memory until `flush`, the fiftieth event or the timer takes the whole buffer
 * out as one request. A batch that has been taken out does not come back, even when its send
 * fails. Later tests tie the buffer to the current sign-in and check that ending a sign-in, a stop
 * request or a shutdown cuts a stalled send short.
 */
#include "infrastructure/analytics/buffered_analytics_tracker.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>
#include <asio/thread_pool.hpp>

#include "common/sign_in.hpp"
#include "fakes/fake_analytics_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/test_env.hpp"

namespace lanternix::infrastructure::analytics {
namespace {

using namespace std::chrono_literals;
using fakes::FakeAnalyticsService;
using fakes::ScriptedAnswer;
using nlohmann::json;

// The tracker's own log target. Refused events are logged by the HTTP client under another target,
// so the test for them captures that one by name.
constexpr char kLogTarget[] = "lanternix_lib::infrastructure::analytics";

// Polls for work done on other threads. The limit only bounds a failing run, since a condition
// that holds is noticed within about 2 ms.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 2min) {
    // The steady clock keeps the limit right even if the system time is changed during a run.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that came true during the last sleep still
    // counts, and one already true returns without sleeping.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// With no properties given, the sent JSON has no "properties" key at all, which the first test
// checks.
domain::AnalyticsEvent event(std::string name, std::map<std::string, json> properties = {}) {
    return domain::AnalyticsEvent::with_properties(std::move(name), std::move(properties));
}

// The tracker against the fake events route, its timer on a pool of its own.
class BufferedAnalyticsTrackerTest : public ::testing::Test {
protected:
    // The default interval of an hour keeps the timer out of tests that count requests; only tests
    // about the periodic flush pass a short one.
    std::shared_ptr<BufferedAnalyticsTracker> make_tracker(std::chrono::milliseconds interval = 1h) {
        http::ClientOptions options;
        // Without retries a scripted failure ends the flush after one request, so request counts
        // match flush counts.
        options.retry_limit = 0;
        options.timeout = 60s;
        auto client = http::ResilientHttpClient::create(std::move(options), {});
        return BufferedAnalyticsTracker::create(std::make_shared<const http::AnalyticsHttpClient>(*client),
                                                pool.get_executor(), interval);
    }

    // Declaration order matters: the service and the base address both need the running backend.
    // The pool comes last and is destroyed first, which stops and joins its thread while the
    // backend still exists.
    fakes::FakeBackend backend;
    FakeAnalyticsService analytics{backend};
    fakes::ScopedEnv base{"VEXA_API_BASE", backend.base_url()};
    asio::thread_pool pool{1};
};

TEST_F(BufferedAnalyticsTrackerTest, OneEventGoesAsAnObjectSeveralAsAnArrayWithTheSessionId) {
    auto tracker = make_tracker();
    EXPECT_EQ(tracker->session_id().size(), 36u);
    {
        fakes::LogCapture log(kLogTarget, spdlog::level::debug);
        // Flushing an empty buffer is a success with `had_events` false, and it sends no request.
        auto empty = tracker->flush();
        ASSERT_TRUE(empty.has_value());
        EXPECT_FALSE(empty->had_events);
        EXPECT_TRUE(log.contains("[Analytics] Flush: buffer empty, nothing to send"));
    }
    EXPECT_TRUE(analytics.requests().empty());

    // The properties are given out of order so that the check on the body can show the sorting.
    tracker->track(event("opened", {{"zeta", 1}, {"alpha", "a"}}));
    auto one = tracker->flush();
    ASSERT_TRUE(one.has_value()) << one.error().display();
    // The fields are: had events, accepted, rejected. A flush of one accepted event gives {true,
    // 1, 0}.
    EXPECT_EQ(*one, (domain::AnalyticsFlushResult{true, 1, 0}));
    ASSERT_EQ(analytics.requests().size(), 1u);
    const auto request = analytics.requests()[0];
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Keys in byte order, members of the properties too.
    const std::string prefix = R"({"eventName":"opened","properties":{"alpha":"a","zeta":1},"sessionId":")" +
                               tracker->session_id() + R"(","timestamp":")";
    EXPECT_TRUE(request.body.starts_with(prefix)) << request.body;

    auto own = event("imported");
    // An event that already has a session id keeps it; the tracker fills in its own id only for
    // events without one, as "sent" shows.
    own.session_id = "earlier-session";
    tracker->track(event("sent"));
    tracker->track(std::move(own));
    auto two = tracker->flush();
    ASSERT_TRUE(two.has_value()) << two.error().display();
    EXPECT_EQ(*two, (domain::AnalyticsFlushResult{true, 2, 0}));
    // `back()` picks the second request, because the first flush of this test already left one
    // batch.
    const auto batch = analytics.batches().back();
    ASSERT_TRUE(batch.is_array());
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0]["eventName"], "sent");
    EXPECT_EQ(batch[0]["sessionId"], tracker->session_id());
    EXPECT_FALSE(batch[0].contains("properties"));
    EXPECT_EQ(batch[1]["sessionId"], "earlier-session");
    EXPECT_EQ(tracker->buffered(), 0u);
}

// The fiftieth event sends the batch at once, on the background pool: tracking never waits for the
// server, which here holds the batch until the test lets it go.
TEST_F(BufferedAnalyticsTrackerTest, TheFiftiethEventSendsTheBatchWithoutWaitingForTheServer) {
    auto tracker = make_tracker();
    // 49 events are one short of the threshold, so all of them stay in the buffer and nothing is
    // sent.
    for (int i = 0; i < 49; ++i) tracker->track(event(fmt::format("e{}", i)));
    EXPECT_TRUE(analytics.requests().empty());
    EXPECT_EQ(tracker->buffered(), 49u);

    // The gate has to be in place before the fiftieth event, or the server could answer before the
    // test sees whether `track` waited.
    backend.hold("POST", std::string(http::AnalyticsHttpClient::kEventsPath), "batch");
    fakes::LogCapture log(kLogTarget);
    // The gate opens only further down, so a `track` that waited for the server's answer would not
    // return here.
    tracker->track(event("e49"));
    EXPECT_TRUE(log.contains("[Analytics] Buffer threshold reached (50), auto-flushing"));
    // The request is recorded on arrival, while its answer is still held back.
    ASSERT_TRUE(wait_until([&] { return analytics.requests().size() == 1; }));
    backend.open_gate("batch");
    const auto batch = analytics.batches()[0];
    ASSERT_EQ(batch.size(), 50u);
    // The first and last names show that the batch keeps the order of tracking.
    EXPECT_EQ(batch[0]["eventName"], "e0");
    EXPECT_EQ(batch[49]["eventName"], "e49");
    EXPECT_EQ(tracker->buffered(), 0u);
}

TEST_F(BufferedAnalyticsTrackerTest, AnswersAndFailures) {
    auto tracker = make_tracker();
    const json errors = json::array({{{"index", 0}, {"error", "unknown event"}}, {{"index", 1}, {"error", "late"}}});
    {
        // "success": false with readable counts is a sent batch; the refusals are only logged.
        fakes::LogCapture client_log("lanternix_lib::infrastructure::http::analytics_client");
        // The reply counts 0 accepted and 2 rejected, so the flush gives {true, 0, 2} although
        // "success" is false.
        analytics.interrupt(ScriptedAnswer::json(200, FakeAnalyticsService::reply(0, 2, errors, false)));
        tracker->track(event("a"));
        tracker->track(event("b"));
        auto partly = tracker->flush();
        ASSERT_TRUE(partly.has_value()) << partly.error().display();
        EXPECT_EQ(*partly, (domain::AnalyticsFlushResult{true, 0, 2}));
        EXPECT_TRUE(client_log.contains(
            R"(2 events rejected: [{index: 0, error: "unknown event"}, {index: 1, error: "late"}])"));
    }

    // Without "errors" the answer still reads.
    analytics.interrupt(ScriptedAnswer::json(200, R"({"success":true,"data":{"accepted":1,"rejected":0}})"));
    tracker->track(event("c"));
    EXPECT_EQ(tracker->flush().value(), (domain::AnalyticsFlushResult{true, 1, 0}));

    // An unreadable answer or a refused request fails the flush, and the batch is gone either way.
    const ScriptedAnswer failures[] = {
        ScriptedAnswer::json(200, R"({"success":true,"data":{"rejected":0}})"),
        ScriptedAnswer::json(200, R"({"success":true,"data":[1,0]})"),
        ScriptedAnswer::json(400, R"({"error":"bad batch"})"),
    };
    // The three answers lack "accepted", have an array where an object belongs, and refuse with a
    // 400. Each must turn into an error, not a result with made-up counts.
    for (const auto& answer : failures) {
        analytics.interrupt(answer);
        tracker->track(event("d"));
        auto failed = tracker->flush();
        ASSERT_FALSE(failed.has_value()) << answer.body;
        EXPECT_EQ(tracker->buffered(), 0u);
        // The second flush succeeds with nothing to send, so the failed batch was not put back for
        // another try.
        EXPECT_FALSE(tracker->flush().value().had_events);
    }
}

TEST_F(BufferedAnalyticsTrackerTest, PeriodicFlushSendsWhatIsBufferedAndStopsWithTheTracker) {
    fakes::LogCapture log(kLogTarget, spdlog::level::debug);
    // The short interval lets the timer send the event; this test never calls `flush`.
    auto tracker = make_tracker(20ms);
    tracker->track(event("tick"));
    ASSERT_TRUE(wait_until([&] { return analytics.requests().size() == 1; }));
    // The request and the log line come from the pool's thread, so each is awaited on its own.
    EXPECT_TRUE(wait_until([&] { return log.contains("[Analytics] Periodic flush triggered (1 events)"); }));
    EXPECT_EQ(analytics.events()[0]["eventName"], "tick");

    // Drops the last reference. The timer may report its end after `reset` has returned, hence the
    // wait.
    tracker.reset();
    EXPECT_TRUE(wait_until([&] { return log.contains("[Analytics] Tracker dropped, stopping flush timer"); }));
}

TEST_F(BufferedAnalyticsTrackerTest, TheUserIdIsOnlyRemembered) {
    auto tracker = make_tracker();
    tracker->set_user_id("user-1");
    EXPECT_EQ(tracker->user_id(), "user-1");
    tracker->track(event("signed_in"));
    ASSERT_TRUE(tracker->flush().has_value());
    tracker->clear_user_id();
    EXPECT_FALSE(tracker->user_id().has_value());
    ASSERT_EQ(analytics.requests().size(), 1u);
    // The id was set before the event was tracked, yet the body must not contain it.
    EXPECT_EQ(analytics.requests()[0].body.find("user-1"), std::string::npos);
}

TEST_F(BufferedAnalyticsTrackerTest, EventsBelongToTheSignInTheyWereMadeIn) {
    auto tracker = make_tracker();
    auto ann = std::make_shared<common::SignIn>();
    ann->confirm("ann");
    // `begin_sign_in` returns the events left from before; there are none yet.
    EXPECT_TRUE(tracker->begin_sign_in(ann).empty());
    {
        // The scope decides whose events these are; `track` itself takes no owner.
        const common::SignInScope scope(ann);
        tracker->track(event("ann-1"));
        tracker->track(event("ann-2"));
    }
    // A change of sign-in hands the ended one's events over, stamped; the buffer starts empty.
    auto bob = std::make_shared<common::SignIn>();
    bob->confirm("bob");
    const auto anns = tracker->begin_sign_in(bob);
    ann->end();
    ASSERT_EQ(anns.size(), 2u);
    // The events were made without a session id, so the tracker must stamp them before handing
    // them over.
    EXPECT_EQ(anns[0].session_id, tracker->session_id());
    EXPECT_EQ(tracker->buffered(), 0u);

    // A late event of Ann's is dropped; a flush of hers finds nothing of hers (nor takes Bob's).
    {
        const common::SignInScope scope(bob);
        tracker->track(event("bob-1"));
    }
    {
        const common::SignInScope scope(ann);
        // Ann's sign-in has ended and Bob's is current, so this event must not land in his buffer.
        tracker->track(event("ann-late"));
        EXPECT_FALSE(tracker->flush().value().had_events);
    }
    EXPECT_EQ(tracker->buffered(), 1u);
    EXPECT_TRUE(analytics.requests().empty());

    // Bob's batch is Bob's alone; Ann's events go only when handed to `send`.
    EXPECT_EQ(tracker->flush().value(), (domain::AnalyticsFlushResult{true, 1, 0}));
    EXPECT_EQ(tracker->send(anns, {}).value(), (domain::AnalyticsFlushResult{true, 2, 0}));
    const auto batches = analytics.batches();
    ASSERT_EQ(batches.size(), 2u);
    // Bob's lone event went as an object and Ann's two as an array, which is why only hers are
    // indexed.
    EXPECT_EQ(batches[0]["eventName"], "bob-1");
    EXPECT_EQ(batches[1][0]["eventName"], "ann-1");
    EXPECT_EQ(batches[1][1]["eventName"], "ann-2");
}

TEST_F(BufferedAnalyticsTrackerTest, ASendIsTheWorkOfItsEventsSignInWhoeverAsks) {
    ScriptedAnswer stalled = ScriptedAnswer::json(200, FakeAnalyticsService::reply(1, 0));
    stalled.delay = 10min;  // past the client's time limit: only the end of the sign-in ends the send
    analytics.answer_always(stalled);
    auto tracker = make_tracker(20ms);
    auto ann = std::make_shared<common::SignIn>();
    ann->confirm("ann");
    (void)tracker->begin_sign_in(ann);
    {
        const common::SignInScope scope(ann);
        tracker->track(event("ann"));
    }
    // The periodic send, which belongs to nobody, sends as Ann's work: her end stops it.
    ASSERT_TRUE(wait_until([&] { return analytics.requests().size() == 1; }));
    // The capture starts before the sign-in ends, or the failure line could be logged before
    // anyone listens.
    fakes::LogCapture log(kLogTarget);
    ann->end();
    EXPECT_TRUE(wait_until([&] { return log.contains("[Analytics] Periodic flush failed: "); }));
    EXPECT_EQ(tracker->buffered(), 0u);
}

TEST_F(BufferedAnalyticsTrackerTest, StopRequestsAndShutdownCancelAStalledSend) {
    auto tracker = make_tracker();
    ScriptedAnswer stalled = ScriptedAnswer::json(200, FakeAnalyticsService::reply(1, 0));
    stalled.delay = 10min;  // past the client's time limit: only a stop or a shut-down ends the send
    analytics.answer_always(stalled);

    // The caller gives up.
    tracker->track(event("first"));
    std::stop_source caller;
    // The outer optional tells whether the flush returned, the inner result how it ended. The
    // thread writes it and the test reads it only after `join`, so it needs no lock.
    std::optional<InfraResult<domain::AnalyticsFlushResult>> outcome;
    std::thread flusher([&] { outcome = tracker->flush(caller.get_token()); });
    // Waiting for the request makes sure the stop meets a send in flight and not one that has yet
    // to begin.
    ASSERT_TRUE(wait_until([&] { return analytics.requests().size() == 1; }));
    caller.request_stop();
    flusher.join();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->has_value());

    // The tracker is shut down: the send in flight ends, and so do later ones.
    tracker->track(event("second"));
    std::thread second([&] { outcome = tracker->flush(); });
    ASSERT_TRUE(wait_until([&] { return analytics.requests().size() == 2; }));
    tracker->shutdown();
    second.join();
    EXPECT_FALSE(outcome->has_value());
    // After the shutdown a flush with a waiting event fails instead of reporting an empty buffer,
    // and the count staying at 2 shows that it never reached the server.
    tracker->track(event("third"));
    EXPECT_FALSE(tracker->flush().has_value());
    EXPECT_EQ(analytics.requests().size(), 2u);
}

}  // namespace
}  // namespace lanternix::infrastructure::analytics
