// The registry of running turns: a cancel reaches exactly the turns of its session (running or
// waiting for their turn), a turn cancelled in the queue never runs, and once a cancel has returned
// no event of the cancelled turn goes out, while the answer it showed is closed once.

#include "application/services/turn_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lanternix::application {
namespace {

using namespace std::chrono_literals;

template <class Done>
bool turn_registry_eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Counts the events that reach it, by name.
class CountingSink final : public EventSink {
public:
    std::expected<void, std::string> emit(std::string_view event, std::string_view) override {
        std::lock_guard lock(mutex_);
        names_.emplace_back(event);
        return {};
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
};

TEST(TurnRegistryTest, ACancelReachesTheTurnsOfItsSessionOnly) {
    struct Case {
        const char* what;
        TurnKind kind;
        const char* session;
        bool cancelled;
    };
    const std::vector<Case> cases{
        {"same kind, same session", TurnKind::Wizard, "a1", true},
        {"same kind, other session", TurnKind::Wizard, "a2", false},
        {"other kind, same session id", TurnKind::Refinement, "a1", false},
    };
    auto registry = TurnRegistry::create();
    std::vector<TurnHandle> turns;
    for (const auto& c : cases) turns.push_back(registry->start(c.kind, c.session));
    // A second turn of the cancelled session, waiting for the first: it is cancelled too.
    ASSERT_TRUE(turns[0]->acquire());
    auto waiting = registry->start(TurnKind::Wizard, "a1");
    std::atomic<int> got_turn{-1};
    std::jthread waiter([&] { got_turn = waiting->acquire() ? 1 : 0; });
    ASSERT_TRUE(turn_registry_eventually([&] { return registry->queued(TurnKind::Wizard, "a1") == 2; }));

    EXPECT_EQ(registry->cancel(TurnKind::Wizard, "a1"), 2u);
    waiter.join();
    EXPECT_EQ(got_turn, 0) << "a turn cancelled while it waited ran";
    EXPECT_FALSE(waiting->holds_turn());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(turns[i]->cancelled(), cases[i].cancelled) << cases[i].what;
    // Cancelling again stops nothing new; the registrations end with their holders.
    EXPECT_EQ(registry->cancel(TurnKind::Wizard, "a1"), 0u);
    EXPECT_EQ(registry->running(), 4u);
    turns.clear();
    waiting.reset();
    EXPECT_EQ(registry->running(), 0u);
    EXPECT_EQ(registry->queued(TurnKind::Wizard, "a1"), 0u);

    // Sign-out: every turn; quit: every turn, and those started afterwards.
    auto chat = registry->start(TurnKind::Chat, "c1");
    auto support = registry->start(TurnKind::Support, "s1");
    EXPECT_EQ(registry->cancel_all(), 2u);
    EXPECT_TRUE(chat->cancelled() && support->cancelled());
    EXPECT_FALSE(registry->start(TurnKind::Chat, "c1")->cancelled());
    auto creation = registry->start(TurnKind::Creation, "k1");
    EXPECT_EQ(registry->shut_down(), 1u);
    EXPECT_TRUE(creation->cancelled());
    auto late = registry->start(TurnKind::Chat, "c2");
    EXPECT_TRUE(late->cancelled());
    EXPECT_FALSE(late->acquire());
}

TEST(TurnRegistryTest, NoEventOfACancelledTurnGoesOutOnceTheCancelHasReturned) {
    auto registry = TurnRegistry::create();
    auto sink = std::make_shared<CountingSink>();
    auto turn = registry->start(TurnKind::Wizard, "a1");
    const auto events = turn->events(sink);
    ASSERT_TRUE(turn->emit([&] { (void)events->emit("placeholder", "{}"); }));
    turn->on_cancel([&] { (void)sink->emit("closing", "{}"); });

    // A thread sends deltas as fast as it can while the turn is cancelled.
    std::atomic<bool> cancel_returned{false};
    std::atomic<int> tries_after_cancel{0};
    std::atomic<int> sent_after_cancel{0};
    std::jthread sender([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const bool returned = cancel_returned.load();
            const bool sent = turn->emit([&] { (void)events->emit("delta", "{}"); });
            if (!returned) continue;
            ++tries_after_cancel;
            if (sent) ++sent_after_cancel;
        }
    });
    ASSERT_TRUE(turn_registry_eventually([&] { return sink->names().size() > 100; }));
    EXPECT_EQ(registry->cancel(TurnKind::Wizard, "a1"), 1u);
    cancel_returned = true;
    const auto at_cancel = sink->names();
    // The sender goes on trying; nothing more gets through, neither through the gate nor the sink.
    ASSERT_TRUE(turn_registry_eventually([&] { return tries_after_cancel > 1000; }));
    (void)events->emit("delta", "{}");
    sender.request_stop();
    sender.join();
    EXPECT_EQ(sent_after_cancel, 0);
    EXPECT_EQ(sink->names(), at_cancel);
    EXPECT_EQ(at_cancel.back(), "closing");
    EXPECT_EQ(std::count(at_cancel.begin(), at_cancel.end(), "closing"), 1);

    // A turn that has sent its last event is not closed again; one that has ended is not closed.
    auto done = registry->start(TurnKind::Chat, "c1");
    done->on_cancel([&] { (void)sink->emit("closing", "{}"); });
    ASSERT_TRUE(done->finish([&] { (void)done->events(sink)->emit("complete", "{}"); }));
    auto gone = registry->start(TurnKind::Chat, "c1");
    gone->on_cancel([&] { (void)sink->emit("closing", "{}"); });
    gone.reset();
    const auto before = sink->names().size();
    EXPECT_EQ(registry->cancel(TurnKind::Chat, "c1"), 1u);
    EXPECT_EQ(sink->names().size(), before);
    EXPECT_EQ(sink->names().back(), "complete");
}

}  // namespace
}  // namespace lanternix::application

namespace lanternix::application {
namespace {

// A session has a turn while one of its turns is registered in the current sign-in epoch and not
// cancelled: admitted and waiting for a thread, running, or waiting behind the turn before it.
TEST(TurnRegistryTest, ASessionHasATurnWhileOneIsRegisteredUncancelledInThisEpoch) {
    auto registry = TurnRegistry::create();
    const auto has = [&](TurnKind kind, const char* session) { return registry->has_turn(kind, session); };
    EXPECT_FALSE(has(TurnKind::Chat, "c1"));

    TurnTicket ticket = registry->admit(TurnSession{TurnKind::Chat, "c1"});
    EXPECT_TRUE(has(TurnKind::Chat, "c1")) << "admitted";
    EXPECT_FALSE(has(TurnKind::Chat, "c2"));
    EXPECT_FALSE(has(TurnKind::Wizard, "c1"));
    TurnHandle running;
    {
        const TurnTicket::Scope scope(ticket);
        running = registry->start(TurnKind::Chat, "c1");
    }
    ASSERT_TRUE(running->acquire());
    TurnHandle waiting = registry->start(TurnKind::Chat, "c1");
    running.reset();
    EXPECT_TRUE(has(TurnKind::Chat, "c1")) << "the turn that waited";
    waiting.reset();
    EXPECT_FALSE(has(TurnKind::Chat, "c1")) << "every turn ended";

    // Cancelled, while its holder still winds it up.
    const TurnHandle cancelled = registry->start(TurnKind::Chat, "c1");
    EXPECT_EQ(registry->cancel(TurnKind::Chat, "c1"), 1u);
    EXPECT_FALSE(has(TurnKind::Chat, "c1")) << "cancelled";
    // Of the sign-in before: not this one's, even before the cancel of every turn reaches it.
    const TurnHandle earlier = registry->start(TurnKind::Chat, "c1");
    registry->advance_epoch();
    EXPECT_FALSE(has(TurnKind::Chat, "c1")) << "of an earlier epoch";
    const TurnHandle now = registry->start(TurnKind::Chat, "c1");
    EXPECT_TRUE(has(TurnKind::Chat, "c1")) << "of this epoch";
}

// A request admitted with its session owns its turn from then on: a cancel of the session or a
// sign-out (a new epoch, then every turn cancelled) reaches it before any thread runs it, the
// request's own `start` takes that turn over, and a request from before a new epoch starts every
// turn cancelled.
TEST(TurnRegistryTest, AnAdmittedRequestsTurnBelongsToItsEpochFromItsArrival) {
    const auto sign_out = [](TurnRegistry& r) {
        r.advance_epoch();
        r.cancel_all();
    };
    struct Case {
        const char* what;
        bool session;  // the request names its session
        std::function<void(TurnRegistry&)> between;  // what happens before the request runs
        bool cancelled;
        bool stale;  // from before a new epoch
    };
    const std::vector<Case> cases{
        {"nothing", true, [](TurnRegistry&) {}, false, false},
        {"its session cancelled", true, [](TurnRegistry& r) { r.cancel(TurnKind::Chat, "c1"); }, true, false},
        {"another session cancelled", true, [](TurnRegistry& r) { r.cancel(TurnKind::Chat, "c2"); }, false, false},
        {"a sign-out", true, sign_out, true, true},
        {"a sign-out, no session named", false, sign_out, true, true},
        {"nothing, no session named", false, [](TurnRegistry&) {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto registry = TurnRegistry::create();
        TurnTicket ticket =
            registry->admit(c.session ? std::optional(TurnSession{TurnKind::Chat, "c1"}) : std::nullopt);
        EXPECT_EQ(registry->running(), c.session ? 1u : 0u);
        c.between(*registry);

        const TurnTicket::Scope scope(ticket);
        const TurnHandle turn = registry->start(TurnKind::Chat, "c1");
        EXPECT_EQ(turn->cancelled(), c.cancelled);
        EXPECT_EQ(turn->acquire(), !c.cancelled);
        // The admitted turn was taken over, not registered again.
        EXPECT_EQ(registry->running(), 1u);
        // A turn on another session is a turn of its own, of the request's epoch.
        EXPECT_EQ(registry->start(TurnKind::Wizard, "a1")->cancelled(), c.stale);
    }
}

}  // namespace
}  // namespace lanternix::application
