/*
 * Drives the account service through its real HTTP client and keychain repository, with a fake
 * backend and an in-memory secret store at the two ends. The central question is what each answer
 * of the backend does to the stored tokens: a table of cases signs in, arranges a fault, calls one
 * operation, then compares its answer and the keychain with what is expected. The later tests
 * cover what a table cannot: a whole account's life, renewals that outlast the caller's wait, and
 * two threads that need the same renewal. The fixture's members depend on each other, so their
 * declaration order matters.
 */
#include "application/services/auth_application_service.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "common/command_time.hpp"
#include "common/sign_in.hpp"
#include "fakes/eventually.hpp"
#include "fakes/fake_account_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/auth/token_provider_impl.hpp"
#include "infrastructure/http/auth_client.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "platform/os/in_memory_secret_store.hpp"

namespace lanternix::application {
namespace {

using namespace std::chrono_literals;
using domain::AuthTokens;
using fakes::FakeAccountService;
using fakes::ScriptedAnswer;
using platform::os::InMemorySecretStore;

constexpr char kEmail[] = "ada@example.com";
constexpr char kPassword[] = "correct horse";

// The wait between attempts is replaced by one that returns at once, so scripted failures cost no
// real back-off time. The 60 s timeout stays well above the delays the tests set.
infrastructure::http::ResilientHttpClient plain_client() {
    infrastructure::http::ClientOptions options;
    options.timeout = 60s;
    options.backoff_wait = [](std::chrono::milliseconds, std::stop_token) { return true; };
    return infrastructure::http::ResilientHttpClient::create(std::move(options), {}).value();
}

// The account service on the fake account service and an in-memory keychain.
class AuthServiceTest : public ::testing::Test {
public:
    // Members are initialised in declaration order, whatever this list says: the backend is up
    // before its address goes into VEXA_API_BASE, and the variable is set before the service is
    // built. The service, the tests and any token provider then work on the same repository and
    // gate.
    AuthServiceTest()
        : env_("VEXA_API_BASE", backend.base_url()),
          secrets(std::make_shared<InMemorySecretStore>()),
          gate(std::make_shared<infrastructure::auth::TokenRenewalGate>()),
          repository(std::make_shared<infrastructure::repositories::KeychainAuthRepository>(secrets)),
          service(std::make_shared<infrastructure::http::AuthHttpClient>(plain_client()), repository, gate) {
        account.add_account(kEmail, kPassword, "Ada");
    }

    // Opens a session at the fake directly and stores its tokens, with no login request. No
    // account is kept beside the tokens this way, so an unreachable backend gives an error here,
    // where a test that went through `service.login` gets the offline profile.
    AuthTokens sign_in() {
        AuthTokens tokens = account.start_session(kEmail);
        EXPECT_TRUE(repository->save_tokens(tokens));
        return tokens;
    }
    // Unwraps the read with `value()`, which throws when the keychain read fails, so read faults
    // must be cleared before this is called.
    std::optional<AuthTokens> stored() { return repository->get_tokens().value(); }
    std::size_t requests(std::string_view method, std::string_view path) const {
        return backend.requests(method, path).size();
    }
    // The fault is set on the access token's entry only, for one kind of operation. That is enough
    // to make saving (Set) or reading (Get) the tokens fail as a whole.
    void fail_keychain(InMemorySecretStore::Operation op) {
        secrets->fail(op, std::string(infrastructure::repositories::kAccessTokenAccount),
                      platform::os::SecretStoreError::unavailable("keychain locked"));
    }

    // Declared before `account`, which holds on to it, and so also destroyed after it.
    fakes::FakeBackend backend;
    FakeAccountService account{backend};

private:
    // Stands between the backend and the service on purpose: moved below `service`, it would set
    // the address only after the service was built.
    fakes::ScopedEnv env_;

public:
    // The renewals are the work of a sign-in that lasts, as every request's is.
    std::shared_ptr<common::SignIn> signed_in = std::make_shared<common::SignIn>();
    // Puts the test's own thread inside the sign-in. Tests that start threads open a scope in each
    // of them.
    common::SignInScope scope_{signed_in};
    std::shared_ptr<InMemorySecretStore> secrets;
    // The renewal gate of the keychain store, shared by the service and any provider on the store.
    std::shared_ptr<infrastructure::auth::TokenRenewalGate> gate;
    std::shared_ptr<infrastructure::repositories::KeychainAuthRepository> repository;
    AuthApplicationService service;
};

// The addresses go beyond ASCII on purpose: a byte-wise trim or lower-casing would pass the first
// line and fail the next three.
TEST(EmailNormalisationTest, TrimsUnicodeWhiteSpaceAndLowerCasesFully) {
    EXPECT_EQ(normalize_email("  Ada@Example.COM\t\n"), "ada@example.com");
    // The white space around this address is U+3000 and U+00A0 in front and U+2003 behind, none of
    // which is ASCII.
    EXPECT_EQ(normalize_email("\u3000\u00a0ZOË@EXAMPLE.COM\u2003"), "zoë@example.com");
    EXPECT_EQ(normalize_email("İSTANBUL@X.TR"), "i\u0307stanbul@x.tr");  // full mapping: two characters
    EXPECT_EQ(normalize_email("ΟΔΟΣ@X.GR"), "οδος@x.gr");                // final sigma
    EXPECT_EQ(normalize_email(""), "");
}

// Checks each address at the receiving end, in the request body or the fake's records, because the
// service's own answer would not show what was sent. Passwords and names keep their inner and
// outer spaces: " Pass word " must arrive as it was typed.
TEST_F(AuthServiceTest, AddressesReachTheBackendNormalisedAndPasswordsAndNamesUnchanged) {
    auto profile = service.login("  ADA@Example.com ", kPassword);
    ASSERT_TRUE(profile) << profile.error().display();
    EXPECT_EQ(nlohmann::json::parse(backend.requests("POST", FakeAccountService::kLoginPath)[0].body)["email"], kEmail);

    ASSERT_TRUE(service.register_user(" New@Example.com", " Pass word ", " Name "));
    auto fresh = account.account("new@example.com");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->password, " Pass word ");
    EXPECT_EQ(fresh->name, " Name ");

    // Needs the tokens that the registration above has stored; without any, a profile change is
    // answered with an error before a request is made.
    ASSERT_TRUE(service.update_profile("Nina", " NINA@Example.com "));
    EXPECT_EQ(nlohmann::json::parse(backend.requests("PUT", FakeAccountService::kProfilePath)[0].body),
              (nlohmann::json{{"email", "nina@example.com"}, {"name", "Nina"}}));
    // With no address given, the field is left out of the body altogether, not sent as null or as
    // an empty text.
    ASSERT_TRUE(service.update_profile("Only a name", std::nullopt));
    EXPECT_EQ(backend.requests("PUT", FakeAccountService::kProfilePath)[1].body, R"({"name":"Only a name"})");

    ASSERT_TRUE(service.forgot_password("\tSomeone@EXAMPLE.com"));
    EXPECT_EQ(account.reset_requests(), std::vector<std::string>{"someone@example.com"});
}

// Where the keychain stands after an operation, and what the operation answered.
enum class Keychain { Empty, Unchanged, Renewed, Other };

// One row of the table: `arrange` sets the scene, `act` makes the single call under test, and
// `answer` and `keychain` say what must come of it. The name becomes part of the test's name, so
// it must be unique and made of letters, digits and underscores.
struct StateCase {
    std::string name;
    // Prepares the backend and the keychain faults; the keychain starts with one signed-in set.
    std::function<void(AuthServiceTest&)> arrange;
    std::function<std::string(AuthApplicationService&)> act;
    std::string answer;  // "ok", "none", "profile", or the start of the error's display text
    Keychain keychain;
};

// Turns any result into one text, so that operations with different value types fit the same
// table. The error is handled first; after that the branch is chosen at compile time, because only
// an optional user may be dereferenced twice. For other value types the value is not looked at and
// the answer is "ok".
template <class T>
std::string auth_application_service_describe(const AppResult<T>& r) {
    if (!r) return r.error().display();
    if constexpr (std::is_same_v<T, std::optional<CurrentUser>>)
        return !*r ? "none" : (*r)->offline ? "offline profile" : "profile";
    else if constexpr (std::is_same_v<T, domain::UserProfile>)
        return "profile";
    else
        return "ok";
}

class AuthServiceStateTest : public AuthServiceTest, public ::testing::WithParamInterface<StateCase> {};

// Every case starts from a valid stored session, and the keychain is read once before the fault
// and once after the call. The order of the steps is fixed: faults set by `arrange` must be in
// place during `act` and gone before the final read.
TEST_P(AuthServiceStateTest, KeychainFollowsTheBackend) {
    const StateCase& c = GetParam();
    const AuthTokens before = sign_in();
    // Read back through the repository, so that "unchanged" compares two reads of the keychain
    // with each other.
    const auto seeded = stored();
    if (c.arrange) c.arrange(*this);

    const std::string answer = c.act(service);
    // Only the start is compared, since some errors end in details of the connection. "offline
    // profile" does not start with "profile", so the two answers cannot be mistaken for each
    // other.
    EXPECT_TRUE(answer.starts_with(c.answer)) << answer;

    // Otherwise a case that makes reading fail would also break the check below.
    secrets->clear_faults();
    const auto after = stored();
    switch (c.keychain) {
        case Keychain::Empty: EXPECT_EQ(after, std::nullopt); break;
        case Keychain::Unchanged: EXPECT_EQ(after, seeded); break;
        // A renewal replaces both tokens, and the backend must accept both new ones: storing a
        // stale half of the pair would fail here.
        case Keychain::Renewed:
            ASSERT_TRUE(after);
            EXPECT_NE(after->refresh_token, before.refresh_token);
            EXPECT_TRUE(account.is_valid_access_token(after->access_token));
            EXPECT_TRUE(account.is_valid_refresh_token(after->refresh_token));
            break;
        // Some other set than the seeded one, from a new sign-in and not from a renewal. Its
        // tokens are not checked against the backend.
        case Keychain::Other:
            ASSERT_TRUE(after);
            EXPECT_NE(after, seeded);
            EXPECT_NE(after->refresh_token, before.refresh_token);
            break;
    }
}

// The status line still says 200, so this also shows that a success status without its body counts
// as a failed request.
const ScriptedAnswer kOutage = [] {
    ScriptedAnswer a = ScriptedAnswer::json(200, R"({"success":true})");
    a.drop_after_bytes = 0;  // the connection breaks before any byte of the body
    return a;
}();

// These two carry the backend's own envelope, with `success` false and a code that refuses the
// sign-in. The gateway's 403 further down has a code too, but not one that ends a sign-in.
const ScriptedAnswer kSuspended = ScriptedAnswer::json(
    403, R"({"success":false,"error":{"code":"ACCOUNT_SUSPENDED","message":"Account suspended"}})");
const ScriptedAnswer kRevoked =
    ScriptedAnswer::json(403, R"({"success":false,"error":{"code":"TOKEN_REVOKED","message":"Token revoked"}})");

std::string login_answer(AuthApplicationService& s, const char* password) {
    return auth_application_service_describe(s.login(kEmail, password));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AuthServiceStateTest,
    ::testing::Values(
        StateCase{"sign_in_saves", nullptr, [](auto& s) { return login_answer(s, kPassword); }, "profile",
                  Keychain::Other},
        StateCase{"refused_sign_in_keeps", nullptr, [](auto& s) { return login_answer(s, "wrong"); },
                  "Infrastructure error: API error (status 403): INVALID_CREDENTIALS:Invalid email or password",
                  Keychain::Unchanged},
        StateCase{"sign_in_without_success_keeps",
                  [](AuthServiceTest& t) {
                      // The body holds a complete set of tokens, but `success` is false. The flag
                      // decides: nothing of the set may reach the keychain.
                      t.account.interrupt("POST", std::string(FakeAccountService::kLoginPath),
                                          ScriptedAnswer::json(200, R"({"success":false,"data":{"user":{"id":"x",)"
                                                                    R"("email":"e"},"accessToken":"a",)"
                                                                    R"("refreshToken":"r","expiresIn":1}})"));
                  },
                  [](auto& s) { return login_answer(s, kPassword); }, "Infrastructure error: Authentication required",
                  Keychain::Unchanged},
        StateCase{"sign_in_with_unwritable_keychain_fails",
                  [](AuthServiceTest& t) { t.fail_keychain(InMemorySecretStore::Operation::Set); },
                  [](auto& s) { return login_answer(s, kPassword); }, "Infrastructure error: Keychain access failed",
                  Keychain::Unchanged},
        StateCase{"sign_out_clears", nullptr, [](auto& s) { return auth_application_service_describe(s.logout()); },
                  "ok", Keychain::Empty},
        StateCase{"sign_out_offline_clears",
                  [](AuthServiceTest& t) {
                      // Signing out must work without the network: the backend cannot confirm the
                      // logout, yet the local tokens go and the answer is "ok".
                      t.account.interrupt("POST", std::string(FakeAccountService::kLogoutPath), kOutage, 8);
                  },
                  [](auto& s) { return auth_application_service_describe(s.logout()); }, "ok", Keychain::Empty},
        StateCase{"sign_out_with_unreadable_keychain_keeps",
                  [](AuthServiceTest& t) { t.fail_keychain(InMemorySecretStore::Operation::Get); },
                  [](auto& s) { return auth_application_service_describe(s.logout()); },
                  "Infrastructure error: Keychain access failed", Keychain::Unchanged},
        StateCase{"profile_with_valid_token_keeps", nullptr,
                  [](auto& s) { return auth_application_service_describe(s.get_current_user()); }, "profile",
                  Keychain::Unchanged},
        StateCase{"expired_token_renews", [](AuthServiceTest& t) { t.account.expire_access_tokens(); },
                  [](auto& s) { return auth_application_service_describe(s.get_current_user()); }, "profile",
                  Keychain::Renewed},
        StateCase{"refused_renewal_clears",
                  [](AuthServiceTest& t) {
                      // Both kinds of token are made useless: the profile request is refused,
                      // which leads to a renewal, and the renewal is refused as well. Only this
                      // second refusal ends the sign-in, and it is answered as "nobody signed in",
                      // not as an error.
                      t.account.expire_access_tokens();
                      t.account.revoke_refresh_tokens();
                  },
                  [](auto& s) { return auth_application_service_describe(s.get_current_user()); }, "none",
                  Keychain::Empty},
        StateCase{"offline_profile_keeps",
                  [](AuthServiceTest& t) {
                      // The last argument is how many requests get this answer. Eight is more than
                      // the client's attempts, so no repeat slips through to the working backend
                      // behind the script.
                      t.account.interrupt("GET", std::string(FakeAccountService::kProfilePath), kOutage, 8);
                  },
                  [](auto& s) { return auth_application_service_describe(s.get_current_user()); },
                  "Infrastructure error: Network request failed", Keychain::Unchanged},
        StateCase{
            "offline_renewal_keeps",
            [](AuthServiceTest& t) {
                // The access token has to be expired first, or the profile request would succeed
                // and the renewal would never be tried.
                t.account.expire_access_tokens();
                t.account.interrupt("POST", std::string(FakeAccountService::kRefreshPath), kOutage, 8);
            },
            [](auto& s) { return auth_application_service_describe(s.get_current_user()); },
            "Infrastructure error: Network request failed: the sign-in could not be renewed: ", Keychain::Unchanged},
        StateCase{"server_error_on_renewal_keeps",
                  [](AuthServiceTest& t) {
                      // A 503 says the server is in trouble, not that the refresh token is bad, so
                      // the tokens stay for a later try.
                      t.account.expire_access_tokens();
                      t.account.interrupt("POST", std::string(FakeAccountService::kRefreshPath),
                                          ScriptedAnswer::json(503, "{}"), 8);
                  },
                  [](auto& s) { return auth_application_service_describe(s.get_current_user()); },
                  "Infrastructure error: Network request failed: the sign-in could not be renewed: the server had a "
                  "problem: HTTP error 503",
                  Keychain::Unchanged},
        StateCase{"offline_retry_after_renewal_keeps_renewed",
                  [](AuthServiceTest& t) {
                      // The calls run in this order: profile refused with 401, renewal succeeds,
                      // profile again and the line drops. The renewed tokens must be stored before
                      // that last request, since the old refresh token is already spent and losing
                      // the new one would end the sign-in.
                      t.account.expire_access_tokens();
                      // The first profile request is refused by the service; then the line drops.
                      t.account.interrupt(
                          "GET", std::string(FakeAccountService::kProfilePath),
                          ScriptedAnswer::json(
                              401, R"({"success":false,"error":{"code":"UNAUTHORIZED","message":"expired"}})"));
                      // Queued behind the single 401 above: scripted answers for the same path are
                      // used up in the order they were added.
                      t.account.interrupt("GET", std::string(FakeAccountService::kProfilePath), kOutage, 8);
                  },
                  [](auto& s) { return auth_application_service_describe(s.get_current_user()); },
                  "Infrastructure error: Network request failed", Keychain::Renewed},
        StateCase{"refused_retry_after_renewal_clears",
                  [](AuthServiceTest& t) {
                      // The count of 2 covers the first request and its one repeat after the
                      // renewal. A refusal of a token that was renewed a moment ago is final, so
                      // the keychain is cleared instead of renewing in a circle.
                      t.account.interrupt(
                          "GET", std::string(FakeAccountService::kProfilePath),
                          ScriptedAnswer::json(
                              401, R"({"success":false,"error":{"code":"UNAUTHORIZED","message":"expired"}})"),
                          2);
                  },
                  [](auto& s) { return auth_application_service_describe(s.get_current_user()); }, "none",
                  Keychain::Empty},
        StateCase{"refused_renewal_keeps_a_sign_in_that_came_meanwhile",
                  [](AuthServiceTest& t) {
                      // The revocation comes before the hook is set, so it hits the seeded session
                      // and not the one that the hook opens later.
                      t.account.expire_access_tokens();
                      t.account.revoke_refresh_tokens();
                      // Stores a new session while the old one's renewal is under way. When the
                      // refusal arrives, it concerns a refresh token that is no longer the stored
                      // one, so clearing the keychain then would throw away the newer sign-in.
                      t.account.on_refresh([&t](const fakes::RecordedRequest&) { t.sign_in(); });
                  },
                  [](auto& s) { return auth_application_service_describe(s.get_current_user()); }, "none",
                  Keychain::Other},
        // A 401 that is not the backend's (a proxy's JSON, a challenge of another kind) and a coded answer
        // that is no refusal of the sign-in say nothing of it: the tokens stay, and the failure is said
        // in the server's words, never as its raw document.
        StateCase{"proxy_401_at_the_profile_keeps",
                  [](AuthServiceTest& t) {
                      // The body has no `success` field and its `error` is a plain text, not an
                      // object with a code. That is how it differs from the 401 used above, which
                      // leads to a renewal.
                      t.account.interrupt("GET", std::string(FakeAccountService::kProfilePath),
                                          ScriptedAnswer::json(401, R"({"error": "Unauthorized"})"), 8);
                  },
                  [](auto& s) { return auth_application_service_describe(s.get_current_user()); },
                  "Infrastructure error: Network request failed: the server could not be reached (the network "
                  "answered for it: 401 Unauthorized)",
                  Keychain::Unchanged},
        StateCase{"basic_challenge_at_the_renewal_keeps",
                  [](AuthServiceTest& t) {
                      // Leads the call to the renewal, where the Basic challenge waits. The same
                      // 401 status there must not be read as a refused refresh token.
                      t.account.expire_access_tokens();
                      ScriptedAnswer basic = ScriptedAnswer::text(401, "");
                      basic.headers.emplace_back("WWW-Authenticate", R"(Basic realm="corp")");
                      t.account.interrupt("POST", std::string(FakeAccountService::kRefreshPath), basic, 8);
                  },
                  [](auto& s) { return auth_application_service_describe(s.get_current_user()); },
                  "Infrastructure error: Network request failed: the sign-in could not be renewed: the server could "
                  "not be reached (the network answered for it: 401 Unauthorized)",
                  Keychain::Unchanged},
        StateCase{
            "gateway_403_code_at_the_profile_keeps",
            [](AuthServiceTest& t) {
                // A code alone does not make an answer the backend's word on the sign-in. Here the
                // code and the message are shown to the user, and the tokens stay.
                t.account.interrupt(
                    "GET", std::string(FakeAccountService::kProfilePath),
                    ScriptedAnswer::json(403, R"({"error":{"code":"AccessDenied","message":"Blocked by policy"}})"), 8);
            },
            [](auto& s) { return auth_application_service_describe(s.get_current_user()); },
            "Infrastructure error: API error (status 403): Access denied: AccessDenied: Blocked by policy",
            Keychain::Unchanged},
        StateCase{"backend_404_at_the_profile_keeps",
                  [](AuthServiceTest& t) {
                      // This one does have the backend's envelope, but it speaks of the route and
                      // not of the sign-in, so the tokens stay.
                      t.account.interrupt(
                          "GET", std::string(FakeAccountService::kProfilePath),
                          ScriptedAnswer::json(
                              404, R"({"success":false,"error":{"code":"NOT_FOUND","message":"no such route"}})"),
                          8);
                  },
                  [](auto& s) { return auth_application_service_describe(s.get_current_user()); },
                  "Infrastructure error: HTTP error 404: NOT_FOUND: no such route", Keychain::Unchanged},
        // The backend refuses the sign-in itself with a reason: it ends, and the reason is the answer.
        StateCase{"suspended_account_at_the_profile_clears",
                  [](AuthServiceTest& t) {
                      // No count is given, as one refusal is enough: the access token is still
                      // valid here, and the answer ends the sign-in without a renewal.
                      t.account.interrupt("GET", std::string(FakeAccountService::kProfilePath), kSuspended);
                  },
                  [](auto& s) { return auth_application_service_describe(s.get_current_user()); },
                  "Infrastructure error: API error (status 403): ACCOUNT_SUSPENDED", Keychain::Empty},
        StateCase{"revoked_token_at_the_renewal_clears",
                  [](AuthServiceTest& t) {
                      // Unlike the plain refused renewal, which is answered with "none", a refusal
                      // with a reason gives that reason as the error. The keychain is emptied in
                      // both cases.
                      t.account.expire_access_tokens();
                      t.account.interrupt("POST", std::string(FakeAccountService::kRefreshPath), kRevoked);
                  },
                  [](auto& s) { return auth_application_service_describe(s.get_current_user()); },
                  "Infrastructure error: API error (status 403): TOKEN_REVOKED", Keychain::Empty},
        // Profile changes renew a refused access token as every other call does.
        StateCase{"profile_change_renews_an_expired_token",
                  [](AuthServiceTest& t) { t.account.expire_access_tokens(); },
                  [](auto& s) { return auth_application_service_describe(s.update_profile("Ada L", std::nullopt)); },
                  "profile", Keychain::Renewed},
        StateCase{
            "password_change_renews_an_expired_token", [](AuthServiceTest& t) { t.account.expire_access_tokens(); },
            [](auto& s) { return auth_application_service_describe(s.change_password(kPassword, "battery staple")); },
            "ok", Keychain::Renewed},
        StateCase{"profile_change_with_a_failing_renewal_says_the_servers_trouble",
                  [](AuthServiceTest& t) {
                      // The renewal fails before the change can be repeated, so the user is told
                      // of the server's trouble and not of an expired token.
                      t.account.expire_access_tokens();
                      t.account.interrupt("POST", std::string(FakeAccountService::kRefreshPath),
                                          ScriptedAnswer::json(503, "{}"), 8);
                  },
                  [](auto& s) { return auth_application_service_describe(s.update_profile("Ada L", std::nullopt)); },
                  "Infrastructure error: Network request failed: the sign-in could not be renewed: the server had a "
                  "problem: HTTP error 503",
                  Keychain::Unchanged},
        StateCase{"explicit_renewal_saves", nullptr,
                  [](auto& s) { return auth_application_service_describe(s.refresh_tokens()); }, "ok",
                  Keychain::Renewed},
        StateCase{"explicit_renewal_refused_clears", [](AuthServiceTest& t) { t.account.revoke_refresh_tokens(); },
                  [](auto& s) { return auth_application_service_describe(s.refresh_tokens()); },
                  "Infrastructure error: Token refresh failed: the server no longer accepts this sign-in",
                  Keychain::Empty},
        StateCase{
            "explicit_renewal_offline_keeps",
            [](AuthServiceTest& t) {
                // The access token is left valid: an explicit renewal goes to the backend without
                // a refused request before it.
                t.account.interrupt("POST", std::string(FakeAccountService::kRefreshPath), kOutage, 8);
            },
            [](auto& s) { return auth_application_service_describe(s.refresh_tokens()); },
            "Infrastructure error: Network request failed: the sign-in could not be renewed: ", Keychain::Unchanged},
        StateCase{
            "password_change_keeps", nullptr,
            [](auto& s) { return auth_application_service_describe(s.change_password(kPassword, "battery staple")); },
            "ok", Keychain::Unchanged},
        StateCase{
            "wrong_current_password_keeps", nullptr,
            [](auto& s) { return auth_application_service_describe(s.change_password("wrong", "battery staple")); },
            "Infrastructure error: HTTP error 400", Keychain::Unchanged}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return info.param.name; });

// Without stored tokens no operation may reach the network. Reading the user and signing out treat
// this as a normal state ("none", "ok"), while operations that need a session give an error.
TEST_F(AuthServiceTest, NothingStored) {
    EXPECT_EQ(auth_application_service_describe(service.get_current_user()), "none");
    EXPECT_EQ(auth_application_service_describe(service.logout()), "ok");
    EXPECT_EQ(auth_application_service_describe(service.refresh_tokens()), "Service not initialized: Authentication");
    EXPECT_EQ(auth_application_service_describe(service.update_profile("x", std::nullopt)),
              "Service not initialized: Authentication");
    EXPECT_EQ(auth_application_service_describe(service.change_password("a", "b")),
              "Service not initialized: Authentication");
    EXPECT_FALSE(service.is_authenticated().value());
    // Covers all five calls above at once, including the logout, which has no session to report.
    EXPECT_TRUE(backend.requests().empty());

    // Any stored access token counts, valid or not.
    ASSERT_TRUE(repository->save_tokens({"not-even-a-jwt", "r", 1}));
    EXPECT_TRUE(service.is_authenticated().value());
    // With an unreadable keychain the result itself must be an error. The check therefore looks at
    // the result without `value()`, whereas the ones above unwrap it and look at the boolean
    // inside.
    fail_keychain(InMemorySecretStore::Operation::Get);
    EXPECT_FALSE(service.is_authenticated());
}

// One account from registration to the last login, each step working on what the one before left
// in the keychain and at the backend. The order of the steps cannot be changed freely.
TEST_F(AuthServiceTest, TheWholeAccountRoad) {
    auto registered = service.register_user("Grace@Example.com", "first password", "Grace");
    ASSERT_TRUE(registered) << registered.error().display();
    EXPECT_EQ(registered->email, "grace@example.com");
    EXPECT_EQ(registered->name, "Grace");
    const AuthTokens after_registration = stored().value();
    EXPECT_TRUE(account.is_valid_access_token(after_registration.access_token));

    auto signed_in = service.login("grace@example.com", "first password");
    ASSERT_TRUE(signed_in) << signed_in.error().display();
    EXPECT_EQ(signed_in->id, registered->id);
    // A login while tokens are already stored replaces them.
    EXPECT_NE(stored()->access_token, after_registration.access_token);

    // The access token runs out on the way: the profile read renews it once.
    account.expire_access_tokens();
    auto me = service.get_current_user();
    // Two levels are checked: the outer result for an error, the inner optional for "nobody signed
    // in". The message tells the two failures apart.
    ASSERT_TRUE(me && *me) << (me ? "none" : me.error().display());
    EXPECT_EQ((*me)->profile.id, registered->id);
    EXPECT_EQ((*me)->profile.email, "grace@example.com");
    EXPECT_FALSE((*me)->profile.created_at.empty());
    EXPECT_TRUE((*me)->profile.last_login_at);
    EXPECT_FALSE((*me)->offline);
    EXPECT_EQ(account.renewals(), 1);

    auto updated = service.update_profile("Grace H.", "grace.h@example.com");
    ASSERT_TRUE(updated) << updated.error().display();
    EXPECT_EQ(updated->name, "Grace H.");
    EXPECT_EQ(updated->email, "grace.h@example.com");

    ASSERT_TRUE(service.change_password("first password", "second password"));
    EXPECT_EQ(account.account("grace.h@example.com")->password, "second password");

    // Copied before the logout, since the keychain is empty afterwards and the tokens are needed
    // to show that the backend has dropped them as well.
    const AuthTokens last = stored().value();
    ASSERT_TRUE(service.logout());
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_FALSE(service.is_authenticated().value());
    EXPECT_FALSE(account.is_valid_access_token(last.access_token));
    EXPECT_FALSE(account.is_valid_refresh_token(last.refresh_token));

    // Only the new password and address open the account now.
    EXPECT_FALSE(service.login("grace.h@example.com", "first password"));
    EXPECT_TRUE(service.login(" GRACE.H@example.com", "second password"));
}

// The start's wait covers the renewal an expired access token needs: against a server that holds
// the renewal, the account kept beside the tokens answers, and the renewal stores its answer when it
// comes, so that the next check is online without renewing again.
TEST_F(AuthServiceTest, AStartWithAnExpiredTokenAnswersOfflineAndTheRenewalGoesOn) {
    // Signs in through the service, not with the fixture's `sign_in`, because the offline answer
    // needs the account that a login leaves beside the tokens.
    ASSERT_TRUE(service.login(kEmail, kPassword));
    const AuthTokens before = stored().value();
    account.expire_access_tokens();
    // The renewal request is held at the gate until the test opens it, so the 200 ms wait below is
    // certain to run out first.
    backend.hold("POST", std::string(FakeAccountService::kRefreshPath), "renewal");
    service.set_offline_after(200ms);

    auto offline = service.get_current_user();
    ASSERT_TRUE(offline && *offline) << (offline ? "none" : offline.error().display());
    EXPECT_TRUE((*offline)->offline);
    EXPECT_EQ((*offline)->profile.email, kEmail);
    // The offline answer must not have touched the tokens: they are still the expired set, and the
    // renewal still needs its refresh token.
    EXPECT_EQ(stored(), before) << "nothing is renewed while the server holds the renewal";

    backend.open_gate("renewal");
    // The renewal finishes apart from any call of the test, so its result is polled for. Both
    // conditions are needed, as the stored set may be read before the new one is complete.
    ASSERT_TRUE(fakes::eventually([&] { return stored() && stored()->refresh_token != before.refresh_token; }));
    auto online = service.get_current_user();
    ASSERT_TRUE(online && *online) << (online ? "none" : online.error().display());
    EXPECT_FALSE((*online)->offline);
    // The one request is the held renewal. A second one would mean that the later check had
    // renewed again instead of using the stored answer.
    EXPECT_EQ(requests("POST", FakeAccountService::kRefreshPath), 1u);
}

// A start whose profile request meets an answer that says nothing of the sign-in (a proxy's 401, a
// gateway's coded 403, the backend's 404) opens the kept account offline and keeps the tokens.
TEST_F(AuthServiceTest, AnAnswerThatSaysNothingOfTheSignInOpensTheKeptAccountOffline) {
    // The login has to come before any interruption, as it leaves the account that is shown
    // offline in each round.
    ASSERT_TRUE(service.login(kEmail, kPassword));
    const AuthTokens kept = stored().value();
    for (const auto& answer :
         {ScriptedAnswer::json(401, R"({"message": "Unauthorized"})"),
          ScriptedAnswer::json(403, R"({"error":{"code":"AccessDenied","message":"Blocked by policy"}})"),
          ScriptedAnswer::json(404, R"({"success":false,"error":{"code":"NOT_FOUND","message":"no such route"}})")}) {
        SCOPED_TRACE(answer.body);
        account.interrupt("GET", std::string(FakeAccountService::kProfilePath), answer, 8);
        auto offline = service.get_current_user();
        ASSERT_TRUE(offline && *offline) << (offline ? "none" : offline.error().display());
        EXPECT_TRUE((*offline)->offline);
        EXPECT_EQ((*offline)->profile.email, kEmail);
        EXPECT_EQ(stored(), kept);
        // Removes what is left of the eight answers, so that the next round meets its own answer
        // and not the previous one.
        account.clear_interruptions();
    }
    // None of the three answers may be taken for an expired token: in particular the proxy's 401
    // must not set off a renewal.
    EXPECT_EQ(requests("POST", FakeAccountService::kRefreshPath), 0u);
}

// A renewal belongs to the sign-in, not to the command that needed it: a profile change whose
// command has 300 ms left stops waiting then, and the renewal goes on and keeps the rotated tokens;
// the next change needs no renewal.
TEST_F(AuthServiceTest, ARenewalThatOutlivesItsCommandIsKeptForTheSignIn) {
    // Uses the fixture's shortcut, so no account is kept and the failure shows as an error text.
    const AuthTokens session = sign_in();
    account.expire_access_tokens();
    // Five times the 300 ms that the command has left, so the wait surely ends before the renewal
    // does.
    account.set_refresh_delay(1500ms);
    service.set_request_timeout(30s);
    {
        // Dates the command's start 34.7 s back: of 35 s, 0.3 s remain. The inner block ends the
        // scope, so the second change further down is not bound by this nearly spent time.
        const common::CommandTimeScope timed(
            std::make_shared<common::CommandTime>(std::chrono::steady_clock::now() - 35s + 300ms));
        const std::string said = auth_application_service_describe(service.update_profile("Ada L", std::nullopt));
        EXPECT_TRUE(
            said.starts_with("Infrastructure error: Network request failed: the sign-in could not be renewed: "
                             "the server took too long"))
            << said;
        EXPECT_NE(said.find("the renewal goes on"), std::string::npos) << said;
    }
    ASSERT_TRUE(fakes::eventually([&] { return stored() && stored()->refresh_token != session.refresh_token; }));
    EXPECT_TRUE(account.is_valid_refresh_token(stored()->refresh_token));
    // Running out of a command's time must not end the sign-in, because the renewal still in
    // progress belongs to it.
    EXPECT_FALSE(signed_in->ended());
    account.set_refresh_delay(0ms);
    EXPECT_EQ(auth_application_service_describe(service.update_profile("Ada L", std::nullopt)), "profile");
    // Still the first renewal: the second change went through with the tokens that were stored
    // after its predecessor had given up.
    EXPECT_EQ(account.renewals(), 1);
}

TEST_F(AuthServiceTest, RenewalsOfTheServiceAndTheTokenProviderShareOneTurn) {
    // The provider renews ahead of time (30 s left), the service after the backend refused the
    // token: both start from the same refresh token, and only one may spend it.
    account.set_access_lifetime(30s);
    const AuthTokens old = sign_in();
    account.set_access_lifetime(3600s);
    account.expire_access_tokens();
    // Keeps the first renewal open long enough for the other thread to arrive while it is still
    // running.
    account.set_refresh_delay(200ms);

    // Has an HTTP client of its own; what it shares with the service is the repository and the
    // gate. Without the same gate, each side would spend the refresh token on its own.
    infrastructure::auth::KeychainTokenProvider provider(repository, plain_client(), gate);
    // Both threads wait here for each other, so neither has finished its renewal before the other
    // begins.
    std::latch start(2);
    std::optional<std::string> provider_token;
    AppResult<std::optional<CurrentUser>> profile = std::nullopt;
    std::thread a([&] {
        const common::SignInScope in(signed_in);
        start.arrive_and_wait();
        provider_token = provider.get_access_token().value();
    });
    std::thread b([&] {
        const common::SignInScope in(signed_in);
        start.arrive_and_wait();
        profile = service.get_current_user();
    });
    // The results are written by the threads and may be read only after both joins.
    a.join();
    b.join();

    // Whichever thread came first did the renewal, and the other took over its result. The checks
    // below hold for either order.
    EXPECT_EQ(requests("POST", FakeAccountService::kRefreshPath), 1u);
    const AuthTokens renewed = stored().value();
    EXPECT_NE(renewed.refresh_token, old.refresh_token);
    EXPECT_EQ(provider_token, renewed.access_token);
    ASSERT_TRUE(profile && *profile) << (profile ? "none" : profile.error().display());
    // The last profile request is the one that succeeded. It must carry the stored token, even
    // when it was the provider that renewed it.
    EXPECT_EQ(backend.requests("GET", FakeAccountService::kProfilePath).back().header("Authorization"),
              "Bearer " + renewed.access_token);
}

}  // namespace
}  // namespace lanternix::application
