// The web search tool against the fake search route: arguments, the request body, result
// filtering, failures and cancellation.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/eventually.hpp"
#include "fakes/fake_search_service.hpp"
#include "infrastructure/agents/web_search_tool.hpp"
#include "infrastructure/http/auth_middleware.hpp"

namespace lanternix::infrastructure::agents {
namespace {

using fakes::FakeSearchService;
using fakes::ScriptedAnswer;
using nlohmann::json;
using namespace std::chrono_literals;

// Drives a WebSearchTool over HTTP against a scripted search service and checks both ends: the
// JSON or error text the caller gets, and the requests the server recorded. The fixture starts the
// server, puts the search service on it and gives the tool that service's address, so a test
// scripts an answer, calls execute and compares. Recorded requests pile up within a test, so a
// test that counts them for several calls clears them in between. Sign-in is tested with separate
// tools whose client carries the auth middleware over a token fixed at construction.
http::ResilientHttpClient web_search_tool_test_client(std::chrono::milliseconds timeout = 60s) {
    http::ClientOptions options;
    // Has to stay above the 30 s bound in the stop test. With a shorter limit the call could end
    // by timing out and still look like a prompt stop.
    options.timeout = timeout;
    // Returning true at once lets the client go on to its next attempt, so the four requests made
    // for a lasting 500 cost no waiting time.
    options.backoff_wait = [](std::chrono::milliseconds, std::stop_token) { return true; };
    return http::ResilientHttpClient::create(std::move(options), {}).value();
}

// A signed-in user's token, or nobody signed in.
class FixedTokenProvider final : public domain::TokenProvider {
public:
    explicit FixedTokenProvider(std::optional<std::string> token) : token_(std::move(token)) {}
    domain::TokenResult<std::optional<std::string>> get_access_token() override { return token_; }
    // Renewal fails whatever token is held, so no request in these tests can go out under a second
    // token.
    domain::TokenResult<std::string> refresh_access_token() override {
        return std::unexpected(domain::TokenProviderError::no_tokens());
    }
    bool has_tokens() override { return token_.has_value(); }
    // Keeps the refusal inside the error it returns. The token passed in is ignored, because there
    // is no stored sign-in to clear.
    domain::TokenProviderError refused_after_renewal(const std::string&, InfrastructureError refusal) override {
        return domain::TokenProviderError::refresh_token_expired(std::move(refusal));
    }

private:
    // No method changes it, so get_access_token and has_tokens agree for the whole life of the
    // provider. An empty optional stands for nobody signed in, which is a successful answer and
    // not an error.
    std::optional<std::string> token_;
};

http::ResilientHttpClient authenticated_client(std::optional<std::string> token) {
    http::ClientOptions options;
    options.timeout = 60s;
    auto auth = std::make_shared<http::AuthMiddleware>(std::make_shared<FixedTokenProvider>(std::move(token)),
                                                       std::vector<std::string>{"127.0.0.1"},
                                                       http::AuthMiddlewareOptions{.allow_loopback_http = true});
    return http::ResilientHttpClient::create(std::move(options), {std::move(auth)}).value();
}

class WebSearchToolTest : public ::testing::Test {
protected:
    // Turns either outcome into one string, so success and failure are compared in the same way.
    // The "ok: " mark keeps an unexpected success from matching an error text and shows its JSON
    // in the failure output. The empty second argument is a stop token that can never be stopped.
    std::string run_error(const json& arguments) {
        auto r = tool.execute(arguments, {});
        if (r) return "ok: " + r->dump();
        return r.error().display();
    }

    // The order of these members matters: search is built on the server, and tool takes its
    // address from search. They are destroyed in reverse, so the tool is gone before the server it
    // calls.
    fakes::FakeBackend server;
    FakeSearchService search{server};
    WebSearchTool tool{web_search_tool_test_client(), search.base_url()};
};

TEST_F(WebSearchToolTest, DescribesItself) {
    EXPECT_EQ(tool.name(), "web_search");
    EXPECT_EQ(tool.description(), "Search the web for domain-specific information to inform assistant configuration");
    EXPECT_EQ(tool.categories(), (std::vector<std::string>{"pipkin", "research", "chat"}));
    EXPECT_EQ(tool.timeout_secs(), 10u);
    // The schema is compared as text, so a changed description or bound shows up here. It allows 0
    // to 255, the range of a uint8, while the description speaks of 1 to 5: a count within the
    // wider range is accepted and then clamped.
    EXPECT_EQ(tool.parameters_schema().dump(),
              R"({"$schema":"https://json-schema.org/draft/2020-12/schema","additionalProperties":false,)"
              R"("description":"Arguments for web search","properties":{"count":{"default":3,"description":)"
              R"J("Number of results to return (1-5)","format":"uint8","maximum":255,"minimum":0,"type":"integer"},)J"
              R"("query":{"description":"Search query for domain research","type":"string"}},"required":["query"],)"
              R"("title":"WebSearchArgs","type":"object"})");
    // Built without an address, the tool falls back to its default one. Only the address is read
    // and no request is made.
    EXPECT_EQ(WebSearchTool(web_search_tool_test_client()).search_url(), "https://ai.lanternix.app/native/v1/search");
}

TEST_F(WebSearchToolTest, SendsTheClampedCountInKeyOrder) {
    struct Case {
        json arguments;
        std::string body;
    };
    // A count of 0 goes out as 1, 9 and 255 go out as 5, and a missing one as 3. The unknown
    // argument "language" is dropped without an error, while an empty query and the spaces around
    // a query are sent as they are.
    const Case cases[] = {
        {json{{"query", "tide tables"}, {"count", 2}}, R"({"count":2,"query":"tide tables","type":"web"})"},
        {json{{"query", "q"}}, R"({"count":3,"query":"q","type":"web"})"},
        {json{{"query", "q"}, {"count", 0}}, R"({"count":1,"query":"q","type":"web"})"},
        {json{{"query", "q"}, {"count", 5}}, R"({"count":5,"query":"q","type":"web"})"},
        {json{{"query", "q"}, {"count", 9}}, R"({"count":5,"query":"q","type":"web"})"},
        {json{{"query", "q"}, {"count", 255}}, R"({"count":5,"query":"q","type":"web"})"},
        {json{{"query", ""}, {"language", "de"}}, R"({"count":3,"query":"","type":"web"})"},
        {json{{"query", "  Grüße \"x\" "}}, R"({"count":3,"query":"  Grüße \"x\" ","type":"web"})"},
    };
    for (const auto& c : cases) {
        // Each pass expects exactly one request, so those of the pass before have to go first.
        server.clear_requests();
        auto r = tool.execute(c.arguments, {});
        ASSERT_TRUE(r) << c.arguments.dump() << ": " << r.error().display();
        // No results are scripted in this test, and a search that finds nothing gives an empty
        // array, not an error.
        EXPECT_EQ(*r, json::array());
        const auto requests = search.requests();
        ASSERT_EQ(requests.size(), 1u) << c.arguments.dump();
        EXPECT_EQ(requests[0].body, c.body) << c.arguments.dump();
        EXPECT_EQ(requests[0].target, "/native/v1/search");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    }
}

TEST_F(WebSearchToolTest, RefusesArgumentsItCannotRead) {
    // The counts 300 and -1 do not fit a uint8 and are refused, unlike 255, which fits and is
    // clamped. A null count is refused too, although a missing one takes the default. The last
    // four arguments are not objects at all.
    const json refused[] = {
        json{{"query", "q"}, {"count", 300}},
        json{{"query", "q"}, {"count", -1}},
        json{{"query", "q"}, {"count", 2.5}},
        json{{"query", "q"}, {"count", nullptr}},
        json{{"query", "q"}, {"count", "2"}},
        json{{"count", 2}},
        json{{"query", 7}},
        json{{"query", nullptr}},
        json("tide tables"),
        json(3),
        json(true),
        json(nullptr),
    };
    for (const auto& arguments : refused) {
        auto r = tool.execute(arguments, {});
        ASSERT_FALSE(r) << arguments.dump();
        EXPECT_TRUE(r.error().get_if<ToolError::InvalidArguments>()) << arguments.dump();
        EXPECT_TRUE(r.error().display().starts_with("Invalid arguments: ")) << r.error().display();
    }
    // Checked after the loop, so it covers all the refused arguments: they fail before a request
    // is sent.
    EXPECT_TRUE(search.requests().empty());
    EXPECT_EQ(run_error(json{{"count", 2}}), "Invalid arguments: missing field `query`");
    EXPECT_EQ(run_error(json{{"query", "q"}, {"count", 300}}),
              "Invalid arguments: invalid value: integer `300`, expected u8");
}

TEST_F(WebSearchToolTest, KeepsOnlyWebResultsUpToTheCount) {
    // The list becomes News 0, Web 1, News 1, Web 2, a video, then Web 3 to Web 7: seven web
    // results among ten entries.
    json results = json::array();
    results.push_back(FakeSearchService::news_result("News 0", "https://n/0"));
    for (int i = 1; i <= 7; ++i) {
        results.push_back(FakeSearchService::web_result("Web " + std::to_string(i), "https://w/" + std::to_string(i),
                                                        "About " + std::to_string(i)));
        if (i == 1) results.push_back(FakeSearchService::news_result("News 1", "https://n/1"));
        // Carries nothing but its type, so it also shows that an entry of another kind is passed
        // over without its missing fields failing the call.
        if (i == 2) results.push_back(json{{"type", "video"}});
    }
    search.answer_results(results);

    // The filter has to run before the cut. Taking the first three entries and filtering
    // afterwards would leave only Web 1, since News 0 and News 1 stand around it.
    auto r = tool.execute(json{{"query", "q"}, {"count", 3}}, {});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->dump(), R"([{"description":"About 1","title":"Web 1","url":"https://w/1"},)"
                         R"({"description":"About 2","title":"Web 2","url":"https://w/2"},)"
                         R"({"description":"About 3","title":"Web 3","url":"https://w/3"}])");

    // The count of 200 is clamped to 5, so two of the seven web results are left out.
    auto all = tool.execute(json{{"query", "q"}, {"count", 200}}, {});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 5u);
}

TEST_F(WebSearchToolTest, RepliesThatDoNotDecodeFailTheWholeCall) {
    const auto web = FakeSearchService::web_result("T", "https://u", "D");
    json no_description = web;
    no_description.erase("description");
    json numeric_title = web;
    numeric_title["title"] = 5;
    // The first three bodies each lack one top-level field: query, type or results. The fourth has
    // a good result before the bad one, and still nothing is returned: one web result that does
    // not decode fails the list. An entry with no type fails as well, unlike the video entry
    // above, whose type is merely another one.
    const std::string bodies[] = {
        R"({"type":"web","results":[]})",
        R"({"query":"q","results":[]})",
        R"({"query":"q","type":"web"})",
        json{{"query", "q"}, {"type", "web"}, {"results", {web, no_description}}}.dump(),
        json{{"query", "q"}, {"type", "web"}, {"results", {numeric_title}}}.dump(),
        json{{"query", "q"}, {"type", "web"}, {"results", {json{{"title", "untagged"}}}}}.dump(),
        "not json",
    };
    for (const auto& body : bodies) {
        // The status is 200, so the failure can only come from reading the body.
        search.answer({ScriptedAnswer::json(200, body)});
        auto r = tool.execute(json{{"query", "q"}}, {});
        ASSERT_FALSE(r) << body;
        EXPECT_TRUE(r.error().get_if<ToolError::ExecutionFailed>()) << body;
        EXPECT_TRUE(r.error().display().starts_with("Execution failed: Search request failed: "))
            << r.error().display();
    }
}

TEST_F(WebSearchToolTest, ErrorStatusesBecomeTheToolsErrorText) {
    search.answer({ScriptedAnswer::json(500, R"({"error":{"message":"busy"}})")});
    // The server's body is put into the error text as it came, without picking out the inner
    // message.
    EXPECT_EQ(run_error(json{{"query", "q"}}),
              R"(Execution failed: Search request failed: HTTP error 500: {"error":{"message":"busy"}})");
    EXPECT_EQ(search.requests().size(), 4u) << "a search changes nothing: a 5xx answer is sent again by the client";

    server.clear_requests();
    search.answer({ScriptedAnswer::json(400, R"({"error":{"message":"bad query"}})")});
    EXPECT_EQ(run_error(json{{"query", "q"}}),
              R"(Execution failed: Search request failed: HTTP error 400: {"error":{"message":"bad query"}})");
    // A 400 is final: the client does not send the same request again.
    EXPECT_EQ(search.requests().size(), 1u);

    server.clear_requests();
    // The first attempt gets the 500 and the resend gets the 200. The caller sees only the result,
    // with no trace of the failed attempt.
    search.answer(
        {ScriptedAnswer::json(500, "x"),
         ScriptedAnswer::json(
             200, json{{"query", "q"}, {"type", "web"}, {"results", {FakeSearchService::web_result("T", "U", "D")}}}
                      .dump())});
    EXPECT_EQ(run_error(json{{"query", "q"}}), R"(ok: [{"description":"D","title":"T","url":"U"}])");
}

TEST_F(WebSearchToolTest, SearchesAsTheSignedInUser) {
    WebSearchTool signed_in(authenticated_client("tok-123"), search.base_url());
    ASSERT_TRUE(signed_in.execute(json{{"query", "q"}}, {}));
    ASSERT_EQ(search.requests().size(), 1u);
    EXPECT_EQ(search.requests()[0].header("Authorization"), "Bearer tok-123");

    server.clear_requests();
    // With no token the call fails before a request leaves, so the search is not sent anonymously.
    // The error carries the same prefix as a failed request, which is why the empty request record
    // is checked too.
    WebSearchTool signed_out(authenticated_client(std::nullopt), search.base_url());
    auto r = signed_out.execute(json{{"query", "q"}}, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with("Execution failed: Search request failed: ")) << r.error().display();
    EXPECT_TRUE(search.requests().empty());
}

TEST_F(WebSearchToolTest, NoServiceListeningIsANetworkFailure) {
    // Nothing listens on the chosen port, so no HTTP status exists. The extra "Network request
    // failed: " in the text tells this case from an error answer.
    WebSearchTool nowhere(web_search_tool_test_client(),
                          "http://127.0.0.1:" + std::to_string(fakes::unused_loopback_port()));
    auto r = nowhere.execute(json{{"query", "q"}}, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with("Execution failed: Search request failed: Network request failed: "))
        << r.error().display();
}

TEST_F(WebSearchToolTest, AStopEndsTheCallAtOnce) {
    // The answer would come only after ten minutes, the client's time limit after one.
    ScriptedAnswer stalled = ScriptedAnswer::json(200, R"({"query":"q","type":"web","results":[]})");
    stalled.delay = 10min;
    search.answer({stalled});

    // Stopped once the request is at the server.
    std::stop_source stop;
    // Runs beside the test because execute blocks this thread. If the request never shows up, no
    // stop is asked for. The thread uses stop by reference and is declared after it, so it is
    // joined before stop is destroyed.
    std::jthread stopper([&] {
        if (fakes::eventually([&] { return !search.requests().empty(); })) stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = tool.execute(json{{"query", "q"}}, stop.get_token());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().get_if<ToolError::ExecutionFailed>()) << r.error().display();
    // Lies between an immediate end and the client's 60 s limit, so running into that limit cannot
    // pass for a stop.
    EXPECT_LT(took, 30s);
    EXPECT_EQ(search.requests().size(), 1u) << "a stopped call is not sent again";
}

}  // namespace
}  // namespace lanternix::infrastructure::agents
