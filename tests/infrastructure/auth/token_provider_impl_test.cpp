/*
 * Checks how access tokens are read, renewed and kept, from decoding a JWT's expiry up to parallel
 * requests that share one renewal. The provider reads the token set from the keychain repository,
 * compares its expiry with a fixed clock and, when too little time is left, posts the refresh
 * token to the fake account service, saves the new set and returns its access token. The tests
 * look at the returned value or error, at what the keychain holds afterwards and at how many
 * refresh requests were made. A refusal of the sign-in clears the keychain, while other failures
 * leave it as it was.
 */
#include "infrastructure/auth/token_provider_impl.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <limits>
#include <thread>

#include "common/command_time.hpp"
#include "common/sign_in.hpp"
#include "common/time.hpp"
#include "fakes/eventually.hpp"
#include "fakes/fake_account_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/http/auth_middleware.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "platform/os/in_memory_secret_store.hpp"

namespace lanternix::infrastructure::auth {
namespace {

using namespace std::chrono_literals;
using domain::AuthTokens;
using domain::TokenProviderError;
using fakes::FakeAccountService;
using fakes::ScriptedAnswer;
using platform::os::InMemorySecretStore;
using repositories::KeychainAuthRepository;

// The clock stands still at this second, so the boundary between 60 and 59 seconds left is exact
// however long a test runs.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::string_view kRefresh = FakeAccountService::kRefreshPath;

// Header and signature are fixed text, as only the payload matters to the decoder. The payload is
// taken as it is, so it may be malformed on purpose.
std::string jwt_with_payload(std::string_view payload) {
    return "eyJhbGciOiJIUzI1NiJ9." + FakeAccountService::base64url(payload) + ".sig";
}

http::ClientOptions quick_options() {
    http::ClientOptions options;
    options.timeout = 60s;
    // Returns at once instead of sleeping, so a renewal that is resent several times costs the
    // test no waiting time.
    options.backoff_wait = [](std::chrono::milliseconds, std::stop_token) { return true; };
    return options;
}

TEST(JwtExpirationTest, DecodesOnlyWellFormedTokensWithAnIntegerExp) {
    // 18 bytes of JSON encode to exactly 24 characters with nothing left over. Adding one "A"
    // makes 25, a length no base64 text can have.
    const std::string payload = FakeAccountService::base64url(R"({"exp":1700000000})");
    // {"exp":5} encodes to 12 characters; {"exp":12} to 14 (two leftover characters).
    const std::string short_payload = FakeAccountService::base64url(R"({"exp":12})");
    ASSERT_EQ(short_payload.size() % 4, 2u);
    std::string stray_bits = short_payload;
    // The last byte, "}", encodes to "fQ", where the final character carries two data bits and
    // four zero bits. Adding one gives "fR", which sets the lowest unused bit: the data is the
    // same but the encoding is not canonical, so the decoder must refuse it.
    stray_bits.back() = static_cast<char>(stray_bits.back() + 1);

    struct Case {
        std::string name;
        std::string token;
        // An empty value means the decoder must give no expiry for this token.
        std::optional<std::int64_t> exp;
    };
    // Each bad token differs from a good one in a single respect, so a failure points at one rule.
    // The "+" replaces a character and keeps the length at 24, for example, which leaves the
    // alphabet as the only thing wrong. The range cases end one above the largest 64-bit value,
    // which must be refused and not wrapped or rounded.
    const std::vector<Case> cases = {
        {"plain", "h." + payload + ".s", 1'700'000'000},
        {"empty header and signature count as parts", "." + payload + ".", 1'700'000'000},
        {"two parts", "h." + payload, std::nullopt},
        {"four parts", "h." + payload + ".s.x", std::nullopt},
        {"one part", payload, std::nullopt},
        {"padded", "h." + short_payload + "==.s", std::nullopt},
        {"unpadded leftover is fine", "h." + short_payload + ".s", 12},
        {"non-zero leftover bits", "h." + stray_bits + ".s", std::nullopt},
        {"single trailing character", "h." + payload + "A.s", std::nullopt},
        {"standard alphabet", "h." + payload.substr(0, 4) + "+" + payload.substr(5) + ".s", std::nullopt},
        {"not JSON", jwt_with_payload("exp=5"), std::nullopt},
        {"trailing text after JSON", jwt_with_payload(R"({"exp":5} x)"), std::nullopt},
        {"white space around JSON", jwt_with_payload(" {\"exp\":5}\n"), 5},
        {"not an object", jwt_with_payload("[5]"), std::nullopt},
        {"no exp", jwt_with_payload(R"({"iat":5})"), std::nullopt},
        {"exp as text", jwt_with_payload(R"({"exp":"1700000000"})"), std::nullopt},
        {"exp with exponent", jwt_with_payload(R"({"exp":1.7e9})"), std::nullopt},
        {"exp with fraction", jwt_with_payload(R"({"exp":1700000000.0})"), std::nullopt},
        {"exp null", jwt_with_payload(R"({"exp":null})"), std::nullopt},
        {"negative exp", jwt_with_payload(R"({"exp":-5})"), -5},
        {"largest exp", jwt_with_payload(R"({"exp":9223372036854775807})"), std::numeric_limits<std::int64_t>::max()},
        {"smallest exp", jwt_with_payload(R"({"exp":-9223372036854775808})"), std::numeric_limits<std::int64_t>::min()},
        {"exp beyond the range", jwt_with_payload(R"({"exp":9223372036854775808})"), std::nullopt},
        {"empty token", "", std::nullopt},
        {"dots only", "..", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_jwt_expiration(c.token), c.exp) << c.name << ": " << c.token;
}

// The remaining lifetime is an expiry taken from a token minus the current time, so either end of
// the 64-bit range can turn up. Signed overflow is undefined behaviour in C++, hence the clamping.
TEST(JwtExpirationTest, SaturatingDifference) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(saturating_sub(100, 40), 60);
    EXPECT_EQ(saturating_sub(kMin, kNow), kMin);
    EXPECT_EQ(saturating_sub(kMin, 1), kMin);
    // The true result is one above the maximum, so it is clamped.
    EXPECT_EQ(saturating_sub(kMax, -1), kMax);
    EXPECT_EQ(saturating_sub(kMax, 0), kMax);
    // This one fits exactly: -1 minus the maximum is the minimum, with no clamping needed.
    EXPECT_EQ(saturating_sub(-1, kMax), kMin);
}

// The keychain, the account service and a provider on the plain client, with the clock at kNow.
class TokenProviderTest : public ::testing::Test {
protected:
    // Members are initialized in the order they are declared, not in the order of this list. That
    // order puts the backend before the environment variable that holds its address, and the
    // secrets before the repository and the provider built on them. The provider's client has no
    // middleware, so a renewal does not pass through the code that asks for tokens.
    TokenProviderTest()
        : env_("VEXA_API_BASE", backend.base_url()),
          clock_(std::make_shared<common::FixedClock>(common::from_unix_seconds(kNow))),
          scoped_clock_(clock_),
          secrets(std::make_shared<InMemorySecretStore>()),
          repository(std::make_shared<KeychainAuthRepository>(secrets)),
          provider(std::make_shared<KeychainTokenProvider>(
              repository, http::ResilientHttpClient::create(quick_options(), {}).value(),
              std::make_shared<TokenRenewalGate>())) {
        account.add_account("ada@example.com", "correct horse");
    }

    // A signed-in session whose access token expires `lifetime` from now, stored in the keychain.
    AuthTokens sign_in(std::chrono::seconds lifetime = 3600s) {
        // The short lifetime applies to this session alone. It is set back to an hour afterwards,
        // so that a token gained by a renewal is not itself about to expire.
        account.set_access_lifetime(lifetime);
        AuthTokens tokens = account.start_session("ada@example.com");
        account.set_access_lifetime(3600s);
        EXPECT_TRUE(repository->save_tokens(tokens));
        return tokens;
    }
    // Writes a set straight to the keychain, so the access token can be text the account service
    // never issued.
    void store(const AuthTokens& tokens) { ASSERT_TRUE(repository->save_tokens(tokens)); }
    // Reads the keychain afresh on each call; an empty optional means that no token set is stored.
    std::optional<AuthTokens> stored() { return repository->get_tokens().value(); }
    // Counts what reached the refresh route, resends and refused requests included.
    std::size_t refresh_requests() const { return backend.requests("POST", kRefresh).size(); }

    fakes::FakeBackend backend;
    FakeAccountService account{backend};

private:
    fakes::ScopedEnv env_;
    std::shared_ptr<common::FixedClock> clock_;
    common::ScopedClock scoped_clock_;

protected:
    // The renewals are the work of a sign-in that lasts, as every request's is.
    std::shared_ptr<common::SignIn> signed_in = std::make_shared<common::SignIn>();
    common::SignInScope scope{signed_in};
    std::shared_ptr<InMemorySecretStore> secrets;
    std::shared_ptr<KeychainAuthRepository> repository;
    std::shared_ptr<KeychainTokenProvider> provider;
};

TEST_F(TokenProviderTest, RenewsAheadOnlyWhenFewerThanSixtySecondsRemain) {
    // With exactly 60 seconds left the stored token is still handed out; renewal starts at 59.
    const AuthTokens sixty = sign_in(60s);
    EXPECT_EQ(provider->get_access_token().value(), sixty.access_token);
    EXPECT_EQ(refresh_requests(), 0u);

    const AuthTokens fifty_nine = sign_in(59s);
    auto token = provider->get_access_token().value();
    ASSERT_EQ(refresh_requests(), 1u);
    ASSERT_TRUE(token);
    EXPECT_NE(*token, fifty_nine.access_token);
    // The caller must get the token that was saved, or the next call would hand out a different
    // one.
    EXPECT_EQ(*token, stored()->access_token);
    EXPECT_TRUE(account.is_valid_access_token(*token));
    EXPECT_FALSE(account.is_valid_refresh_token(fifty_nine.refresh_token));  // spent by the renewal
}

TEST_F(TokenProviderTest, TokensWithoutReadableExpiryAreHandedOutUnchanged) {
    sign_in();
    // Only the refresh token of this session is used. It is valid, so a renewal would succeed and
    // show up in the count.
    const AuthTokens session = account.start_session("ada@example.com");
    for (const std::string& access :
         {std::string("opaque-token"), jwt_with_payload(R"({"exp":"soon"})"), jwt_with_payload(R"({"exp":1.7e9})")}) {
        // 1.7e9 is the clock's own time, so if it were read as an expiry no time would be left and
        // a renewal would follow. The count of zero shows that it is treated as unreadable.
        store({access, session.refresh_token, 3600});
        EXPECT_EQ(provider->get_access_token().value(), access);
    }
    EXPECT_EQ(refresh_requests(), 0u);
}

TEST_F(TokenProviderTest, ExtremeExpiriesNeitherOverflowNorMisjudge) {
    const AuthTokens session = sign_in();
    // The largest expiry minus the current time still fits, so the token counts as long-lived.
    store({jwt_with_payload(R"({"exp":9223372036854775807})"), session.refresh_token, 3600});
    EXPECT_EQ(provider->get_access_token().value(), stored()->access_token);
    EXPECT_EQ(refresh_requests(), 0u);

    // Far in the past: expired, so it is renewed first.
    store({jwt_with_payload(R"({"exp":-9223372036854775808})"), session.refresh_token, 3600});
    // The smallest expiry minus the current time is clamped to the minimum, which is below 60, so
    // a renewal follows. A wrapped result would be a huge positive number and the dead token would
    // be handed out.
    auto token = provider->get_access_token().value();
    EXPECT_EQ(refresh_requests(), 1u);
    EXPECT_TRUE(account.is_valid_access_token(token.value()));
}

TEST_F(TokenProviderTest, RefreshRequestCarriesOnlyTheRefreshToken) {
    const AuthTokens session = sign_in();
    ASSERT_TRUE(provider->refresh_access_token());
    const auto sent = backend.requests("POST", kRefresh);
    ASSERT_EQ(sent.size(), 1u);
    // The whole body is compared, so an additional field would fail the test too.
    EXPECT_EQ(sent[0].body, R"({"refreshToken":")" + session.refresh_token + R"("})");
    // An expired access token must not travel with the request that replaces it.
    EXPECT_EQ(sent[0].header_count("Authorization"), 0u);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
}

TEST_F(TokenProviderTest, NothingStored) {
    // An empty keychain is no error for a reader, who gets an empty value; only an explicit
    // renewal fails, with `NoTokens`.
    EXPECT_EQ(provider->get_access_token().value(), std::nullopt);
    auto renewed = provider->refresh_access_token();
    ASSERT_FALSE(renewed);
    EXPECT_TRUE(renewed.error().get_if<TokenProviderError::NoTokens>());
    EXPECT_FALSE(provider->has_tokens());
    EXPECT_EQ(refresh_requests(), 0u);
}

TEST_F(TokenProviderTest, KeychainFailures) {
    const AuthTokens session = sign_in();
    // Only reading the access token fails; the tokens themselves stay in the store.
    secrets->fail(InMemorySecretStore::Operation::Get, std::string(repositories::kAccessTokenAccount),
                  platform::os::SecretStoreError::unavailable("locked"));
    auto token = provider->get_access_token();
    ASSERT_FALSE(token);
    // A locked keychain must be told apart from an empty one, or the user would look signed out.
    EXPECT_TRUE(token.error().get_if<TokenProviderError::Storage>());
    EXPECT_TRUE(provider->refresh_access_token().error().get_if<TokenProviderError::Storage>());
    {
        fakes::LogCapture log("lanternix_lib::infrastructure::auth::token_provider_impl", spdlog::level::warn);
        // `has_tokens` returns a plain yes or no, so a read failure becomes "no" and the log is
        // where the cause shows.
        EXPECT_FALSE(provider->has_tokens());
        EXPECT_TRUE(log.contains("Error checking for tokens: "));
    }
    secrets->clear_faults();
    EXPECT_TRUE(provider->has_tokens());

    // The renewed set cannot be saved: a storage error, and the backend has spent the old token.
    secrets->fail(InMemorySecretStore::Operation::Set, std::string(repositories::kAccessTokenAccount),
                  platform::os::SecretStoreError::failure("read-only"));
    auto renewed = provider->refresh_access_token();
    ASSERT_FALSE(renewed);
    EXPECT_TRUE(renewed.error().get_if<TokenProviderError::Storage>());
    // The keychain still holds the complete old set, not a mix of old and new parts.
    EXPECT_EQ(stored(), session);
}

TEST_F(TokenProviderTest, RefusedProactiveRenewalClearsAndHandsOutNoTokenOfTheRefusedSignIn) {
    // Ten seconds is below the limit of 60, so `get_access_token` tries a renewal first.
    sign_in(10s);
    account.revoke_refresh_tokens();
    auto refused_ahead = provider->get_access_token();
    // The old token has ten seconds left but is not handed out, because the server has refused the
    // sign-in behind it. After a mere network failure it would be.
    ASSERT_FALSE(refused_ahead);
    EXPECT_TRUE(refused_ahead.error().get_if<TokenProviderError::RefreshTokenExpired>());
    EXPECT_EQ(stored(), std::nullopt);
    // Once cleared, the next call finds nobody signed in and reports an empty value, not the same
    // error again.
    EXPECT_EQ(provider->get_access_token().value(), std::nullopt);

    sign_in();
    account.revoke_refresh_tokens();
    auto renewed = provider->refresh_access_token();
    ASSERT_FALSE(renewed);
    EXPECT_TRUE(renewed.error().get_if<TokenProviderError::RefreshTokenExpired>());
    EXPECT_EQ(stored(), std::nullopt);

    // A 403 with the backend's own code refuses the sign-in as a 401 does (a token revoked).
    sign_in();
    // The code in the body is what makes this 403 a refusal; a 403 without one is treated as a
    // network failure in a later test.
    account.interrupt("POST", std::string(kRefresh),
                      ScriptedAnswer::json(403, R"({"success":false,"error":{"code":"TOKEN_REVOKED","message":"no"}})"));
    renewed = provider->refresh_access_token();
    ASSERT_FALSE(renewed);
    const auto* refused = renewed.error().get_if<TokenProviderError::RefreshTokenExpired>();
    ASSERT_NE(refused, nullptr) << renewed.error().display();
    EXPECT_EQ(stored(), std::nullopt);
    // What the request that met the refusal says: the backend's own words.
    ASSERT_TRUE(refused->told);
    // Code, message and status all have to come through, since the caller builds its own error
    // from them.
    EXPECT_EQ(CommandError(*refused->told).to_json()["data"],
              nlohmann::json({{"code", "TOKEN_REVOKED"}, {"message", "no"}, {"status", 403}}));
}

// A token refused by the server just after the renewal that gave it ends the sign-in that holds it,
// as a refused renewal does; a set that came in meanwhile stays.
TEST_F(TokenProviderTest, ATokenRefusedJustAfterItsRenewalEndsTheSignIn) {
    const AuthTokens session = sign_in();
    // "another-token" is not the stored one, so the keychain must stay as it is, though the caller
    // still gets an error that ends its request.
    const auto refused = provider->refused_after_renewal("another-token", InfrastructureError::api(401, "no"));
    EXPECT_EQ(stored(), session);
    const auto* told = refused.get_if<TokenProviderError::RefreshTokenExpired>();
    ASSERT_NE(told, nullptr);
    ASSERT_TRUE(told->told);
    EXPECT_EQ(CommandError(*told->told).message(),
              "Session expired: the server no longer accepts this sign-in. Please log in again.");

    (void)provider->refused_after_renewal(session.access_token, InfrastructureError::api(401, "no"));
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(refresh_requests(), 0u);
}

// A renewal belongs to the sign-in, not to the command that needed it: once the command's time is
// spent the command stops waiting, and the renewal goes on to its own time-out and keeps what the
// server answers (its refresh token rotated: the old one works no more).
TEST_F(TokenProviderTest, ARenewalAnsweredAfterTheCommandsTimeIsKeptForTheSignIn) {
    const AuthTokens session = sign_in();
    // The delay is longer than the 300 ms the command has left and far shorter than the 60 s of
    // the client, so the command gives up and the renewal still succeeds.
    account.set_refresh_delay(1500ms);
    // A command that arrived so long ago that 300 ms of its time are left (a time-out of 60 s and the
    // 5 s of resends).
    const auto command = std::make_shared<common::CommandTime>(std::chrono::steady_clock::now() - 65s + 300ms);
    {
        // The command's time applies inside this block only; the reads further down are not bound
        // by it.
        const common::CommandTimeScope timed(command);
        auto renewed = provider->refresh_access_token();
        ASSERT_FALSE(renewed);
        // The error is a network one, not an expired sign-in, so a caller has no reason to sign
        // the user out.
        const auto* network = renewed.error().get_if<TokenProviderError::Network>();
        ASSERT_NE(network, nullptr) << renewed.error().display();
        EXPECT_NE(network->message.find("the server took too long"), std::string::npos) << network->message;
        EXPECT_NE(network->message.find("the renewal goes on"), std::string::npos) << network->message;
    }
    // The service counts the renewal before the client has saved its result, so both conditions
    // are awaited.
    ASSERT_TRUE(fakes::eventually([&] { return account.renewals() == 1 && stored() != session; }));
    EXPECT_FALSE(signed_in->ended());
    EXPECT_TRUE(account.is_valid_refresh_token(stored()->refresh_token));
    EXPECT_FALSE(account.is_valid_refresh_token(session.refresh_token));
    // One request in all: giving up on the wait neither cancelled the renewal nor started a
    // second.
    EXPECT_EQ(refresh_requests(), 1u);
    // The next call takes the renewed set as it stands.
    EXPECT_EQ(provider->get_access_token().value(), stored()->access_token);
}

TEST_F(TokenProviderTest, RefusedRenewalKeepsASignInThatArrivedMeanwhile) {
    sign_in();
    account.revoke_refresh_tokens();
    std::optional<AuthTokens> newer;
    // The callback runs while the refused request is being handled, so the newer set is in the
    // keychain before the provider learns of the refusal.
    account.on_refresh([&](const fakes::RecordedRequest&) {
        newer = account.start_session("ada@example.com");
        EXPECT_TRUE(repository->save_tokens(*newer));
    });
    auto renewed = provider->refresh_access_token();
    ASSERT_FALSE(renewed);
    EXPECT_TRUE(renewed.error().get_if<TokenProviderError::RefreshTokenExpired>());
    // The provider may clear only the set it tried to renew. Clearing whatever is stored would
    // sign out the newer session.
    EXPECT_EQ(stored(), newer);
}

TEST_F(TokenProviderTest, ARenewalForASignInThatEndedMeanwhileStoresNothing) {
    sign_in();
    account.add_account("bob@example.com", "battery staple");
    auto ann = std::make_shared<common::SignIn>();
    std::optional<AuthTokens> bob;
    // Set on the backend's side and read by the test's thread. It is written after `bob`, so a
    // reader that sees it true also sees the finished value.
    std::atomic<bool> bob_stored = false;
    // Bob signs in while Ann's renewal is on its way: her sign-in ends, then his tokens are stored.
    account.on_refresh([&](const fakes::RecordedRequest&) {
        // Keeps a repeated request from starting a second session for Bob.
        if (bob_stored) return;
        // Ann's sign-in has to end before Bob's tokens are saved, or her renewal could still count
        // as current and overwrite them.
        ann->end();
        bob = account.start_session("bob@example.com");
        EXPECT_TRUE(repository->save_tokens(*bob));
        bob_stored = true;
    });
    // Replaces the fixture's sign-in for this call, so that the renewal is Ann's work and stops
    // when hers ends.
    const common::SignInScope scope(ann);
    EXPECT_FALSE(provider->refresh_access_token());
    // The renewal ends as soon as Ann's sign-in does, before Bob's sign-in is through.
    ASSERT_TRUE(fakes::eventually([&] { return bob_stored.load(); }));
    EXPECT_EQ(stored(), bob);
    // Nothing more was sent for Ann.
    EXPECT_EQ(refresh_requests(), 1u);
}

TEST_F(TokenProviderTest, OtherRenewalFailuresKeepTheTokens) {
    // Ten seconds left makes `get_access_token` try a renewal, while the old token is still good
    // enough to fall back on.
    const AuthTokens session = sign_in(10s);
    const std::vector<ScriptedAnswer> failures = {
        ScriptedAnswer::json(503, "{}"),  // after every resend
        // A 403 without the backend's code is no word of the backend's (a proxy's page).
        ScriptedAnswer::text(403, "<html>Forbidden</html>", "text/html"),
        ScriptedAnswer::json(429, "{}"),
        ScriptedAnswer::json(200, R"({"success":true,"data":{"accessToken":"a"}})"),
        ScriptedAnswer::json(200, R"({"success":true,"data":{"accessToken":"a","refreshToken":"r","expiresIn":-1}})"),
    };
    for (const auto& failure : failures) {
        account.interrupt("POST", std::string(kRefresh), failure, 8);  // enough for every resend
        // A failed early renewal is not reported: the caller gets the old token, which has not yet
        // expired. The explicit renewal below has nothing to fall back on and returns the error.
        EXPECT_EQ(provider->get_access_token().value(), session.access_token) << failure.body;
        auto renewed = provider->refresh_access_token();
        ASSERT_FALSE(renewed);
        EXPECT_TRUE(renewed.error().get_if<TokenProviderError::Network>()) << renewed.error().display();
        EXPECT_EQ(stored(), session);
        // Removes the answers left over from this round, so the next round meets only its own
        // failure.
        account.clear_interruptions();
    }
    // The service itself never handled any of these renewals, so the refresh token is unspent and
    // a later try can succeed.
    EXPECT_TRUE(account.is_valid_refresh_token(session.refresh_token));
}

TEST_F(TokenProviderTest, AcceptsARenewalReplyThatSaysNoSuccess) {
    sign_in();
    account.interrupt("POST", std::string(kRefresh),
                      ScriptedAnswer::json(200, R"({"success":false,"data":{"accessToken":"a2","refreshToken":"r2",)"
                                                R"("expiresIn":60},"message":"ignored"})"));
    // The tokens in "data" decide; neither "success": false nor the message stops them from being
    // used.
    EXPECT_EQ(provider->refresh_access_token().value(), "a2");
    EXPECT_EQ(stored(), (AuthTokens{"a2", "r2", 60}));
}

// Forwards to an in-memory store, but can swap what is written under one account.
class TamperingStore final : public platform::os::SecretStore {
public:
    explicit TamperingStore(std::shared_ptr<InMemorySecretStore> inner) : inner_(std::move(inner)) {}
    platform::os::SecretResult<std::optional<std::string>> get(std::string_view s, std::string_view a) override {
        return inner_->get(s, a);
    }
    platform::os::SecretResult<void> set(std::string_view s, std::string_view a, std::string_view secret) override {
        // Matches on the account name alone, so the other entries pass through unchanged.
        if (a == account) return inner_->set(s, a, replacement);
        return inner_->set(s, a, secret);
    }
    platform::os::SecretResult<bool> remove(std::string_view s, std::string_view a) override {
        return inner_->remove(s, a);
    }

    std::string account;
    std::string replacement;

private:
    std::shared_ptr<InMemorySecretStore> inner_;
};

TEST_F(TokenProviderTest, ReadBackComparesTheRefreshTokenOnly) {
    // Both repositories share `secrets`. `sign_in` saves through the fixture's own repository and
    // is not tampered with, and `stored` shows what the checked provider's writes left behind.
    auto tampering = std::make_shared<TamperingStore>(secrets);
    auto repo = std::make_shared<KeychainAuthRepository>(tampering);
    KeychainTokenProvider checked(repo, http::ResilientHttpClient::create(quick_options(), {}).value(),
                                  std::make_shared<TokenRenewalGate>());

    sign_in();
    tampering->account = repositories::kAccessTokenAccount;
    tampering->replacement = "someone-elses-access-token";
    // The altered access token goes unnoticed, because only the refresh token is compared after
    // the save.
    auto renewed = checked.refresh_access_token();
    ASSERT_TRUE(renewed) << renewed.error().display();
    // The returned token comes from the server's reply, not from the keychain, so the caller still
    // gets a working one.
    EXPECT_NE(*renewed, "someone-elses-access-token");

    // The last renewal spent the refresh token, and a new session provides an unspent one.
    sign_in();
    tampering->account = repositories::kRefreshTokenAccount;
    tampering->replacement = "someone-elses-refresh-token";
    renewed = checked.refresh_access_token();
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error().display(),
              "Token storage error: Token verification failed - keychain write may have been overwritten");
    EXPECT_EQ(stored()->refresh_token, "someone-elses-refresh-token");  // the save is not undone
}

// Two requests through the authenticated chain at once.
class ConcurrentRenewalTest : public TokenProviderTest {
protected:
    // The middleware takes its tokens from the fixture's provider, which renews through a separate
    // plain client. The backend speaks plain HTTP on the loopback address, so both the host and
    // the loopback exception have to be allowed.
    ConcurrentRenewalTest() {
        auto auth = std::make_shared<http::AuthMiddleware>(provider, std::vector<std::string>{"127.0.0.1"},
                                                           http::AuthMiddlewareOptions{.allow_loopback_http = true});
        client.emplace(http::ResilientHttpClient::create(quick_options(), {auth}).value());
        // Keeps the renewal open long enough for the other threads to arrive while it is running,
        // which is the case under test.
        account.set_refresh_delay(200ms);
    }

    // Sends `n` profile requests at the same moment; gives how many succeeded.
    int send_together(int n) {
        // The latch releases the threads once all `n` have reached it, so slow thread starts do
        // not spread the requests out.
        std::latch start(n);
        std::atomic<int> ok{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i) {
            threads.emplace_back([&] {
                // Each thread enters the sign-in itself and does not count on the scope opened by
                // the test's thread.
                const common::SignInScope in(signed_in);
                start.arrive_and_wait();
                auto reply = client->get_json<nlohmann::json>(backend.url(FakeAccountService::kProfilePath));
                if (reply) ++ok;
            });
        }
        // The threads hold references to the latch and the counter, so they must finish before
        // this function returns.
        for (auto& t : threads) t.join();
        return ok;
    }

    // The Authorization values the profile route received, without those it refused.
    std::vector<std::string> accepted_bearers(const std::string& token) const {
        std::vector<std::string> out;
        for (const auto& r : backend.requests("GET", FakeAccountService::kProfilePath)) {
            if (r.header("Authorization") == "Bearer " + token) out.push_back(token);
        }
        return out;
    }

    // Built in the constructor's body, once the provider that its middleware needs exists.
    std::optional<http::ResilientHttpClient> client;
};

TEST_F(ConcurrentRenewalTest, RequestsThatFindTheTokenAboutToExpireShareOneRenewal) {
    // 30 seconds left puts every request below the limit, so each finds a renewal due before it
    // sends anything.
    const AuthTokens old = sign_in(30s);
    EXPECT_EQ(send_together(2), 2);
    EXPECT_EQ(refresh_requests(), 1u);
    EXPECT_EQ(account.renewals(), 1);
    const AuthTokens renewed = stored().value();
    EXPECT_NE(renewed.access_token, old.access_token);
    EXPECT_EQ(accepted_bearers(renewed.access_token).size(), 2u);
    // Two profile requests in total mean that neither went out with the old token first.
    EXPECT_EQ(backend.requests("GET", FakeAccountService::kProfilePath).size(), 2u);
}

TEST_F(ConcurrentRenewalTest, RequestsRefusedTogetherShareOneRenewal) {
    const AuthTokens old = sign_in();
    // The service stops accepting the token while its expiry still lies an hour ahead. The
    // provider sees no reason to renew early, so renewal starts only after the requests are
    // refused.
    account.expire_access_tokens();
    EXPECT_EQ(send_together(3), 3);
    // Refresh tokens are spent on use, so a second renewal with the old one would be refused and
    // could end the sign-in. The three requests must share a single one.
    EXPECT_EQ(refresh_requests(), 1u);
    const AuthTokens renewed = stored().value();
    EXPECT_NE(renewed.refresh_token, old.refresh_token);
    // Every request was sent again with the new token and accepted.
    EXPECT_EQ(accepted_bearers(renewed.access_token).size(), 3u);
}

}  // namespace
}  // namespace lanternix::infrastructure::auth
