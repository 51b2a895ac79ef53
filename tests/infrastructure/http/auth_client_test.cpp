/*
 * Runs the authentication HTTP client against a local fake backend and checks both directions: the
 * exact requests it sends and how it decodes or rejects the replies. Each test scripts an answer
 * for a method and path, calls the client, then looks at the returned value or at the requests the
 * backend recorded. The fixture points VEXA_API_BASE at the fake backend before a call is made,
 * since the client looks that address up at every call. Scripting a route again replaces its
 * earlier answer, which lets one test walk through many replies.
 */
#include "infrastructure/http/auth_client.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_backend.hpp"
#include "fakes/test_env.hpp"

namespace lanternix::infrastructure::http {
namespace {

using namespace std::chrono_literals;
using fakes::FakeBackend;
using fakes::ScriptedAnswer;

// A full profile reply with every member present, used where decoding has to succeed and as the
// base for the trailing text case.
constexpr std::string_view kProfile =
    R"({"success":true,"data":{"id":"u1","email":"ada@example.com","name":"Ada","emailVerified":true,)"
    R"("createdAt":"2024-01-02T03:04:05Z","lastLoginAt":"2024-02-03T04:05:06Z"}})";
// A sign-in reply whose user has a null name and lacks emailVerified, createdAt and lastLoginAt.
// The profile route rejects a reply without the first two of those, while sign-in fills them with
// defaults.
constexpr std::string_view kSession =
    R"({"success":true,"data":{"user":{"id":"u1","email":"ada@example.com","name":null},)"
    R"("accessToken":"at-1","refreshToken":"rt-1","expiresIn":3600}})";

// Members are built in the order they are declared, and that order matters: the backend must exist
// before env_ can take its address, and the variable is set before the client is built.
// Destruction runs the other way, so the client goes first and the backend last.
class AuthClientTest : public ::testing::Test {
protected:
    AuthClientTest() : env_("VEXA_API_BASE", backend.base_url()), client(plain_client()) {}

    static ResilientHttpClient plain_client() {
        ClientOptions options;
        options.timeout = 60s;
        // Returning true at once tells the retry loop that the wait is over, so a retried request
        // costs no real time in these tests.
        options.backoff_wait = [](std::chrono::milliseconds, std::stop_token) { return true; };
        return ResilientHttpClient::create(std::move(options), {}).value();
    }

    // Returns the single request recorded since the last call and clears the record, so the next
    // case counts from zero. The count is checked with EXPECT because ASSERT cannot be used in a
    // function that returns a value; an empty record then yields a default request instead of
    // reading past the end.
    fakes::RecordedRequest only_request() {
        auto sent = backend.requests();
        EXPECT_EQ(sent.size(), 1u);
        backend.clear_requests();
        return sent.empty() ? fakes::RecordedRequest{} : sent[0];
    }

    FakeBackend backend;

private:
    fakes::ScopedEnv env_;

protected:
    AuthHttpClient client;
};

// Every route is scripted once up front, since the cases share the backend and are checked one at
// a time. The bodies are compared as exact text, so member order and escaping are part of what is
// checked.
TEST_F(AuthClientTest, RequestsOnTheWire) {
    backend.script("POST", "/api/v1/auth/login", ScriptedAnswer::json(200, std::string(kSession)));
    backend.script("POST", "/api/v1/users/register", ScriptedAnswer::json(201, std::string(kSession)));
    backend.script("POST", "/api/v1/auth/logout", ScriptedAnswer::json(200, R"({"success":true,"data":null})"));
    backend.script("GET", "/api/v1/users/me", ScriptedAnswer::json(200, std::string(kProfile)));
    backend.script("PUT", "/api/v1/users/me", ScriptedAnswer::json(200, std::string(kProfile)));
    backend.script("PATCH", "/api/v1/users/me", ScriptedAnswer::json(200, R"({"success":true,"data":null})"));
    backend.script(
        "POST", "/api/v1/auth/refresh",
        ScriptedAnswer::json(200, R"({"success":true,"data":{"accessToken":"a","refreshToken":"r","expiresIn":0}})"));
    backend.script("POST", "/api/v1/auth/forgot-password", ScriptedAnswer::json(200, R"({"ok":1})"));

    struct Case {
        std::string name;
        // Each call is reduced to whether it succeeded, which lets methods with different result
        // types sit in one table.
        std::function<bool()> call;
        std::string method;
        std::string target;
        // Without a value, the request must carry no Authorization header at all; this holds for
        // login, registration, refresh and the forgotten password, which are made without an
        // access token.
        std::optional<std::string> authorization;
        std::optional<std::string> body;  // none: no body and no Content-Type
    };
    const std::vector<Case> cases = {
        {"login", [&] { return client.login("ada@example.com", "p\"w").has_value(); }, "POST", "/api/v1/auth/login",
         std::nullopt, R"({"email":"ada@example.com","password":"p\"w"})"},
        {"register without name", [&] { return client.register_user("a@b.c", "pw", std::nullopt).has_value(); }, "POST",
         "/api/v1/users/register", std::nullopt, R"({"email":"a@b.c","password":"pw"})"},
        {"register with name", [&] { return client.register_user("a@b.c", "pw", "Zoë").has_value(); }, "POST",
         "/api/v1/users/register", std::nullopt, R"({"email":"a@b.c","name":"Zoë","password":"pw"})"},
        {"logout", [&] { return client.logout("at-1").has_value(); }, "POST", "/api/v1/auth/logout", "Bearer at-1",
         "{}"},
        {"profile", [&] { return client.get_current_user("at-1").has_value(); }, "GET", "/api/v1/users/me",
         "Bearer at-1", std::nullopt},
        {"refresh", [&] { return client.refresh_tokens("rt-1").has_value(); }, "POST", "/api/v1/auth/refresh",
         std::nullopt, R"({"refreshToken":"rt-1"})"},
        {"update nothing", [&] { return client.update_profile("at-1", std::nullopt, std::nullopt).has_value(); }, "PUT",
         "/api/v1/users/me", "Bearer at-1", "{}"},
        {"update both", [&] { return client.update_profile("at-1", "Ada", "ada@example.org").has_value(); }, "PUT",
         "/api/v1/users/me", "Bearer at-1", R"({"email":"ada@example.org","name":"Ada"})"},
        {"change password", [&] { return client.change_password("at-1", "old", "new").has_value(); }, "PATCH",
         "/api/v1/users/me", "Bearer at-1", R"({"currentPassword":"old","newPassword":"new"})"},
        {"forgot password", [&] { return client.forgot_password("ada@example.com").has_value(); }, "POST",
         "/api/v1/auth/forgot-password", std::nullopt, R"({"email":"ada@example.com"})"},
    };
    for (const auto& c : cases) {
        // The call has to run before only_request(), which reads what this call left at the
        // backend and empties the record for the next case.
        EXPECT_TRUE(c.call()) << c.name;
        const auto r = only_request();
        EXPECT_EQ(r.method, c.method) << c.name;
        EXPECT_EQ(r.target, c.target) << c.name;
        EXPECT_EQ(r.header("Authorization"), c.authorization) << c.name;
        // The count is checked besides the value, because a header sent twice could still show the
        // right value on a lookup.
        EXPECT_EQ(r.header_count("Authorization"), c.authorization ? 1u : 0u) << c.name;
        if (c.body) {
            EXPECT_EQ(r.body, *c.body) << c.name;
            EXPECT_EQ(r.header("Content-Type"), "application/json") << c.name;
        } else {
            // A request without a body must not announce a content type either; of these cases
            // only the profile read is such a request. Logout and the empty update still send
            // "{}".
            EXPECT_EQ(r.body, "") << c.name;
            EXPECT_EQ(r.header("Content-Type"), std::nullopt) << c.name;
        }
    }
}

// A table of profile replies, accepted and rejected. Optional members may be missing or null and
// unknown ones are ignored, but a required member that is missing, null, of the wrong type or
// given twice fails the whole reply.
TEST_F(AuthClientTest, ProfileReplies) {
    struct Case {
        std::string name;
        std::string body;
        std::optional<std::string> error;  // a fragment of the decoding error
    };
    const std::vector<Case> cases = {
        {"complete", std::string(kProfile), std::nullopt},
        {"no name, no last login",
         R"({"success":true,"data":{"id":"u1","email":"e","emailVerified":false,"createdAt":""}})", std::nullopt},
        {"null name and last login",
         R"({"success":true,"data":{"id":"u1","email":"e","name":null,"emailVerified":false,"createdAt":"","lastLoginAt":null}})",
         std::nullopt},
        {"extra members",
         R"({"error":{"code":"X"},"success":true,"message":"hi","data":{"id":"u1","email":"e",)"
         R"("emailVerified":false,"createdAt":"","role":"admin"}})",
         std::nullopt},
        {"says no success", R"({"success":false,"data":{"id":"u1","email":"e","emailVerified":false,"createdAt":""}})",
         std::nullopt},
        {"no emailVerified", R"({"success":true,"data":{"id":"u1","email":"e","createdAt":""}})",
         "missing field `emailVerified`"},
        {"no createdAt", R"({"success":true,"data":{"id":"u1","email":"e","emailVerified":false}})",
         "missing field `createdAt`"},
        {"emailVerified null", R"({"success":true,"data":{"id":"u1","email":"e","emailVerified":null,"createdAt":""}})",
         "invalid type: null"},
        {"emailVerified as text",
         R"({"success":true,"data":{"id":"u1","email":"e","emailVerified":"true","createdAt":""}})", "invalid type"},
        {"success null", R"({"success":null,"data":{"id":"u1","email":"e","emailVerified":true,"createdAt":""}})",
         "invalid type: null"},
        {"success as text", R"({"success":"true","data":{"id":"u1","email":"e","emailVerified":true,"createdAt":""}})",
         "invalid type"},
        {"no data", R"({"success":false,"error":"nope"})", "missing field `data`"},
        {"data not a record", R"({"success":true,"data":"x"})", "expected struct"},
        {"duplicate member",
         R"({"success":true,"data":{"id":"u1","id":"u2","email":"e","emailVerified":true,"createdAt":""}})",
         "duplicate field `id`"},
        {"trailing text", std::string(kProfile) + " {}", "trailing characters"},
    };
    // The route is scripted anew for each case, so each call sees only its own body.
    for (const auto& c : cases) {
        backend.script("GET", "/api/v1/users/me", ScriptedAnswer::json(200, c.body));
        auto profile = client.get_current_user("at");
        if (!c.error) {
            // The error is read only when the assertion fails, which is when there is one.
            ASSERT_TRUE(profile) << c.name << ": " << profile.error().display();
            EXPECT_EQ(profile->id, "u1") << c.name;
            continue;
        }
        ASSERT_FALSE(profile) << c.name;
        // All these replies arrive with status 200, so the failure lies in the decoding. For this
        // GET it is reported as a network request error, whereas an undecodable answer to a POST
        // is reported as an unknown outcome.
        const auto* network = profile.error().get_if<InfrastructureError::NetworkRequest>();
        ASSERT_NE(network, nullptr) << c.name;
        EXPECT_TRUE(network->message.starts_with("Failed to deserialize JSON response: ")) << network->message;
        EXPECT_NE(network->message.find(*c.error), std::string::npos) << c.name << ": " << network->message;
    }

    // The last case left a body with trailing text on this route, so the good profile has to be
    // scripted again before the whole value is compared.
    backend.script("GET", "/api/v1/users/me", ScriptedAnswer::json(200, std::string(kProfile)));
    EXPECT_EQ(
        client.get_current_user("at").value(),
        (domain::UserProfile{"u1", "ada@example.com", "Ada", true, "2024-01-02T03:04:05Z", "2024-02-03T04:05:06Z"}));
}

// The lifetime must be written as a whole number that fits 64 unsigned bits. The largest such
// number, 18446744073709551615, is accepted and the next one up is rejected, not wrapped around to
// 0.
TEST_F(AuthClientTest, TokenLifetimes) {
    struct Case {
        std::string expires_in;
        std::optional<std::uint64_t> value;
    };
    // The notation counts as well as the value: 3600.0 and 3.6e3 are whole numbers in mathematics
    // but are rejected because they are written as floating point, and a quoted number is text.
    const std::vector<Case> cases = {{"0", 0},
                                     {"3600", 3600},
                                     {"18446744073709551615", 18446744073709551615ULL},
                                     {"18446744073709551616", std::nullopt},
                                     {"-1", std::nullopt},
                                     {"3.5", std::nullopt},
                                     {"3600.0", std::nullopt},
                                     {"3.6e3", std::nullopt},
                                     {"\"3600\"", std::nullopt},
                                     {"null", std::nullopt}};
    // The literal is pasted into the JSON unquoted, so the decoder sees it exactly as written
    // here. Building the reply from a C++ number could not express forms such as 3.6e3 or a value
    // above the 64-bit range.
    for (const auto& c : cases) {
        backend.script("POST", "/api/v1/auth/refresh",
                       ScriptedAnswer::json(200, R"({"success":true,"data":{"accessToken":"a","refreshToken":"r",)"
                                                 R"("expiresIn":)" +
                                                     c.expires_in + "}}"));
        auto tokens = client.refresh_tokens("rt");
        if (c.value) {
            ASSERT_TRUE(tokens) << c.expires_in;
            EXPECT_EQ(*tokens, (domain::AuthTokens{"a", "r", *c.value}));
        } else {
            EXPECT_FALSE(tokens) << c.expires_in;
        }
    }
    // Here the data lacks its members and extra text follows the document, so the reply must not
    // produce tokens.
    backend.script("POST", "/api/v1/auth/refresh", ScriptedAnswer::json(200, R"({"success":true,"data":{}} x)"));
    EXPECT_FALSE(client.refresh_tokens("rt"));
}

TEST_F(AuthClientTest, SignInReplies) {
    backend.script("POST", "/api/v1/auth/login", ScriptedAnswer::json(200, std::string(kSession)));
    auto session = client.login("ada@example.com", "pw");
    ASSERT_TRUE(session);
    // The session's user has no emailVerified and no createdAt, so they come out as false and an
    // empty string, and the null name as no name.
    EXPECT_EQ(session->profile, (domain::UserProfile{"u1", "ada@example.com", std::nullopt, false, "", std::nullopt}));
    EXPECT_EQ(session->tokens, (domain::AuthTokens{"at-1", "rt-1", 3600}));

    backend.script("POST", "/api/v1/auth/login",
                   ScriptedAnswer::json(200, R"({"success":true,"data":{"user":{"id":"u1","email":"e"},)"
                                             R"("accessToken":"a","refreshToken":"r","expiresIn":1}})"));
    // A name that is absent altogether is read the same way as the null one above.
    EXPECT_EQ(client.login("e", "pw")->profile.name, std::nullopt);

    backend.script("POST", "/api/v1/auth/login",
                   ScriptedAnswer::json(200, R"({"success":true,"data":{"user":{"id":"u1"},"accessToken":"a",)"
                                             R"("refreshToken":"r","expiresIn":1}})"));
    auto broken = client.login("e", "pw");
    ASSERT_FALSE(broken);
    // The defaults stop at the optional members: a user without an email fails the sign-in, and
    // the error names the missing field.
    EXPECT_NE(broken.error().display().find("missing field `email`"), std::string::npos) << broken.error().display();

    // A reply that says the sign-in did not succeed hands out no session, whatever data it carries.
    std::string refused(kSession);
    // The first "true" in the session text is the value of "success", so only that flag changes;
    // the tokens and the user stay in the body. The 4 is the length of the word replaced.
    refused.replace(refused.find("true"), 4, "false");
    backend.script("POST", "/api/v1/auth/login", ScriptedAnswer::json(200, refused));
    backend.script("POST", "/api/v1/users/register", ScriptedAnswer::json(201, refused));
    auto login = client.login("ada@example.com", "pw");
    ASSERT_FALSE(login);
    // The error has its own kind, separate from a decoding failure, because the reply itself was
    // well formed. Registration goes by the same rule, even with status 201.
    EXPECT_TRUE(login.error().get_if<InfrastructureError::AuthenticationRequired>()) << login.error().display();
    auto registered = client.register_user("ada@example.com", "pw", std::nullopt);
    ASSERT_FALSE(registered);
    EXPECT_TRUE(registered.error().get_if<InfrastructureError::AuthenticationRequired>());
}

TEST_F(AuthClientTest, FailuresComeBackUnchanged) {
    const std::string refused =
        R"({"success":false,"error":{"code":"INVALID_CREDENTIALS","message":"bad credentials"}})";
    backend.script("POST", "/api/v1/auth/login", ScriptedAnswer::json(401, refused));
    auto login = client.login("ada@example.com", "wrong");
    ASSERT_FALSE(login);
    // For a 401 the full body is kept after the fixed prefix, so the backend's code and message
    // remain available to the caller.
    EXPECT_EQ(login.error().display(), "API error (status 401): Authentication failed: " + refused);

    backend.script("PATCH", "/api/v1/users/me",
                   ScriptedAnswer::json(403, R"({"error":{"code":"PASSWORD_REUSED","message":"Pick another"}})"));
    // A 403 is told by the code and message taken from the body, joined with a colon:
    // PASSWORD_REUSED and "Pick another" become "PASSWORD_REUSED:Pick another".
    EXPECT_EQ(client.change_password("at", "a", "a").error().display(),
              "API error (status 403): PASSWORD_REUSED:Pick another");

    const std::string taken = R"({"success":false,"error":{"code":"EMAIL_TAKEN","message":"taken"}})";
    backend.script("PUT", "/api/v1/users/me", ScriptedAnswer::json(409, taken));
    // A 409 is kept as a plain HTTP error with the raw body, unlike the 401 and 403 above, which
    // become API errors.
    EXPECT_EQ(client.update_profile("at", std::nullopt, "x@y.z").error().display(), "HTTP error 409: " + taken);

    // An empty 2xx body is no JSON document: what became of the POST is not known.
    backend.script("POST", "/api/v1/auth/forgot-password", ScriptedAnswer::json(200, ""));
    backend.script("POST", "/api/v1/auth/logout", ScriptedAnswer::json(200, ""));
    // The server answered with a success status, so the request may well have taken effect.
    // Reporting an ordinary failure would suggest that nothing had happened.
    EXPECT_TRUE(client.forgot_password("e").error().get_if<InfrastructureError::OutcomeUnknown>());
    EXPECT_TRUE(client.logout("at").error().get_if<InfrastructureError::OutcomeUnknown>());

    // The password change accepts any "data", null included, but not a missing one.
    backend.script("PATCH", "/api/v1/users/me", ScriptedAnswer::json(200, R"({"success":true,"data":[1,{"a":null}]})"));
    // The content of "data" is not looked at here, so even an array passes.
    EXPECT_TRUE(client.change_password("at", "a", "b"));
    backend.script("PATCH", "/api/v1/users/me", ScriptedAnswer::json(200, R"({"success":true})"));
    // The difference from the null accepted in the request table is that the member is absent, not
    // empty.
    EXPECT_FALSE(client.change_password("at", "a", "b"));
}

TEST_F(AuthClientTest, ReadsTheBackendAddressAtEveryCall) {
    // A second backend stands in for a changed address. Its route carries the /base prefix, which
    // shows that the client appends its path to whatever path the address already has.
    FakeBackend other;
    other.script("POST", "/base/api/v1/auth/forgot-password", ScriptedAnswer::json(200, "{}"));
    {
        fakes::ScopedEnv moved("VEXA_API_BASE", other.url("/base"));
        ASSERT_TRUE(client.forgot_password("e"));
    }
    EXPECT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(client.forgot_password("e"));  // back on the first backend, which has no such route
    // One request on each backend shows that the same client object followed the variable there
    // and back, with no address kept from the first call.
    EXPECT_EQ(backend.requests().size(), 1u);
}

}  // namespace
}  // namespace lanternix::infrastructure::http
