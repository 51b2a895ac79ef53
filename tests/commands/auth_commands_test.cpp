#include "commands/auth.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/core_state.hpp"
#include "fakes/eventually.hpp"
#include "fakes/fake_account_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/sign_in_as.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "infrastructure/repositories/write_behind_token_store.hpp"
#include "infrastructure/storage/paths.hpp"
#include "infrastructure/storage/temp_home.hpp"
#include "platform/os/in_memory_secret_store.hpp"

namespace lanternix::commands {
namespace {

using nlohmann::ordered_json;
namespace repos = infrastructure::repositories;

constexpr char kEmail[] = "ada@example.com";

// The account commands through the dispatcher, on a core whose backend is the fake account service.
class AuthCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ada = accounts.add_account(kEmail, "pw-1", "Ada");
        const auto app_data = home.path() / "data";
        auto built = app::build_core(app_data, app_data / "conversations", app::ContainerOptions{secrets});
        ASSERT_TRUE(built.has_value()) << built.error().display();
        core = std::move(*built);
    }

    // The answer as one line: {"ok": ...} or {"error": ...}.
    // Each call is made in the sign-in of its moment, as the bridge stamps it.
    std::string call(std::string_view name, const char* payload = "{}") {
        const auto owner = core.container->admit(std::nullopt);
        const app::AppContainer::CallScope scope(*core.container, *owner);
        auto answer = core.dispatcher->dispatch(name, nlohmann::json::parse(payload), lib::AppHandle());
        if (!answer) return "not a command";
        return *answer ? R"({"ok":)" + (*answer)->str() + "}" : R"({"error":)" + answer->error().str() + "}";
    }

    bool tokens_stored() { return secrets->peek(repos::kKeychainService, repos::kAccessTokenAccount).has_value(); }
    std::size_t creation_sessions() {
        return core.container->creation_session_repository()->list_active_sessions()->size();
    }
    void add_creation_session() {
        ASSERT_TRUE(core.container->creation_session_repository()->save_session(domain::CreationSession::create("en")));
    }
    std::string profile_json(const fakes::FakeAccount& a) {
        ordered_json p{{"id", a.id}, {"email", a.email}};
        if (a.name) p["name"] = *a.name;
        p["emailVerified"] = a.email_verified;
        p["createdAt"] = a.created_at;
        if (a.last_login_at) p["lastLoginAt"] = *a.last_login_at;
        return p.dump();
    }

    testing::TempHome home;
    fakes::ScopedEnv no_traffic_log{"LANTERNIX_TRAFFIC_LOG", "0"};
    fakes::FakeBackend backend;
    fakes::FakeAccountService accounts{backend};
    fakes::ScopedEnv backend_env{"VEXA_API_BASE", backend.base_url()};
    fakes::FakeAccount ada;
    std::shared_ptr<platform::os::InMemorySecretStore> secrets = std::make_shared<platform::os::InMemorySecretStore>();
    app::CoreState core;
};

TEST_F(AuthCommandsTest, SignInReadsAndEditsTheProfileFromTheKeychainsTokens) {
    EXPECT_EQ(call("is_authenticated"), R"({"ok":false})");
    EXPECT_EQ(call("get_current_user"), R"({"ok":null})");
    // Without tokens the profile and password cannot change.
    const std::string not_signed_in = R"({"error":{"data":{"message":"User not authenticated"},"type":"Unauthorized"}})";
    EXPECT_EQ(call("update_profile", R"({"name":"Ada L"})"), not_signed_in);
    EXPECT_EQ(call("change_password", R"({"currentPassword":"pw-1","newPassword":"pw-2"})"), not_signed_in);

    // A sign-in answers the profile of the sign-in reply and leaves the core's user as it was.
    EXPECT_EQ(call("login", R"({"email":" Ada@Example.com ","password":"pw-1"})"),
              R"({"ok":{"profile":{"id":")" + ada.id +
                  R"(","email":"ada@example.com","name":"Ada","emailVerified":false,"createdAt":""}}})");
    EXPECT_FALSE(core.container->is_user_authenticated());
    EXPECT_EQ(call("is_authenticated"), R"({"ok":true})");
    EXPECT_EQ(call("get_current_user"), R"({"ok":)" + profile_json(*accounts.account(kEmail)) + "}");

    // Only the given members change.
    auto edited = *accounts.account(kEmail);
    edited.name = "Ada L";
    EXPECT_EQ(call("update_profile", R"({"name":"Ada L","email":null})"), R"({"ok":)" + profile_json(edited) + "}");
    EXPECT_EQ(backend.requests("PUT", "/api/v1/users/me").back().body, R"({"name":"Ada L"})");
    EXPECT_EQ(call("change_password", R"({"currentPassword":"pw-1","newPassword":"pw-2"})"), R"({"ok":null})");
    EXPECT_EQ(call("refresh_tokens"), R"({"ok":null})");
    EXPECT_EQ(accounts.renewals(), 1);

    // Clearing the core's context keeps the tokens: nobody is signed in until the account answers.
    ASSERT_EQ(call("switch_user_context", (R"({"userId":")" + ada.id + R"("})").c_str()), R"({"ok":null})");
    EXPECT_EQ(call("clear_user_context"), R"({"ok":null})");
    EXPECT_EQ(call("is_authenticated"), R"({"ok":false})");
    EXPECT_EQ(call("get_current_user"), R"({"ok":)" + profile_json(edited) + "}");
    EXPECT_EQ(call("is_authenticated"), R"({"ok":true})");

    EXPECT_EQ(call("logout"), R"({"ok":null})");
    EXPECT_FALSE(tokens_stored());
    EXPECT_EQ(call("get_current_user"), R"({"ok":null})");
}

// A locked keychain takes neither the sign-out nor the next sign-in: each stands in the core, and its
// answer says that the keychain is locked.
TEST_F(AuthCommandsTest, ALockedKeychainIsSaidInTheAnswers) {
    const char* ada_login = R"({"email":"ada@example.com","password":"pw-1"})";
    ASSERT_TRUE(call("login", ada_login).starts_with(R"({"ok":{"profile":)"));
    secrets->lock(true);
    EXPECT_EQ(
        call("logout"),
        R"({"ok":{"keychain":"Signed out, but the system keychain is locked: the stored sign-in is removed once it )"
        R"(is unlocked, and signs nobody in meanwhile."}})");
    EXPECT_TRUE(tokens_stored()) << "nothing is removed from a locked keychain";
    EXPECT_EQ(call("get_current_user"), R"({"ok":null})");
    EXPECT_NE(
        call("login", ada_login)
            .find(R"(,"keychain":"Signed in, but the system keychain is locked: the sign-in is kept for the next )"
                  R"(start once it is unlocked, and a start before that signs nobody in."}})"),
        std::string::npos);
    EXPECT_EQ(call("is_authenticated"), R"({"ok":true})");
}

// A renewal the keychain did not take says so; a sign-out that neither the keychain nor the data
// folder can record says that it cannot be kept yet and what the user can do, never that it signs
// nobody in meanwhile.
TEST_F(AuthCommandsTest, AChangeThatCannotBeKeptSaysSo) {
    ASSERT_TRUE(call("login", R"({"email":"ada@example.com","password":"pw-1"})").starts_with(R"({"ok":{"profile":)"));
    secrets->lock(true);
    EXPECT_EQ(call("refresh_tokens"),
              R"({"ok":{"keychain":"Renewed, but the system keychain is locked: the renewed sign-in is kept for the )"
              R"(next start once it is unlocked, and a start before that signs nobody in."}})");
    EXPECT_EQ(accounts.renewals(), 1);
    const auto marker = infrastructure::storage::data_root().value() / std::string(repos::kKeychainPendingMarker);
    secrets->lock(false);
    ASSERT_TRUE(fakes::eventually([&] { return !std::filesystem::exists(marker); }));

    // The marker's place is taken by a folder that holds something: it can be neither written nor removed.
    std::filesystem::create_directories(marker / "in-the-way");
    secrets->lock(true);
    const std::string answer = call("logout");
    EXPECT_TRUE(answer.starts_with(R"({"ok":{"keychain":"Signed out, but this cannot be kept yet: the system keychain )"
                                   R"(is locked and the change cannot be recorded in the data folder either ()"))
        << answer;
    EXPECT_TRUE(answer.ends_with(R"(). Unlock the keychain or free space in the data folder; until one of them takes )"
                                 R"(it, the next start signs this account in again. The app keeps trying."}})"))
        << answer;
    EXPECT_EQ(answer.find("signs nobody in"), std::string::npos) << answer;
    EXPECT_EQ(call("is_authenticated"), R"({"ok":false})");

    // The same for the sign-out that the server's refusal makes: its words say so after the refusal.
    ASSERT_TRUE(call("login", R"({"email":"ada@example.com","password":"pw-1"})").starts_with(R"({"ok":{"profile":)"));
    accounts.interrupt("GET", std::string(fakes::FakeAccountService::kProfilePath),
                       fakes::ScriptedAnswer::json(
                           403, R"({"success":false,"error":{"code":"ACCOUNT_SUSPENDED","message":"Account suspended"}})"));
    const auto refused = ordered_json::parse(call("get_current_user"));
    EXPECT_EQ(refused["error"]["type"], "ApiError") << refused.dump();
    EXPECT_EQ(refused["error"]["data"]["code"], "ACCOUNT_SUSPENDED");
    const std::string told = refused["error"]["data"]["message"];
    EXPECT_TRUE(told.starts_with("Account suspended; this sign-out cannot be kept yet: the system keychain has not "
                                 "taken it and the data folder cannot record it ("))
        << told;
    EXPECT_TRUE(told.ends_with("); unlock the keychain or free space in the data folder, or the next start may sign "
                               "this account in again (the app keeps trying)"))
        << told;
    EXPECT_EQ(call("is_authenticated"), R"({"ok":false})");
}

// A quit while a renewal is out waits for it and keeps what it answers: the server has rotated the
// refresh token, and the one stored before no longer works.
TEST_F(AuthCommandsTest, TheQuitKeepsARenewalThatIsOut) {
    core = app::CoreState{};
    const auto app_data = home.path() / "data";
    app::ContainerOptions options{secrets};
    // However long the renewal takes here (the quit's own bound is 1.5 s).
    options.renewal_at_quit = std::chrono::minutes(5);
    auto built = app::build_core(app_data, app_data / "conversations", options);
    ASSERT_TRUE(built.has_value()) << built.error().display();
    core = std::move(*built);
    ASSERT_TRUE(call("login", R"({"email":"ada@example.com","password":"pw-1"})").starts_with(R"({"ok":{"profile":)"));
    const auto refresh = [&] { return secrets->peek(repos::kKeychainService, repos::kRefreshTokenAccount).value_or(""); };
    const std::string before = refresh();
    const std::string refresh_path(fakes::FakeAccountService::kRefreshPath);
    backend.hold("POST", refresh_path, "renewal");
    std::string renewed;
    std::thread renewal([&] { renewed = call("refresh_tokens"); });
    ASSERT_TRUE(fakes::eventually([&] { return !backend.requests("POST", refresh_path).empty(); }));
    std::thread quit([&] { core.container->end_turns(); });
    backend.open_gate("renewal");
    quit.join();
    renewal.join();
    EXPECT_EQ(renewed, R"({"ok":null})");
    ASSERT_TRUE(fakes::eventually([&] { return refresh() != before; }));
    EXPECT_TRUE(accounts.is_valid_refresh_token(refresh())) << "the stored refresh token is the spent one";
}

// A sign-out as the first call of a start, before anything has read the keychain, still tells the
// backend, with the token the keychain holds.
TEST_F(AuthCommandsTest, ASignOutAsTheStartsFirstCallNotifiesTheBackend) {
    ASSERT_TRUE(call("login", R"({"email":"ada@example.com","password":"pw-1"})").starts_with(R"({"ok":{"profile":)"));
    const auto stored = secrets->peek(repos::kKeychainService, repos::kAccessTokenAccount);
    ASSERT_TRUE(stored);
    core = app::CoreState{};
    const auto app_data = home.path() / "data";
    auto restarted = app::build_core(app_data, app_data / "conversations", app::ContainerOptions{secrets});
    ASSERT_TRUE(restarted.has_value()) << restarted.error().display();
    core = std::move(*restarted);
    backend.clear_requests();

    EXPECT_EQ(call("logout"), R"({"ok":null})");
    const std::string logout_path(fakes::FakeAccountService::kLogoutPath);
    ASSERT_TRUE(fakes::eventually([&] { return !backend.requests("POST", logout_path).empty(); }));
    EXPECT_EQ(backend.requests("POST", logout_path).at(0).header("Authorization"), "Bearer " + *stored);
    EXPECT_FALSE(tokens_stored());
}

TEST_F(AuthCommandsTest, AccountFailuresAnswerTheirErrors) {
    // Registration without a name sends none.
    for (const char* payload : {R"({"email":"bo@example.com","password":"pw"})",
                                R"({"email":"cy@example.com","password":"pw","name":null})"}) {
        SCOPED_TRACE(payload);
        backend.clear_requests();
        EXPECT_TRUE(call("register", payload).starts_with(R"({"ok":{"profile":)"));
        EXPECT_EQ(backend.requests("POST", "/api/v1/users/register").at(0).body.find("name"), std::string::npos);
    }
    EXPECT_EQ(
        call("login", R"({"email":"ada@example.com","password":"wrong"})"),
        R"({"error":{"data":{"code":"INVALID_CREDENTIALS","message":"Invalid email or password","status":403},"type":"ApiError"}})");
    EXPECT_EQ(call("forgot_password", R"({"email":"Ada@example.com"})"), R"({"ok":null})");
    EXPECT_EQ(accounts.reset_requests(), std::vector<std::string>{kEmail});

    // A backend that cannot be reached is never "nobody signed in": the account kept beside the
    // tokens answers, offline; without one, a network error.
    fakes::ScopedEnv unreachable("VEXA_API_BASE", "http://127.0.0.1:1");
    auto offline = ordered_json::parse(call("get_current_user"));
    EXPECT_EQ(offline["ok"]["email"], "cy@example.com") << offline.dump();
    EXPECT_EQ(offline["ok"]["offline"], true) << offline.dump();
    ASSERT_TRUE(core.container->token_repository()->clear_account());
    auto failed = ordered_json::parse(call("get_current_user"));
    EXPECT_EQ(failed["error"]["type"], "Network") << failed.dump();
    EXPECT_EQ(failed["error"]["data"]["retryable"], true);
}

// Every account command that carries an account field refuses one past its limit before anything
// is sent; at the limit the field goes out.
TEST_F(AuthCommandsTest, AccountFieldsPastTheirLimitsAreRefusedBeforeAnythingIsSent) {
    ASSERT_TRUE(call("login", R"({"email":"ada@example.com","password":"pw-1"})").starts_with(R"({"ok":)"));
    const std::string mib(std::size_t{1} << 20, 'a');
    const std::string quoted_mib = "`" + std::string(200, 'a') + "…` (1048576 bytes)";
    const std::string email_255 = std::string(243, 'e') + "@example.com";
    const std::string quoted_255 = "`" + std::string(200, 'e') + "…` (255 bytes)";
    const std::string password_257(257, 'p');
    struct Case {
        const char* command;
        ordered_json args;
        std::string field;
        std::string message;
    };
    const Case cases[] = {
        {"update_profile", {{"name", mib}, {"email", nullptr}}, "name",
         "Invalid length for name: expected at most 100 bytes, got " + quoted_mib},
        {"update_profile", {{"name", "Ada"}, {"email", mib}}, "email",
         "Invalid length for email: expected at most 254 bytes, got " + quoted_mib},
        {"change_password", {{"currentPassword", password_257}, {"newPassword", "pw-2"}}, "currentPassword",
         "Invalid length for currentPassword: expected at most 256 bytes, got 257 bytes"},
        {"change_password", {{"currentPassword", "pw-1"}, {"newPassword", mib}}, "newPassword",
         "Invalid length for newPassword: expected at most 256 bytes, got 1048576 bytes"},
        {"forgot_password", {{"email", mib}}, "email",
         "Invalid length for email: expected at most 254 bytes, got " + quoted_mib},
        // Last: a sign-in ends the one in progress as it arrives, refused or not.
        {"login", {{"email", email_255}, {"password", "pw-1"}}, "email",
         "Invalid length for email: expected at most 254 bytes, got " + quoted_255},
        {"login", {{"email", kEmail}, {"password", mib}}, "password",
         "Invalid length for password: expected at most 256 bytes, got 1048576 bytes"},
        {"register", {{"email", "bo@example.com"}, {"password", "pw"}, {"name", mib}}, "name",
         "Invalid length for name: expected at most 100 bytes, got " + quoted_mib},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.field);
        backend.clear_requests();
        const std::string answer = call(c.command, c.args.dump().c_str());
        EXPECT_EQ(answer,
                  ordered_json({{"error", {{"data", {{"field", c.field}, {"message", c.message}}}, {"type", "Validation"}}}})
                      .dump());
        EXPECT_TRUE(backend.requests().empty());
    }
    EXPECT_EQ(accounts.account(kEmail)->name, "Ada");

    // At the limits the fields go out: here to be refused by the backend.
    backend.clear_requests();
    const ordered_json at_limit = {{"email", std::string(242, 'e') + "@example.com"},
                                   {"password", std::string(256, 'p')}};
    EXPECT_TRUE(call("login", at_limit.dump().c_str()).find("INVALID_CREDENTIALS") != std::string::npos);
    EXPECT_EQ(backend.requests("POST", fakes::FakeAccountService::kLoginPath).size(), 1u);
}

TEST_F(AuthCommandsTest, SwitchAndClearTheUserContext) {
    EXPECT_EQ(call("switch_user_context", R"({"userId":"u-1"})"),
              R"({"error":{"data":{"message":"User not authenticated"},"type":"Unauthorized"}})");
    EXPECT_FALSE(core.container->is_user_authenticated());

    // A sign-in begins empty-handed: the sessions of before are gone.
    add_creation_session();
    fakes::sign_in_as(*core.container, *secrets, "u-1");
    EXPECT_EQ(creation_sessions(), 0u);
    EXPECT_EQ(call("switch_user_context", R"({"userId":"u-2"})"),
              R"({"error":{"data":{"message":"Signed in as another user"},"type":"Unauthorized"}})");
    EXPECT_FALSE(core.container->is_user_authenticated());
    EXPECT_EQ(call("switch_user_context", R"({"userId":"u-1"})"), R"({"ok":null})");
    EXPECT_EQ(core.container->require_auth().value(), "u-1");

    // Ids that cannot name a folder are the caller's error.
    for (const char* bad : {R"({"userId":""})", R"({"userId":"../u-2"})", R"({"userId":"a\\b"})", R"({"userId":"."})",
                            R"({"userId":".."})", R"({"userId":"a/b"})", R"({"userId":"a\u0000b"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(
            call("switch_user_context", bad),
            R"({"error":{"data":{"field":null,"message":"Invalid user_id: contains disallowed characters"},"type":"Validation"}})");
        EXPECT_EQ(core.container->require_auth().value(), "u-1");
    }

    // Clearing the caches empties only the creation sessions.
    add_creation_session();
    EXPECT_EQ(call("clear_user_caches"), R"({"ok":null})");
    EXPECT_EQ(creation_sessions(), 0u);
    EXPECT_EQ(core.container->require_auth().value(), "u-1");
    EXPECT_TRUE(tokens_stored());

    add_creation_session();
    EXPECT_EQ(call("clear_user_context"), R"({"ok":null})");
    EXPECT_FALSE(core.container->is_user_authenticated());
    EXPECT_EQ(creation_sessions(), 0u);
    EXPECT_TRUE(tokens_stored());
}

}  // namespace
}  // namespace lanternix::commands
