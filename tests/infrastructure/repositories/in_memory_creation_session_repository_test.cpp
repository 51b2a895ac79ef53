#include "infrastructure/repositories/in_memory_creation_session_repository.hpp"

#include <thread>

#include <gtest/gtest.h>
#include "fakes/test_time.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

using namespace std::chrono_literals;
using domain::CollectionState;
using domain::CreationMessage;
using domain::CreationRole;
using domain::CreationSession;

using ::lanternix::fakes::at;
domain::CreationSessionId sid(std::string id) { return domain::CreationSessionId(std::move(id)); }

struct InMemoryCreationSessionRepositoryTest : ::testing::Test {
    std::shared_ptr<common::FixedClock> clock = std::make_shared<common::FixedClock>(at("2025-03-01T09:00:00Z"));
    common::ScopedClock guard{clock};
    InMemoryCreationSessionRepository repo;

    CreationSession session(CollectionState state = CollectionState::Greeting) {
        auto s = CreationSession::create("en");
        s.collected_info.role = "tutor";
        EXPECT_TRUE(s.set_state(state));
        return s;
    }
    static CreationMessage message(std::string id, std::string content = "hello") {
        return *CreationMessage::with_id(std::move(id), CreationRole::User, std::move(content));
    }
};

TEST_F(InMemoryCreationSessionRepositoryTest, SessionsGoInAndComeOutAsCopies) {
    EXPECT_EQ(*repo.get_session(sid("nope")), std::nullopt);
    EXPECT_FALSE(*repo.session_exists(sid("nope")));

    auto s = session();
    ASSERT_TRUE(repo.save_session(s));
    s.locale = "changed after saving";
    auto got = *repo.get_session(sid(s.id));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->locale, "en");
    got->collected_info.name = "changed the copy";
    EXPECT_FALSE((*repo.get_session(sid(s.id)))->collected_info.name);
    EXPECT_TRUE(*repo.session_exists(sid(s.id)));

    // Saving under the same id replaces.
    ASSERT_TRUE(repo.save_session(s));
    EXPECT_EQ((*repo.get_session(sid(s.id)))->locale, "changed after saving");

    ASSERT_TRUE(repo.delete_session(sid(s.id)));
    ASSERT_TRUE(repo.delete_session(sid(s.id)));  // absent: nothing happens
    EXPECT_FALSE(*repo.session_exists(sid(s.id)));
}

TEST_F(InMemoryCreationSessionRepositoryTest, AddMessageKeepsTheNewestHundredInTheStoredSession) {
    ASSERT_TRUE(repo.add_message(sid("unknown"), message("m")));
    EXPECT_TRUE(repo.list_active_sessions()->empty());  // no session was created

    auto s = session();
    ASSERT_TRUE(repo.save_session(s));
    for (int i = 0; i < 105; ++i) {
        clock->advance(1s);
        ASSERT_TRUE(repo.add_message(sid(s.id), message("m" + std::to_string(i), "text " + std::to_string(i))));
    }
    auto stored = **repo.get_session(sid(s.id));
    ASSERT_EQ(stored.messages.size(), 100u);
    EXPECT_EQ(stored.messages.front().id, "m5");
    EXPECT_EQ(stored.messages.back().id, "m104");
    EXPECT_EQ(stored.updated_at, clock->now());
    EXPECT_NE(stored.change_hash, s.change_hash);

    EXPECT_EQ((*repo.get_message("m42"))->content, "text 42");
    EXPECT_EQ(*repo.get_message("m0"), std::nullopt);  // dropped with the oldest five
    EXPECT_EQ(*repo.get_message("M42"), std::nullopt);
}

TEST_F(InMemoryCreationSessionRepositoryTest, ActiveSessionsAreThoseNotComplete) {
    auto greeting = session();
    auto confirming = session(CollectionState::Confirming);
    auto complete = session(CollectionState::Complete);
    for (const auto& s : {greeting, confirming, complete}) ASSERT_TRUE(repo.save_session(s));

    auto active = *repo.list_active_sessions();
    std::vector<std::string> ids;
    for (const auto& s : active) ids.push_back(s.id);
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> expected{greeting.id, confirming.id};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);

    ASSERT_TRUE(repo.clear_all());
    EXPECT_TRUE(repo.list_active_sessions()->empty());
    EXPECT_FALSE(*repo.session_exists(sid(complete.id)));
    ASSERT_TRUE(repo.clear_all());
}

TEST_F(InMemoryCreationSessionRepositoryTest, CleanupRemovesOnlyOldCompleteSessions) {
    const auto now = clock->now();
    auto make = [&](CollectionState state, auto age) {
        auto s = session(state);
        s.updated_at = now - age;
        EXPECT_TRUE(repo.save_session(s));
        return s.id;
    };
    const auto recent = make(CollectionState::Complete, 23h);
    const auto old = make(CollectionState::Complete, 25h);
    const auto ancient_but_open = make(CollectionState::Confirming, 24h * 365);

    EXPECT_EQ(*repo.cleanup_old_sessions(1), 1u);
    EXPECT_TRUE(*repo.session_exists(sid(recent)));
    EXPECT_FALSE(*repo.session_exists(sid(old)));
    EXPECT_TRUE(*repo.session_exists(sid(ancient_but_open)));

    // Ages beyond the range of the time type remove nothing and do not fail.
    EXPECT_EQ(*repo.cleanup_old_sessions(std::numeric_limits<std::uint32_t>::max()), 0u);
    EXPECT_EQ(*repo.cleanup_old_sessions(200'000), 0u);
    EXPECT_TRUE(*repo.session_exists(sid(recent)));

    // 0 days: every complete session updated before this moment.
    const auto just_now = make(CollectionState::Complete, 0ns);
    clock->advance(1ns);
    EXPECT_EQ(*repo.cleanup_old_sessions(0), 2u);
    EXPECT_FALSE(*repo.session_exists(sid(just_now)));
    EXPECT_TRUE(*repo.session_exists(sid(ancient_but_open)));
}

TEST_F(InMemoryCreationSessionRepositoryTest, ConcurrentAddsLoseNothing) {
    auto s = session();
    ASSERT_TRUE(repo.save_session(s));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, &s, t] {
            for (int i = 0; i < 20; ++i)
                (void)repo.add_message(sid(s.id), message(std::to_string(t) + "-" + std::to_string(i)));
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ((*repo.get_session(sid(s.id)))->messages.size(), 80u);
}

}  // namespace
}  // namespace lanternix::infrastructure::repositories
