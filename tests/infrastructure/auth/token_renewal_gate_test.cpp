/*
 * Exercises the turn queue that lines up token renewals, along with the helpers that store a
 * renewed token set, clear a refused one and recognise a refusal. The queue tests hold one turn in
 * the main thread, let other threads line up behind it, and use queued() to know when each has
 * arrived before the held turn is released. The storage tests run against an in-memory secret
 * store, with the sign-in in force set by a SignInScope. They show that a result is written or
 * cleared by comparing refresh tokens.
 */
#include "infrastructure/auth/token_renewal_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "common/sign_in.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "platform/os/in_memory_secret_store.hpp"

namespace lanternix::infrastructure::auth {
namespace {

using namespace std::chrono_literals;

TEST(TokenRenewalGateTest, TurnsComeInArrivalOrderAndCountRenewals) {
    TokenRenewalGate gate;
    std::vector<int> order;
    std::mutex order_mutex;
    std::vector<std::thread> threads;
    {
        // Holding this turn keeps every waiter blocked while the queue is built. The holder itself
        // counts in queued(), so waiter i has arrived once the count reaches i + 2: for i = 0 that
        // is the holder plus one waiter.
        const auto first = gate.wait_turn();
        for (int i = 0; i < 4; ++i) {
            // Each waiter queues before the next one starts.
            threads.emplace_back([&, i] {
                const auto turn = gate.wait_turn();
                std::lock_guard lock(order_mutex);
                order.push_back(i);
                // Recorded while the turn is still held, so the renewals are counted one after
                // another.
                gate.record_renewal();
            });
            while (gate.queued() < static_cast<std::uint64_t>(i) + 2) std::this_thread::sleep_for(1ms);
        }
        // All four waiters are queued here but none has passed, because the first turn ends only
        // with this block. The joins must therefore come after the block, or they would wait
        // forever.
        EXPECT_EQ(gate.renewals(), 0u);
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(gate.renewals(), 4u);
}

TEST(TokenRenewalGateTest, AWaiterWhoseSignInEndsGivesItsTurnUp) {
    TokenRenewalGate gate;
    auto ended = std::make_shared<common::SignIn>();
    // Kept in an optional so that the turn can be given back at a chosen moment with reset(),
    // before the threads are joined.
    std::optional<TokenRenewalGate::Turn> first = gate.wait_turn();
    std::atomic<bool> gave_up{false};
    std::thread waiter([&] {
        // The scope is opened inside the waiter's own thread, so the other thread's wait is not
        // tied to this sign-in.
        const common::SignInScope scope(ended);
        gave_up = !gate.wait_turn().has_value();
    });
    std::thread after([&] {
        while (gate.queued() < 2) std::this_thread::sleep_for(1ms);
        // Queued behind the one that gives up: its turn still comes.
        EXPECT_TRUE(gate.wait_turn().has_value());
    });
    while (gate.queued() < 3) std::this_thread::sleep_for(1ms);
    ended->end();
    // The first turn is still held at this join, so the waiter can only have returned by giving
    // up, not by being served.
    waiter.join();
    EXPECT_TRUE(gave_up);
    first.reset();
    after.join();
    EXPECT_EQ(gate.queued(), 0u);
}

TEST(TokenRenewalGateTest, ARenewalStoresOnlyForALiveSignInAndInPlaceOfWhatItRenewed) {
    auto secrets = std::make_shared<platform::os::InMemorySecretStore>();
    repositories::KeychainAuthRepository store(secrets);
    TokenRenewalGate gate;
    const domain::AuthTokens renewed{"a2", "r2", 60};
    auto live = std::make_shared<common::SignIn>();
    auto ended = std::make_shared<common::SignIn>();
    ended->end();
    struct Case {
        const char* what;
        std::shared_ptr<common::SignIn> sign_in;
        std::optional<domain::AuthTokens> stored;
        bool stores;
    };
    const Case cases[] = {
        {"its own sign-in, its own set", live, domain::AuthTokens{"a1", "r1", 60}, true},
        {"no sign-in", nullptr, domain::AuthTokens{"a1", "r1", 60}, false},
        {"an ended sign-in", ended, domain::AuthTokens{"a1", "r1", 60}, false},
        {"a sign-in with a fixed token", common::SignIn::fixed("a1"), domain::AuthTokens{"a1", "r1", 60}, false},
        {"signed out meanwhile", live, std::nullopt, false},
        {"another account's set meanwhile", live, domain::AuthTokens{"b1", "rb", 60}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The store is shared by all cases, and the first one leaves "r2" behind, so each case
        // starts from an empty store.
        ASSERT_TRUE(store.clear_tokens());
        if (c.stored) {
            ASSERT_TRUE(store.save_tokens(*c.stored));
        }
        const common::SignInScope scope(c.sign_in);
        // "r1" names the refresh token that was renewed. The new set is written only if that token
        // is still the stored one and the current sign-in is live and not fixed.
        EXPECT_EQ(gate.store_renewed(store, "r1", renewed).value(), c.stores);
        const auto now = store.get_tokens().value();
        // After a refusal the store must be as it was: with "rb" stored it still reads "rb", and
        // after a sign-out it stays empty.
        EXPECT_EQ(now ? now->refresh_token : "", c.stores ? "r2" : (c.stored ? c.stored->refresh_token : ""));
    }
}

TEST(TokenRenewalGateTest, ClearsOnlyTheRefusedSet) {
    auto secrets = std::make_shared<platform::os::InMemorySecretStore>();
    repositories::KeychainAuthRepository store(secrets);
    ASSERT_TRUE(store.save_tokens({"a1", "r1", 60}));
    EXPECT_FALSE(clear_refused_tokens(store, "r0").value());
    EXPECT_TRUE(store.get_tokens().value());
    EXPECT_TRUE(clear_refused_tokens(store, "r1").value());
    EXPECT_FALSE(store.get_tokens().value());
    EXPECT_FALSE(clear_refused_tokens(store, "r1").value());

    // Unreadable store: cleared all the same.
    ASSERT_TRUE(store.save_tokens({"a1", "r1", 60}));
    secrets->fail(platform::os::InMemorySecretStore::Operation::Get, std::string(repositories::kAccessTokenAccount),
                  platform::os::SecretStoreError::unavailable("locked"));
    EXPECT_TRUE(clear_refused_tokens(store, "other").value());
    // The fault has to be lifted first, or the read below would fail instead of showing that the
    // set is gone.
    secrets->clear_faults();
    EXPECT_FALSE(store.get_tokens().value());
}

TEST(TokenRenewalGateTest, OnlyA401IsARefusal) {
    EXPECT_TRUE(is_unauthorized(InfrastructureError::api(401, "x")));
    EXPECT_TRUE(is_unauthorized(InfrastructureError::http(401, "x")));
    EXPECT_FALSE(is_unauthorized(InfrastructureError::api(403, "x")));
    // The status decides, not the text: a 500 whose message reads "401" is no refusal.
    EXPECT_FALSE(is_unauthorized(InfrastructureError::http(500, "401")));
    EXPECT_FALSE(is_unauthorized(InfrastructureError::network("401 Unauthorized")));
    EXPECT_FALSE(is_unauthorized(InfrastructureError(InfrastructureError::AuthenticationRequired{"x"})));
    EXPECT_FALSE(is_unauthorized(InfrastructureError(InfrastructureError::TokenRefreshFailed{"x"})));
}

}  // namespace
}  // namespace lanternix::infrastructure::auth
