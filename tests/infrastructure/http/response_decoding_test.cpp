#include <gtest/gtest.h>

#include "common/strict_json.hpp"
#include "error.hpp"
#include "fakes/log_capture.hpp"
#include "infrastructure/auth/token_renewal_gate.hpp"
#include "infrastructure/http/resilient_client.hpp"

namespace lanternix::infrastructure::http {
namespace {

// A body whose read fails after the head arrived.
class FailingBody final : public ResponseBody {
public:
    std::expected<std::optional<std::string>, RequestError> next_chunk() override {
        return std::unexpected(RequestError{RequestError::Kind::Timeout, "error reading response body: timed out"});
    }
};

// A refusal of the token in the backend's words.
constexpr const char* kBackend401 =
    R"({"success":false,"error":{"code":"UNAUTHORIZED","message":"Invalid or expired token"}})";

HttpResponse answer(std::uint16_t status, std::string body, HeaderList headers = {}) {
    return HttpResponse::from_string(status, std::move(headers), std::move(body));
}

struct Expected {
    bool api;  // ApiResponse, else HttpError
    std::uint16_t status;
    std::string message;
};

Expected response_decoding_describe(const InfrastructureError& e) {
    if (auto* a = e.get_if<InfrastructureError::ApiResponse>()) return {true, a->status, a->message};
    if (auto* h = e.get_if<InfrastructureError::HttpError>()) return {false, h->status, h->message};
    ADD_FAILURE() << "unexpected variant: " << e.debug();
    return {};
}

TEST(ErrorFromResponseTest, MapsStatusAndBodyToTheBackendError) {
    struct Case {
        std::uint16_t status;
        std::string body;
        Expected expected;
    };
    const std::vector<Case> cases = {
        // A 401 in the backend's words (its envelope, or the model service's error object) refuses the
        // token; nothing else does.
        {401, kBackend401, {true, 401, std::string("Authentication failed: ") + kBackend401}},
        {401,
         R"({"error":{"message":"Incorrect API key"}})",
         {true, 401, R"(Authentication failed: {"error":{"message":"Incorrect API key"}})"}},
        // A gateway's code of its own stays apart from its text.
        {403,
         R"({"error":{"code":"AccessDenied","message":"Blocked by policy"}})",
         {true, 403, "Access denied: AccessDenied: Blocked by policy"}},
        {403,
         R"({"success":false,"error":{"code":"PLAN_LIMIT","message":"Upgrade needed","details":{}}})",
         {true, 403, "PLAN_LIMIT:Upgrade needed"}},
        {403, R"({"error":{"code":"FORBIDDEN"}})", {true, 403, "FORBIDDEN:Access denied"}},
        {403, R"({"error":{"code":"FORBIDDEN","message":7}})", {true, 403, "FORBIDDEN:Access denied"}},
        {429, R"({"error":{"code":"SLOW_DOWN"}})", {true, 429, "Rate limit exceeded"}},
        // A failure that is not in the backend's words keeps its status and says its reason.
        {500, "  raw failure text \n", {false, 500, "Internal Server Error"}},
        {500,
         R"({"success":false,"error":{"code":"DOWN","message":"later"}})",
         {false, 500, R"({"success":false,"error":{"code":"DOWN","message":"later"}})"}},
        {404,
         R"({"success":false,"error":{"code":"NOT_FOUND"}})",
         {false, 404, R"({"success":false,"error":{"code":"NOT_FOUND"}})"}},
    };
    for (const auto& c : cases) {
        auto got = response_decoding_describe(ResilientHttpClient::error_from_response(answer(c.status, c.body)));
        EXPECT_EQ(got.api, c.expected.api) << c.status << " " << c.body;
        EXPECT_EQ(got.status, c.expected.status) << c.body;
        EXPECT_EQ(got.message, c.expected.message) << c.body;
    }
    const HeaderList bearer{{"WWW-Authenticate", R"(Bearer realm="api", error="invalid_token")"}};
    EXPECT_NE(ResilientHttpClient::error_from_response(answer(401, kBackend401, bearer))
                  .get_if<InfrastructureError::ApiResponse>(),
              nullptr);
    // An answer that is no word of the server's (a page, a redirect, a 403 without the backend's
    // code, a 401 of a proxy or a gateway) says the server was not reached.
    struct Elsewhere {
        std::uint16_t status;
        std::string body;
        HeaderList headers;
    };
    for (const auto& [status, body, headers] :
         std::vector<Elsewhere>{{403, "<html>nope</html>", {}},
                                {404, "<!DOCTYPE html><h1>Not Found</h1>", {}},
                                {302, "", {}},
                                {403, R"({"error":{"code":42,"message":"x"}})", {}},
                                {403, R"({"error":{"code":"","message":"x"}})", {}},
                                {403, R"({"success":false,"error":{"message":"nope"}})", {}},
                                {401, "<html><title>Sign in</title></html>", {}},
                                {401, R"({"error": "Unauthorized"})", {}},
                                {401, R"({"message": "Unauthorized"})", {}},
                                {401, "Unauthorized", {}},
                                {401, "", {}},
                                {401, "", {{"WWW-Authenticate", R"(Basic realm="corp")"}}},
                                {401, kBackend401, {{"www-authenticate", "Negotiate"}}},
                                // One value may list several challenges.
                                {401,
                                 kBackend401,
                                 {{"WWW-Authenticate", R"(Bearer realm="a, b", error="invalid_token", Basic realm="corp")"}}}}) {
        const auto error = ResilientHttpClient::error_from_response(answer(status, body, headers));
        const auto* network = error.get_if<InfrastructureError::NetworkRequest>();
        ASSERT_NE(network, nullptr) << status << " " << body << ": " << error.debug();
        EXPECT_TRUE(network->message.starts_with("the server could not be reached (the network answered for it: " +
                                                 std::to_string(status)))
            << network->message;
    }
    // A page's title is quoted with its character references read.
    const auto portal = ResilientHttpClient::error_from_response(
        answer(403, "<html><title>Hotel &amp; Spa &#8211; Wi&#x2D;Fi &lt;free&gt; &bogus;</title></html>"));
    EXPECT_EQ(portal.display(),
              "Network request failed: the server could not be reached (the network answered for it: "
              "403 Forbidden, \"Hotel & Spa \u2013 Wi-Fi <free> &bogus;\")");
}

TEST(ErrorFromResponseTest, UnreadableBodyGivesTheReasonPhrase) {
    auto bad_gateway = ResilientHttpClient::error_from_response(HttpResponse(502, {}, std::make_unique<FailingBody>()));
    auto got = response_decoding_describe(bad_gateway);
    EXPECT_FALSE(got.api);
    EXPECT_EQ(got.status, 502);
    EXPECT_EQ(got.message, "Bad Gateway");

    auto unknown = response_decoding_describe(
        ResilientHttpClient::error_from_response(HttpResponse(599, {}, std::make_unique<FailingBody>())));
    EXPECT_EQ(unknown.message, "Unknown error");

    // A 401 whose body did not come whole may be anybody's: no refusal of the sign-in.
    const auto cut = ResilientHttpClient::error_from_response(HttpResponse(401, {}, std::make_unique<FailingBody>()));
    EXPECT_EQ(cut.get_if<InfrastructureError::ApiResponse>(), nullptr) << cut.debug();
    EXPECT_FALSE(infrastructure::auth::refuses_sign_in(cut)) << cut.debug();
}

TEST(ErrorFromResponseTest, ForbiddenCodeAndMessageSplitAgainAtTheCommandBoundary) {
    auto error = ResilientHttpClient::error_from_response(
        answer(403, R"({"error":{"code":"ASSISTANT_LIMIT","message":"  You have too many assistants "}})"));
    CommandError command(std::move(error));
    auto* api = command.get_if<CommandError::ApiError>();
    ASSERT_NE(api, nullptr) << command.display();
    EXPECT_EQ(api->code, "ASSISTANT_LIMIT");
    EXPECT_EQ(api->message, "You have too many assistants");
    EXPECT_EQ(api->status, 403);

    // "Access denied: ..." and the 401 form are reported by their status instead.
    CommandError plain(ResilientHttpClient::error_from_response(HttpResponse(403, {}, std::make_unique<FailingBody>())));
    EXPECT_NE(plain.get_if<CommandError::Internal>(), nullptr);
    CommandError unauthorized(ResilientHttpClient::error_from_response(answer(401, kBackend401)));
    EXPECT_NE(unauthorized.get_if<CommandError::Authentication>(), nullptr);
    // A gateway's own code is no backend code: its text says it, apart from the code.
    CommandError gateway(ResilientHttpClient::error_from_response(
        answer(403, R"({"error":{"code":"AccessDenied","message":"Blocked by policy"}})")));
    EXPECT_EQ(gateway.display(), "Internal: API error: Access denied: AccessDenied: Blocked by policy");
    // Where the network answered, the connection is not what to check.
    CommandError portal(ResilientHttpClient::error_from_response(answer(401, R"({"error": "Unauthorized"})")));
    EXPECT_EQ(portal.message(),
              "Network request failed: the server could not be reached (the network answered for it: 401 "
              "Unauthorized). Please try again once the network lets the request through to the server.");
}

struct Profile {
    std::string id;
    std::optional<std::string> name;
};

std::optional<common::json::Error> read_json(const common::json::Value& v, Profile& p) {
    return common::json::ObjectReader(v, "Profile").required("id", p.id).optional("name", p.name).finish();
}

TEST(DeserializeResponseTest, ReadsOneJsonDocumentIntoTheResultType) {
    auto ok = ResilientHttpClient::deserialize_response<Profile>(answer(200, R"({"id":"u1","name":null,"x":1}  )"));
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(ok->id, "u1");
    EXPECT_FALSE(ok->name);

    struct Bad {
        std::string body;
        std::string message_start;
    };
    const std::vector<Bad> bad = {
        {"", "Failed to deserialize JSON response: "},
        {R"({"id":"u1"} trailing)", "Failed to deserialize JSON response: "},
        {R"({"name":"x"})", "Failed to deserialize JSON response: missing field `id`"},
    };
    for (const auto& b : bad) {
        auto r = ResilientHttpClient::deserialize_response<Profile>(answer(200, b.body));
        ASSERT_FALSE(r) << b.body;
        auto* net = r.error().get_if<InfrastructureError::NetworkRequest>();
        ASSERT_NE(net, nullptr);
        EXPECT_TRUE(net->message.starts_with(b.message_start)) << net->message;
    }
    auto empty_value = ResilientHttpClient::deserialize_response<nlohmann::json>(answer(200, ""));
    EXPECT_FALSE(empty_value);

    auto unreadable = ResilientHttpClient::deserialize_response<nlohmann::json>(
        HttpResponse(200, {}, std::make_unique<FailingBody>()));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().display(),
              "Network request failed: Failed to read response body: error reading response body: timed out");
}

// An answer that came and does not read (a gateway's HTML page, a record of another shape) is the
// server's fault: worth a retry, and never told as the user's connection. A body that the transport
// could not read keeps the connection's words.
TEST(DeserializeResponseTest, AnAnswerThatDoesNotReadIsTheServersFaultWorthARetry) {
    struct Case {
        std::string name;
        InfrastructureError error;
        std::string message_start;
        std::string advice;
    };
    auto decoded = [](std::string body) {
        return ResilientHttpClient::deserialize_response<Profile>(answer(200, std::move(body))).error();
    };
    const std::string unreadable = "; the server sent an answer that could not be read. Please try again.";
    const std::vector<Case> cases = {
        {"an HTML page", decoded("<html><body><h1>502 Bad Gateway</h1></body></html>"),
         "Network request failed: Failed to deserialize JSON response: ", unreadable},
        {"another record", decoded(R"({"name":"x"})"),
         "Network request failed: Failed to deserialize JSON response: missing field `id`", unreadable},
        {"an empty body", decoded(""), "Network request failed: Failed to deserialize JSON response: ", unreadable},
        {"a body the transport could not read",
         ResilientHttpClient::deserialize_response<Profile>(HttpResponse(200, {}, std::make_unique<FailingBody>()))
             .error(),
         "Network request failed: Failed to read response body: ", ". Please check your internet connection."},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.error.get_if<InfrastructureError::NetworkRequest>(), nullptr) << c.name;
        const auto shown = CommandError(c.error).to_json();
        EXPECT_EQ(shown["type"], "Network") << c.name;
        EXPECT_EQ(shown["data"]["retryable"], true) << c.name;
        const std::string message = shown["data"]["message"];
        EXPECT_TRUE(message.starts_with(c.message_start)) << c.name << ": " << message;
        EXPECT_TRUE(message.ends_with(c.advice)) << c.name << ": " << message;
    }
}

TEST(DeserializeResponseTest, DecodesTheCharsetNamedByContentType) {
    // "Zoë" in Latin-1, and a byte that windows-1252 reads as the euro sign.
    auto latin1 = ResilientHttpClient::deserialize_response<nlohmann::json>(
        answer(200, "{\"name\":\"Zo\xEB \x80\"}", {{"Content-Type", "application/json; charset=ISO-8859-1"}}));
    ASSERT_TRUE(latin1) << latin1.error().display();
    EXPECT_EQ((*latin1)["name"], "Zo\u00EB \u20AC");

    auto quoted = ResilientHttpClient::deserialize_response<nlohmann::json>(
        answer(200, "\"\x8E\"", {{"content-type", "application/json;charset=\"windows-1250\""}}));
    ASSERT_TRUE(quoted);
    EXPECT_EQ(*quoted, "\u017D");

    // Unknown charset: read as UTF-8, with replacement characters for bad bytes.
    auto unknown = ResilientHttpClient::deserialize_response<nlohmann::json>(
        answer(200, "\"a\xFF\"", {{"Content-Type", "application/json; charset=klingon"}}));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(*unknown, "a\uFFFD");
}

TEST(DeserializeResponseTest, FailureLogShowsSizeAndRedactedStartButNoSecret) {
    fakes::LogCapture capture("lanternix_lib::infrastructure::http::resilient_client");
    const std::string secret = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1MSJ9.c2lnbmF0dXJlLXNlY3JldA";
    const std::string body = R"({"accessToken":")" + secret + R"(", oops)";
    auto r = ResilientHttpClient::deserialize_response<nlohmann::json>(answer(200, body));
    ASSERT_FALSE(r);
    auto errors = capture.texts(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("[HTTP] JSON deserialization failed. Error: ")) << errors[0];
    EXPECT_NE(errors[0].find(std::to_string(body.size()) + " bytes"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("accessToken"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].find(secret.substr(0, 16)), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].find("c2lnbmF0dXJl"), std::string::npos) << errors[0];
}

struct LoginResponseData {
    std::string access_token;
};

std::optional<common::json::Error> read_json(const common::json::Value& v, LoginResponseData& d) {
    return common::json::ObjectReader(v, "LoginResponseData").required("accessToken", d.access_token).finish();
}

TEST(DeserializeResponseTest, OnlyTheLogLineIsRedactedTheCallerGetsTheReadersText) {
    fakes::LogCapture capture("lanternix_lib::infrastructure::http::resilient_client");
    auto r = ResilientHttpClient::deserialize_response<LoginResponseData>(answer(200, R"("not a record")"));
    ASSERT_FALSE(r);
    // The record's name is a long run of letters: the log line hides it, the caller's error keeps it.
    EXPECT_EQ(r.error().display(),
              R"(Network request failed: Failed to deserialize JSON response: invalid type: string "not a record", )"
              R"(expected struct LoginResponseData at line 1 column 14)");
    auto errors = capture.texts(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].find("LoginResponseData"), std::string::npos) << errors[0];
}

TEST(RedactedStartTest, CutsLongTokenRunsAndLength) {
    EXPECT_EQ(redacted_start(R"({"a":"short"})"), R"({"a":"short"})");
    EXPECT_EQ(redacted_start("Bearer abcdefghijklmnopqrstuvwxyz0123 end"), "Bearer [redacted] end");
    EXPECT_EQ(redacted_start(std::string(100, ' '), 10).size(), 10u);
    EXPECT_EQ(redacted_start("x y", 64), "x y");
}

}  // namespace
}  // namespace lanternix::infrastructure::http
