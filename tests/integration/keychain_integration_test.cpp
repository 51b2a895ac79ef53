// The token store on a real Secret Service. Run through with_secret_service.sh, which gives the
// process its own session bus and an unlocked keyring; the NoSecretService tests run with a bus
// address where nothing listens.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/eventually.hpp"
#include "fakes/fake_account_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "infrastructure/repositories/write_behind_token_store.hpp"
#include "infrastructure/storage/paths.hpp"
#include "integration/bridge_process.hpp"
#include "platform/os/glib_handles.hpp"
#include "platform/os/libsecret_secret_store.hpp"
#include "shell/test_overrides.hpp"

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

// The keyring over D-Bus, as a desktop session reaches it: its login collection locked and unlocked
// again (with the password the wrapper script unlocked it with), and the items of ours it holds,
// found without unlocking anything.
class Keyring {
public:
    struct Items {
        std::size_t readable = 0;
        std::size_t locked = 0;
        bool operator==(const Items&) const = default;
    };

    // Empty on success, else what failed.
    static std::string lock() {
        std::string failure;
        call("org.freedesktop.Secret.Service", "Lock", g_variant_new_parsed("([%o],)", kCollection), failure);
        return failure;
    }
    static std::string unlock() {
        std::string failure;
        // The internal interface of GNOME Keyring that unlocks without a prompt, given the password in
        // a plain session of this connection.
        auto opened = call("org.freedesktop.Secret.Service", "OpenSession",
                           g_variant_new("(sv)", "plain", g_variant_new_string("")), failure);
        if (!opened) return failure;
        const gchar* session = nullptr;
        GVariant* output = nullptr;
        g_variant_get(opened.get(), "(v&o)", &output, &session);
        const platform::os::GVariantPtr no_output(output);
        const std::string password = kPassword;
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
        call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
             g_variant_new("(o@(oayays))", kCollection, secret), failure);
        return failure;
    }
    static Items items_of_ours() {
        std::string failure;
        GVariantBuilder attributes;
        g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&attributes, "{ss}", "service", "app.lanternix");
        auto found =
            call("org.freedesktop.Secret.Service", "SearchItems", g_variant_new("(a{ss})", &attributes), failure);
        if (!found) {
            ADD_FAILURE() << "SearchItems failed: " << failure;
            return {};
        }
        platform::os::GVariantPtr readable(g_variant_get_child_value(found.get(), 0));
        platform::os::GVariantPtr locked(g_variant_get_child_value(found.get(), 1));
        return Items{g_variant_n_children(readable.get()), g_variant_n_children(locked.get())};
    }

private:
    static constexpr const char* kPassword = "keyring-test-password";
    static constexpr const char* kCollection = "/org/freedesktop/secrets/collection/login";

    static platform::os::GVariantPtr call(const char* interface, const char* method, GVariant* args,
                                          std::string& failure) {
        static GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus == nullptr) {
            failure = "no session bus";
            return nullptr;
        }
        platform::os::GErrorPtr error;
        platform::os::GVariantPtr reply(g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface, method, args, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, platform::os::out_ptr(error)));
        if (!reply) failure = error ? error->message : "no reply";
        return reply;
    }
};

class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(repo.clear_tokens()); }
    void TearDown() override {
        // A test that ended early may have left the keyring locked.
        (void)Keyring::unlock();
        (void)repo.clear_tokens();
    }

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

// Locked items are no "not found": libsecret's clear passes over them, and the store says that the
// keychain is locked until they are really gone. A prompt cannot show here (no display): a read or a
// write of a locked item fails the same way.
TEST_F(SecretServiceTest, ALockedCollectionIsNeverTakenForAnEmptyOne) {
    ASSERT_TRUE(repo.save_tokens(AuthTokens{"a-locked", "r-locked", 60}));
    ASSERT_EQ(Keyring::lock(), "");
    const auto locked = [](const SecretStoreError& e) { return e.kind() == SecretStoreError::Kind::Locked; };
    const auto removed = store->remove("app.lanternix", "lanternix_access_token");
    ASSERT_FALSE(removed) << "a clear of a locked item counted as done";
    EXPECT_TRUE(locked(removed.error())) << removed.error().display();
    const auto read = store->get("app.lanternix", "lanternix_refresh_token");
    ASSERT_FALSE(read);
    EXPECT_TRUE(locked(read.error())) << read.error().display();
    EXPECT_FALSE(store->set("app.lanternix", "lanternix_token_expires_in", "7"));
    EXPECT_EQ(*store->get("app.lanternix", "nobody"), std::nullopt);
    EXPECT_FALSE(*store->remove("app.lanternix", "nobody"));
    auto cleared = repo.clear_tokens();
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().get_if<InfrastructureError::KeychainAccess>()->cause,
              InfrastructureError::KeychainAccess::Cause::Locked);
    EXPECT_EQ(Keyring::items_of_ours(), (Keyring::Items{0, 3}));

    ASSERT_EQ(Keyring::unlock(), "");
    EXPECT_EQ(*repo.get_tokens(), (AuthTokens{"a-locked", "r-locked", 60}));
    ASSERT_TRUE(repo.clear_tokens());
    EXPECT_EQ(Keyring::items_of_ours(), (Keyring::Items{0, 0}));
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

// Ends the Secret Service's daemon at once, as a crash does, and waits until its name has no owner.
// The next call on the bus starts a new daemon (D-Bus activation) on the same keyrings, locked until
// `Keyring::unlock`. Empty on success, else what failed.
std::string crash_secret_service() {
    const pid_t daemon = secret_service_pid();
    if (daemon <= 0) return "the Secret Service's process is not known";
    if (::kill(daemon, SIGKILL) != 0) return "the Secret Service's process could not be ended";
    if (!fakes::eventually([&] { return secret_service_pid() != daemon; })) return "the ended daemon kept its name";
    return {};
}

// One start of `lanternix-bridge` on this Secret Service (no --ephemeral-secrets), on a home of the
// test's, against a backend.
class KeychainBridge {
public:
    KeychainBridge(const std::filesystem::path& home, const std::string& backend, const std::string& log_name,
                   const std::map<std::string, std::string>& more_environment = {})
        : log_(home / log_name),
          process_(LANTERNIX_BRIDGE_PATH, {}, environment(home, backend, more_environment), log_) {}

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
    // Ends its input without waiting for its exit.
    void close_input() { process_.close_input(); }
    // Ends the bridge at once, as a crash or a power cut would.
    void kill_now() { process_.kill_now(); }
    // What it has logged so far.
    std::string log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // For a failure's message: a sanitizer's report, else the end of the log.
    std::string log_end() const {
        const std::string all = log();
        const auto report = all.find("Sanitizer");
        if (report != std::string::npos) return all.substr(all.rfind('\n', report) + 1, 6'000);
        return all.size() > 3'000 ? all.substr(all.size() - 3'000) : all;
    }

private:
    static std::map<std::string, std::string> environment(const std::filesystem::path& home, const std::string& backend,
                                                          const std::map<std::string, std::string>& more) {
        std::map<std::string, std::string> env{{"HOME", home.string()},
                                               {"XDG_DATA_HOME", (home / "xdg").string()},
                                               {"VEXA_API_BASE", backend},
                                               {"LANTERNIX_TRAFFIC_LOG", "0"}};
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) env["DBUS_SESSION_BUS_ADDRESS"] = bus;
        env.insert(more.begin(), more.end());
        return env;
    }

    std::filesystem::path log_;
    e2e::BridgeProcess process_;
    int next_id_ = 0;
};

class KeychainBridgeTest : public SecretServiceTest {
protected:
    std::string stored_access_token() const {
        return lookup_with_secret_tool("app.lanternix", "lanternix_access_token");
    }
    // The mark that voids what the keychain holds until it has taken the last change.
    std::filesystem::path marker() const {
        return home.path() / std::string(infrastructure::storage::kDataRootName) /
               std::string(infrastructure::repositories::kKeychainPendingMarker);
    }
    // The four items of a stored sign-in are all in the keychain (it writes behind the answers).
    bool signed_in_items_stored() const { return Keyring::items_of_ours() == Keyring::Items{4, 0}; }
    // The keychain holds nothing of ours and the mark is gone: a clearing seen done.
    bool seen_cleared() const {
        return Keyring::items_of_ours() == Keyring::Items{} && !std::filesystem::exists(marker());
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
            // The keychain is written behind the answer.
            ASSERT_TRUE(fakes::eventually([&] { return signed_in_items_stored(); }));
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
        // Milliseconds; a start that asked the silent server would wait for its 30 s time-out.
        EXPECT_LT(took, 15s);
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
    EXPECT_LT(took, 20s);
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

        // A door that waited for the stopped keychain would wait for good (here: D-Bus's 25 s time-out);
        // a busy machine's opening of a library takes about a second.
        constexpr auto kNoWait = 10s;
        std::chrono::milliseconds took{};
        const auto signed_out = bridge.call("logout", ordered_json::object(), &took);
        EXPECT_LT(took, kNoWait);
        ASSERT_TRUE(signed_out.contains("ok")) << signed_out.dump();
        EXPECT_TRUE(signed_out["ok"].is_object() && signed_out["ok"].contains("keychain")) << signed_out.dump();
        const auto bob = bridge.call("register", {{"email", "bob@example.com"}, {"password", "secret-1"}}, &took);
        EXPECT_LT(took, kNoWait);
        ASSERT_TRUE(bob.contains("ok")) << bob.dump();
        EXPECT_TRUE(bob["ok"].contains("keychain")) << bob.dump();
        const auto opened =
            bridge.call("switch_user_context", {{"userId", accounts.account("bob@example.com")->id}}, &took);
        EXPECT_LT(took, kNoWait);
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

// A sign-out, a refusal of the sign-in or another account's sign-in meets a locked keychain: the
// keychain keeps the signed-in account's items, which nothing may sign in again. The answer says the
// keychain is locked, the marker stays (also when the process is killed at the answer) until the
// clearing is seen done, and no start signs anybody in, before the unlock or after it.
TEST_F(KeychainBridgeTest, ALockedKeychainSignsNobodyInUntilItsClearingIsSeen) {
    struct Road {
        std::string name;
        std::function<ordered_json(KeychainBridge&)> take;
        bool answer_says_locked;
    };
    const std::vector<Road> roads{
        {"logout", [](KeychainBridge& bridge) { return bridge.call("logout"); }, true},
        {"profile 403 suspended",
         [&](KeychainBridge& bridge) {
             accounts.interrupt("GET", std::string(fakes::FakeAccountService::kProfilePath),
                                fakes::ScriptedAnswer::json(
                                    403, R"({"success":false,"error":{"code":"ACCOUNT_SUSPENDED","message":"no"}})"));
             return bridge.call("get_current_user");
         },
         false},
        {"another account's sign-in",
         [](KeychainBridge& bridge) {
             return bridge.call("login", {{"email", "bob@example.com"}, {"password", "secret-1"}});
         },
         true},
    };
    // The sign-in and sign-out answer once the keychain's verdict is in, however busy the machine.
    const std::map<std::string, std::string> wait_for_the_keychain{{"LANTERNIX_TEST_KEYCHAIN_WAIT_MS", "60000"}};
    accounts.add_account("bob@example.com", "secret-1", "Bob");
    int round = 0;
    for (const auto& road : roads) {
        for (const bool killed : {false, true}) {
            SCOPED_TRACE(road.name + (killed ? ", killed at the answer" : ", quit"));
            const std::string run = std::to_string(++round);
            std::string ann;
            {
                KeychainBridge bridge(home.path(), backend.base_url(), "locked-" + run + ".log", wait_for_the_keychain);
                ann = register_ann(bridge);
                ASSERT_TRUE(fakes::eventually([&] { return signed_in_items_stored(); }));
                ASSERT_EQ(Keyring::lock(), "");
                const auto answer = road.take(bridge);
                if (road.answer_says_locked) {
                    // Where the keychain's verdict takes longer than the answer's wait (a busy machine,
                    // or a build without the test overrides, whose wait is 250 ms), the answer says
                    // that it did not take the change in time: true too.
                    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
                    const std::string notice = answer["ok"].value("keychain", "");
                    EXPECT_TRUE(notice.find("the system keychain is locked") != std::string::npos ||
                                notice.find("the system keychain did not take") != std::string::npos)
                        << answer.dump();
                    EXPECT_NE(notice.find("signs nobody in"), std::string::npos) << answer.dump();
                } else {
                    EXPECT_TRUE(answer.contains("error")) << answer.dump();
                }
                EXPECT_TRUE(std::filesystem::exists(marker()));
                if (killed) {
                    bridge.kill_now();
                } else {
                    EXPECT_EQ(bridge.end(), 0) << bridge.log_end();
                }
            }
            EXPECT_TRUE(std::filesystem::exists(marker()));
            EXPECT_EQ(Keyring::items_of_ours(), (Keyring::Items{0, 4})) << "Ann's items, locked";

            {
                // Still locked: nobody, and the start's clearing is not taken either.
                KeychainBridge locked_start(home.path(), backend.base_url(), "locked-start-" + run + ".log");
                EXPECT_EQ(locked_start.call("get_current_user")["ok"], nullptr);
                ASSERT_TRUE(fakes::eventually(
                    [&] { return locked_start.log().find("the keychain is locked") != std::string::npos; }));
                EXPECT_TRUE(std::filesystem::exists(marker()));
                expect_nobody(locked_start, ann);
                // Unlocked: the writer's next try takes the clearing, seen done.
                ASSERT_EQ(Keyring::unlock(), "");
                ASSERT_TRUE(fakes::eventually([&] { return seen_cleared(); }));
                EXPECT_EQ(locked_start.end(), 0) << locked_start.log_end();
            }
            KeychainBridge next_start(home.path(), backend.base_url(), "after-unlock-" + run + ".log");
            EXPECT_EQ(next_start.call("get_current_user")["ok"], nullptr);
            expect_nobody(next_start, ann);
            EXPECT_EQ(next_start.end(), 0) << next_start.log_end();
            accounts.clear_interruptions();
        }
    }
}

// A keychain that does not answer at a start (its daemon stopped) keeps the start's first answer no
// longer than the start's bound, said as the keychain's silence; once it answers, the stored sign-in
// is taken up as at a start.
TEST_F(KeychainBridgeTest, AStartWithAStalledKeychainAnswersWithinTheStartsBound) {
    const pid_t keyring = secret_service_pid();
    ASSERT_GT(keyring, 0) << "the Secret Service's process is not known";
    std::string ann;
    {
        KeychainBridge first(home.path(), backend.base_url(), "first.log");
        ann = register_ann(first);
        ASSERT_TRUE(fakes::eventually([&] { return signed_in_items_stored(); }));
        EXPECT_EQ(first.end(), 0);
    }
    KeychainBridge next_start(home.path(), backend.base_url(), "stalled-start.log");
    ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{keyring};
    std::chrono::milliseconds took{};
    const auto silent = next_start.call("get_current_user", ordered_json::object(), &took);
    // The bound is 3 s; the keychain's own time-outs took 50 s.
    EXPECT_LT(took, 20s);
    ASSERT_TRUE(silent.contains("error")) << silent.dump();
    const std::string said = silent["error"]["data"].value("message", "");
    EXPECT_NE(said.find("the system keychain did not answer"), std::string::npos) << said;
    EXPECT_EQ(said.find("permissions"), std::string::npos) << said;
    EXPECT_EQ(next_start.call("is_authenticated")["ok"], false);

    ASSERT_EQ(::kill(keyring, SIGCONT), 0);
    ASSERT_TRUE(fakes::eventually([&] { return next_start.call("get_current_user")["ok"].value("id", "") == ann; }));
    EXPECT_TRUE(next_start.call("switch_user_context", {{"userId", ann}}).contains("ok"));
    EXPECT_EQ(next_start.end(), 0);
}

// The first call of a start is a sign-out: the backend hears of it with the token the keychain held,
// though nothing had read the keychain yet.
TEST_F(KeychainBridgeTest, ASignOutAsTheStartsFirstCallNotifiesTheBackend) {
    {
        KeychainBridge first(home.path(), backend.base_url(), "first.log");
        register_ann(first);
        ASSERT_TRUE(fakes::eventually([&] { return signed_in_items_stored(); }));
        EXPECT_EQ(first.end(), 0);
    }
    const std::string token = stored_access_token();
    ASSERT_FALSE(token.empty());
    backend.clear_requests();
    KeychainBridge next_start(home.path(), backend.base_url(), "sign-out-first.log");
    // (It may say that the keychain has not taken it yet: it reads the keychain first.)
    EXPECT_TRUE(next_start.call("logout").contains("ok"));
    const std::string logout_path(fakes::FakeAccountService::kLogoutPath);
    ASSERT_TRUE(fakes::eventually([&] { return !backend.requests("POST", logout_path).empty(); }));
    EXPECT_EQ(backend.requests("POST", logout_path).at(0).header("Authorization"), "Bearer " + token);
    ASSERT_TRUE(fakes::eventually([&] { return seen_cleared(); }));
    EXPECT_EQ(next_start.end(), 0);

    // The same with the keychain locked at that first call, for longer than a farewell's bound: the
    // notice waits for the token until the keychain is unlocked, and the clearing with it.
    {
        KeychainBridge again(home.path(), backend.base_url(), "second.log");
        register_ann(again);
        ASSERT_TRUE(fakes::eventually([&] { return signed_in_items_stored(); }));
        EXPECT_EQ(again.end(), 0);
    }
    const std::string locked_token = stored_access_token();
    backend.clear_requests();
    KeychainBridge locked_start(home.path(), backend.base_url(), "sign-out-first-locked.log");
    ASSERT_EQ(Keyring::lock(), "");
    EXPECT_TRUE(locked_start.call("logout").contains("ok"));
    ASSERT_TRUE(fakes::eventually([&] { return locked_start.log().find("trying again") != std::string::npos; }));
    EXPECT_TRUE(backend.requests("POST", logout_path).empty());
    // Past a farewell's ten seconds: five failed tries of the keychain, one, two, four and eight
    // seconds apart.
    ASSERT_TRUE(fakes::eventually([&] {
        const std::string log = locked_start.log();
        std::size_t tries = 0;
        for (auto at = log.find("The keychain did not take"); at != std::string::npos;
             at = log.find("The keychain did not take", at + 1)) {
            ++tries;
        }
        return tries >= 5;
    }));
    ASSERT_EQ(Keyring::unlock(), "");
    ASSERT_TRUE(fakes::eventually([&] { return !backend.requests("POST", logout_path).empty(); }))
        << locked_start.log_end();
    EXPECT_EQ(backend.requests("POST", logout_path).at(0).header("Authorization"), "Bearer " + locked_token);
    ASSERT_TRUE(fakes::eventually([&] { return seen_cleared(); }));
    EXPECT_EQ(locked_start.end(), 0);
}

// The keychain's writer, stalled at the quit and left behind, answers while the exit runs, after the
// process's static objects are gone (the exit is held there for it): it runs to its end, and the
// sanitizers report nothing.
TEST_F(KeychainBridgeTest, AWriterLeftBehindAtTheQuitTouchesNothingTheExitDestroyed) {
    if (!shell::test_overrides_built_in()) {
        GTEST_SKIP() << "needs a build with the test overrides (-DLANTERNIX_TEST_OVERRIDES=ON): the exit's hold "
                        "(LANTERNIX_TEST_EXIT_HOLD)";
    }
    const pid_t keyring = secret_service_pid();
    ASSERT_GT(keyring, 0) << "the Secret Service's process is not known";
    const auto hold = home.path() / "exit-hold";
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    KeychainBridge bridge(home.path(), backend.base_url(), "left-behind.log",
                          {{"LANTERNIX_TEST_EXIT_HOLD", hold.string()}});
    register_ann(bridge);
    ASSERT_TRUE(fakes::eventually([&] { return signed_in_items_stored(); }));

    ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{keyring};
    EXPECT_TRUE(bridge.call("logout").contains("ok"));
    bridge.close_input();
    // The exit holds once its static objects are gone (the other end of the FIFO opens then).
    int held = -1;
    ASSERT_TRUE(fakes::eventually([&] {
        held = ::open(hold.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return held >= 0;
    })) << "the exit never reached its hold";
    ASSERT_EQ(::kill(keyring, SIGCONT), 0);
    ASSERT_TRUE(fakes::eventually([&] { return seen_cleared(); }));
    ::close(held);
    EXPECT_EQ(bridge.end(), 0) << bridge.log_end();
    const std::string log = bridge.log();
    EXPECT_NE(log.find("left to finish alone"), std::string::npos) << "the writer was not left behind";
    for (const char* report : {"AddressSanitizer", "runtime error", "LeakSanitizer"}) {
        EXPECT_EQ(log.find(report), std::string::npos) << log;
    }
}

// The Secret Service restarts under the running bridge (a keyring that crashed and came back, locked
// or not): every change the bridge said it keeps reaches the new one once it answers (a sign-out,
// another account's sign-in, a renewal the app made by itself), and the next start finds what the
// last change left, also when its first read met the keychain locked.
TEST_F(KeychainBridgeTest, ASecretServiceThatRestartsUnderTheBridgeTakesEveryChangeItWasTold) {
    accounts.add_account("bob@example.com", "secret-1", "Bob");
    const auto kept_account = [] { return lookup_with_secret_tool("app.lanternix", "lanternix_account"); };
    const auto kept_for = [&](const std::string& email) {
        return signed_in_items_stored() && !std::filesystem::exists(marker()) &&
               kept_account().find("\"" + email + "\"") != std::string::npos &&
               accounts.is_valid_access_token(stored_access_token());
    };
    {
        KeychainBridge bridge(home.path(), backend.base_url(), "restarted.log");
        register_ann(bridge);
        ASSERT_TRUE(fakes::eventually([&] { return signed_in_items_stored(); }));

        // Back at once: the sign-out reaches the new daemon.
        ASSERT_EQ(crash_secret_service(), "");
        ASSERT_EQ(Keyring::unlock(), "");
        EXPECT_TRUE(bridge.call("logout").contains("ok"));
        ASSERT_TRUE(fakes::eventually([&] { return seen_cleared(); })) << bridge.log_end();

        // Back locked while another account's sign-in waits for it: kept once it is unlocked.
        ASSERT_EQ(crash_secret_service(), "");
        const auto bob = bridge.call("login", {{"email", "bob@example.com"}, {"password", "secret-1"}});
        ASSERT_TRUE(bob.contains("ok")) << bob.dump();
        EXPECT_TRUE(bob["ok"].contains("keychain")) << bob.dump();
        EXPECT_EQ(bob["ok"].value("keychain", "").find("bus"), std::string::npos) << bob.dump();
        // And again while the sign-in waits for the locked one: the writer's session was the old
        // daemon's.
        ASSERT_EQ(crash_secret_service(), "");
        ASSERT_EQ(Keyring::unlock(), "");
        ASSERT_TRUE(fakes::eventually([&] { return kept_for("bob@example.com"); })) << bridge.log_end();

        // A renewal the app makes by itself (the access token expired) while the new daemon is locked.
        const std::string before = stored_access_token();
        ASSERT_EQ(crash_secret_service(), "");
        accounts.expire_access_tokens();
        const auto renewed = bridge.call("get_current_user");
        EXPECT_EQ(renewed["ok"].value("email", ""), "bob@example.com") << renewed.dump();
        ASSERT_EQ(Keyring::unlock(), "");
        ASSERT_TRUE(fakes::eventually([&] { return stored_access_token() != before && kept_for("bob@example.com"); }))
            << bridge.log_end();
        EXPECT_EQ(bridge.end(), 0) << bridge.log_end();
    }

    // The next start meets a restarted, locked keychain at its first read: nobody yet, said as the
    // keychain's; once it is unlocked, Bob's renewed sign-in.
    ASSERT_EQ(crash_secret_service(), "");
    KeychainBridge next_start(home.path(), backend.base_url(), "after-restarts.log");
    const auto locked = next_start.call("get_current_user");
    ASSERT_TRUE(locked.contains("error")) << locked.dump();
    const std::string said = locked["error"]["data"].value("message", "");
    EXPECT_NE(said.find("system keychain"), std::string::npos) << said;
    EXPECT_EQ(said.find("permissions"), std::string::npos) << said;
    ASSERT_EQ(Keyring::unlock(), "");
    ASSERT_TRUE(fakes::eventually([&] {
        return next_start.call("get_current_user")["ok"].value("email", "") == "bob@example.com";
    })) << next_start.log_end();
    EXPECT_EQ(next_start.end(), 0) << next_start.log_end();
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

    // One line for the four items, in words without the bus's names, and a cause that names no
    // permissions.
    auto cleared = repo.clear_tokens();
    ASSERT_FALSE(cleared);
    const auto text = keychain_text(cleared.error());
    EXPECT_EQ(text, "Failed to delete access token, refresh token, expires_in and account: " + unavailable +
                        "the desktop session's message bus cannot be reached (Could not connect: No such file or "
                        "directory)");
    EXPECT_EQ(cleared.error().get_if<InfrastructureError::KeychainAccess>()->cause,
              InfrastructureError::KeychainAccess::Cause::Unavailable);
    EXPECT_EQ(CommandError(cleared.error()).message().find("permissions"), std::string::npos);
}

}  // namespace
}  // namespace lanternix
