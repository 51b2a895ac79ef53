#include "infrastructure/repositories/write_behind_token_store.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "fakes/eventually.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "platform/os/in_memory_secret_store.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

using namespace std::chrono_literals;
using domain::AuthTokens;
using platform::os::InMemorySecretStore;

constexpr std::string_view kS = kKeychainService;

// A keychain that keeps every caller waiting while it is held, as the Secret Service does while it
// waits for the user to unlock it.
class HeldSecretStore final : public platform::os::SecretStore {
public:
    platform::os::SecretResult<std::optional<std::string>> get(std::string_view s, std::string_view a) override {
        wait();
        if (gone()) return std::unexpected(kGone);
        return inner.get(s, a);
    }
    platform::os::SecretResult<void> set(std::string_view s, std::string_view a, std::string_view v) override {
        wait();
        if (gone()) return std::unexpected(kGone);
        return inner.set(s, a, v);
    }
    platform::os::SecretResult<bool> remove(std::string_view s, std::string_view a) override {
        wait();
        if (gone()) return std::unexpected(kGone);
        return inner.remove(s, a);
    }
    std::optional<platform::os::SecretStoreError> readiness() override {
        {
            std::lock_guard lock(mutex_);
            ++probes_;
            if (gone_) return kGone;
        }
        return inner.readiness();
    }

    void hold(bool on) {
        {
            std::lock_guard lock(mutex_);
            held_ = on;
        }
        released_.notify_all();
    }
    // Callers waiting now.
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    // Operations asked of the keychain so far.
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // While gone, as a Secret Service whose daemon has stopped: every operation fails as unavailable.
    void go(bool gone) {
        std::lock_guard lock(mutex_);
        gone_ = gone;
    }
    // The times it was asked whether it takes writes.
    int probes() const {
        std::lock_guard lock(mutex_);
        return probes_;
    }

    InMemorySecretStore inner;

private:
    void wait() {
        std::unique_lock lock(mutex_);
        ++calls_;
        ++waiting_;
        released_.wait(lock, [&] { return !held_; });
        --waiting_;
    }

    bool gone() const {
        std::lock_guard lock(mutex_);
        return gone_;
    }
    inline static const platform::os::SecretStoreError kGone =
        platform::os::SecretStoreError::unavailable("no Secret Service is running");

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    bool gone_ = false;
    int waiting_ = 0;
    int calls_ = 0;
    int probes_ = 0;
};

const AuthTokens kAnn{"access-ann", "refresh-ann", 3600};
const AuthTokens kBob{"access-bob", "refresh-bob", 3600};

domain::UserProfile profile_of(std::string id) {
    domain::UserProfile p;
    p.id = std::move(id);
    p.email = p.id + "@example.com";
    return p;
}

class WriteBehindTokenStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<WriteBehindTokenStore> open(bool at_once = false,
                                                std::optional<std::chrono::milliseconds> first_read_bound = {}) {
        return open_with(WriteBehindTokenStore::Options{marker(), at_once, 10ms, 10ms, first_read_bound, 5ms});
    }
    // A store whose own next try after a failure comes only after an hour: what reaches the keychain
    // sooner got there by the probe, or by the last attempt at its end.
    std::unique_ptr<WriteBehindTokenStore> open_patient() {
        return open_with(WriteBehindTokenStore::Options{marker(), false, 1h, 2min, std::nullopt, 5ms});
    }
    std::unique_ptr<WriteBehindTokenStore> open_with(WriteBehindTokenStore::Options options) {
        return std::make_unique<WriteBehindTokenStore>(std::make_shared<KeychainAuthRepository>(keychain),
                                                       std::move(options));
    }
    void put_ann() {
        keychain->inner.put(kS, kAccessTokenAccount, kAnn.access_token);
        keychain->inner.put(kS, kRefreshTokenAccount, kAnn.refresh_token);
    }
    std::filesystem::path marker() const { return root.path() / std::string(kKeychainPendingMarker); }
    std::optional<std::string> in_keychain(std::string_view account) const { return keychain->inner.peek(kS, account); }

    fakes::TempDir root;
    std::shared_ptr<HeldSecretStore> keychain = std::make_shared<HeldSecretStore>();
};

// The sign-in changes hands at once while the keychain does not answer; the keychain follows in order
// once it does, the latest change winning, and until then a marker voids what it holds.
TEST_F(WriteBehindTokenStoreTest, ChangesDoNotWaitForTheKeychainAndReachItInOrder) {
    keychain->inner.put(kS, kAccessTokenAccount, kAnn.access_token);
    keychain->inner.put(kS, kRefreshTokenAccount, kAnn.refresh_token);
    auto store = open();
    ASSERT_EQ(store->get_tokens().value(), kAnn);

    keychain->hold(true);
    ASSERT_TRUE(store->clear_tokens());
    EXPECT_EQ(store->get_tokens().value(), std::nullopt);
    EXPECT_EQ(store->known_tokens(), std::make_optional(std::optional<AuthTokens>()));
    EXPECT_TRUE(std::filesystem::exists(marker()));
    const auto lag = store->wait_kept(20ms);
    ASSERT_TRUE(lag);
    EXPECT_EQ(*lag, (domain::KeychainLag{domain::KeychainLag::Kind::Silent, "the keychain did not answer within 20 ms",
                                         std::nullopt}));

    ASSERT_TRUE(store->save_sign_in(kBob, profile_of("bob")));
    EXPECT_EQ(store->get_tokens().value(), kBob);
    EXPECT_EQ(store->get_account().value()->id, "bob");
    EXPECT_EQ(in_keychain(kAccessTokenAccount), kAnn.access_token) << "the keychain has taken nothing yet";

    keychain->hold(false);
    EXPECT_EQ(store->wait_kept(2min), std::nullopt);
    ASSERT_TRUE(fakes::eventually([&] { return !std::filesystem::exists(marker()); }));
    EXPECT_EQ(in_keychain(kAccessTokenAccount), kBob.access_token);
    EXPECT_EQ(in_keychain(kRefreshTokenAccount), kBob.refresh_token);
    ASSERT_TRUE(in_keychain(kAccountProfileAccount));
    EXPECT_NE(in_keychain(kAccountProfileAccount)->find("\"bob\""), std::string::npos);
}

// A store that goes while the keychain does not answer leaves its write behind; a sign-out whose
// clearing the keychain never took (the program ended first) signs nobody in at the next start, and
// the keychain is cleared then.
TEST_F(WriteBehindTokenStoreTest, AMarkedKeychainSignsNobodyInAndIsCleared) {
    keychain->inner.put(kS, kAccessTokenAccount, kAnn.access_token);
    keychain->inner.put(kS, kRefreshTokenAccount, kAnn.refresh_token);
    {
        auto store = open();
        ASSERT_EQ(store->get_tokens().value(), kAnn);
        keychain->hold(true);
        ASSERT_TRUE(store->clear_tokens());
        ASSERT_TRUE(fakes::eventually([&] { return keychain->waiting() == 1; }));
    }
    EXPECT_TRUE(std::filesystem::exists(marker()));
    // The keychain answers after all: the write left behind ends, and the marker goes with it.
    keychain->hold(false);
    ASSERT_TRUE(fakes::eventually([&] { return !in_keychain(kAccessTokenAccount) && !std::filesystem::exists(marker()); }));

    // As the next start finds it when the clearing was lost with the program: Ann's set, and the mark.
    keychain->inner.put(kS, kAccessTokenAccount, kAnn.access_token);
    keychain->inner.put(kS, kRefreshTokenAccount, kAnn.refresh_token);
    std::ofstream(marker()) << "pending\n";
    auto next_start = open();
    EXPECT_EQ(next_start->get_tokens().value(), std::nullopt);
    EXPECT_FALSE(next_start->has_tokens().value());
    EXPECT_EQ(next_start->wait_kept(2min), std::nullopt);
    EXPECT_FALSE(in_keychain(kAccessTokenAccount));
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

// A write the keychain refuses is said to the caller who waits for it, and tried again until it takes.
TEST_F(WriteBehindTokenStoreTest, ARefusedWriteIsToldAndTriedAgain) {
    keychain->inner.fail(InMemorySecretStore::Operation::Set, std::string(kAccessTokenAccount),
                         platform::os::SecretStoreError::failure("No such interface"));
    auto store = open();
    ASSERT_TRUE(store->save_tokens(kAnn));
    EXPECT_EQ(store->get_tokens().value(), kAnn);
    ASSERT_TRUE(fakes::eventually([&] {
        const auto lag = store->wait_kept(1ms);
        return lag && lag->kind == domain::KeychainLag::Kind::Refused &&
               lag->reason.find("No such interface") != std::string::npos;
    }));
    EXPECT_TRUE(std::filesystem::exists(marker()));
    keychain->inner.clear_faults();
    ASSERT_TRUE(fakes::eventually([&] { return in_keychain(kAccessTokenAccount) == kAnn.access_token; }));
    EXPECT_EQ(store->wait_kept(2min), std::nullopt);
    ASSERT_TRUE(fakes::eventually([&] { return !std::filesystem::exists(marker()); }));
}

// A locked keychain takes no change: the caller hears that it is locked, the marker stays and the
// writer keeps trying, and the change counts once the keychain is seen to hold it. A start that finds
// the marker with the keychain still locked signs nobody in and keeps the marker until the same.
TEST_F(WriteBehindTokenStoreTest, ALockedKeychainKeepsTheMarkerUntilItIsSeenCleared) {
    const auto locked = [](const std::optional<domain::KeychainLag>& lag) {
        return lag && lag->kind == domain::KeychainLag::Kind::Locked;
    };
    put_ann();
    {
        auto store = open();
        ASSERT_EQ(store->get_tokens().value(), kAnn);
        keychain->inner.lock(true);
        ASSERT_TRUE(store->clear_tokens());
        EXPECT_EQ(store->get_tokens().value(), std::nullopt);
        const auto lag = store->wait_kept(2min);
        EXPECT_TRUE(locked(lag)) << (lag ? lag->reason : "taken");
        EXPECT_TRUE(std::filesystem::exists(marker()));
        EXPECT_EQ(in_keychain(kAccessTokenAccount), kAnn.access_token);
        // It tries again by itself, and is not done before the keychain is.
        const int tried = keychain->calls();
        ASSERT_TRUE(fakes::eventually([&] { return keychain->calls() > tried; }));
        EXPECT_TRUE(std::filesystem::exists(marker()));
        keychain->inner.lock(false);
        ASSERT_TRUE(
            fakes::eventually([&] { return !in_keychain(kAccessTokenAccount) && !std::filesystem::exists(marker()); }));
        EXPECT_EQ(store->wait_kept(2min), std::nullopt);
    }

    // The process ended before the keychain was unlocked: Ann's set and the mark are left.
    put_ann();
    std::ofstream(marker()) << "pending\n";
    keychain->inner.lock(true);
    auto next_start = open();
    EXPECT_EQ(next_start->get_tokens().value(), std::nullopt);
    EXPECT_TRUE(locked(next_start->wait_kept(2min)));
    EXPECT_TRUE(std::filesystem::exists(marker()));
    keychain->inner.lock(false);
    ASSERT_TRUE(
        fakes::eventually([&] { return !in_keychain(kAccessTokenAccount) && !std::filesystem::exists(marker()); }));
}

// The first read of the keychain keeps a caller no longer than its bound, which says that the
// keychain did not answer; the one read goes on, and what it finds is the stored sign-in once it does.
TEST_F(WriteBehindTokenStoreTest, TheFirstReadIsBoundedAndTakenUpWhenTheKeychainAnswers) {
    put_ann();
    keychain->hold(true);
    auto store = open(false, 50ms);
    for (int call = 0; call < 2; ++call) {
        auto got = store->get_tokens();
        ASSERT_FALSE(got);
        const auto* keychain_error = got.error().get_if<InfrastructureError::KeychainAccess>();
        ASSERT_NE(keychain_error, nullptr) << got.error().display();
        EXPECT_EQ(keychain_error->cause, InfrastructureError::KeychainAccess::Cause::Silent);
        EXPECT_EQ(got.error().display(), "Keychain access failed: the system keychain did not answer within 50 ms");
    }
    EXPECT_EQ(store->known_tokens(), std::nullopt);

    keychain->hold(false);
    ASSERT_TRUE(fakes::eventually([&] { return store->known_tokens().has_value(); }));
    EXPECT_EQ(store->get_tokens().value(), kAnn);
    // One read for both callers: the access token, the refresh token, the lifetime and the account.
    EXPECT_EQ(keychain->calls(), 4);
}

// A sign-out before the keychain was read carries the token the keychain held: the keychain is read
// before it takes the clearing, and the caller does not wait for either. With a marker of an earlier
// run the keychain holds no sign-in, and there is no token.
TEST_F(WriteBehindTokenStoreTest, TheTokensBeforeAChangeAreReadBeforeTheKeychainTakesIt) {
    put_ann();
    keychain->hold(true);
    std::stop_source never;
    {
        auto store = open();
        const auto before = store->tokens_before_change();
        ASSERT_TRUE(store->clear_tokens());
        keychain->hold(false);
        EXPECT_EQ(before(never.get_token()), kAnn);
        ASSERT_TRUE(
            fakes::eventually([&] { return !in_keychain(kAccessTokenAccount) && !std::filesystem::exists(marker()); }));
        EXPECT_EQ(store->tokens_before_change()(never.get_token()), std::nullopt);
    }

    put_ann();
    std::ofstream(marker()) << "pending\n";
    {
        auto next_start = open();
        EXPECT_EQ(next_start->tokens_before_change()(never.get_token()), std::nullopt);
        EXPECT_EQ(next_start->get_tokens().value(), std::nullopt);
        EXPECT_EQ(next_start->wait_kept(2min), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(marker()));
    }

    // The keychain locked at the sign-out: the notice waits for it, and the clearing with it, until it
    // is unlocked.
    put_ann();
    keychain->inner.lock(true);
    auto locked_start = open_patient();
    const auto before = locked_start->tokens_before_change();
    ASSERT_TRUE(locked_start->clear_tokens());
    std::optional<AuthTokens> noticed;
    std::jthread notice([&] { noticed = before(never.get_token()); });
    const int asked = keychain->probes();
    ASSERT_TRUE(fakes::eventually([&] { return keychain->probes() > asked + 1; }));
    EXPECT_EQ(in_keychain(kAccessTokenAccount), kAnn.access_token);
    keychain->inner.lock(false);
    notice.join();
    EXPECT_EQ(noticed, kAnn);
    ASSERT_TRUE(
        fakes::eventually([&] { return !in_keychain(kAccessTokenAccount) && !std::filesystem::exists(marker()); }));
}

// A keychain that is locked, or gone for a while (its daemon restarted), takes a change at once once it
// comes back, however long the writer would have waited for its next try: it is asked at a short pace
// whether it takes writes again (a question that unlocks nothing).
TEST_F(WriteBehindTokenStoreTest, AChangeReachesAKeychainThatComesBackAtOnce) {
    struct Case {
        const char* name;
        std::function<void(bool)> away;
        domain::KeychainLag::Kind kind;
    };
    const std::vector<Case> cases{
        {"locked", [&](bool on) { keychain->inner.lock(on); }, domain::KeychainLag::Kind::Locked},
        {"gone", [&](bool on) { keychain->go(on); }, domain::KeychainLag::Kind::Unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_ann();
        auto store = open_patient();
        ASSERT_EQ(store->get_tokens().value(), kAnn);
        c.away(true);
        ASSERT_TRUE(store->save_sign_in(kBob, profile_of("bob")));
        const auto lag = store->wait_kept(2min);
        ASSERT_TRUE(lag);
        EXPECT_EQ(lag->kind, c.kind) << lag->reason;
        EXPECT_EQ(lag->unmarked, std::nullopt);
        const int asked = keychain->probes();
        ASSERT_TRUE(fakes::eventually([&] { return keychain->probes() > asked + 1; }));
        EXPECT_EQ(in_keychain(kAccessTokenAccount), kAnn.access_token);
        c.away(false);
        ASSERT_TRUE(fakes::eventually([&] {
            return in_keychain(kAccessTokenAccount) == kBob.access_token && !std::filesystem::exists(marker());
        }));
        EXPECT_EQ(store->wait_kept(2min), std::nullopt);
    }
}

// A quit with a write pending makes one last attempt at once, whatever the wait before the next try.
TEST_F(WriteBehindTokenStoreTest, TheEndMakesOneLastAttempt) {
    auto store = open_patient();
    keychain->inner.fail(InMemorySecretStore::Operation::Set, std::string(kAccessTokenAccount),
                         platform::os::SecretStoreError::failure("busy"));
    ASSERT_TRUE(store->save_sign_in(kAnn, profile_of("ann")));
    ASSERT_TRUE(fakes::eventually([&] {
        const auto lag = store->wait_kept(1ms);
        return lag && lag->kind == domain::KeychainLag::Kind::Refused;
    }));
    keychain->inner.clear_faults();
    store.reset();
    EXPECT_EQ(in_keychain(kAccessTokenAccount), kAnn.access_token);
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

// A change whose marker cannot be written (the data root read-only or full) says why beside the
// keychain's lag, and the marker is tried again until it is on disk.
TEST_F(WriteBehindTokenStoreTest, AMarkerThatCannotBeWrittenIsToldAndTriedAgain) {
    const auto blocked = root.path() / "data";
    std::ofstream(blocked) << "a file where the data folder should be\n";
    const auto mark = blocked / std::string(kKeychainPendingMarker);
    put_ann();
    auto store = open_with(WriteBehindTokenStore::Options{mark, false, 10ms, 10ms, std::nullopt, 5ms});
    ASSERT_EQ(store->get_tokens().value(), kAnn);
    keychain->inner.lock(true);
    ASSERT_TRUE(store->clear_tokens());
    auto lag = store->wait_kept(2min);
    ASSERT_TRUE(lag);
    EXPECT_EQ(lag->kind, domain::KeychainLag::Kind::Locked);
    ASSERT_TRUE(lag->unmarked);
    EXPECT_NE(lag->unmarked->find(mark.string()), std::string::npos) << *lag->unmarked;

    std::filesystem::remove(blocked);
    ASSERT_TRUE(fakes::eventually([&] { return std::filesystem::exists(mark); }));
    lag = store->wait_kept(1ms);
    ASSERT_TRUE(lag);
    EXPECT_EQ(lag->unmarked, std::nullopt);
    keychain->inner.lock(false);
    ASSERT_TRUE(fakes::eventually([&] { return !in_keychain(kAccessTokenAccount) && !std::filesystem::exists(mark); }));
}

// The keychain takes the change while its marker cannot be removed (here: something that is not the
// marker's file stands in its place): the removal is tried again until the marker is gone, or the
// next start would void the sign-in the keychain holds.
TEST_F(WriteBehindTokenStoreTest, AMarkerThatCannotBeRemovedIsTriedAgain) {
    put_ann();
    auto store = open();
    ASSERT_EQ(store->get_tokens().value(), kAnn);
    keychain->inner.lock(true);
    ASSERT_TRUE(store->save_sign_in(kBob, profile_of("bob")));
    ASSERT_TRUE(store->wait_kept(2min));
    ASSERT_TRUE(std::filesystem::exists(marker()));
    std::filesystem::remove(marker());
    std::filesystem::create_directory(marker());
    std::ofstream(marker() / "held") << "keeps the folder from being removed\n";
    keychain->inner.lock(false);
    ASSERT_TRUE(fakes::eventually([&] { return in_keychain(kAccessTokenAccount) == kBob.access_token; }));
    std::filesystem::remove(marker() / "held");
    ASSERT_TRUE(fakes::eventually([&] { return !std::filesystem::exists(marker()); }));
}

// A keychain in memory is written in place: what was stored is in it when the call returns.
TEST_F(WriteBehindTokenStoreTest, AKeychainThatAnswersAtOnceIsWrittenInPlace) {
    auto store = open(true);
    EXPECT_EQ(store->known_tokens(), std::nullopt) << "nothing is known before the keychain is read";
    ASSERT_TRUE(store->save_sign_in(kAnn, profile_of("ann")));
    EXPECT_EQ(in_keychain(kAccessTokenAccount), kAnn.access_token);
    EXPECT_EQ(store->wait_kept(0ms), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(marker()));
    ASSERT_TRUE(store->clear_tokens());
    EXPECT_FALSE(in_keychain(kAccessTokenAccount));
    EXPECT_FALSE(in_keychain(kAccountProfileAccount));
}

}  // namespace
}  // namespace lanternix::infrastructure::repositories
