// The default operations of the repository interfaces, run against small in-memory stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "domain/repositories/conversation_repository.hpp"
#include "domain/repositories/creation_session_repository.hpp"
#include "domain/repositories/refinement_repository.hpp"
#include "domain/repositories/wizard_repository.hpp"
#include "fakes/test_time.hpp"

namespace lanternix::domain {
namespace {

using namespace std::chrono_literals;

using ::lanternix::fakes::at;

class MemoryConversations final : public ConversationRepository {
public:
    // `std::less<>` lets `find` take a string view without building a string. The map is ordered
    // by id and not by time, so `find_all` has to sort.
    std::map<std::string, Conversation, std::less<>> stored;
    // Counts attempts, not successes: it is raised before the failure check, so a refused save
    // uses up a number too.
    int saves = 0;
    // The save with this 1-based number fails.
    int fail_save_number = 0;

    DomainResult<void> save(const Conversation& c) override {
        // The first attempt is number 1, so a `fail_save_number` of 0 never matches and nothing
        // fails. A refused save returns before the map is touched and the old copy stays. Only the
        // one numbered save fails; the next would succeed.
        if (++saves == fail_save_number) return std::unexpected(DomainError::business_rule("Storage error: disk full"));
        // Saving under a known id replaces the entry. Locking relies on this, as it saves a
        // changed conversation again and must not add a second one.
        stored.insert_or_assign(c.id, c);
        return {};
    }
    DomainResult<std::optional<Conversation>> find_by_id(std::string_view id) override {
        auto it = stored.find(id);
        if (it == stored.end()) return std::optional<Conversation>{};
        return std::optional<Conversation>(it->second);
    }
    DomainResult<std::vector<Conversation>> find_all() override {
        std::vector<Conversation> all;
        for (const auto& [id, c] : stored) all.push_back(c);
        // Most recently updated first. The sort is stable, so conversations with the same time
        // keep the id order in which the map was walked.
        std::stable_sort(all.begin(), all.end(),
                         [](const Conversation& a, const Conversation& b) { return a.updated_at > b.updated_at; });
        return all;
    }
    DomainResult<void> remove(std::string_view id) override {
        // Removing an unknown id is a success, not an error.
        if (auto it = stored.find(id); it != stored.end()) stored.erase(it);
        return {};
    }
    DomainResult<void> delete_all() override {
        stored.clear();
        return {};
    }
};

// A conversation store whose every read fails.
class BrokenConversations final : public ConversationRepository {
public:
    // Static so that a test can name the expected error without a store. Saving fails with it as
    // well, while the two removal methods succeed.
    static DomainError failure() { return DomainError::business_rule("Storage error: unreadable"); }
    DomainResult<void> save(const Conversation&) override { return std::unexpected(failure()); }
    DomainResult<std::optional<Conversation>> find_by_id(std::string_view) override {
        return std::unexpected(failure());
    }
    DomainResult<std::vector<Conversation>> find_all() override { return std::unexpected(failure()); }
    DomainResult<void> remove(std::string_view) override { return {}; }
    DomainResult<void> delete_all() override { return {}; }
};

struct ConversationDefaultsTest : ::testing::Test {
    // Comes before `guard`, which is built from it. Tests move this clock by hand, so the times
    // they compare are exact.
    std::shared_ptr<common::FixedClock> clock = std::make_shared<common::FixedClock>(at("2025-03-01T09:00:00Z"));
    common::ScopedClock guard{clock};
    MemoryConversations store;

    // The clock moves on one second before each conversation is made, so every one has its own
    // time and the newest-first order is certain: the first gets 09:00:01, the fourth 09:00:04.
    void add(std::string id, std::optional<std::string> assistant) {
        clock->advance(1s);
        auto c = Conversation::create(std::move(id));
        c.assistant_id = std::move(assistant);
        // A failing `ASSERT_TRUE` leaves only this helper; the calling test would carry on with
        // the conversation missing.
        ASSERT_TRUE(store.save(c));
    }
};

TEST_F(ConversationDefaultsTest, EmptyStore) {
    EXPECT_EQ(store.count(), 0u);
    EXPECT_EQ(store.exists("c1"), false);
    EXPECT_TRUE(store.find_by_assistant_id("a1")->empty());
    // With nothing to lock the default reports success with a count of 0, and the check after it
    // shows that no save was attempted.
    EXPECT_EQ(store.lock_by_assistant_id("a1", "Helper"), 0u);
    EXPECT_EQ(store.saves, 0);
}

TEST_F(ConversationDefaultsTest, FindAndLockByAssistant) {
    add("c1", "a1");
    add("c2", std::nullopt);
    // Differs from "a1" only in case. Assistant ids are compared exactly, so this conversation
    // must be neither found nor locked.
    add("c3", "A1");
    add("c4", "a1");
    EXPECT_EQ(store.count(), 4u);
    EXPECT_EQ(store.exists("c2"), true);

    auto found = store.find_by_assistant_id("a1");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0].id, "c4");  // find_all order: most recently updated first
    EXPECT_EQ((*found)[1].id, "c1");

    // Moves on to 09:00:05, past the newest conversation. Otherwise c4 would already carry the
    // current time and the check of `updated_at` below could not show that locking renews it.
    clock->advance(1s);
    // The four `add` calls have already raised the counter, so only the difference tells how often
    // locking saved: once for each match and not for c2 or c3.
    const int saves_before = store.saves;
    EXPECT_EQ(store.lock_by_assistant_id("a1", "Helper"), 2u);
    EXPECT_EQ(store.saves - saves_before, 2);
    for (const auto* id : {"c1", "c4"}) {
        // Read from the store and not from `found`, whose copies were taken before the lock and do
        // not show it.
        const auto& c = store.stored.at(id);
        EXPECT_TRUE(c.locked);
        EXPECT_EQ(c.deleted_assistant_name, "Helper");
        EXPECT_EQ(c.updated_at, clock->now());
    }
    EXPECT_FALSE(store.stored.at("c3").locked);
    EXPECT_FALSE(store.stored.at("c2").locked);
}

TEST_F(ConversationDefaultsTest, LockStopsAtTheFirstFailingSave) {
    add("c1", "a1");
    add("c2", "a1");
    add("c3", "a1");
    // Three adds have used numbers 1 to 3, so this is 5, the second save made by the lock. Newest
    // first, c3 is saved as number 4, c2 fails as number 5 and c1 is not reached.
    store.fail_save_number = store.saves + 2;
    auto locked = store.lock_by_assistant_id("a1", "Helper");
    // The caller gets the error and not a partial count, although one conversation is already
    // locked and stays so.
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), DomainError::business_rule("Storage error: disk full"));
    EXPECT_TRUE(store.stored.at("c3").locked);  // handled first, saved
    // Locking works on copies from `find_all`, so a save that fails leaves the stored conversation
    // unlocked.
    EXPECT_FALSE(store.stored.at("c2").locked);
    EXPECT_FALSE(store.stored.at("c1").locked);
}

// Each default has a harmless-looking answer (false, 0 or an empty list) that must not stand in
// for a failed read.
TEST(ConversationDefaultsFailureTest, DefaultsPassTheReadFailureOn) {
    BrokenConversations store;
    EXPECT_EQ(store.exists("c").error(), BrokenConversations::failure());
    EXPECT_EQ(store.count().error(), BrokenConversations::failure());
    EXPECT_EQ(store.find_by_assistant_id("a").error(), BrokenConversations::failure());
    EXPECT_EQ(store.lock_by_assistant_id("a", "n").error(), BrokenConversations::failure());
}

// --------------------------------------------------------------------------- session_exists

class MemoryRefinement final : public RefinementRepository {
public:
    std::vector<RefinementSession> sessions;
    // Compares the prompt id exactly and returns the first match. Saving appends, so a second
    // session for the same prompt would stay hidden behind the first.
    DomainResult<std::optional<RefinementSession>> get_session(std::string_view prompt_id) override {
        for (const auto& s : sessions) {
            if (s.prompt_id == prompt_id) return std::optional<RefinementSession>(s);
        }
        return std::optional<RefinementSession>{};
    }
    // Finds nothing even for a stored session. `session_exists` is still true after a save, so the
    // default has to ask `get_session`.
    DomainResult<std::optional<RefinementSession>> get_session_by_id(const RefinementSessionId&) override {
        return std::optional<RefinementSession>{};
    }
    DomainResult<void> save_session(const RefinementSession& s) override {
        sessions.push_back(s);
        return {};
    }
    DomainResult<void> delete_session(std::string_view) override { return {}; }
    DomainResult<void> add_message(const RefinementSessionId&, const RefinementMessage&) override { return {}; }
    DomainResult<void> update_last_response_id(const RefinementSessionId&, std::string_view) override { return {}; }
};

class MemoryWizard final : public WizardRepository {
public:
    std::vector<WizardSession> sessions;
    // Sessions are looked up by the assistant they belong to, not by their own id; that is also
    // what `session_exists` is given.
    DomainResult<std::optional<WizardSession>> get_session(std::string_view assistant_id) override {
        for (const auto& s : sessions) {
            if (s.assistant_id == assistant_id) return std::optional<WizardSession>(s);
        }
        return std::optional<WizardSession>{};
    }
    DomainResult<std::optional<WizardSession>> get_session_by_id(std::string_view) override {
        return std::optional<WizardSession>{};
    }
    DomainResult<void> save_session(const WizardSession& s) override {
        sessions.push_back(s);
        return {};
    }
    DomainResult<void> delete_session(std::string_view) override { return {}; }
    DomainResult<void> add_message(std::string_view, const WizardMessage&) override { return {}; }
    DomainResult<void> update_last_response_id(std::string_view, const std::optional<std::string>&) override {
        return {};
    }
    DomainResult<std::optional<WizardSuggestionState>> get_suggestion_state(const WizardMessageId&,
                                                                            WizardSuggestionType) override {
        return std::optional<WizardSuggestionState>{};
    }
    // No state recorded for a message is an empty map and a success.
    DomainResult<std::map<WizardSuggestionType, WizardSuggestionState>> get_message_suggestion_states(
        const WizardMessageId&) override {
        return std::map<WizardSuggestionType, WizardSuggestionState>{};
    }
    DomainResult<void> set_suggestion_state(const WizardMessageId&, WizardSuggestionType,
                                            WizardSuggestionState) override {
        return {};
    }
    DomainResult<void> mark_suggestions_as_skipped(const std::vector<WizardMessageId>&) override { return {}; }
};

class MemoryCreation final : public CreationSessionRepository {
public:
    std::vector<CreationSession> sessions;
    DomainResult<std::optional<CreationSession>> get_session(const CreationSessionId& id) override {
        for (const auto& s : sessions) {
            // The session holds its id as plain text while the parameter is a typed id, hence the
            // comparison through `as_str`.
            if (s.id == id.as_str()) return std::optional<CreationSession>(s);
        }
        return std::optional<CreationSession>{};
    }
    DomainResult<void> save_session(const CreationSession& s) override {
        sessions.push_back(s);
        return {};
    }
    DomainResult<void> delete_session(const CreationSessionId&) override { return {}; }
    DomainResult<void> add_message(const CreationSessionId&, const CreationMessage&) override { return {}; }
    DomainResult<std::vector<CreationSession>> list_active_sessions() override { return sessions; }
    DomainResult<std::optional<CreationMessage>> get_message(std::string_view) override {
        return std::optional<CreationMessage>{};
    }
    DomainResult<std::size_t> cleanup_old_sessions(std::uint32_t) override { return std::size_t{0}; }
    DomainResult<void> clear_all() override { return {}; }
};

// For all three repositories an empty optional from `get_session` must become false and a found
// session true.
TEST(SessionExistsTest, FollowsGetSession) {
    MemoryRefinement refinement;
    EXPECT_EQ(refinement.session_exists("p1"), false);
    ASSERT_TRUE(refinement.save_session(RefinementSession::create("p1")));
    EXPECT_EQ(refinement.session_exists("p1"), true);
    // The lookup is exact, so a different case is a different prompt.
    EXPECT_EQ(refinement.session_exists("P1"), false);

    MemoryWizard wizard;
    EXPECT_EQ(wizard.session_exists("a1"), false);
    ASSERT_TRUE(wizard.save_session(WizardSession::create("a1")));
    EXPECT_EQ(wizard.session_exists("a1"), true);

    MemoryCreation creation;
    // The id is made by `create`, so the test reads it back from the session and wraps it in the
    // typed id that the lookup expects.
    auto s = CreationSession::create(std::nullopt);
    EXPECT_EQ(creation.session_exists(CreationSessionId(s.id)), false);
    ASSERT_TRUE(creation.save_session(s));
    EXPECT_EQ(creation.session_exists(CreationSessionId(s.id)), true);
}

}  // namespace
}  // namespace lanternix::domain
