/*
 * Runs the application container against real files in a temporary home: its construction, the
 * opening and closing of a user's stores, and both under concurrent threads. The fixture's
 * container starts signed out on the data root; a test signs an account in, then switches to that
 * account's library, and compares the directories of the ten stores with the expected list. The
 * sign-in has to come first, because a switch to anyone but the signed-in account is refused. The
 * concurrent tests stop a switch at a known point, with a database lock or a hook on the store
 * locks, or let threads work on the stores while it runs.
 */
#include "app/app_container.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/commands.hpp"
#include "commands/assistants.hpp"
#include "commands/chat.hpp"
#include "commands/creation.hpp"
#include "commands/export.hpp"
#include "commands/prompts.hpp"
#include "commands/refinement.hpp"
#include "commands/support.hpp"
#include "commands/tests.hpp"
#include "commands/wizard.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "infrastructure/storage/sqlite.hpp"
#include "infrastructure/storage/temp_home.hpp"
#include "platform/os/in_memory_secret_store.hpp"

namespace lanternix::app {
namespace {

namespace fs = std::filesystem;

// Where each of the ten stores sits: the directory of its database file or its conversation files.
std::vector<fs::path> store_dirs(const UserStores& s) {
    // The order is part of the contract with `dirs_of`: the lists are compared position by
    // position. Index 1 is the conversation directory, the one store here that is asked for a
    // directory instead of the parent of a database file.
    return {s.settings->db_path().parent_path(),      s.conversations->directory(),
            s.prompts->db_path().parent_path(),       s.flows->db_path().parent_path(),
            s.test_cases->db_path().parent_path(),    s.refinement->db_path().parent_path(),
            s.wizard->db_path().parent_path(),        s.assistants->db_path().parent_path(),
            s.sync_metadata->db_path().parent_path(), s.support->db_path().parent_path()};
}

// Gives each test its own home, secret store and container, so nothing signed in or written by one
// test is seen by the next.
class AppContainerTest : public ::testing::Test {
protected:
    // Construction happens here and not in a constructor because the ASSERT macros return from the
    // function they stand in; a failure here also keeps the test body from running with a null
    // `container`.
    void SetUp() override {
        auto built = AppContainer::create(app_data(), app_data() / "conversations", ContainerOptions{secrets});
        ASSERT_TRUE(built.has_value()) << built.error().display();
        container = std::move(*built);
    }

    fs::path app_data() const { return home.path() / ".local" / "share" / "app.lanternix"; }
    // A user's files lie in two trees: for "user-1" the databases are in `users/user-1` below the
    // data root, the conversations in `conversations/user-1` below the application data directory.
    fs::path user_db_dir(std::string_view id) const { return home.data_root() / "users" / std::string(id); }
    fs::path user_conversations(std::string_view id) const { return app_data() / "conversations" / std::string(id); }
    // The directories of the ten stores when they all belong to one user (or, for "", the data root).
    std::vector<fs::path> dirs_of(std::string_view id) const {
        // The empty id stands for the signed-out state, where the databases sit directly in the
        // data root and the conversations directly in their common directory.
        const fs::path db = id.empty() ? home.data_root() : user_db_dir(id);
        const fs::path conv = id.empty() ? app_data() / "conversations" : user_conversations(id);
        return {db, conv, db, db, db, db, db, db, db, db};
    }

    // The account signs in as a sign-in does: its tokens are stored as its own sign-in begins.
    void sign_in_as(const std::string& account) {
        // The tokens are saved inside the callback, so that storing them is part of beginning the
        // account and not a separate step before or after it. This opens no library; the tests
        // call `switch_user_context` for that.
        auto begun = container->begin_account(account, [&]() -> InfraResult<void> {
            return container->token_repository()->save_tokens(
                domain::AuthTokens{"access-" + account, "refresh-" + account, 3600});
        });
        // The result is nested: the outer one can succeed while the inner one, from saving the
        // tokens, holds an error, so both are checked.
        ASSERT_TRUE(begun.has_value() && begun->has_value());
    }

    // Creation sessions serve as a probe for the state the container keeps beside the ten stores:
    // they survive a switch, successful or failed, and are gone once the sign-in ends.
    void add_creation_session() {
        ASSERT_TRUE(container->creation_session_repository()->save_session(domain::CreationSession::create("en")));
    }
    std::size_t creation_sessions() { return container->creation_session_repository()->list_active_sessions()->size(); }

    // Members are destroyed in reverse order, so `container` goes first, while the home directory
    // and the environment setting it was built with are still in place. Keep `home` first and
    // `container` last.
    testing::TempHome home;
    fakes::ScopedEnv no_traffic_log{"LANTERNIX_TRAFFIC_LOG", "0"};
    std::shared_ptr<platform::os::InMemorySecretStore> secrets = std::make_shared<platform::os::InMemorySecretStore>();
    std::shared_ptr<AppContainer> container;
};

// Builds its own container instead of using the fixture, whose container would already have logged
// its steps before the test body could listen.
TEST(AppContainerConstructionTest, LogsItsStepsInOrderAndStartsSignedOut) {
    testing::TempHome home;
    fakes::ScopedEnv no_traffic_log{"LANTERNIX_TRAFFIC_LOG", "0"};
    // The analytics line names the built-in backend even when another one is configured.
    fakes::ScopedEnv other_backend{"VEXA_API_BASE", "http://127.0.0.1:9"};
    // Has to exist before `create` is called, since the expected lines are logged during that
    // call.
    fakes::LogCapture capture("lanternix_lib::infrastructure::container");
    const fs::path app_data = home.path() / "data";
    auto built = AppContainer::create(app_data, app_data / "conversations",
                                      ContainerOptions{std::make_shared<platform::os::InMemorySecretStore>()});
    ASSERT_TRUE(built.has_value()) << built.error().display();

    // The list is compared as a whole, so a construction step that is added, dropped, renamed or
    // moved needs the same change here. Order carries meaning: the token repository, for instance,
    // comes before the token provider, and that before the authenticated client.
    const std::vector<std::string> expected = {
        "Initializing application container",
        "Base HTTP client initialized (retries: 3, timeout: 30s)",
        "Authentication token repository initialized",
        "Token provider initialized",
        "Authenticated HTTP client initialized (protected hosts: [\"api.lanternix.app\", \"ai.lanternix.app\"])",
        "Settings repository initialized successfully",
        "Conversation repository initialized at \"" + (app_data / "conversations").string() + "\"",
        "Prompt repository initialized",
        "Flow repository initialized",
        "Test case repository initialized",
        "Refinement repository initialized",
        "Wizard repository initialized",
        "Creation session repository initialized",
        "Assistant repository initialized",
        "Sync metadata repository initialized",
        "Support repository initialized",
        "Settings service initialized",
        "Assistant service initialized",
        "Token counter service initialized",
        "Agent tool registry initialized",
        "Prompt service initialized",
        "Test runner service initialized",
        "Sync service initialized",
        "Authentication HTTP client initialized",
        "Authentication service initialized",
        "Usage HTTP client initialized",
        "AI energy service initialized",
        "Marketplace HTTP client initialized",
        "Support HTTP client initialized",
        "Marketplace service initialized",
        "Agent service initialized",
        "Model router initialized",
        "Analytics HTTP client initialized",
        "Analytics service initialized",
        "[Analytics] Events will be sent to https://api.lanternix.app/api/v1/analytics/events",
        "Application container initialization complete",
    };
    // Lines of other levels are left out of the comparison, so a warning or debug line would not
    // disturb it.
    EXPECT_EQ(capture.texts(spdlog::level::info), expected);

    auto& c = **built;
    EXPECT_FALSE(c.is_user_authenticated());
    auto refused = c.require_auth();
    ASSERT_FALSE(refused.has_value());
    // The exact text is compared, key order included, so a change in how the error is serialised
    // shows up here.
    EXPECT_EQ(refused.error().to_json().dump(),
              R"({"data":{"message":"User not authenticated"},"type":"Unauthorized"})");
    EXPECT_EQ(c.app_data_dir(), app_data);
    const fs::path root = home.data_root();
    EXPECT_EQ(store_dirs(c.current_stores()), (std::vector<fs::path>{root, app_data / "conversations", root, root, root,
                                                                     root, root, root, root, root}));
    EXPECT_TRUE(fs::is_directory(app_data / "conversations"));
}

// Covers two failures at different depths of the construction: one in the conversation store,
// after the settings store has opened, and one in the very first store. In both, `create` hands
// back the error of the step that failed and no container.
TEST(AppContainerConstructionTest, FailsWithTheStepsError) {
    testing::TempHome home;
    fakes::ScopedEnv no_traffic_log{"LANTERNIX_TRAFFIC_LOG", "0"};
    auto secrets = std::make_shared<platform::os::InMemorySecretStore>();

    // A plain file where the conversations directory belongs.
    const fs::path app_data = home.path() / "data";
    // Writing a file does not create its parent directories, so the application data directory is
    // made first.
    fs::create_directories(app_data);
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before `create` meets it.
    std::ofstream(app_data / "conversations") << "not a directory";
    {
        fakes::LogCapture store_log("lanternix_lib::infrastructure::storage::file_conversation_repository");
        auto built = AppContainer::create(app_data, app_data / "conversations", ContainerOptions{secrets});
        ASSERT_FALSE(built.has_value());
        // The text shows the layers the error passed through, outermost first, each adding its
        // prefix; the innermost part names the directory that could not be made.
        EXPECT_EQ(built.error().display(),
                  "Database error: Failed to initialize conversation repository: Business rule violated: "
                  "Storage error: File operation failed: create directory \"" +
                      (app_data / "conversations").string() + "\"");
        ASSERT_EQ(store_log.texts(spdlog::level::err).size(), 1u);
        EXPECT_TRUE(store_log.texts(spdlog::level::err)[0].starts_with("Failed to create conversations directory: "));
    }

    // A home that is no directory: the first store fails and nothing after it is opened.
    const fs::path not_a_home = home.path() / "home-file";
    std::ofstream(not_a_home) << "x";
    // Replaces the home set up above for the rest of the test. Being declared after `home`, it is
    // undone before that directory goes away.
    fakes::ScopedEnv home_env("HOME", not_a_home.string());
    const fs::path other = home.path() / "other";
    auto built = AppContainer::create(other, other / "conversations", ContainerOptions{secrets});
    ASSERT_FALSE(built.has_value());
    // No wrapping prefix here, unlike the conversation store's failure above: the data root itself
    // could not be made.
    EXPECT_EQ(built.error().display(),
              "File operation failed: create directory \"" + (not_a_home / ".lanternix").string() + "\"");
    // The settings store comes before the conversation store, so a missing conversations directory
    // shows that construction stopped at the first failure.
    EXPECT_FALSE(fs::exists(other / "conversations"));
}

// Follows one account through its whole cycle: signed in, library open, library opened again,
// cleared, and then once more with the sign-in ended directly. Signing in and having a library
// open are separate states: `signed_in_account` answers after the first, `require_auth` not until
// the second.
TEST_F(AppContainerTest, SwitchOpensTheUsersStoresAndSignOutPutsTheDataRootsBack) {
    sign_in_as("user-1");
    EXPECT_EQ(container->signed_in_account(), "user-1");
    // Signed in, nobody's library is open until the switch.
    EXPECT_FALSE(container->is_user_authenticated());
    // Made before the first switch and counted after the second together with the one added in
    // between: 1 + 1 = 2 shows that neither switch dropped a session.
    add_creation_session();
    ASSERT_TRUE(container->switch_user_context("user-1"));
    EXPECT_EQ(container->require_auth().value(), "user-1");
    EXPECT_TRUE(container->is_user_authenticated());
    EXPECT_EQ(store_dirs(container->current_stores()), dirs_of("user-1"));
    EXPECT_TRUE(fs::exists(user_db_dir("user-1") / "settings.db"));
    EXPECT_TRUE(fs::exists(user_db_dir("user-1") / "prompts.db"));

    // Opening the open library again (every page load does) ends nothing of the sign-in.
    add_creation_session();
    // Taken between the two switches and kept to the end, so that the same sign-in can be asked
    // twice: still running after the repeated switch, ended after the clearing.
    const auto before = container->admit(std::nullopt);
    ASSERT_TRUE(container->switch_user_context("user-1"));
    EXPECT_EQ(container->require_auth().value(), "user-1");
    EXPECT_TRUE(container->made_in_this_sign_in(*before));
    EXPECT_FALSE(before->sign_in->ended());
    EXPECT_EQ(creation_sessions(), 2u);

    ASSERT_TRUE(container->clear_user_context());
    EXPECT_TRUE(before->sign_in->ended());
    EXPECT_FALSE(container->is_user_authenticated());
    EXPECT_FALSE(container->require_auth().has_value());
    EXPECT_FALSE(container->signed_in_account().has_value());
    EXPECT_EQ(creation_sessions(), 0u);
    // Nothing of the user answers any more: the stores are those of the start.
    EXPECT_EQ(store_dirs(container->current_stores()), dirs_of(""));

    // The same at the end of a sign-in that no clearing follows (a sign-out or another account's
    // sign-in, through the account service).
    sign_in_as("user-1");
    // The clearing also dropped the signed-in account, which is why a new sign-in had to come
    // before this switch.
    ASSERT_TRUE(container->switch_user_context("user-1"));
    add_creation_session();
    // Called without `clear_user_context`, and has to reach the same end state by itself: no user,
    // no sessions, stores on the data root.
    container->end_sign_in();
    EXPECT_FALSE(container->is_user_authenticated());
    EXPECT_EQ(creation_sessions(), 0u);
    EXPECT_EQ(store_dirs(container->current_stores()), dirs_of(""));
}

// There are two refusals with different errors. An id that could act as a path is turned down for
// its characters; that check comes first, since these ids are not the signed-in account either and
// still get the validation error. A well-formed id is then compared with the signed-in account.
// Neither refusal may disturb the library that is open.
TEST_F(AppContainerTest, SwitchOpensOnlyTheSignedInAccountsLibrary) {
    sign_in_as("user-1");
    ASSERT_TRUE(container->switch_user_context("user-1"));

    // The last id needs its explicit length of 3; built from the bare literal it would end at the
    // null byte and be just "a".
    for (const std::string& id : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                                  std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3)}) {
        SCOPED_TRACE(id);
        auto refused = container->switch_user_context(id);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().display(), "Validation error: Invalid user_id: contains disallowed characters");
        EXPECT_EQ(container->require_auth().value(), "user-1");
        EXPECT_EQ(store_dirs(container->current_stores()), dirs_of("user-1"));
    }
    // The folder "a" is what would appear if "a/b" were used as a path, or if the id with the null
    // byte were cut short at it.
    EXPECT_FALSE(fs::exists(home.data_root() / "users" / "a"));

    // Another user's id, or one of nobody: refused, nothing opened, no folder made.
    for (const std::string& id : {std::string("user-2"), std::string(" "), std::string("~"), std::string("%2e%2e")}) {
        // These pass the character check, so it is the comparison with the account that stops
        // them. "~" and "%2e%2e" are taken literally, neither expanded nor decoded.
        SCOPED_TRACE(id);
        auto refused = container->switch_user_context(id);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().display(), "Authentication required: Signed in as another user");
        EXPECT_EQ(container->require_auth().value(), "user-1");
        EXPECT_FALSE(fs::exists(user_db_dir(id)));
        EXPECT_FALSE(fs::exists(user_conversations(id)));
    }

    // Signed out, not even the last user's own.
    ASSERT_TRUE(container->clear_user_context());
    // With no account at all the error differs from the one for a wrong account: "User not
    // authenticated" instead of "Signed in as another user".
    auto refused = container->switch_user_context("user-1");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "Authentication required: User not authenticated");
    EXPECT_EQ(store_dirs(container->current_stores()), dirs_of(""));
}

// A switch takes effect as a whole or not at all: when one store fails to open, those opened
// before it are not put in place, and the container goes on with the stores it had.
TEST_F(AppContainerTest, StoreThatFailsToOpenLeavesThePreviousStores) {
    sign_in_as("user-2");
    // Counted again after the failed switch, which must leave the session where it is.
    add_creation_session();

    // The refinement store of user-2 cannot open: its database file is a directory.
    fs::create_directories(user_db_dir("user-2") / "refinement.db");
    // Settings, conversations and prompts open before refinement, so this switch fails with
    // several of the new stores already open. That makes it a real test of keeping the old set.
    auto failed = container->switch_user_context("user-2");
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(container->require_auth().has_value());
    EXPECT_EQ(store_dirs(container->current_stores()), dirs_of(""));
    EXPECT_EQ(creation_sessions(), 1u);
    // What the stores opened before it created stays on disk.
    EXPECT_TRUE(fs::exists(user_db_dir("user-2") / "settings.db"));
    EXPECT_TRUE(fs::exists(user_db_dir("user-2") / "prompts.db"));
    EXPECT_TRUE(fs::is_directory(user_conversations("user-2")));

    // A conversations directory that cannot be made fails with its own text.
    sign_in_as("user-3");
    fs::create_directories(app_data() / "conversations");
    // A file in place of the user's directory makes the failure come from the conversation store;
    // the parent directory must exist for the file to be written.
    std::ofstream(user_conversations("user-3")) << "x";
    failed = container->switch_user_context("user-3");
    ASSERT_FALSE(failed.has_value());
    // The wording says "user conversation repository", which tells a failed switch from the
    // failure of the same store during construction.
    EXPECT_TRUE(failed.error().display().starts_with(
        "Database error: Failed to initialize user conversation repository: Business rule violated: "))
        << failed.error().display();
    EXPECT_FALSE(container->require_auth().has_value());
}

// Four readers keep looking while one switch runs. A store may be seen at its old or its new place
// and nowhere else, and once the new user's id is visible all ten stores must be new.
TEST_F(AppContainerTest, CommandsDuringASwitchSeeEachStoreOldOrNew) {
    sign_in_as("new");
    const auto old_dirs = dirs_of("");
    const auto new_dirs = dirs_of("new");

    std::atomic<bool> done{false};
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    auto reader = [&] {
        while (!done) {
            // The id is read before the stores on purpose. Read the other way round, a switch
            // finishing between the two reads would pair old stores with the new id and report a
            // failure where there is none.
            const bool id_was_new = container->require_auth().value_or("") == "new";
            const auto dirs = store_dirs(container->current_stores());
            for (std::size_t i = 0; i < dirs.size(); ++i) {
                // Judged store by store, so a mixture of old and new places passes while the id is
                // not yet the new one.
                if (dirs[i] != old_dirs[i] && dirs[i] != new_dirs[i]) {
                    std::lock_guard lock(failures_mutex);
                    failures.push_back("store " + std::to_string(i) + " at " + dirs[i].string());
                }
                // This holds only if a switch makes the id visible after the last store has been
                // replaced.
                if (id_was_new && dirs[i] != new_dirs[i]) {
                    std::lock_guard lock(failures_mutex);
                    failures.push_back("new id read before store " + std::to_string(i) + " was new");
                }
            }
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) readers.emplace_back(reader);
    ASSERT_TRUE(container->switch_user_context("new"));
    done = true;
    for (auto& t : readers) t.join();
    // `front()` is evaluated only if the expectation fails, so never on an empty list. The readers
    // are joined by now, hence no lock.
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(store_dirs(container->current_stores()), new_dirs);
}

// The files below `dir` this process has open, as /proc/self/fd shows them.
std::vector<fs::path> open_files_below(const fs::path& dir) {
    // Gives one entry per open descriptor, so a file opened twice appears twice.
    std::vector<fs::path> found;
    // The links in /proc hold resolved paths, so the directory is resolved as well; the weak form
    // also accepts one that does not exist. The closing slash keeps "users/al" from matching
    // "users/alice".
    const std::string prefix = fs::weakly_canonical(dir).string() + "/";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        // A descriptor may be closed between the listing and this read, for example the one of a
        // connection ending elsewhere; the error is then noted in `ec` and the entry skipped.
        const auto target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.string().starts_with(prefix)) found.push_back(target);
    }
    return found;
}

// Waits for `condition`, checking it every millisecond, for at most a minute.
template <class Condition>
bool eventually(Condition condition) {
    // The minute bounds a failing test and is no delay: the condition is tested first, so one that
    // already holds returns at once. The steady clock keeps changes of the system time out of it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Operations that began before a switch keep working on their copy of the old stores. Once the
// last of those copies is gone, no descriptor may remain on the previous user's databases, even
// though four threads were using them when the switch came.
TEST_F(AppContainerTest, ASwitchWhileOperationsRunLeavesNoConnectionToThePreviousUsersFiles) {
    sign_in_as("alice");
    ASSERT_TRUE(container->switch_user_context("alice"));

    std::atomic<bool> done{false};
    std::atomic<bool> switched{false};
    std::atomic<int> before{0};
    std::atomic<int> after{0};
    std::atomic<int> failures{0};
    auto worker = [&](int n) {
        for (int i = 0; !done; ++i) {
            // Read before the stores are copied, so a round counted in `after` surely began after
            // the switch. A round counted in `before` may have worked on either set.
            const bool was_switched = switched;
            // A command's copy of the stores, released when it ends.
            const auto stores = container->current_stores();
            auto a = domain::Assistant::new_standalone(fmt::format("W{}-{}", n, i), std::nullopt);
            // The chain writes to and reads from several databases, so that connections are really
            // opened, and stops at the first call that fails.
            const bool ok = a && stores.assistants->save_assistant(*a) && stores.assistants->list_assistants() &&
                            stores.settings->save_system_prompt(fmt::format("p{}", i)) &&
                            stores.settings->get_system_prompt() && stores.prompts->list_prompts();
            if (!ok) ++failures;
            ++(was_switched ? after : before);
        }
    };
    std::vector<std::thread> workers;
    for (int n = 0; n < 4; ++n) workers.emplace_back(worker, n);
    // Twenty finished rounds make sure that the first user's databases were in use before the
    // switch.
    ASSERT_TRUE(eventually([&] { return before >= 20; }));
    sign_in_as("bob");
    ASSERT_TRUE(container->switch_user_context("bob"));
    switched = true;
    ASSERT_TRUE(eventually([&] { return after >= 20; }));
    done = true;
    // Joined before the descriptors are looked at: a worker still in its round would rightly hold
    // the old stores, and its open files would look like a leak.
    for (auto& t : workers) t.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(open_files_below(user_db_dir("alice")), std::vector<fs::path>{});
    // The signed-in user's stores keep their connections.
    EXPECT_FALSE(open_files_below(user_db_dir("bob")).empty());
}

// Checks that a sign-out arriving in the middle of a switch is held back until the switch is
// complete, instead of clearing a half-replaced set of stores.
TEST_F(AppContainerTest, SignOutWaitsForASwitchInProgress) {
    sign_in_as("slow");
    // Hold the write lock of the user's database so that the switch stops inside its prompt store.
    fs::create_directories(user_db_dir("slow"));
    auto blocker = infrastructure::storage::Connection::open(user_db_dir("slow") / "prompts.db");
    ASSERT_TRUE(blocker.has_value());
    // An exclusive transaction on a second connection keeps the switch from using the same
    // database file until the rollback below.
    ASSERT_TRUE(blocker->execute_batch("BEGIN EXCLUSIVE;"));

    std::thread switcher([&] { EXPECT_TRUE(container->switch_user_context("slow")); });
    // The conversation store opens before the prompt store: once it is there, the switch has begun.
    EXPECT_TRUE(eventually([&] { return fs::exists(user_conversations("slow")); }));
    std::atomic<bool> cleared{false};
    std::thread sign_out([&] {
        EXPECT_TRUE(container->clear_user_context());
        cleared = true;
    });
    // Gives the sign-out time to overtake if it could. A slow machine may hide a wrong order but
    // cannot fail a right one. The pause must stay shorter than the prompt store's patience with a
    // locked database, or the switch itself would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(cleared) << "the sign-out ran in the middle of the switch";

    ASSERT_TRUE(blocker->execute_batch("ROLLBACK;"));
    switcher.join();
    sign_out.join();
    // The sign-out came after the switch as a whole: nobody is signed in, on the data root.
    EXPECT_FALSE(container->is_user_authenticated());
    EXPECT_EQ(store_dirs(container->current_stores()), dirs_of(""));
}

// Repeated because each round may interleave differently. No particular winner is expected; what
// must hold is that the outcome belongs to a single account or to none.
TEST_F(AppContainerTest, SwitchesAndSignInsDoNotInterleave) {
    for (int round = 0; round < 8; ++round) {
        sign_in_as("alice");
        // Alice's library opens while Bob signs in and opens his, and the context is cleared.
        std::thread a([&] { (void)container->switch_user_context("alice"); });
        // The results of both switches are ignored, since a refusal is a proper outcome: if "bob"
        // signs in before the switch to "alice" runs, that switch is refused.
        std::thread b([&] {
            sign_in_as("bob");
            (void)container->switch_user_context("bob");
        });
        // The clearing, unlike the switches, has to succeed in whatever order the threads run.
        std::thread c([&] { EXPECT_TRUE(container->clear_user_context()); });
        a.join();
        b.join();
        c.join();
        // Whoever ran last decided the stores; an open library is always the signed-in account's own.
        const auto dirs = store_dirs(container->current_stores());
        // Whole lists are compared, so a set with stores of two users matches none of the three.
        EXPECT_TRUE(dirs == dirs_of("alice") || dirs == dirs_of("bob") || dirs == dirs_of("")) << dirs.front();
        if (auto id = container->require_auth()) {
            EXPECT_EQ(dirs, dirs_of(*id));
            EXPECT_EQ(container->signed_in_account(), *id);
        }
    }
}

// Records the store locks one thread is about to take, as positions in the store list; `on_lock`
// runs at each.
class StoreLockOrder final : public ReadLockObserver {
public:
    // The macro is expanded once for each entry of the store list, mapping the address of that
    // handle to its place, counted from 0. The positions thus follow the list by themselves when
    // it changes.
    explicit StoreLockOrder(const UserStoreHandles& handles) {
        int position = 0;
#define LANTERNIX_POSITION(member, Type, line) positions_[&handles.member] = position++;
        LANTERNIX_USER_STORES(LANTERNIX_POSITION)
#undef LANTERNIX_POSITION
        t_read_lock_observer = this;
    }
    // Resets the observer to null and not to an earlier one, so two of these must not overlap on a
    // thread.
    ~StoreLockOrder() override { t_read_lock_observer = nullptr; }
    StoreLockOrder(const StoreLockOrder&) = delete;
    StoreLockOrder& operator=(const StoreLockOrder&) = delete;

    // Runs before the lock is taken: when position 3 is reported, that lock is not yet held.
    // Handles outside the store list are ignored.
    void about_to_read(const void* handle) override {
        const auto it = positions_.find(handle);
        if (it == positions_.end()) return;
        taken.push_back(it->second);
        if (on_lock) on_lock(it->second);
    }

    std::vector<int> taken;
    std::function<void(int)> on_lock;

private:
    std::map<const void*, int> positions_;
};

// Threads that take the same locks in different orders can end up waiting for each other when a
// switch wants to write in between. One common order for all factories rules that out, and this
// test holds them to it.
TEST_F(AppContainerTest, EveryServiceFactoryTakesTheStoreLocksInTheOneOrderOfTheList) {
    sign_in_as("alice");
    ASSERT_TRUE(container->switch_user_context("alice"));
    lib::SharedState state;
    install_command_contexts(state, container);
    const std::vector<std::pair<std::string, std::function<void()>>> factories = {
        {"chat", [&] { (void)state.find<commands::ChatContext>()->create_chat_service(); }},
        {"assistants", [&] { (void)state.find<commands::AssistantContext>()->create_assistant_service(); }},
        {"creation", [&] { (void)state.find<commands::CreationContext>()->create_creation_service(); }},
        {"export", [&] { (void)state.find<commands::ExportContext>()->create_export_service(); }},
        {"import", [&] { (void)state.find<commands::ExportContext>()->create_import_service(); }},
        {"prompts", [&] { (void)state.find<commands::PromptContext>()->create_prompt_service(); }},
        {"refinement", [&] { (void)state.find<commands::RefinementContext>()->create_refinement_service(); }},
        {"wizard", [&] { (void)state.find<commands::WizardContext>()->create_wizard_service(); }},
        {"test cases", [&] { (void)state.find<commands::TestCaseContext>()->create_test_runner_service(); }},
        {"support", [&] { (void)state.find<commands::SupportContext>()->create_support_assistant_service(); }},
    };
    for (const auto& [name, make] : factories) {
        // A new observer for each factory starts with an empty record, so one factory's locks are
        // not mixed with those of the next.
        StoreLockOrder order(*container->store_handles());
        make();
        // Without this, a factory that took none of the observed locks would pass the order check
        // with nothing to compare.
        EXPECT_FALSE(order.taken.empty()) << name;
        // Looks for a neighbouring pair that does not strictly rise. Positions 0, 2, 5 pass; 3, 1
        // fail for their order, and 2, 2 fail because the same lock is taken twice.
        EXPECT_TRUE(std::adjacent_find(order.taken.begin(), order.taken.end(), std::greater_equal<>()) ==
                    order.taken.end())
            << name << " took the store locks in the order " << fmt::format("{}", fmt::join(order.taken, ", "));
    }
}

TEST_F(AppContainerTest, ServiceFactoriesLogUnderTheContainersTargetAndTheServicesOwn) {
    sign_in_as("alice");
    ASSERT_TRUE(container->switch_user_context("alice"));
    lib::SharedState state;
    install_command_contexts(state, container);
    const std::string container_target = "lanternix_lib::infrastructure::container";
    const std::string wizard_target = "lanternix_lib::application::services::wizard_service";
    const std::string creation_target = "lanternix_lib::application::services::creation_service";
    // An empty list in `lines` is a claim of its own: that target must log nothing at info level
    // while the service is made.
    struct Case {
        std::string name;
        std::function<void()> make;
        std::map<std::string, std::vector<std::string>> lines;  // by target
    };
    const std::vector<Case> cases = {
        {"wizard",
         [&] { (void)state.find<commands::WizardContext>()->create_wizard_service(); },
         {{container_target, {"Creating wizard service", "Wizard service created successfully"}},
          {wizard_target, {"Registered web_search tool for Pipkin"}},
          {creation_target, {}}}},
        {"creation",
         [&] { (void)state.find<commands::CreationContext>()->create_creation_service(); },
         {{container_target, {"Creating creation service", "Creation service created successfully"}},
          {wizard_target, {}},
          {creation_target, {"Registered web_search tool for Pipkin creation"}}}},
        {"refinement",
         [&] { (void)state.find<commands::RefinementContext>()->create_refinement_service(); },
         {{container_target, {"Creating refinement service", "Refinement service created successfully"}},
          {wizard_target, {}},
          {creation_target, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::unique_ptr<fakes::LogCapture>> captures;
        // All captures are set up before the factory runs, those for targets expected to stay
        // silent included. They end with the loop round, so lines of one case do not reach the
        // next.
        for (const auto& [target, lines] : c.lines) captures[target] = std::make_unique<fakes::LogCapture>(target);
        c.make();
        for (const auto& [target, lines] : c.lines) {
            EXPECT_EQ(captures[target]->texts(spdlog::level::info), lines) << target;
        }
    }
}

// Copying the stores is one step as seen by a switch: the copy holds the stores of a single user,
// never some from before and some from after. The switch is started from inside the copying, at
// the moment when a gap would show.
TEST_F(AppContainerTest, ACopyOfTheStoresHoldsEveryLockUntilAllAreCopied) {
    sign_in_as("alice");
    ASSERT_TRUE(container->switch_user_context("alice"));
    const UserStoreHandles& handles = *container->store_handles();
    std::atomic<bool> switched{false};
    // Declared outside the block because the thread is started by the hook inside the copying and
    // has to outlive it.
    std::thread switcher;
    UserStores copy;
    {
        StoreLockOrder order(handles);
        // About to take the last lock, every other one is held: a switch waits for all of them.
        order.on_lock = [&](int position) {
            // Position 9 is the last of ten, so locks 0 to 8 are held here. The number must follow
            // the length of the store list: if it were never reached, no switch would start and
            // there would be no thread to join.
            if (position != 9) return;
            // Needs a thread of its own: on this one the switch would wait for locks that the same
            // thread is holding.
            switcher = std::thread([&] {
                sign_in_as("bob");
                EXPECT_TRUE(container->switch_user_context("bob"));
                switched = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(switched);
        };
        copy = handles.current();
        // Also shows that each lock is taken exactly once and in list order.
        EXPECT_EQ(order.taken, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    }
    // Joined after the copy is complete; waiting for the switch inside the hook would never end,
    // as it needs the locks held there.
    switcher.join();
    EXPECT_TRUE(switched);
    // The copy still refers to the first user's stores although the container has moved on to the
    // second.
    EXPECT_EQ(store_dirs(copy), dirs_of("alice"));
    EXPECT_EQ(store_dirs(container->current_stores()), dirs_of("bob"));
}

}  // namespace
}  // namespace lanternix::app
