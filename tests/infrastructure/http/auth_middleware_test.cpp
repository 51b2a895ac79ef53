/*
 * Tests the middleware that puts a bearer token on requests to protected hosts, renews it after
 * the backend's own 401 and sends the request once more. The real HTTP client runs with this
 * middleware against a fake backend, while a scripted token provider supplies tokens and counts
 * how often it is asked. A request thus goes from the client to the provider for a token, then to
 * the backend, and on a refusal back to the provider for a renewal. Other tests check how failures
 * are worded for the user and that a request stops when the sign-in it belongs to ends.
 */
#include "infrastructure/http/auth_middleware.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>

#include "fakes/fake_backend.hpp"
#include "common/sign_in.hpp"
#include "fakes/log_capture.hpp"
#include "infrastructure/http/resilient_client.hpp"

namespace lanternix::infrastructure::http {
namespace {

using namespace std::chrono_literals;
using domain::TokenProviderError;
using domain::TokenResult;
using fakes::FakeBackend;
using fakes::RecordedRequest;
using fakes::ScriptedAnswer;

// A token provider driven by its public fields: tests set the token, the queued renewals and the
// errors before a request, and read the counters and refused tokens after it.
class FakeTokenProvider final : public domain::TokenProvider {
public:
    TokenResult<std::optional<std::string>> get_access_token() override {
        // The hook runs before the lock is taken, so it can call back into the provider;
        // std::mutex is not recursive, and a hook that ran under the lock and called a locking
        // method would hang. It also runs before the token is read, so a change made by the hook
        // is what the caller gets.
        if (on_get) on_get();
        std::lock_guard lock(mutex_);
        ++get_calls;
        // A set error wins over a stored token, and the call has already been counted by then.
        if (get_error) return std::unexpected(*get_error);
        return token;
    }
    TokenResult<std::string> refresh_access_token() override {
        if (on_refresh) on_refresh();
        std::lock_guard lock(mutex_);
        ++refresh_calls;
        // An empty queue answers as if there were no tokens, so a test that expects no renewal
        // still gets a defined result if one is asked for, and the counter shows it.
        if (refreshes.empty()) return std::unexpected(TokenProviderError::no_tokens());
        auto next = refreshes.front();
        refreshes.pop_front();
        // Only a successful renewal replaces the current token; a queued error is passed on and
        // leaves the old token in place.
        if (next) token = *next;
        return next;
    }
    bool has_tokens() override {
        std::lock_guard lock(mutex_);
        return token.has_value();
    }
    // Called when the server refuses a token that was only just renewed. It notes which token that
    // was and turns the refusal into an expired sign-in, keeping what the backend said about it.
    TokenProviderError refused_after_renewal(const std::string& access_token, InfrastructureError refusal) override {
        std::lock_guard lock(mutex_);
        refused_tokens.push_back(access_token);
        return TokenProviderError::refresh_token_expired(refusal_told(refusal));
    }

    // No value means signed out: has_tokens() is then false and a read gives an empty result, not
    // an error.
    std::optional<std::string> token;
    // The renewed tokens the server refused, in order.
    std::vector<std::string> refused_tokens;
    std::optional<TokenProviderError> get_error;
    // Runs as the token is read or renewed, before the answer is given.
    std::function<void()> on_get;
    std::function<void()> on_refresh;
    // Answers to successive renewals, used from the front; each entry is either a new token or the
    // error that the renewal ends with.
    std::deque<std::expected<std::string, TokenProviderError>> refreshes;
    int get_calls = 0;
    int refresh_calls = 0;

private:
    std::mutex mutex_;
};

ResilientHttpClient client_with(std::shared_ptr<const Middleware> auth) {
    ClientOptions options;
    options.timeout = 60s;
    // Waits between attempts end at once and report that the retry may go on, so tests that run
    // through the whole retry loop stay quick.
    options.backoff_wait = [](std::chrono::milliseconds, std::stop_token) { return true; };
    return ResilientHttpClient::create(std::move(options), {std::move(auth)}).value();
}

std::shared_ptr<AuthMiddleware> loopback_auth(std::shared_ptr<FakeTokenProvider> provider) {
    return std::make_shared<AuthMiddleware>(provider, std::vector<std::string>{"127.0.0.1"},
                                            AuthMiddlewareOptions{.allow_loopback_http = true});
}

// The backend's refusal of a token.
constexpr const char* kRefused = R"({"success":false,"error":{"code":"UNAUTHORIZED","message":"token refused"}})";

// Answers 401 unless the request carries the accepted token.
fakes::Handler accept_only(std::string accepted) {
    // The accepted token is captured by value, because the handler is kept by the backend and runs
    // after this function has returned.
    return [accepted](const RecordedRequest& r) {
        if (r.header("Authorization") == "Bearer " + accepted) return ScriptedAnswer::json(200, R"({"ok":true})");
        return ScriptedAnswer::json(401, kRefused);
    };
}

TEST(AuthMiddlewareTest, ProtectsListedHostsOverHttpsOnly) {
    auto provider = std::make_shared<FakeTokenProvider>();
    // One entry without a port and one with a port, since the two match differently.
    AuthMiddleware auth(provider, {"api.example.com", "ai.example.com:8443"});
    struct Case {
        const char* url;
        bool protected_;
    };
    // Host names are compared whole and without regard to case. A listed name that is merely the
    // end, the start or the parent domain of another host does not cover that host.
    const std::vector<Case> cases = {
        {"https://api.example.com/api/v1/x", true},
        {"https://API.Example.com/api/v1/x", true},
        {"https://api.example.com:443/x", true},
        {"https://api.example.com:9000/x", true},  // a bare entry covers every port
        {"https://ai.example.com/x", false},       // an entry with a port covers only that port
        {"https://ai.example.com:8443/v1/responses", true},
        {"https://evil-api.example.com/x", false},
        {"https://api.example.com.evil.net/x", false},
        {"https://sub.api.example.com/x", false},
        {"http://api.example.com/x", false},  // never the token in the clear
        {"http://ai.example.com:8443/x", false},
        {"/api/v1/x", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(auth.requires_auth(c.url), c.protected_) << c.url;

    AuthMiddleware strict(provider, {"127.0.0.1"});
    EXPECT_FALSE(strict.requires_auth("http://127.0.0.1:8080/x"));
    AuthMiddleware loopback(provider, {"127.0.0.1", "example.org"}, {.allow_loopback_http = true});
    EXPECT_TRUE(loopback.requires_auth("http://127.0.0.1:8080/x"));
    // The option opens plain http for loopback addresses only, so example.org stays unprotected
    // over http although it is listed.
    EXPECT_FALSE(loopback.requires_auth("http://example.org/x"));
}

TEST(AuthMiddlewareTest, AddsTheBearerTokenReplacingAnyAuthorization) {
    FakeBackend backend;
    backend.script("GET", "/api/v1/me", ScriptedAnswer::json(200, "{}"));
    auto provider = std::make_shared<FakeTokenProvider>();
    provider->token = "tok-1";
    auto client = client_with(loopback_auth(provider));

    // The caller's header is written in lower case on purpose: header names ignore case, so it
    // must be replaced and not sent beside the middleware's own.
    ASSERT_TRUE(client.get_json<nlohmann::json>(backend.url("/api/v1/me"), {{"authorization", "Bearer caller"}}));
    auto sent = backend.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header_count("Authorization"), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");

    // A token that is no valid header value is left off.
    provider->token = "tok\n-2";
    backend.clear_requests();
    // The line break makes the token unfit for a header. The request still goes out and succeeds,
    // only without Authorization.
    ASSERT_TRUE(client.get_json<nlohmann::json>(backend.url("/api/v1/me")));
    EXPECT_FALSE(backend.requests().at(0).header("Authorization"));
}

TEST(AuthMiddlewareTest, UnprotectedOrPlainHttpHostsGetNoTokenAndNeverAskTheProvider) {
    FakeBackend backend;
    backend.script("GET", "/x", ScriptedAnswer::json(200, "{}"));
    auto provider = std::make_shared<FakeTokenProvider>();
    provider->token = "secret";

    // The two clients fail different conditions: this one allows loopback http but does not list
    // the host, and the next one lists the host but does not allow plain http.
    auto elsewhere = client_with(std::make_shared<AuthMiddleware>(
        provider, std::vector<std::string>{"api.lanternix.app"}, AuthMiddlewareOptions{.allow_loopback_http = true}));
    ASSERT_TRUE(elsewhere.get_json<nlohmann::json>(backend.url("/x")));
    auto plain_http = client_with(std::make_shared<AuthMiddleware>(provider, std::vector<std::string>{"127.0.0.1"}));
    ASSERT_TRUE(plain_http.get_json<nlohmann::json>(backend.url("/x")));

    for (const auto& r : backend.requests()) EXPECT_FALSE(r.header("Authorization"));
    EXPECT_EQ(backend.requests().size(), 2u);
    // A count of zero shows that the host check comes before the provider is asked, so a request
    // to a foreign host never touches the stored sign-in.
    EXPECT_EQ(provider->get_calls, 0);
}

TEST(AuthMiddlewareTest, Unauthorized401RefreshesOnceAndResendsTheSameRequest) {
    FakeBackend backend;
    // The backend accepts only "new", so the first send with "old" must be refused and only the
    // renewed token can succeed.
    backend.handle("POST", "/api/v1/items", accept_only("new"));
    auto provider = std::make_shared<FakeTokenProvider>();
    provider->token = "old";
    provider->refreshes.push_back("new");
    fakes::LogCapture capture("lanternix_lib::infrastructure::http::auth_middleware");
    auto client = client_with(loopback_auth(provider));

    // Members are given as b then a, but nlohmann::json keeps object keys sorted, so the body on
    // the wire starts with "a" in both sends.
    auto result = client.post_json<nlohmann::json>(backend.url("/api/v1/items"), nlohmann::json{{"b", 2}, {"a", 1}},
                                                   {{"X-Extra", "kept"}});

    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ((*result)["ok"], true);
    auto sent = backend.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer old");
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer new");
    // The resend must match the first request in body and extra headers; only the token differs.
    // The header count guards against the new token being added next to the old one.
    for (const auto& r : sent) {
        EXPECT_EQ(r.body, R"({"a":1,"b":2})");
        EXPECT_EQ(r.header("X-Extra"), "kept");
        EXPECT_EQ(r.header_count("Authorization"), 1u);
    }
    EXPECT_EQ(provider->refresh_calls, 1);
    EXPECT_TRUE(capture.contains("[Auth:Middleware] Retry successful"));
}

// A refusal of the sign-in, at its renewal or of the token a renewal has just given, is told as
// every road tells it (as the account page does), never as a 401 that asks for an API key; a 401
// that a page on the way answered with is no refusal.
TEST(AuthMiddlewareTest, ARefusalOfTheSignInIsToldAsOnEveryRoad) {
    const std::string expired = "Session expired: the server no longer accepts this sign-in. Please log in again.";
    struct Case {
        std::string name;
        std::deque<std::expected<std::string, TokenProviderError>> refreshes;
        // Two sends when the renewal yields a token, the original and the resend; one when the
        // renewal itself fails, because there is nothing new to send.
        std::size_t sends;
        std::vector<std::string> refused;  // the renewed tokens the provider is told of
        std::string type;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a 401 to the renewed token", {std::string("still-bad")}, 2, {"still-bad"}, "Authentication", expired},
        {"the renewal refused",
         {std::unexpected(TokenProviderError::refresh_token_expired())},
         1,
         {},
         "Authentication",
         expired},
        {"the renewal refused with the backend's code",
         {std::unexpected(
             TokenProviderError::refresh_token_expired(InfrastructureError::api(403, "TOKEN_REVOKED:Token revoked")))},
         1,
         {},
         "ApiError",
         "Token revoked"},
        {"a portal's 401 to the renewed token",
         {std::string("portal")},
         2,
         {},
         "Network",
         "Network request failed: the server could not be reached (the network answered for it: 401 Unauthorized, "
         "\"Hotel Wi-Fi\"). Please try again once the network lets the request through to the server."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        // The answer depends on the token: "portal" gets an HTML page, and anything else gets the
        // backend's JSON refusal. Each case therefore starts with a genuine refusal of "old",
        // which triggers the renewal, and differs only in what comes after. The line break inside
        // the title checks that white space is folded when the title is quoted in the message.
        backend.handle("GET", "/api/v1/me", [](const RecordedRequest& r) {
            if (r.header("Authorization") == "Bearer portal") {
                return ScriptedAnswer::text(401, "<html><title>Hotel\n  Wi-Fi</title><body>Sign in</body></html>",
                                            "text/html");
            }
            return ScriptedAnswer::json(401, R"({"success":false,"error":{"code":"UNAUTHORIZED","message":"no"}})");
        });
        auto provider = std::make_shared<FakeTokenProvider>();
        provider->token = "old";
        provider->refreshes = c.refreshes;
        auto client = client_with(loopback_auth(provider));

        auto result = client.get_json<nlohmann::json>(backend.url("/api/v1/me"));

        ASSERT_FALSE(result);
        // The error is converted as it would be for the user interface, since the wording and type
        // shown there are what the table lists.
        const CommandError told(result.error());
        EXPECT_EQ(told.type_name(), c.type) << told.display();
        EXPECT_EQ(told.message(), c.message);
        EXPECT_EQ(told.message().find("API key"), std::string::npos);
        EXPECT_EQ(backend.requests().size(), c.sends);
        // Exactly one renewal is asked for in each case, even when the renewed token is refused
        // too; a second 401 does not start another round.
        EXPECT_EQ(provider->refresh_calls, 1);
        // The portal case makes two sends yet leaves this list empty: the page did not come from
        // the backend, so the renewed token is not reported as refused.
        EXPECT_EQ(provider->refused_tokens, c.refused);
    }
}

// A 401 that is not the backend's (a proxy's or a gateway's JSON, a text, a challenge of another
// kind) says nothing of the token: it is not renewed, not sent again, and told as the network's.
TEST(AuthMiddlewareTest, A401ThatIsNotTheBackendsRenewsNothing) {
    struct Case {
        const char* name;
        ScriptedAnswer answer;
    };
    // The body is empty here, so the header is the only clue, and a Basic challenge is not the one
    // a bearer token would get.
    auto basic = ScriptedAnswer::text(401, "");
    basic.headers.emplace_back("WWW-Authenticate", R"(Basic realm="corp")");
    const std::vector<Case> cases{
        {"a proxy's JSON", ScriptedAnswer::json(401, R"({"error": "Unauthorized"})")},
        {"a gateway's JSON", ScriptedAnswer::json(401, R"({"message": "Unauthorized"})")},
        {"a text", ScriptedAnswer::text(401, "Unauthorized")},
        {"a Basic challenge", basic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        backend.script("GET", "/api/v1/me", c.answer);
        auto provider = std::make_shared<FakeTokenProvider>();
        provider->token = "good";
        // A usable renewal is queued, so a middleware that did renew would get a token and send
        // again; the two counts below would then show it.
        provider->refreshes.push_back("renewed");
        auto client = client_with(loopback_auth(provider));
        auto result = client.get_json<nlohmann::json>(backend.url("/api/v1/me"));
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().display().starts_with(
            "Network request failed: the server could not be reached (the network answered for it: 401 Unauthorized"))
            << result.error().display();
        EXPECT_EQ(provider->refresh_calls, 0);
        EXPECT_EQ(backend.requests().size(), 1u);
    }
}

// A renewal the server could not make (silence, a 5xx) is the server's delay or trouble, never a
// refusal of the credentials: the call says so, worth a retry, and nothing of an API key.
TEST(AuthMiddlewareTest, ARenewalTheServerCouldNotMakeIsToldAsTheServers) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"silent", "the sign-in could not be renewed: the server took too long: no answer within 30 seconds"},
        {"503", "the sign-in could not be renewed: the server had a problem: HTTP error 503: overloaded"},
    };
    for (const auto& [name, renewal] : cases) {
        FakeBackend backend;
        // No token that appears in this test is accepted, so the first send is refused and the
        // renewal is always reached.
        backend.handle("GET", "/api/v1/me", accept_only("never"));
        auto provider = std::make_shared<FakeTokenProvider>();
        provider->token = "old";
        provider->refreshes = {std::unexpected(TokenProviderError::network(renewal))};
        auto client = client_with(loopback_auth(provider));

        auto result = client.get_json<nlohmann::json>(backend.url("/api/v1/me"));

        ASSERT_FALSE(result) << name;
        const CommandError told(result.error());
        EXPECT_EQ(told.type_name(), "Network") << name;
        // The renewal's own text is carried through word for word, between the wrapper added by
        // the client and the advice to try again.
        EXPECT_EQ(told.message(), "Network request failed: Middleware request failed: " + renewal + ". Please try again.")
            << name;
        EXPECT_EQ(told.to_json()["data"]["retryable"], true) << name;
        // One request only: the failed renewal neither causes a resend nor enters the retry loop,
        // even though the user is told that a later try may work.
        EXPECT_EQ(backend.requests().size(), 1u) << name;
    }
}

TEST(AuthMiddlewareTest, NoRefreshForOtherRefusals) {
    // A 403 is about permission and a 500 is the server's trouble, so neither says that the token
    // has expired. A renewal is queued for both, to show that it is left unused.
    for (int status : {403, 500}) {
        FakeBackend backend;
        backend.script("GET", "/x", ScriptedAnswer::json(status, "{}"));
        auto provider = std::make_shared<FakeTokenProvider>();
        provider->token = "t";
        provider->refreshes.push_back("n");
        auto client = client_with(loopback_auth(provider));
        EXPECT_FALSE(client.get_json<nlohmann::json>(backend.url("/x")));
        EXPECT_EQ(provider->refresh_calls, 0) << status;
        // The retry loop runs the whole chain again, so a 5xx asks the provider at every send.
        EXPECT_EQ(provider->get_calls, status == 500 ? 4 : 1) << status;
    }
}

TEST(AuthMiddlewareTest, SignedOutOrUnreadableTokensStopTheRequestBeforeSending) {
    FakeBackend backend;
    backend.script("GET", "/x", ScriptedAnswer::json(200, "{}"));
    // The token is left unset, which is how this fake expresses being signed out.
    auto provider = std::make_shared<FakeTokenProvider>();
    auto client = client_with(loopback_auth(provider));

    auto signed_out = client.get_json<nlohmann::json>(backend.url("/x"));
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().display(),
              "Network request failed: Middleware request failed: Authentication required: no token available. "
              "Please log in.");

    // From here the read itself fails, which must be told apart from being signed out: the message
    // names the storage problem and does not ask for a login.
    provider->get_error = TokenProviderError::storage("keychain locked");
    auto unreadable = client.get_json<nlohmann::json>(backend.url("/x"));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().display(),
              "Network request failed: Middleware request failed: Failed to get authentication token: Token storage "
              "error: keychain locked");
    // The route is scripted to answer 200, so an empty record shows that both requests were
    // stopped before they reached the network.
    EXPECT_TRUE(backend.requests().empty());
    EXPECT_EQ(provider->get_calls, 2);  // middleware refusals are never resent
}

TEST(AuthMiddlewareTest, StreamedRequestIsResentOnceAfterRefresh) {
    FakeBackend backend;
    // The refusal is ordinary JSON while the accepted request gets an event stream, so the
    // middleware has to judge the first answer before the stream is handed to the caller.
    backend.handle("POST", "/v1/responses", [](const RecordedRequest& r) {
        if (r.header("Authorization") != "Bearer fresh") return ScriptedAnswer::json(401, kRefused);
        return ScriptedAnswer::sse({"{\"n\":1}", "[DONE]"});
    });
    auto provider = std::make_shared<FakeTokenProvider>();
    provider->token = "stale";
    provider->refreshes.push_back("fresh");
    auto client = client_with(loopback_auth(provider));

    auto response = client.post_json_stream(backend.url("/v1/responses"), nlohmann::json{{"stream", true}});
    ASSERT_TRUE(response) << response.error().display();
    // Only the second answer's bytes appear, each event framed by "data: " and a blank line;
    // nothing of the refused attempt leaks into the stream.
    EXPECT_EQ(response->read_bytes().value(), "data: {\"n\":1}\n\ndata: [DONE]\n\n");
    EXPECT_EQ(backend.requests().size(), 2u);
}

// Ann's request, while her sign-in ends at one moment or another and Bob's token takes her place:
// nothing goes out for her once it has ended, a wait between attempts ends at once, and nothing ever
// carries Bob's token.
TEST(AuthMiddlewareTest, ARequestOfASignInThatEndedSendsNothingMoreAndNeverTheNextToken) {
    struct Case {
        const char* when;
        // The server's answer to the one attempt that goes out (none: nothing may go out).
        std::optional<int> status;
        std::size_t attempts;
    };
    const std::vector<Case> cases{
        {"in the wait before a resend", 503, 1},
        {"while the token is read", std::nullopt, 0},
        {"while a refused token is renewed", 401, 1},
        {"while the server holds the request", 200, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        // Each case needs its own sign-in, since an ended one would cancel the next case's request
        // before it started.
        auto sign_in = std::make_shared<common::SignIn>();
        auto provider = std::make_shared<FakeTokenProvider>();
        provider->token = "ann";
        // Bob signs in: his token replaces Ann's, after her sign-in has ended.
        const auto bob_signs_in = [&] {
            sign_in->end();
            provider->token = "bob";
        };
        const std::string when = c.when;
        if (when == "while the token is read") provider->on_get = bob_signs_in;
        if (when == "while a refused token is renewed") {
            provider->on_refresh = bob_signs_in;
            // The renewal succeeds and yields Bob's token. A resend would therefore carry "Bearer
            // bob", and the header check below would catch it.
            provider->refreshes.push_back("bob");
        }
        FakeBackend backend;
        backend.handle("GET", "/x", [&](const RecordedRequest&) {
            if (when == "while the server holds the request") {
                bob_signs_in();
                auto held = ScriptedAnswer::json(200, "{}");
                // The answer is held until this gate is opened, which happens only after the
                // checks, so the client must come back because the sign-in ended and not because
                // the reply arrived.
                held.gate = "never";
                return held;
            }
            // The 401 needs the backend's own refusal body, or it would be taken for the network's
            // and no renewal would follow. The 500 applies only to the case where nothing may go
            // out, where the attempt count would report the stray request.
            return ScriptedAnswer::json(c.status.value_or(500), c.status == 401 ? kRefused : "{}");
        });
        ClientOptions options;
        options.timeout = 60s;
        std::optional<bool> waited;
        options.backoff_wait = [&](std::chrono::milliseconds, std::stop_token stop) {
            if (when == "in the wait before a resend") bob_signs_in();
            // Unlike the other clients in these tests, this one really waits, for up to ten
            // minutes. The wait can end early only through the stop token, and it then returns
            // false to tell the retry loop to give up.
            waited = wait_with_stop(10min, std::move(stop));
            return *waited;
        };
        auto client = ResilientHttpClient::create(std::move(options), {loopback_auth(provider)}).value();

        // The scope has to be open on the calling thread before the request starts, because that
        // is how the request is tied to Ann's sign-in.
        const common::SignInScope ann(sign_in);
        auto result = client.get_json<nlohmann::json>(backend.url("/x"));
        ASSERT_FALSE(result);
        // However far the request got, the caller sees the same cancellation and not the 503, the
        // 401 or a token error.
        EXPECT_EQ(result.error().display(), "Request cancelled");
        const auto sent = backend.requests();
        EXPECT_EQ(sent.size(), c.attempts);
        // With no attempt made, as in the case where the token is read, this loop has nothing to
        // check and the count above carries the test.
        for (const auto& r : sent) EXPECT_EQ(r.header("Authorization"), "Bearer ann");
        if (when == "in the wait before a resend") {
            EXPECT_EQ(waited, false) << "the wait ended with the sign-in";
        }
        // Lets the held answer go before the backend is destroyed at the end of the case; in the
        // other cases nothing is waiting on this gate.
        backend.open_gate("never");
    }

    // A request of no sign-in (the work of the core itself) is not bound to any.
    auto provider = std::make_shared<FakeTokenProvider>();
    provider->token = "core";
    FakeBackend backend;
    backend.script("GET", "/x", ScriptedAnswer::json(200, "{}"));
    auto client = client_with(loopback_auth(provider));
    // A null sign-in stands for work done outside of any account. The request still gets its token
    // and is sent normally.
    const common::SignInScope none(nullptr);
    EXPECT_TRUE(client.get_json<nlohmann::json>(backend.url("/x")));
}

}  // namespace
}  // namespace lanternix::infrastructure::http
