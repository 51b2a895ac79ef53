// A request belongs to the sign-in in which it arrived: the core admits it then, and when a
// sign-out, a clearing of the user context or a user switch comes before a thread runs it, it does
// nothing for whoever is signed in next. The account commands themselves run in any sign-in.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core_state.hpp"
#include "fakes/eventually.hpp"
#include "fakes/fake_account_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/storage/sqlite.hpp"
#include "infrastructure/storage/temp_home.hpp"
#include "platform/os/in_memory_secret_store.hpp"
#include "lib/dispatcher.hpp"
#include "shell/lifecycle.hpp"
#include "shell/worker_pool.hpp"

namespace lanternix::shell {
namespace {

using nlohmann::json;

class AdmissionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ada = accounts.add_account("ada@example.com", "Secret-1", "Ada");
        bob = accounts.add_account("bob@example.com", "Secret-2", "Bob");
    }

    // A core of its own for each case.
    void start_core(const std::string& name) {
        const auto app_data = home.path() / name;
        auto built = app::build_core(app_data, app_data / "conversations",
                                     app::ContainerOptions{std::make_shared<platform::os::InMemorySecretStore>()});
        ASSERT_TRUE(built.has_value()) << built.error().display();
        core = std::move(*built);
        admit = dispatcher_admission(core.dispatcher, core.container);
    }

    struct Admitted {
        CommandCall call;
        Admission admission;
    };
    Admitted arrive(std::string name, json args = json::object()) {
        auto call = CommandCall::named(std::move(name), std::move(args));
        auto admission = admit(call);
        // What the door does as a sign-in arrives, as the bridge's lane does it.
        if (admission.arrive) std::exchange(admission.arrive, {})();
        return Admitted{std::move(call), std::move(admission)};
    }
    // {"ok": ...} or {"error": ...}, as one value.
    static json run(const Admitted& a) {
        auto answer = a.admission.run(a.call);
        if (!answer) return "not a command";
        return *answer ? json{{"ok", json::parse((*answer)->str().empty() ? "null" : (*answer)->str())}}
                       : json{{"error", json::parse(answer->error().str())}};
    }
    json call(std::string name, json args = json::object()) { return run(arrive(std::move(name), std::move(args))); }

    void sign_in(const fakes::FakeAccount& account, const std::string& password) {
        ASSERT_TRUE(call("login", {{"email", account.email}, {"password", password}}).contains("ok"));
        ASSERT_EQ(call("switch_user_context", {{"userId", account.id}}), (json{{"ok", nullptr}}));
    }

    testing::TempHome home;
    fakes::ScopedEnv no_traffic_log{"LANTERNIX_TRAFFIC_LOG", "0"};
    fakes::FakeBackend backend;
    fakes::FakeAccountService accounts{backend};
    fakes::ScopedEnv backend_env{"VEXA_API_BASE", backend.base_url()};
    fakes::FakeAccount ada;
    fakes::FakeAccount bob;
    app::CoreState core;
    CommandAdmission admit;
};

TEST_F(AdmissionTest, ARequestMadeBeforeTheSignInChangedDoesNothingForTheNextUser) {
    struct Case {
        const char* what;
        std::function<void()> between;
        bool runs;
    };
    const std::vector<Case> cases{
        {"nothing", [] {}, true},
        {"a sign-out", [&] { ASSERT_EQ(call("logout"), (json{{"ok", nullptr}})); }, false},
        {"a clearing of the user context", [&] { ASSERT_EQ(call("clear_user_context"), (json{{"ok", nullptr}})); },
         false},
        {"a switch to another user", [&] { sign_in(bob, "Secret-2"); }, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start_core("core-" + std::to_string(n++));
        sign_in(ada, "Secret-1");
        // Made while Ada is signed in; a thread takes them only after `between`.
        const std::string new_name = "Ada, renamed " + std::to_string(n);
        const auto rename = arrive("update_profile", {{"name", new_name}, {"email", nullptr}});
        const auto display_name = arrive("save_display_name", {{"name", "Ada's display name"}});
        const auto who = arrive("get_current_user");
        c.between();

        const json refused = {{"error", {{"type", "Unauthorized"}, {"data", {{"message", "User not authenticated"}}}}}};
        // A call that waits for a server was cancelled with its sign-in.
        const json cancelled = {
            {"error", {{"type", "Network"}, {"data", {{"message", "Request cancelled"}, {"retryable", false}}}}}};
        const json renamed = run(rename);
        const json saved = run(display_name);
        if (c.runs) {
            EXPECT_TRUE(renamed.contains("ok")) << renamed;
            EXPECT_EQ(saved, (json{{"ok", nullptr}}));
            EXPECT_EQ(accounts.account(ada.email)->name, new_name);
        } else {
            EXPECT_EQ(renamed, cancelled);
            EXPECT_EQ(saved, refused);
            EXPECT_NE(accounts.account(ada.email)->name, new_name);
        }
        // Bob's account and library never hold what Ada's requests carried.
        EXPECT_EQ(accounts.account(bob.email)->name, "Bob");
        if (std::string_view(c.what) == "a switch to another user") {
            EXPECT_EQ(call("get_display_name"), (json{{"ok", nullptr}}));
        }
        // Who is signed in is asked in any sign-in, but never with the next user's tokens: made for
        // Ada, it answers Ada, nobody, or that its sign-in has ended.
        const json asked = run(who);
        if (c.runs) {
            EXPECT_EQ(asked["ok"]["id"], ada.id) << asked;
        } else {
            EXPECT_TRUE((asked == json{{"ok", nullptr}}) || asked.contains("error")) << asked;
            EXPECT_EQ(asked.dump().find(bob.id), std::string::npos) << asked;
        }
    }
}

// A write that waits for the library behind an import when its sign-in ends gives up there, and
// answers that it was cancelled rather than what the store made of giving up ("database is
// locked"); the import ends with the sign-in and frees the file at once, and the write, waiting
// still, does not take it: nothing of it is written.
TEST_F(AdmissionTest, AWriteThatTheEndOfItsSignInStopsAnswersRequestCancelled) {
    start_core("waiting-write");
    sign_in(ada, "Secret-1");
    ASSERT_TRUE(call("create_prompt", {{"name", "P"}, {"description", nullptr}, {"initialContent", "x"}})
                    .contains("ok"));
    // What an import does: the library's file held in one transaction by a long writer.
    auto holder = infrastructure::storage::Connection::open(home.data_root() / "users" / ada.id / "prompts.db");
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE"));
    std::optional<infrastructure::storage::LongWriterScope> holding(std::in_place);

    WorkerPool pool("test-write", 1);
    std::promise<json> answered;
    auto answer = answered.get_future();
    const auto write = arrive("create_prompt", {{"name", "Q"}, {"description", nullptr}, {"initialContent", "y"}});
    ASSERT_TRUE(pool.post([&] { answered.set_value(run(write)); }));
    ASSERT_TRUE(fakes::eventually([&] { return pool.long_waits() == 1; })) << "the write waits for the file";

    ASSERT_EQ(call("logout"), (json{{"ok", nullptr}}));
    // What the import does as its sign-in ends: its transaction goes, the file is free.
    holding.reset();
    ASSERT_TRUE(holder->execute_batch("ROLLBACK"));
    ASSERT_EQ(answer.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    EXPECT_EQ(answer.get(), (json{{"error", {{"type", "Unauthorized"}, {"data", {{"message", "Request cancelled"}}}}}}));
    EXPECT_EQ(holder->query_integer("SELECT COUNT(*) FROM prompts WHERE name = 'Q'").value(), 0);
    EXPECT_EQ(holder->query_integer("SELECT COUNT(*) FROM prompts WHERE name = 'P'").value(), 1);
    pool.stop();
}

// A turn whose sign-in ends after the bridge's check and before the command's own: the command
// finds nobody signed in, and the turn answers as every turn that sign-out ended.
struct EndsMidway {
    static constexpr std::string_view kStateName = "container";
    std::shared_ptr<app::AppContainer> container;
};

CommandResult<std::string> turn_ended_midway(EndsMidway& state, std::string session) {
    (void)session;
    if (!state.container->clear_user_context()) return std::unexpected(CommandError::internal("clearing failed"));
    return state.container->require_auth();
}

TEST_F(AdmissionTest, ATurnWhoseSignInEndsBeforeItsOwnCheckAnswersStreamCancelled) {
    start_core("midway");
    sign_in(ada, "Secret-1");
    auto registry = std::make_shared<lib::CommandRegistry>();
    registry->add<&turn_ended_midway>("turn_ended_midway", "sessionId")
        .takes_turn(application::TurnKind::Chat, "sessionId");
    auto state = std::make_shared<lib::SharedState>();
    state->manage(std::make_shared<EndsMidway>(EndsMidway{core.container}));
    const auto midway = dispatcher_admission(std::make_shared<lib::Dispatcher>(registry, state), core.container);

    const auto call = CommandCall::named("turn_ended_midway", {{"sessionId", "s1"}});
    const auto answer = midway(call).run(call);
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(json::parse(answer->error().str()),
              (json{{"type", "Internal"}, {"data", {{"message", "Stream cancelled"}}}}));
}

}  // namespace
}  // namespace lanternix::shell
