#include "infrastructure/http/resilient_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "common/command_time.hpp"
#include "fakes/closing_server.hpp"
#include "fakes/eventually.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/log_capture.hpp"
#include "infrastructure/http/curl_transport.hpp"

namespace lanternix::infrastructure::http {
namespace {

using namespace std::chrono_literals;
using fakes::FakeBackend;
using fakes::ScriptedAnswer;

constexpr std::string_view kClientLog = "lanternix_lib::infrastructure::http::resilient_client";

// A client on the real transport whose back-off waits are only recorded. Its default time limits
// are far beyond what a busy machine takes to answer on 127.0.0.1: a test that wants a time-out
// sets the limit and makes the server miss it by its data.
struct TestClient {
    std::shared_ptr<std::vector<std::chrono::milliseconds>> waits =
        std::make_shared<std::vector<std::chrono::milliseconds>>();
    ResilientHttpClient client;

    explicit TestClient(std::uint32_t retry_limit = 3, std::chrono::milliseconds timeout = 60s,
                        std::chrono::milliseconds idle = 60s, std::vector<std::shared_ptr<const Middleware>> chain = {},
                        ResponseLimits limits = {}, std::shared_ptr<const Transport> transport = nullptr)
        : client(make(retry_limit, timeout, idle, waits, std::move(chain), limits, std::move(transport))) {}

    static ResilientHttpClient make(std::uint32_t retry_limit, std::chrono::milliseconds timeout,
                                    std::chrono::milliseconds idle,
                                    std::shared_ptr<std::vector<std::chrono::milliseconds>> waits,
                                    std::vector<std::shared_ptr<const Middleware>> chain, ResponseLimits limits,
                                    std::shared_ptr<const Transport> transport) {
        ClientOptions options;
        options.retry_limit = retry_limit;
        options.timeout = timeout;
        options.stream_idle_timeout = idle;
        options.limits = limits;
        options.transport = std::move(transport);
        options.backoff_wait = [waits](std::chrono::milliseconds d, std::stop_token) {
            waits->push_back(d);
            return true;
        };
        return ResilientHttpClient::create(std::move(options), std::move(chain)).value();
    }
};

std::string message_of(const InfrastructureError& e) {
    if (auto* n = e.get_if<InfrastructureError::NetworkRequest>()) return n->message;
    if (auto* h = e.get_if<InfrastructureError::HttpError>()) return h->message;
    if (auto* a = e.get_if<InfrastructureError::ApiResponse>()) return a->message;
    return e.display();
}

// A send that ran out of time before the answer head came (before or after the request went out).
bool head_timed_out(const InfrastructureError& e) {
    const std::string message = message_of(e);
    return message.find("error sending request for url") != std::string::npos &&
           (message.find("timed out") != std::string::npos || message.find("took too long") != std::string::npos);
}

TEST(BackoffTest, DoublesFromOneHundredMillisecondsUpToFiveSeconds) {
    const std::vector<std::int64_t> expected = {100, 200, 400, 800, 1600, 3200, 5000, 5000, 5000};
    for (std::uint32_t n = 0; n < expected.size(); ++n) EXPECT_EQ(ResilientHttpClient::backoff(n).count(), expected[n]);
    EXPECT_EQ(ResilientHttpClient::backoff(4'000'000'000u).count(), 5000);
}

TEST(ResilientClientTest, ServerErrorsAreResentWithBackoffUntilSuccess) {
    FakeBackend backend;
    backend.script(
        "GET", "/api/v1/usage",
        {ScriptedAnswer::json(503, "busy"), ScriptedAnswer::json(503, "busy"), ScriptedAnswer::json(503, "busy"),
         ScriptedAnswer::json(200, R"({"success":true,"data":{"left":3}})")});
    fakes::LogCapture capture(kClientLog);
    TestClient t;

    auto result = t.client.get_json<nlohmann::json>(backend.url("/api/v1/usage"));

    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ((*result)["data"]["left"], 3);
    EXPECT_EQ(backend.requests().size(), 4u);
    EXPECT_EQ(*t.waits, (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms}));
    EXPECT_EQ(capture.texts(spdlog::level::warn),
              (std::vector<std::string>{"Server error (503 Service Unavailable), retrying... (attempt 1/3)",
                                        "Server error (503 Service Unavailable), retrying... (attempt 2/3)",
                                        "Server error (503 Service Unavailable), retrying... (attempt 3/3)"}));
}

TEST(ResilientClientTest, LastServerErrorBodyBecomesTheError) {
    const std::string last_body = R"({"success":false,"error":{"code":"DOWN","message":"the last body"}})";
    FakeBackend backend;
    backend.script("DELETE", "/api/v1/thing",
                   {ScriptedAnswer::text(500, "first"), ScriptedAnswer::text(502, "second"),
                    ScriptedAnswer::text(504, "third"), ScriptedAnswer::json(500, last_body)});
    TestClient t;
    auto result = t.client.delete_json<nlohmann::json>(backend.url("/api/v1/thing"));
    ASSERT_FALSE(result);
    auto* http = result.error().get_if<InfrastructureError::HttpError>();
    ASSERT_NE(http, nullptr) << result.error().debug();
    EXPECT_EQ(http->status, 500);
    EXPECT_EQ(http->message, last_body);
    EXPECT_EQ(backend.requests().size(), 4u);
    EXPECT_EQ(t.waits->size(), 3u);
}

TEST(ResilientClientTest, ClientErrorsAndRetryLimitZeroSendOnce) {
    struct Case {
        int status;
        std::uint32_t retry_limit;
    };
    for (const Case c : {Case{404, 3}, Case{429, 3}, Case{400, 3}, Case{503, 0}}) {
        FakeBackend backend;
        backend.script("GET", "/x", ScriptedAnswer::json(c.status, "{}"));
        TestClient t(c.retry_limit);
        auto result = t.client.get_json<nlohmann::json>(backend.url("/x"));
        EXPECT_FALSE(result);
        EXPECT_EQ(backend.requests().size(), 1u) << c.status;
        EXPECT_TRUE(t.waits->empty()) << c.status;
    }
}

// An answer that something on the way gave instead of the server (a captive portal's page, a proxy
// asking for its own sign-in, a redirect, a page of another server) says that the server could not be
// reached, with its status and one line of its title at most; the server's own error documents, a
// 429 and a 5xx stay what they are.
TEST(ResilientClientTest, AnAnswerThatIsNotTheServersSaysTheServerCouldNotBeReached) {
    const std::string not_reached = "the server could not be reached (the network answered for it: ";
    const std::string long_title(300, 'T');
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        std::string said;  // the error's display
    };
    const std::vector<Case> cases{
        {"403 portal page",
         ScriptedAnswer::text(403, "<HTML><head><TITLE>\n Sign in to\tHotel Wi-Fi </TITLE></head><body>pay</body>",
                              "text/html"),
         "Network request failed: " + not_reached + "403 Forbidden, \"Sign in to Hotel Wi-Fi\")"},
        {"403 JSON without the backend's shape", ScriptedAnswer::json(403, R"({"message":"Forbidden"})"),
         "Network request failed: " + not_reached + "403 Forbidden)"},
        {"407 of a proxy", ScriptedAnswer::json(407, R"({"error":"proxy"})"),
         "Network request failed: " + not_reached + "407 Proxy Authentication Required)"},
        {"302 to a portal", ScriptedAnswer::text(302, "", "text/html"),
         "Network request failed: " + not_reached + "302 Found)"},
        {"404 of another server", ScriptedAnswer::text(404, "<title>" + long_title + "</title>", "text/html"),
         "Network request failed: " + not_reached + "404 Not Found, \"" + std::string(80, 'T') + "…\")"},
        {"403 with the backend's code",
         ScriptedAnswer::json(403, R"({"success":false,"error":{"code":"TOKEN_REVOKED","message":"Token revoked"}})"),
         "API error (status 403): TOKEN_REVOKED:Token revoked"},
        {"404 of the backend", ScriptedAnswer::json(404, R"({"success":false,"error":{"code":"NOT_FOUND"}})"),
         R"(HTTP error 404: {"success":false,"error":{"code":"NOT_FOUND"}})"},
        {"401 of the backend",
         ScriptedAnswer::json(401, R"({"success":false,"error":{"code":"UNAUTHORIZED","message":"expired"}})"),
         R"(API error (status 401): Authentication failed: {"success":false,"error":{"code":"UNAUTHORIZED","message":"expired"}})"},
        {"401 of a proxy, in text", ScriptedAnswer::text(401, "expired"),
         "Network request failed: " + not_reached + "401 Unauthorized)"},
        {"400 in plain text", ScriptedAnswer::text(400, "bad query"),
         "Network request failed: " + not_reached + "400 Bad Request)"},
        {"429 page", ScriptedAnswer::text(429, "<title>slow down</title>", "text/html"),
         "API error (status 429): Rate limit exceeded"},
        {"503 page", ScriptedAnswer::text(503, "<title>down</title>", "text/html"),
         "HTTP error 503: Service Unavailable, \"down\""},
        {"403 in the backend's shape without its code",
         ScriptedAnswer::json(403, R"({"success":false,"message":"blocked"})"),
         "Network request failed: " + not_reached + "403 Forbidden)"},
        {"404 of the model service", ScriptedAnswer::json(404, R"({"error":{"message":"no such model"}})"),
         R"(HTTP error 404: {"error":{"message":"no such model"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        backend.script("GET", "/api/v1/users/me", c.answer);
        TestClient t(0);
        auto result = t.client.get_json<nlohmann::json>(backend.url("/api/v1/users/me"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display(), c.said);
    }
}

// Whatever the status, an answer not in the shape of the backend's own shows its status and one line
// of its page's title at most, never its body: a 4xx says the server could not be reached, a 5xx
// keeps its status and says its reason. The backend's envelope is told in its own words.
TEST(ResilientClientTest, NoStatusPutsAPageThatIsNotTheServersBeforeTheUser) {
    const std::string not_reached = "Network request failed: the server could not be reached (the network answered for it: ";
    const std::string title = "400 The plain HTTP request was sent to HTTPS port";
    const std::string envelope = R"({"success":false,"error":{"code":"SOME_CODE","message":"the backend's words"}})";
    struct Kind {
        const char* name;
        std::string body;
        const char* content_type;
        std::string told_title;  // what of the title the error quotes
    };
    const std::vector<Kind> foreign{
        {"HTML page", "<html><head><title>" + title + "</title></head><body>SECRETPAGE " + std::string(2000, 'z') +
                          "</body></html>",
         "text/html", ", \"" + title + "\""},
        {"a proxy's JSON", R"({"error":"SECRETPAGE forbidden"})", "application/json", ""},
        {"JSON with an error object but no words", R"({"error":{"reason":"SECRETPAGE"}})", "application/json", ""},
        {"text", "SECRETPAGE unprocessable", "text/plain", ""},
    };
    const std::vector<std::pair<std::uint16_t, std::string>> statuses{
        {400, "Bad Request"},  {403, "Forbidden"},       {404, "Not Found"},
        {405, "Method Not Allowed"}, {413, "Payload Too Large"}, {422, "Unprocessable Entity"},
        {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {502, "Bad Gateway"}};
    for (const auto& [status, reason] : statuses) {
        const auto said = [&](const ScriptedAnswer& answer) {
            FakeBackend backend;
            backend.script("GET", "/api/v1/marketplace/browse", answer);
            TestClient t(0);
            auto result = t.client.get_json<nlohmann::json>(backend.url("/api/v1/marketplace/browse"));
            return result ? std::string("ok") : result.error().display();
        };
        for (const auto& kind : foreign) {
            SCOPED_TRACE(fmt::format("{} {}", status, kind.name));
            const std::string got = said(ScriptedAnswer::text(status, kind.body, kind.content_type));
            EXPECT_EQ(got, status >= 500 ? fmt::format("HTTP error {}: {}{}", status, reason, kind.told_title)
                                         : fmt::format("{}{} {}{})", not_reached, status, reason, kind.told_title));
            EXPECT_EQ(got.find("SECRETPAGE"), std::string::npos);
        }
        SCOPED_TRACE(fmt::format("{} the backend's envelope", status));
        EXPECT_EQ(said(ScriptedAnswer::json(status, envelope)),
                  status == 403 ? std::string("API error (status 403): SOME_CODE:the backend's words")
                                : fmt::format("HTTP error {}: {}", status, envelope));
    }

    // A write that a failure page answered may have been carried out: said so, without the page.
    FakeBackend backend;
    backend.script("POST", "/api/v1/users/me",
                   ScriptedAnswer::text(502, "<title>Bad gateway</title>SECRETPAGE", "text/html"));
    TestClient t(0);
    auto written = t.client.post_json<nlohmann::json>(backend.url("/api/v1/users/me"), nlohmann::json::object());
    ASSERT_FALSE(written);
    ASSERT_TRUE(written.error().is<InfrastructureError::OutcomeUnknown>()) << written.error().debug();
    EXPECT_EQ(written.error().display().find("SECRETPAGE"), std::string::npos) << written.error().display();
    EXPECT_NE(written.error().display().find("HTTP error 502: Bad Gateway, \"Bad gateway\""), std::string::npos)
        << written.error().display();
}

TEST(ResilientClientTest, ConnectionRefusedIsResentThenFails) {
    const std::string url = "http://127.0.0.1:" + std::to_string(fakes::unused_loopback_port()) + "/api/v1/x";
    fakes::LogCapture capture(kClientLog);
    TestClient t;
    auto result = t.client.get_json<nlohmann::json>(url);
    ASSERT_FALSE(result);
    const std::string message = message_of(result.error());
    EXPECT_TRUE(message.starts_with("Middleware request failed: error sending request for url (" + url + "): "))
        << message;
    EXPECT_EQ(*t.waits, (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms}));
    auto warns = capture.texts(spdlog::level::warn);
    ASSERT_EQ(warns.size(), 3u);
    EXPECT_TRUE(warns[0].starts_with("Network error (error sending request for url")) << warns[0];
    EXPECT_TRUE(warns[2].ends_with("), retrying... (attempt 3/3)")) << warns[2];
}

// A server that was reached and then answered too late is slow, not unreachable: the time-out says
// so, and the window is told to try again rather than to check the connection. It is not sent again
// (the server has the request, and a second wait would double what the user waits): one time-out is
// what a silent server costs. A connection that cannot be made keeps saying that.
TEST(ResilientClientTest, ATimeOutOfAServerThatWasReachedSaysTheServerTookTooLongAndIsNotSentAgain) {
    // The answer would come only after four times the deadline. A machine too busy to send a request
    // before the deadline fails for want of a connection instead (the case below); the send is then
    // made again with twice the deadline.
    FakeBackend backend;
    const std::string path = "/api/v1/usage/limits";
    std::optional<InfrastructureError> slow;
    std::chrono::milliseconds limit{0};
    std::string url;
    for (std::chrono::milliseconds deadline = 300ms; deadline < 60s && !slow; deadline *= 2) {
        ScriptedAnswer late = ScriptedAnswer::json(200, "{}");
        late.delay = 4 * deadline;
        backend.script("GET", path, late);
        url = backend.url(path + "?within=" + std::to_string(deadline.count()));
        const auto sent = [&] {
            return std::ranges::count_if(backend.requests(),
                                         [&](const auto& r) { return url.ends_with(r.target); });
        };
        fakes::LogCapture capture(kClientLog);
        TestClient t(3, deadline);
        auto result = t.client.get_json<nlohmann::json>(url);
        ASSERT_FALSE(result);
        if (message_of(result.error()).find("took too long") == std::string::npos) continue;
        slow = result.error();
        limit = deadline;
        EXPECT_TRUE(capture.texts(spdlog::level::warn).empty());
        EXPECT_TRUE(t.waits->empty());
        EXPECT_EQ(sent(), 1);
    }
    ASSERT_TRUE(slow) << "no request went out within a deadline";
    EXPECT_EQ(message_of(*slow), "Middleware request failed: error sending request for url (" + url +
                                     "): the server took too long: no answer within " + duration_text(limit));
    const auto slow_json = CommandError(*slow).to_json();
    EXPECT_EQ(slow_json["type"], "Network");
    EXPECT_EQ(slow_json["data"]["retryable"], true);
    EXPECT_TRUE(slow_json["data"]["message"].get<std::string>().ends_with(
        "the server took too long: no answer within " + duration_text(limit) + ". Please try again."))
        << slow_json.dump();

    const std::string refused = "http://127.0.0.1:" + std::to_string(fakes::unused_loopback_port()) + "/api/v1/x";
    auto unreachable = TestClient(0, 300ms).client.get_json<nlohmann::json>(refused);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(message_of(unreachable.error()).find("took too long"), std::string::npos)
        << message_of(unreachable.error());
    EXPECT_TRUE(CommandError(unreachable.error()).message().ends_with(". Please check your internet connection."))
        << CommandError(unreachable.error()).message();
}

// What is sent again, by method and by how the send failed: whatever cannot have reached the server
// always; after a 5xx only GET, PUT and DELETE; after a time-out, a connection the server ended or a
// reply that is not HTTP nothing, and a POST or PATCH so ended says that it may have been carried out.
TEST(ResilientClientTest, ARequestThatMayHaveBeenCarriedOutIsNeverSentTwice) {
    enum class Failure { ServerError, Silent, HungUp, NotHttp, BadStatusLine, Refused };
    struct Case {
        const char* name;
        Method method;
        Failure failure;
        std::size_t sends;      // requests the server received
        bool outcome_unknown;   // the error says the request may have been carried out
    };
    const Case cases[] = {
        {"POST 503", Method::Post, Failure::ServerError, 1, true},
        {"PATCH 503", Method::Patch, Failure::ServerError, 1, true},
        {"GET 503", Method::Get, Failure::ServerError, 4, false},
        {"PUT 503", Method::Put, Failure::ServerError, 4, false},
        {"DELETE 503", Method::Delete, Failure::ServerError, 4, false},
        {"POST silent", Method::Post, Failure::Silent, 1, true},
        {"GET silent", Method::Get, Failure::Silent, 1, false},
        {"POST hung up", Method::Post, Failure::HungUp, 1, true},
        {"GET hung up", Method::Get, Failure::HungUp, 1, false},
        {"POST not HTTP", Method::Post, Failure::NotHttp, 1, true},
        {"GET not HTTP", Method::Get, Failure::NotHttp, 1, false},
        {"GET bad status line", Method::Get, Failure::BadStatusLine, 1, false},
        {"PATCH bad status line", Method::Patch, Failure::BadStatusLine, 1, true},
        {"POST refused", Method::Post, Failure::Refused, 0, false},
    };
    const nlohmann::json body = {{"listing", "a-1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        std::optional<fakes::ClosingServer> closing;
        std::string url;
        std::function<std::size_t()> sends;
        switch (c.failure) {
            case Failure::ServerError:
            case Failure::Silent: {
                ScriptedAnswer answer = ScriptedAnswer::json(503, R"({"error":"busy"})");
                if (c.failure == Failure::Silent) {
                    answer = ScriptedAnswer::json(200, "{}");
                    answer.gate = "never";
                }
                backend.script(std::string(method_name(c.method)), "/api/v1/subscriptions", answer);
                url = backend.url("/api/v1/subscriptions");
                sends = [&] { return backend.requests().size(); };
                break;
            }
            case Failure::HungUp:
            case Failure::NotHttp:
            case Failure::BadStatusLine:
                closing.emplace(fakes::ClosingServerOptions{
                    .answered = 0,
                    .reset = false,
                    .reply = c.failure == Failure::NotHttp         ? "garbage\r\n\r\n"
                             : c.failure == Failure::BadStatusLine ? "HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\n{}"
                                                                   : ""});
                url = closing->url("/api/v1/subscriptions");
                sends = [&] { return closing->count("/api/v1/subscriptions"); };
                break;
            case Failure::Refused:
                url = "http://127.0.0.1:" + std::to_string(fakes::unused_loopback_port()) + "/api/v1/subscriptions";
                sends = [] { return std::size_t{0}; };
                break;
        }
        TestClient t(3, c.failure == Failure::Silent ? 500ms : 60s);
        InfraResult<nlohmann::json> result = std::unexpected(InfrastructureError::cancelled());
        switch (c.method) {
            case Method::Get: result = t.client.get_json<nlohmann::json>(url); break;
            case Method::Put: result = t.client.put_json<nlohmann::json>(url, body); break;
            case Method::Delete: result = t.client.delete_json<nlohmann::json>(url); break;
            case Method::Patch: result = t.client.patch_json<nlohmann::json>(url, body); break;
            case Method::Post: result = t.client.post_json<nlohmann::json>(url, body); break;
        }
        ASSERT_FALSE(result);
        backend.open_gate("never");
        EXPECT_EQ(sends(), c.sends);
        const auto* unknown = result.error().get_if<InfrastructureError::OutcomeUnknown>();
        EXPECT_EQ(unknown != nullptr, c.outcome_unknown) << result.error().debug();
        const auto answer = CommandError(result.error()).to_json();
        const std::string text = answer["data"]["message"].get<std::string>();
        if (c.outcome_unknown) {
            EXPECT_EQ(answer["data"]["retryable"], false);
            // Nothing to check, unless its caller says the user can see what became of it.
            EXPECT_TRUE(text.ends_with(kNotSentAgain)) << text;
            const std::string checkable = CommandError(InfrastructureError(result.error()).user_can_check()).message();
            EXPECT_TRUE(checkable.ends_with(kOutcomeUnknown)) << checkable;
        }
        // Told as what happened: only a connection that could not be made blames the connection.
        EXPECT_EQ(text.find("check your internet connection") != std::string::npos, c.failure == Failure::Refused)
            << text;
        if (c.failure == Failure::NotHttp || c.failure == Failure::BadStatusLine) {
            EXPECT_NE(text.find(kServerAnswerUnreadable), std::string::npos) << text;
        }
        if (c.failure == Failure::Silent) {
            EXPECT_NE(text.find("the server took too long"), std::string::npos) << text;
        }
    }
}

// A call ends within one time-out and the retry window, however many resends its limit allows:
// quick failures go on being resent only while the call's time lasts.
TEST(ResilientClientTest, ResendsStopWhenTheCallsTimeIsSpent) {
    FakeBackend backend;
    backend.script("GET", "/busy", ScriptedAnswer::json(503, "{}"));
    ClientOptions options;
    options.retry_limit = 1000;
    options.timeout = 1s;
    options.retry_window = 1s;
    auto client = ResilientHttpClient::create(options, {}).value();
    const auto start = std::chrono::steady_clock::now();
    auto result = client.get_json<nlohmann::json>(backend.url("/busy"));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    ASSERT_NE(result.error().get_if<InfrastructureError::HttpError>(), nullptr) << result.error().debug();
    // Waits of 100, 200, 400 and 800 ms fit in two seconds; the next (1.6 s) does not.
    EXPECT_LE(backend.requests().size(), 5u);
    EXPECT_GE(backend.requests().size(), 2u);
    // Without the stop, the next waits alone (1.6, 3.2, 6.4 s, ...) would run far past this; a busy
    // machine's delays in waking the call do not reach it.
    EXPECT_LT(took, 2s + 4s);
}

// A server that read the request and then closed or reset the connection was reached and failed:
// the error says the server closed the connection, and the window is told to try again rather than
// to check the connection. As any failure after sending, it is not sent again by the client.
TEST(ResilientClientTest, AServerThatHangsUpAfterTheRequestIsToldAsFailingNotAsOutOfReach) {
    struct Case {
        const char* name;
        bool reset;
        const char* detail;  // the transport's words after the marker
    };
    const Case cases[] = {{"closed", false, "Empty reply from server"},
                          {"reset", true, "Recv failure: Connection reset by peer"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::ClosingServer server({.answered = 0, .reset = c.reset, .reply = {}});
        TestClient t;
        const std::string url = server.url("/api/v1/usage/limits");
        auto result = t.client.get_json<nlohmann::json>(url);
        ASSERT_FALSE(result);
        EXPECT_EQ(message_of(result.error()), "Middleware request failed: error sending request for url (" + url +
                                                  "): the server closed the connection: " + c.detail);
        const auto answer = CommandError(result.error()).to_json();
        EXPECT_EQ(answer["type"], "Network");
        EXPECT_EQ(answer["data"]["retryable"], true);
        EXPECT_TRUE(answer["data"]["message"].get<std::string>().ends_with(
            std::string("the server closed the connection: ") + c.detail + ". Please try again."))
            << answer.dump();
        EXPECT_EQ(server.count("/api/v1/usage/limits"), 1u);
        EXPECT_TRUE(t.waits->empty());
    }
}

// An answer that came and cannot be read is the server's trouble, said once, whatever part of it
// failed: a head past libcurl's bounds (one header of 1 MiB, or too many of them), a chunked framing
// that is broken, a body that is not what was asked for; never memory, never the connection. A body
// cut short is the server that closed the connection. Either way, the success answer of a write that
// cannot be read whole leaves its outcome unknown: it is not sent again and invites no retry.
TEST(ResilientClientTest, AnAnswerThatCannotBeReadIsTheServersAndLeavesAWritesOutcomeUnknown) {
    struct Case {
        const char* name;
        std::string reply;
        bool unreadable;  // else: the server closed the connection
    };
    std::string many_headers = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 40'000; ++i) many_headers += fmt::format("X-Header-{}: v\r\n", i);
    many_headers += "Content-Length: 2\r\n\r\n{}";
    const std::string html = "<html><body>Created</body></html>";
    const Case cases[] = {
        {"a header of 1 MiB",
         "HTTP/1.1 200 OK\r\nX-Big: " + std::string(std::size_t{1} << 20, 'a') + "\r\nContent-Length: 2\r\n\r\n{}", true},
        {"too many headers", many_headers, true},
        {"a bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", true},
        {"HTML", fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: {}\r\n\r\n{}", html.size(), html),
         true},
        {"a body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\":", false},
    };
    for (const auto& c : cases) {
        for (const Method method : {Method::Get, Method::Post}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::string(method_name(method)));
            fakes::ClosingServer server({.answered = 0, .reset = false, .reply = c.reply});
            TestClient t;
            const std::string url = server.url("/api/v1/listings");
            auto result = method == Method::Get
                              ? t.client.get_json<nlohmann::json>(url)
                              : t.client.post_json<nlohmann::json>(url, nlohmann::json{{"name", "Atlas"}});
            ASSERT_FALSE(result);
            EXPECT_EQ(server.count("/api/v1/listings"), 1u);
            const auto answer = CommandError(result.error()).to_json();
            const std::string text = answer["data"]["message"];
            EXPECT_EQ(answer["type"], "Network");
            EXPECT_EQ(text.find("Out of memory"), std::string::npos) << text;
            EXPECT_EQ(text.find("check your internet connection"), std::string::npos) << text;
            const auto said = [&](std::string_view what) {
                std::size_t n = 0;
                for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
                return n;
            };
            EXPECT_EQ(said(kServerAnswerUnreadable), c.unreadable ? 1u : 0u) << text;
            EXPECT_EQ(said(kServerClosedConnection), c.unreadable ? 0u : 1u) << text;
            if (method == Method::Post) {
                EXPECT_TRUE(result.error().is<InfrastructureError::OutcomeUnknown>()) << result.error().debug();
                EXPECT_EQ(answer["data"]["retryable"], false);
                EXPECT_TRUE(text.ends_with(kNotSentAgain)) << text;
            } else {
                EXPECT_EQ(answer["data"]["retryable"], true);
            }
        }
    }
}

// A kept-alive connection that the server closed while it was idle is found closed before the request
// leaves: the request goes out on a fresh connection, whatever its method, and succeeds.
TEST(ResilientClientTest, ARequestGoesOutOnAFreshConnectionWhenTheKeptOneWasClosedBeforeIt) {
    fakes::ClosingServer server({.answered = 1, .reset = false, .reply = {}, .close_when_idle = true});
    TestClient t;
    ASSERT_TRUE(t.client.get_json<nlohmann::json>(server.url("/warm-up")));
    ASSERT_TRUE(fakes::eventually([&] { return server.ended() == 1; }));
    auto created = t.client.post_json<nlohmann::json>(server.url("/listings"), nlohmann::json{{"name", "Atlas"}});
    ASSERT_TRUE(created) << created.error().debug();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/listings");
    EXPECT_EQ(requests[1].connection, 2);
    EXPECT_TRUE(t.waits->empty());
}

// The requests of one command share its time: each ends by the command's deadline (its arrival, one
// time-out and the retry window), so slow pages end the command there; once one request has met a
// server that does not answer in time, the command sends nothing more; and a command whose time ran
// out before a request sends none.
TEST(ResilientClientTest, ACommandsRequestsShareItsTimeAndEndAtTheFirstSilentServer) {
    FakeBackend backend;
    ScriptedAnswer slow = ScriptedAnswer::json(200, "{}");
    slow.delay = 300ms;
    backend.script("GET", "/page", slow);
    ScriptedAnswer never = ScriptedAnswer::json(200, "{}");
    never.gate = "never";
    backend.script("GET", "/silent", never);
    ClientOptions options;
    options.timeout = 1s;
    options.retry_window = 1s;
    auto client = ResilientHttpClient::create(options, {}).value();
    auto pages = [&] { return backend.requests("GET", "/page").size(); };

    {
        SCOPED_TRACE("slow pages");
        const common::CommandTimeScope command(std::make_shared<common::CommandTime>());
        const auto start = std::chrono::steady_clock::now();
        InfraResult<nlohmann::json> page = nlohmann::json();
        // Each page alone is well within its own time-out; without the command's time they would go
        // on for ever.
        for (int n = 0; page && n < 100; ++n) page = client.get_json<nlohmann::json>(backend.url("/page"));
        ASSERT_FALSE(page);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_NE(CommandError(page.error()).message().find("the server took too long"), std::string::npos)
            << page.error().debug();
        const std::size_t sent = pages();
        EXPECT_FALSE(client.get_json<nlohmann::json>(backend.url("/page")));
        EXPECT_EQ(pages(), sent) << "a request went out after the command's time";
    }
    {
        SCOPED_TRACE("a silent server");
        const common::CommandTimeScope command(std::make_shared<common::CommandTime>());
        auto silent = client.get_json<nlohmann::json>(backend.url("/silent"));
        ASSERT_FALSE(silent);
        const std::size_t sent = pages();
        auto next = client.get_json<nlohmann::json>(backend.url("/page"));
        ASSERT_FALSE(next);
        EXPECT_EQ(pages(), sent) << "a request went out after one met a silent server";
        EXPECT_NE(CommandError(next.error()).message().find("the server took too long"), std::string::npos)
            << next.error().debug();
    }
    {
        SCOPED_TRACE("no time left");
        const common::CommandTimeScope command(
            std::make_shared<common::CommandTime>(std::chrono::steady_clock::now() - 5s));
        const std::size_t sent = pages();
        auto late = client.get_json<nlohmann::json>(backend.url("/page"));
        ASSERT_FALSE(late);
        EXPECT_EQ(pages(), sent);
    }
    // Outside a command, a call has its own time.
    EXPECT_TRUE(client.get_json<nlohmann::json>(backend.url("/page")));
    backend.open_gate("never");
}

TEST(ResilientClientTest, UnusableAddressesFailAtOnceWithoutSending) {
    for (std::string url : {"/api/v1/auth/login", "", "ftp://127.0.0.1/x", "127.0.0.1:1/x", "http://"}) {
        TestClient t;
        auto result = t.client.get_json<nlohmann::json>(url);
        ASSERT_FALSE(result) << url;
        EXPECT_TRUE(message_of(result.error()).starts_with("Middleware request failed: builder error for url ("))
            << url << ": " << message_of(result.error());
        EXPECT_TRUE(t.waits->empty()) << url;
    }
}

TEST(ResilientClientTest, HeaderValuesThatWouldSplitTheRequestAreRefused) {
    FakeBackend backend;
    TestClient t;
    auto result = t.client.get_json<nlohmann::json>(backend.url("/x"), {{"X-Note", "a\r\nX-Injected: 1"}});
    ASSERT_FALSE(result);
    EXPECT_TRUE(message_of(result.error()).starts_with("Middleware request failed: builder error"))
        << message_of(result.error());
    EXPECT_TRUE(backend.requests().empty());
}

TEST(ResilientClientTest, AResentPutCarriesTheSameBodyAndHeaders) {
    FakeBackend backend;
    backend.script("PUT", "/api/v1/users/me",
                   {ScriptedAnswer::json(503, ""), ScriptedAnswer::json(502, ""), ScriptedAnswer::json(200, R"({"ok":true})")});
    TestClient t;
    const nlohmann::json body = {{"name", "p\u00E4ss \"quoted\""}, {"email", "a@b.c"}, {"n", 0.7}};

    auto result = t.client.put_json<nlohmann::json>(backend.url("/api/v1/users/me"), body,
                                                    {{"Authorization", "Bearer caller-token"}});

    ASSERT_TRUE(result) << result.error().display();
    auto sent = backend.requests("PUT", "/api/v1/users/me");
    ASSERT_EQ(sent.size(), 3u);
    const std::string expected = "{\"email\":\"a@b.c\",\"n\":0.7,\"name\":\"p\u00E4ss \\\"quoted\\\"\"}";
    for (const auto& r : sent) {
        EXPECT_EQ(r.body, expected);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header_count("Content-Type"), 1u);
        EXPECT_EQ(r.header("Authorization"), "Bearer caller-token");
        EXPECT_FALSE(r.header("User-Agent"));
    }
    EXPECT_EQ(*t.waits, (std::vector<std::chrono::milliseconds>{100ms, 200ms}));
}

// Keeps every request that reaches the transport and answers 200 "{}".
class RecordingTransport final : public Transport {
public:
    RequestResult send(HttpRequest request) const override {
        std::lock_guard lock(mutex_);
        requests.push_back(std::move(request));
        return HttpResponse::from_string(200, {{"Content-Type", "application/json"}}, "{}");
    }
    mutable std::mutex mutex_;
    mutable std::vector<HttpRequest> requests;
};

TEST(ResilientClientTest, CallerHeadersComeFirstAndUnchangedThenContentType) {
    auto transport = std::make_shared<RecordingTransport>();
    ClientOptions options;
    options.transport = transport;
    auto client = ResilientHttpClient::create(options, {}).value();
    const HeaderList extra = {{"Authorization", "Bearer abc"}, {"x-Mixed-Case", " spaced value "}};

    ASSERT_TRUE(client.patch_json<nlohmann::json>("https://api.lanternix.app/api/v1/users/me",
                                                  nlohmann::json{{"newPassword", "n"}, {"currentPassword", "c"}},
                                                  extra));
    ASSERT_TRUE(client.get_json<nlohmann::json>("https://api.lanternix.app/api/v1/users/me", extra));
    ASSERT_TRUE(client.post_json_stream("https://ai.lanternix.app/v1/responses", nlohmann::json::object(), extra));

    ASSERT_EQ(transport->requests.size(), 3u);
    const auto& patch = transport->requests[0];
    EXPECT_EQ(patch.method, Method::Patch);
    EXPECT_EQ(patch.headers, (HeaderList{{"Authorization", "Bearer abc"},
                                         {"x-Mixed-Case", " spaced value "},
                                         {"Content-Type", "application/json"}}));
    EXPECT_EQ(patch.body, R"({"currentPassword":"c","newPassword":"n"})");
    EXPECT_FALSE(patch.streaming);
    EXPECT_EQ(transport->requests[1].headers, extra);
    EXPECT_FALSE(transport->requests[1].body);
    EXPECT_TRUE(transport->requests[2].streaming);
    EXPECT_EQ(transport->requests[2].body, "{}");
}

TEST(ResilientClientTest, BodyThatCannotBeWrittenIsNeverSent) {
    auto transport = std::make_shared<RecordingTransport>();
    ClientOptions options;
    options.transport = transport;
    auto client = ResilientHttpClient::create(options, {}).value();
    const nlohmann::json bad = {{"text", std::string("\xff\xfe")}};
    auto result = client.post_json<nlohmann::json>("https://api.lanternix.app/x", bad);
    ASSERT_FALSE(result);
    EXPECT_TRUE(message_of(result.error()).starts_with("Failed to serialize JSON body: "))
        << message_of(result.error());
    auto stream = client.post_json_stream("https://api.lanternix.app/x", bad);
    ASSERT_FALSE(stream);
    EXPECT_TRUE(transport->requests.empty());
}

TEST(ResilientClientTest, MethodsAndBodies) {
    FakeBackend backend;
    for (const char* m : {"GET", "DELETE", "PUT", "PATCH", "POST"}) {
        backend.script(m, "/api/v1/users/me", ScriptedAnswer::json(200, R"({"m":")" + std::string(m) + "\"}"));
    }
    TestClient t;
    const auto url = backend.url("/api/v1/users/me?x=1&y=%20");
    EXPECT_EQ(t.client.get_json<nlohmann::json>(url).value()["m"], "GET");
    EXPECT_EQ(t.client.delete_json<nlohmann::json>(url).value()["m"], "DELETE");
    EXPECT_EQ(t.client.put_json<nlohmann::json>(url, nlohmann::json::object()).value()["m"], "PUT");
    EXPECT_EQ(t.client.patch_json<nlohmann::json>(url, nlohmann::json{{"b", 1}, {"a", 2}}).value()["m"], "PATCH");
    EXPECT_EQ(t.client.post_json<nlohmann::json>(url, nlohmann::json::object()).value()["m"], "POST");

    auto sent = backend.requests();
    ASSERT_EQ(sent.size(), 5u);
    for (const auto& r : sent) EXPECT_EQ(r.target, "/api/v1/users/me?x=1&y=%20");
    EXPECT_EQ(sent[0].body, "");
    EXPECT_FALSE(sent[0].header("Content-Type"));
    EXPECT_FALSE(sent[1].header("Content-Type"));
    EXPECT_EQ(sent[2].body, "{}");
    EXPECT_EQ(sent[3].body, R"({"a":2,"b":1})");
    EXPECT_EQ(sent[4].header("Content-Type"), "application/json");
}

TEST(ResilientClientTest, WholeRequestDeadlineAlsoCoversTheBodyOfOrdinaryRequests) {
    // The head comes at once and the body only after four times the deadline: once the head is in,
    // only the deadline can end the read. A machine too busy to take the head in before the
    // deadline fails the send instead, which says nothing about the body; such a send is made again
    // with twice the deadline.
    FakeBackend backend;
    std::optional<RequestError> raw_end;  // how reading the body of `get_raw` ended, and its deadline
    std::chrono::milliseconds raw_deadline{0};
    std::optional<std::string> decoded_end;
    for (std::chrono::milliseconds deadline = 400ms; deadline < 60s && !(raw_end && decoded_end); deadline *= 2) {
        backend.script("GET", "/slow", ScriptedAnswer::in_pieces(200, R"({"text":"0123456789"})", 64, 4 * deadline));
        TestClient t(0, deadline);
        if (!raw_end) {
            auto raw = t.client.get_raw(backend.url("/slow"));
            if (raw) {
                auto body = raw->read_bytes();
                ASSERT_FALSE(body) << "the body was read past the deadline of " << deadline.count() << " ms";
                raw_end = body.error();
                raw_deadline = deadline;
            } else {
                ASSERT_TRUE(head_timed_out(raw.error())) << message_of(raw.error());
            }
        }
        if (!decoded_end) {
            auto decoded = t.client.get_json<nlohmann::json>(backend.url("/slow"));
            ASSERT_FALSE(decoded) << "the body was read past the deadline of " << deadline.count() << " ms";
            if (!head_timed_out(decoded.error())) decoded_end = message_of(decoded.error());
        }
    }
    ASSERT_TRUE(raw_end && decoded_end) << "no answer head came within a deadline";
    EXPECT_EQ(raw_end->kind, RequestError::Kind::Timeout) << raw_end->message;
    EXPECT_EQ(raw_end->message, "error reading response body: the server took too long: the answer did not end within " +
                                    duration_text(raw_deadline));
    EXPECT_TRUE(decoded_end->starts_with("Failed to read response body: ")) << *decoded_end;
}

TEST(ResilientClientTest, GetRawHandsOverTheBodyUnread) {
    FakeBackend backend;
    backend.script("GET", "/file", ScriptedAnswer::text(200, std::string(200'000, 'x')));
    TestClient t;
    auto raw = t.client.get_raw(backend.url("/file"));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status(), 200);
    EXPECT_EQ(raw->content_length(), 200'000u);
    EXPECT_EQ(raw->read_bytes().value(), std::string(200'000, 'x'));
}

TEST(ResilientClientTest, BodiesPastTheBoundFailWhileReadAndAreNotAskedForAgain) {
    // A body bound of 64 KiB, and answers of 1 MiB.
    auto oversized = [](int status) {
        ScriptedAnswer answer;
        answer.status = status;
        answer.pieces = {
            {R"({"success":true,"data":{"display_name":")"}, {std::string(1024, 'x'), 0ms, 1024}, {R"("}})"}};
        return answer;
    };
    FakeBackend backend;
    backend.script("GET", "/api/v1/users/me", oversized(200));
    backend.script("GET", "/api/v1/missing", oversized(404));
    const auto client = TestClient(3, 5s, 5s, {}, ResponseLimits{.body_bytes = 64 * 1024}).client;

    auto profile = client.get_json<nlohmann::json>(backend.url("/api/v1/users/me"));
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().display(),
              "API error (status 200): the server sent too much: the response body exceeds the limit of 64 KiB");
    EXPECT_EQ(backend.requests("GET", "/api/v1/users/me").size(), 1u);

    auto raw = client.get_raw(backend.url("/api/v1/users/me"));
    ASSERT_TRUE(raw) << raw.error().display();
    auto bytes = raw->read_bytes();
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind, RequestError::Kind::TooLarge);

    // An error answer's body past the bound is not read in: the reason phrase stands for it.
    auto missing = client.get_json<nlohmann::json>(backend.url("/api/v1/missing"));
    ASSERT_FALSE(missing);
    const auto* http = missing.error().get_if<InfrastructureError::HttpError>();
    ASSERT_TRUE(http) << missing.error().display();
    EXPECT_EQ(http->status, 404);
    EXPECT_EQ(http->message, "Not Found");

    // Under the bound of its bytes, but with more values than a body may hold.
    std::string crowded = R"({"success":true,"data":[)";
    for (std::size_t i = 0; i < kMaxJsonValues; ++i) crowded += "0,";
    crowded.back() = ']';
    crowded += "}";
    backend.script("GET", "/api/v1/crowded", ScriptedAnswer::json(200, crowded));
    auto many = TestClient().client.get_json<nlohmann::json>(backend.url("/api/v1/crowded"));
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().display(),
              "API error (status 200): the server sent too much: the response body exceeds the limit of 262144 values");
}

// ------------------------------------------------------------------------------------- streams

std::vector<std::string> sse_items(int n) {
    std::vector<std::string> items;
    for (int i = 0; i < n; ++i) {
        items.push_back(fmt::format(R"({{"type":"response.output_text.delta","delta":"{}"}})", i));
    }
    return items;
}

TEST(StreamingPostTest, DeliversTheBodyPieceByPieceAndIsSentOnce) {
    FakeBackend backend;
    // Each event is sent once the reader has had every one before it.
    ScriptedAnswer answer = ScriptedAnswer::sse(sse_items(5));
    for (std::size_t i = 1; i < answer.pieces.size(); ++i) answer.pieces[i].gate = std::to_string(i);
    backend.script("POST", "/v1/responses", answer);
    TestClient t;
    const nlohmann::json body = {{"stream", true}, {"model", "gpt-4o"}};
    auto response = t.client.post_json_stream(backend.url("/v1/responses"), body, {{"X-Trace", "1"}});
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->header("content-type"), "text/event-stream");

    std::vector<std::string> pieces;
    std::string all;
    auto read = response->for_each_chunk([&](std::string_view piece) {
        pieces.emplace_back(piece);
        all += piece;
        backend.open_gate(std::to_string(std::count(all.begin(), all.end(), '\n') / 2));
        return true;
    });
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_GE(pieces.size(), 5u);  // handed out as they arrive, not gathered until the end
    std::string expected;
    for (const auto& item : sse_items(5)) expected += "data: " + item + "\n\n";
    EXPECT_EQ(all, expected);

    auto sent = backend.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"model":"gpt-4o","stream":true})");
    EXPECT_EQ(sent[0].header("X-Trace"), "1");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
}

TEST(StreamingPostTest, FailuresAreNeverResent) {
    FakeBackend backend;
    backend.script("POST", "/v1/responses", ScriptedAnswer::text(502, "upstream down"));
    TestClient t;
    auto bad_gateway = t.client.post_json_stream(backend.url("/v1/responses"), nlohmann::json::object());
    ASSERT_FALSE(bad_gateway);
    auto* http = bad_gateway.error().get_if<InfrastructureError::HttpError>();
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->status, 502);
    EXPECT_EQ(http->message, "Bad Gateway");  // its reason: the text is no word of the server's
    EXPECT_EQ(backend.requests().size(), 1u);

    const std::string refused = "http://127.0.0.1:" + std::to_string(fakes::unused_loopback_port()) + "/v1/responses";
    auto no_connection = t.client.post_json_stream(refused, nlohmann::json::object());
    ASSERT_FALSE(no_connection);
    EXPECT_TRUE(message_of(no_connection.error()).starts_with("Request failed: error sending request for url"))
        << message_of(no_connection.error());
    EXPECT_TRUE(t.waits->empty());
}

TEST(StreamingPostTest, SlowButSteadyStreamOutlivesTheRequestDeadline) {
    // The server takes half as long again as the request's deadline over the body (its pauses are
    // at least as long as asked); the idle limit is far off whatever the machine's load. A machine
    // too busy to take the head in before the deadline fails the send instead; such a send is made
    // again with twice the deadline and a body twice as long.
    FakeBackend backend;
    for (std::chrono::milliseconds deadline = 1s; deadline < 60s; deadline *= 2) {
        const auto items = static_cast<int>(deadline * 3 / 2 / 250ms);
        backend.script("POST", "/v1/responses", ScriptedAnswer::sse(sse_items(items), 250ms));
        TestClient t(3, deadline, 60s);
        const auto start = std::chrono::steady_clock::now();
        auto response = t.client.post_json_stream(backend.url("/v1/responses"), nlohmann::json::object());
        if (!response) {
            ASSERT_TRUE(head_timed_out(response.error())) << message_of(response.error());
            continue;
        }
        auto body = response->read_bytes();
        ASSERT_TRUE(body) << body.error().message;
        EXPECT_GT(std::chrono::steady_clock::now() - start, deadline);
        EXPECT_EQ(std::count(body->begin(), body->end(), '\n'), 2 * items);
        return;
    }
    FAIL() << "no answer head came within a deadline";
}

TEST(StreamingPostTest, ABodyPastItsBoundHandsOutTheBytesUpToItThenFails) {
    // The whole body is on its way at once, so the transport may read any amount of it ahead of the
    // reader: the reader still gets every byte up to the bound, and then the refusal, so what it
    // meets first (a line too long, the end of an answer) depends on the body alone.
    FakeBackend backend;
    const std::string body(1u << 20, 'x');
    backend.script("POST", "/v1/responses",
                   ScriptedAnswer::in_pieces(200, body, body.size(), 0ms, "text/event-stream"));
    backend.script("GET", "/file", ScriptedAnswer::in_pieces(200, body, body.size(), 0ms, "text/plain"));
    const auto client =
        TestClient(0, 5s, 5s, {}, ResponseLimits{.body_bytes = 64 * 1024, .streamed_body_bytes = 256 * 1024}).client;
    auto read_all = [](HttpResponse& response, std::size_t& taken) {
        return response.for_each_chunk([&](std::string_view piece) {
            taken += piece.size();
            return true;
        });
    };

    auto streamed = client.post_json_stream(backend.url("/v1/responses"), nlohmann::json::object());
    ASSERT_TRUE(streamed) << streamed.error().display();
    std::size_t taken = 0;
    auto read = read_all(*streamed, taken);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, RequestError::Kind::TooLarge);
    EXPECT_EQ(read.error().message, "the response body exceeds the limit of 256 KiB");
    EXPECT_EQ(taken, 256u * 1024);

    auto whole = client.get_raw(backend.url("/file"));
    ASSERT_TRUE(whole) << whole.error().display();
    taken = 0;
    read = read_all(*whole, taken);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "the response body exceeds the limit of 64 KiB");
    EXPECT_EQ(taken, 64u * 1024);
}

TEST(StreamingPostTest, StreamThatFallsSilentEndsWithATimeout) {
    // The second piece would come only after ten minutes: the idle limit runs out first. The first
    // piece is handed out before, however late the reader comes to it, unless a busy machine kept
    // the server from sending it within the idle limit.
    FakeBackend backend;
    ScriptedAnswer answer = ScriptedAnswer::sse(sse_items(2));
    answer.pieces[1].pause = 10min;
    backend.script("POST", "/v1/responses", answer);
    TestClient t(3, 60s, 400ms);
    auto response = t.client.post_json_stream(backend.url("/v1/responses"), nlohmann::json::object());
    ASSERT_TRUE(response) << response.error().display();

    std::string received;
    auto read = response->for_each_chunk([&](std::string_view piece) {
        received.append(piece);
        return true;
    });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, RequestError::Kind::Timeout);
    EXPECT_EQ(read.error().message,
              "error reading response body: the server took too long: no data received for 400 ms");
    EXPECT_TRUE(received.empty() || received == "data: " + sse_items(1)[0] + "\n\n") << received;
}

TEST(StreamingPostTest, AReaderThatComesLateFindsWhatArrivedInTime) {
    // The first piece comes at once, the second only after ten minutes. A reader that comes to the
    // answer after its idle limit has run out still gets the first piece, which arrived in time, and
    // only then the time-out. Where a busy machine kept the server from sending the first piece
    // within the limit, the case is tried again with twice the limit.
    FakeBackend backend;
    for (std::chrono::milliseconds idle = 200ms; idle < 60s; idle *= 2) {
        // The first piece goes out once the answer's head is with the client.
        const std::string gate = "first piece " + duration_text(idle);
        ScriptedAnswer answer = ScriptedAnswer::sse(sse_items(2));
        answer.pieces[0].gate = gate;
        answer.pieces[1].pause = 10min;
        backend.script("POST", "/v1/responses", answer);
        TestClient t(3, 60s, idle);
        auto response = t.client.post_json_stream(backend.url("/v1/responses"), nlohmann::json::object());
        ASSERT_TRUE(response) << response.error().display();
        backend.open_gate(gate);
        // The reader is late: this wait is the case itself.
        std::this_thread::sleep_for(3 * idle);
        std::string received;
        auto read = response->for_each_chunk([&](std::string_view piece) {
            received.append(piece);
            return true;
        });
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, RequestError::Kind::Timeout);
        if (received.empty()) continue;
        EXPECT_EQ(received, "data: " + sse_items(1)[0] + "\n\n");
        return;
    }
    FAIL() << "the first piece was never handed out";
}

TEST(StreamingPostTest, AnswerHeadMustArriveWithinTheDeadline) {
    // The answer would come after ten minutes. A machine too busy to send the request before the
    // deadline fails for want of a connection instead; that send is made again with twice the
    // deadline.
    FakeBackend backend;
    ScriptedAnswer late = ScriptedAnswer::sse(sse_items(1));
    late.delay = 10min;
    backend.script("POST", "/v1/responses", late);
    for (std::chrono::milliseconds deadline = 300ms; deadline < 60s; deadline *= 2) {
        backend.clear_requests();
        TestClient t(3, deadline);
        auto response = t.client.post_json_stream(backend.url("/v1/responses"), nlohmann::json::object());
        ASSERT_FALSE(response);
        const std::string message = message_of(response.error());
        ASSERT_TRUE(message.starts_with("Request failed: error sending request for url")) << message;
        if (message.ends_with(": connection timed out: no connection within " + duration_text(deadline))) continue;
        EXPECT_TRUE(message.ends_with("): the server took too long: no answer within " + duration_text(deadline)))
            << message;
        // The server may take the request in after the client gave up on it; it is never sent again.
        ASSERT_TRUE(fakes::eventually([&] { return !backend.requests().empty(); }));
        EXPECT_EQ(backend.requests().size(), 1u);
        return;
    }
    FAIL() << "the request never went out within a deadline";
}

TEST(StreamingPostTest, ConnectionDroppedMidBodyIsAReadError) {
    FakeBackend backend;
    ScriptedAnswer answer = ScriptedAnswer::sse(sse_items(4), 20ms);
    answer.drop_after_bytes = answer.pieces[0].data.size() + 5;
    backend.script("POST", "/v1/responses", answer);
    TestClient t;
    auto response = t.client.post_json_stream(backend.url("/v1/responses"), nlohmann::json::object());
    ASSERT_TRUE(response);
    std::string received;
    auto read = response->for_each_chunk([&](std::string_view piece) {
        received.append(piece);
        return true;
    });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, RequestError::Kind::Transport) << read.error().message;
    EXPECT_TRUE(read.error().message.starts_with("error reading response body: the server closed the connection: "))
        << read.error().message;
    EXPECT_EQ(received, "data: " + sse_items(1)[0] + "\n\n" + "data:");
}

TEST(StreamingPostTest, StopTokenEndsAStreamPromptly) {
    // The second piece would come only after ten minutes, the idle limit after one.
    FakeBackend backend;
    ScriptedAnswer answer = ScriptedAnswer::sse(sse_items(3));
    answer.pieces[1].pause = 10min;
    backend.script("POST", "/v1/responses", answer);
    TestClient t;
    std::stop_source stop;
    auto response =
        t.client.post_json_stream(backend.url("/v1/responses"), nlohmann::json::object(), {}, stop.get_token());
    ASSERT_TRUE(response);
    ASSERT_TRUE(response->next_chunk().value());

    std::jthread canceller([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto next = response->next_chunk();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().kind, RequestError::Kind::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(ResilientClientTest, OnlyARequestSafeToRepeatIsSentAgainAfterTheServerClosedAKeptAliveConnection) {
    struct Case {
        const char* name;
        std::function<bool(const ResilientHttpClient&, const std::string&)> send;  // true: it succeeded
        bool repeatable;
    };
    const nlohmann::json body = {{"plan", "pro"}};
    auto succeeded = [](const auto& result) {
        if (!result) {
            EXPECT_TRUE(message_of(result.error()).find("error sending request for url") != std::string::npos)
                << message_of(result.error());
        }
        return result.has_value();
    };
    const Case cases[] = {
        {"GET", [&](const auto& c, const auto& url) { return succeeded(c.template get_json<nlohmann::json>(url)); },
         true},
        {"POST",
         [&](const auto& c, const auto& url) { return succeeded(c.template post_json<nlohmann::json>(url, body)); },
         false},
        {"PUT",
         [&](const auto& c, const auto& url) { return succeeded(c.template put_json<nlohmann::json>(url, body)); },
         false},
        {"PATCH",
         [&](const auto& c, const auto& url) { return succeeded(c.template patch_json<nlohmann::json>(url, body)); },
         false},
        {"DELETE",
         [&](const auto& c, const auto& url) { return succeeded(c.template delete_json<nlohmann::json>(url)); }, false},
        {"streamed POST", [&](const auto& c, const auto& url) { return succeeded(c.post_json_stream(url, body)); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server answers the first request on a connection and closes it after reading the
        // second one whole: the warm-up leaves the connection open for the request under test.
        fakes::ClosingServer server;
        TestClient t;
        ASSERT_TRUE(t.client.get_json<nlohmann::json>(server.url("/warm-up")));
        const bool ok = c.send(t.client, server.url("/subscribe"));
        const auto requests = server.requests();
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[1].path, "/subscribe");
        EXPECT_EQ(requests[1].connection, 1) << "the connection was not reused";
        if (c.repeatable) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(server.count("/subscribe"), 2u);  // once more, on a fresh connection
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(server.count("/subscribe"), 1u);
            if (c.name != std::string_view("DELETE")) {
                EXPECT_EQ(requests[1].body, body.dump());
            }
        }
        EXPECT_TRUE(t.waits->empty()) << "a failure after sending is not resent by the client either";
    }
}

TEST(ResilientClientTest, StopTokenEndsTheBackoffWait) {
    // A long wait ends with the stop, whenever it comes.
    {
        std::stop_source stop;
        std::jthread canceller([&] {
            std::this_thread::sleep_for(100ms);  // mostly while it waits; a stop before the wait ends it too
            stop.request_stop();
        });
        EXPECT_FALSE(wait_with_stop(2min, stop.get_token()));
    }
    EXPECT_TRUE(wait_with_stop(1ms, {}));

    // The client waits on the real timer: the stop that comes with the first 503 ends the
    // request before it is sent again.
    FakeBackend backend;
    std::stop_source stop;
    backend.handle("GET", "/x", [&](const fakes::RecordedRequest&) {
        stop.request_stop();
        return ScriptedAnswer::json(503, "");
    });
    ClientOptions options;
    auto client = ResilientHttpClient::create(options, {}).value();
    auto result = client.get_json<nlohmann::json>(backend.url("/x"), {}, stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Request cancelled");
    EXPECT_EQ(backend.requests().size(), 1u);
}

}  // namespace
}  // namespace lanternix::infrastructure::http
