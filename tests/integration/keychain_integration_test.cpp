// The token store on a real Secret Service. Run through with_secret_service.sh, which gives the
// process its own session bus and an unlocked keyring; the NoSecretService tests run with a bus
// address where nothing listens.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/eventually.hpp"
#include "fakes/fake_account_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "integration/bridge_process.hpp"
#include "platform/os/libsecret_secret_store.hpp"

namespace lanternix {
namespace {

using domain::AuthTokens;
using infrastructure::repositories::KeychainAuthRepository;
using platform::os::LibsecretSecretStore;
using platform::os::SecretStoreError;

std::string keychain_text(const InfrastructureError& e) {
    const auto* k = e.get_if<InfrastructureError::KeychainAccess>();
    return k != nullptr ? k->message : "not a keychain error: " + e.display();
}

// What a generic tool finds for the pair: the stored items are ordinary Secret Service items.
std::string lookup_with_secret_tool(const std::string& service, const std::string& account) {
    const std::string command = "secret-tool lookup service '" + service + "' account '" + account + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return "<secret-tool did not start>";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
    return out;
}

class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(repo.clear_tokens()); }
    void TearDown() override { (void)repo.clear_tokens(); }

    std::shared_ptr<LibsecretSecretStore> store = std::make_shared<LibsecretSecretStore>();
    KeychainAuthRepository repo{store};
};

TEST_F(SecretServiceTest, TokensAreSavedReadReplacedAndCleared) {
    EXPECT_EQ(*repo.get_tokens(), std::nullopt);
    EXPECT_FALSE(*repo.has_tokens());

    const AuthTokens first{"eyJhbGciOi.access-1", "refresh-1", 7200};
    auto saved = repo.save_tokens(first);
    ASSERT_TRUE(saved) << saved.error().display();
    auto got = repo.get_tokens();
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, first);
    EXPECT_TRUE(*repo.has_tokens());
    EXPECT_EQ(lookup_with_secret_tool("app.lanternix", "lanternix_access_token"), "eyJhbGciOi.access-1");
    EXPECT_EQ(lookup_with_secret_tool("app.lanternix", "lanternix_token_expires_in"), "7200");

    // Saving again replaces the data of the same items; text beyond ASCII survives.
    const AuthTokens second{"accès-2 ✓", "refresh-2", 0};
    ASSERT_TRUE(repo.save_tokens(second));
    EXPECT_EQ(*repo.get_tokens(), second);
    EXPECT_EQ(lookup_with_secret_tool("app.lanternix", "lanternix_refresh_token"), "refresh-2");

    auto cleared = repo.clear_tokens();
    ASSERT_TRUE(cleared) << cleared.error().display();
    EXPECT_EQ(*repo.get_tokens(), std::nullopt);
    EXPECT_FALSE(*repo.has_tokens());
    EXPECT_EQ(lookup_with_secret_tool("app.lanternix", "lanternix_access_token"), "");
    EXPECT_TRUE(repo.clear_tokens());  // clearing an empty keychain succeeds
}

TEST_F(SecretServiceTest, IncompleteAndUnreadableItems) {
    // An access token without its refresh token is cleared away.
    ASSERT_TRUE(store->set("app.lanternix", "lanternix_access_token", "lonely"));
    EXPECT_EQ(*repo.get_tokens(), std::nullopt);
    EXPECT_FALSE(*repo.has_tokens());

    // A lifetime that is not a number gives the default.
    ASSERT_TRUE(repo.save_tokens(AuthTokens{"a", "r", 60}));
    ASSERT_TRUE(store->set("app.lanternix", "lanternix_token_expires_in", "soon"));
    EXPECT_EQ((*repo.get_tokens())->expires_in, 3600u);

    // Stored bytes that are not UTF-8 are refused, not passed on.
    ASSERT_TRUE(store->set("app.lanternix", "lanternix_access_token", "\xff\xfe"));
    auto got = repo.get_tokens();
    ASSERT_FALSE(got);
    EXPECT_EQ(keychain_text(got.error()), "Failed to retrieve access token: Data is not UTF-8 encoded");
}

TEST_F(SecretServiceTest, TheSecretStoreTellsNotFoundFromStored) {
    const std::string service = "app.lanternix.integration";
    EXPECT_EQ(*store->get(service, "nobody"), std::nullopt);
    EXPECT_FALSE(*store->remove(service, "nobody"));
    ASSERT_TRUE(store->set(service, "someone", ""));
    EXPECT_EQ(*store->get(service, "someone"), "");
    EXPECT_EQ(*store->get(service, "someone-else"), std::nullopt);
    EXPECT_TRUE(*store->remove(service, "someone"));
    EXPECT_EQ(store->get("", "someone").error().display(), "Attribute service is invalid: cannot be empty");
}

// ------------------------------------------------------------------- the sign-in through the bridge

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// The process that owns the Secret Service's name on this session bus (the keyring daemon the
// wrapper script started for this test run), or 0.
pid_t secret_service_pid() {
    const std::string command =
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
        "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return 0;
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
    const auto at = out.find("uint32 ");
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::stol(out.substr(at + 7)));
}

// One start of `lanternix-bridge` on this Secret Service (no --ephemeral-secrets), on a home of the
// test's, against a backend.
class KeychainBridge {
public:
    KeychainBridge(const std::filesystem::path& home, const std::string& backend, const std::string& log_name)
        : process_(LANTERNIX_BRIDGE_PATH, {}, environment(home, backend), home / log_name) {}

    // The answer line, and how long it took.
    ordered_json call(const std::string& cmd, ordered_json args = ordered_json::object(),
                      std::chrono::milliseconds* took = nullptr) {
        const int id = ++next_id_;
        const auto sent = Clock::now();
        process_.send_line(ordered_json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        for (;;) {
            auto line = process_.read_line(120s);
            if (!line) {
                ADD_FAILURE() << "no answer to " << cmd;
                return ordered_json();
            }
            auto value = ordered_json::parse(*line);
            if (!value.contains("id") || value["id"] != id) continue;
            if (took != nullptr) *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
            return value;
        }
    }
    // Ends the bridge as the end of its input does; gives its exit status.
    std::optional<int> end() {
        process_.close_input();
        return process_.exit_status(120s);
    }

private:
    static std::map<std::string, std::string> environment(const std::filesystem::path& home,
                                                          const std::string& backend) {
        std::map<std::string, std::string> env{{"HOME", home.string()},
                                               {"XDG_DATA_HOME", (home / "xdg").string()},
                                               {"VEXA_API_BASE", backend},
                                               {"LANTERNIX_TRAFFIC_LOG", "0"}};
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) env["DBUS_SESSION_BUS_ADDRESS"] = bus;
        return env;
    }

    e2e::BridgeProcess process_;
    int next_id_ = 0;
};

class KeychainBridgeTest : public SecretServiceTest {
protected:
    std::string stored_access_token() const {
        return lookup_with_secret_tool("app.lanternix", "lanternix_access_token");
    }
    // Ann signs in (registered the first time) and opens her library; her id.
    std::string register_ann(KeychainBridge& bridge) {
        const ordered_json credentials{{"email", "ann@example.com"}, {"password", "secret-1"}};
        const auto registered = bridge.call(accounts.account("ann@example.com") ? "login" : "register", credentials);
        EXPECT_TRUE(registered.contains("ok")) << registered.dump();
        const std::string ann = accounts.account("ann@example.com")->id;
        const auto opened = bridge.call("switch_user_context", {{"userId", ann}});
        EXPECT_TRUE(opened.contains("ok") && opened["ok"].is_null()) << opened.dump();
        return ann;
    }
    // Nobody is signed in: no write, no library of Ann's.
    void expect_nobody(KeychainBridge& bridge, const std::string& ann) {
        EXPECT_EQ(bridge.call("is_authenticated")["ok"], false);
        for (const auto& [cmd, args] : std::vector<std::pair<std::string, ordered_json>>{
                 {"create_assistant", {{"name", "Nobody's"}}},
                 {"save_model", {{"model", "nobody"}}},
                 {"switch_user_context", {{"userId", ann}}}}) {
            const auto refused = bridge.call(cmd, args);
            EXPECT_EQ(refused["error"]["type"], "Unauthorized") << cmd << ": " << refused.dump();
        }
    }

    fakes::TempDir home;
    fakes::FakeBackend backend;
    fakes::FakeAccountService accounts{backend};
    // A server that takes every request in and never answers (until the test ends).
    fakes::FakeBackend silent;
};

// A refused sign-in is cleared from the keychain: the next start, against a server that does not
// answer, signs nobody in and opens nothing.
TEST_F(KeychainBridgeTest, ARefusedSignInIsGoneAtTheNextStart) {
    const std::vector<std::pair<std::string, std::function<void()>>> refusals{
        {"profile 401 and renewal 401",
         [&] {
             accounts.expire_access_tokens();
             accounts.revoke_refresh_tokens();
         }},
        {"profile 403 suspended",
         [&] {
             accounts.interrupt("GET", std::string(fakes::FakeAccountService::kProfilePath),
                                fakes::ScriptedAnswer::json(
                                    403, R"({"success":false,"error":{"code":"ACCOUNT_SUSPENDED","message":"no"}})"));
         }},
        {"renewal 403 revoked",
         [&] {
             accounts.expire_access_tokens();
             accounts.interrupt(
                 "POST", std::string(fakes::FakeAccountService::kRefreshPath),
                 fakes::ScriptedAnswer::json(403, R"({"success":false,"error":{"code":"TOKEN_REVOKED","message":"no"}})"));
         }},
    };
    silent.hold("GET", std::string(fakes::FakeAccountService::kProfilePath), "never");
    silent.hold("POST", std::string(fakes::FakeAccountService::kRefreshPath), "never");
    int round = 0;
    for (const auto& [name, refuse] : refusals) {
        SCOPED_TRACE(name);
        ++round;
        std::string ann;
        {
            KeychainBridge online(home.path(), backend.base_url(), "online-" + std::to_string(round) + ".log");
            ann = register_ann(online);
            ASSERT_FALSE(stored_access_token().empty());
            refuse();
            const auto refused = online.call("get_current_user");
            EXPECT_TRUE(refused.contains("error") || refused["ok"].is_null()) << refused.dump();
            expect_nobody(online, ann);
            EXPECT_EQ(online.end(), 0);
        }
        EXPECT_EQ(stored_access_token(), "") << "the refused tokens are gone from the keychain";

        KeychainBridge next_start(home.path(), silent.base_url(), "restart-" + std::to_string(round) + ".log");
        std::chrono::milliseconds took{};
        EXPECT_EQ(next_start.call("get_current_user", ordered_json::object(), &took)["ok"], nullptr);
        EXPECT_LT(took, 5s);
        expect_nobody(next_start, ann);
        EXPECT_EQ(next_start.end(), 0);
        EXPECT_TRUE(silent.requests().empty());
        ASSERT_TRUE(repo.clear_tokens());
    }
    silent.open_gate("never");
}

// The stored access token has expired between two starts and the server does not answer the
// renewal: the kept account opens the library within the start's wait.
TEST_F(KeychainBridgeTest, ARestartWithAnExpiredTokenOpensTheKeptAccountAtOnce) {
    std::string ann;
    {
        KeychainBridge first(home.path(), backend.base_url(), "first.log");
        ann = register_ann(first);
        EXPECT_EQ(first.end(), 0);
    }
    accounts.expire_access_tokens();
    backend.hold("POST", std::string(fakes::FakeAccountService::kRefreshPath), "silent");
    KeychainBridge next_start(home.path(), backend.base_url(), "restart.log");
    std::chrono::milliseconds took{};
    const auto offline = next_start.call("get_current_user", ordered_json::object(), &took);
    EXPECT_EQ(offline["ok"].value("id", ""), ann) << offline.dump();
    EXPECT_EQ(offline["ok"].value("offline", false), true) << offline.dump();
    // The start's wait is 3 s; waiting for the renewal took the request's 30 s.
    EXPECT_LT(took, 8s);
    EXPECT_TRUE(next_start.call("switch_user_context", {{"userId", ann}}).contains("ok"));
    backend.open_gate("silent");
    EXPECT_EQ(next_start.end(), 0);
}

// A Secret Service that does not answer (stopped, as while it waits for the user to unlock it) keeps
// neither a sign-out nor the next sign-in waiting, and the user hears of it; once it answers again,
// the next start signs nothing of the signed-out account in.
TEST_F(KeychainBridgeTest, AStoppedSecretServiceKeepsNoDoorWaiting) {
    const pid_t keyring = secret_service_pid();
    ASSERT_GT(keyring, 0) << "the Secret Service's process is not known";
    std::string ann;
    {
        KeychainBridge bridge(home.path(), backend.base_url(), "stopped.log");
        ann = register_ann(bridge);
        ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{keyring};

        std::chrono::milliseconds took{};
        const auto signed_out = bridge.call("logout", ordered_json::object(), &took);
        EXPECT_LT(took, 1s);
        ASSERT_TRUE(signed_out.contains("ok")) << signed_out.dump();
        EXPECT_TRUE(signed_out["ok"].is_object() && signed_out["ok"].contains("keychain")) << signed_out.dump();
        const auto bob = bridge.call("register", {{"email", "bob@example.com"}, {"password", "secret-1"}}, &took);
        EXPECT_LT(took, 1s);
        ASSERT_TRUE(bob.contains("ok")) << bob.dump();
        EXPECT_TRUE(bob["ok"].contains("keychain")) << bob.dump();
        const auto opened =
            bridge.call("switch_user_context", {{"userId", accounts.account("bob@example.com")->id}}, &took);
        EXPECT_LT(took, 1s);
        EXPECT_TRUE(opened.contains("ok")) << opened.dump();
        EXPECT_EQ(bridge.end(), 0);
    }
    // The keychain answers again: whatever it was left holding, Ann is not signed in.
    KeychainBridge next_start(home.path(), backend.base_url(), "after.log");
    const auto current = next_start.call("get_current_user");
    ASSERT_TRUE(current.contains("ok")) << current.dump();
    EXPECT_TRUE(current["ok"].is_null() || current["ok"].value("id", "") != ann) << current.dump();
    expect_nobody(next_start, ann);
    EXPECT_EQ(next_start.end(), 0);
}

TEST(NoSecretService, EveryOperationFailsWithTheUnavailableCause) {
    KeychainAuthRepository repo(std::make_shared<LibsecretSecretStore>());
    const std::string unavailable = "Couldn't access platform secure storage: ";

    auto got = repo.get_tokens();
    ASSERT_FALSE(got);
    EXPECT_EQ(keychain_text(got.error()).rfind("Failed to retrieve access token: " + unavailable, 0), 0u)
        << keychain_text(got.error());

    auto saved = repo.save_tokens(AuthTokens{"a", "r", 60});
    ASSERT_FALSE(saved);
    EXPECT_EQ(keychain_text(saved.error()).rfind("Failed to save access token: " + unavailable, 0), 0u)
        << keychain_text(saved.error());

    auto has = repo.has_tokens();
    ASSERT_FALSE(has);
    EXPECT_EQ(keychain_text(has.error()).rfind("Failed to check access token: " + unavailable, 0), 0u);

    auto cleared = repo.clear_tokens();
    ASSERT_FALSE(cleared);
    const auto text = keychain_text(cleared.error());
    EXPECT_EQ(text.rfind("Failed to delete access token: " + unavailable, 0), 0u) << text;
    EXPECT_NE(text.find("; Failed to delete refresh token: " + unavailable), std::string::npos) << text;
    EXPECT_NE(text.find("; Failed to delete expires_in: " + unavailable), std::string::npos) << text;
}

}  // namespace
}  // namespace lanternix
