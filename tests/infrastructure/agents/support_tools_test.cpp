// The support backend client and the four support tools against the fake knowledge-base and
// feedback routes: request addresses, strict reading of the envelope and records, the 404 and 429
// outputs, and the exact texts the model receives.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "application/services/stream_turn.hpp"
#include "common/deployment.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_support_service.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/agents/support_tools.hpp"

namespace lanternix::infrastructure::agents {
namespace {

using fakes::FakeSupportService;
using fakes::ScriptedAnswer;
using nlohmann::json;
using namespace std::chrono_literals;

// The backoff hook returns at once instead of sleeping, so a retry after a scripted failure costs
// the tests no time.
http::ResilientHttpClient support_tools_test_client() {
    http::ClientOptions options;
    options.retry_limit = 1;
    options.timeout = 60s;
    options.backoff_wait = [](std::chrono::milliseconds, std::stop_token) { return true; };
    return http::ResilientHttpClient::create(std::move(options), {}).value();
}

// The smallest search record that reads, with all its required members. The extra text goes in
// just before the closing brace, so it must bring its own leading comma, as in
// ,"publishedAt":null.
std::string hit(std::string_view id, std::string_view extra = "") {
    return std::string(R"({"id":")") + std::string(id) +
           R"(","title":"T","slug":"s","type":"guide","snippet":"S","score":0.5,"categories":[])" + std::string(extra) +
           "}";
}

// Runs the real client and tools against a fake server. GoogleTest builds the fixture anew for
// each test, so scripted answers, filed feedback and recorded requests do not carry over.
class SupportToolsTest : public ::testing::Test {
protected:
    // What the model receives for one call: the compact result, or the error output.
    std::string run(domain::Tool& tool, const json& arguments) {
        // An error is not a failed test here: its text is wrapped as {"error": ...}, so that
        // success and failure can both be compared as the string the model would get.
        auto result = tool.execute(arguments, {});
        if (result) return result->dump();
        return application::tool_error_output(result.error().display());
    }
    // The target includes the query string, which the encoding test needs; it is empty when
    // nothing has been requested yet.
    std::string last_target() {
        const auto all = server.requests();
        return all.empty() ? std::string() : all.back().target;
    }

    // The order of these members matters, as they are built from top to bottom: the server must
    // have an address before the environment variable can take it, and the variable must be set
    // before the client is built. They are destroyed in reverse, so the variable is restored while
    // the server still exists.
    fakes::FakeBackend server;
    FakeSupportService support{server};
    fakes::ScopedEnv base{"VEXA_API_BASE", server.base_url()};
    std::shared_ptr<const http::SupportHttpClient> client =
        std::make_shared<http::SupportHttpClient>(support_tools_test_client());
    std::shared_ptr<agent::DefaultToolRegistry> registry = create_support_tool_registry(client);
    // The name must be a registered one, as the registry answers null for others and the pointer
    // is dereferenced unchecked. The registry goes on owning the tool, so the reference holds
    // while the fixture lives.
    domain::Tool& tool(std::string_view name) { return *registry->get(name); }
};

TEST_F(SupportToolsTest, QueriesAndArticleIdsAreEncodedAsOneValueOrSegment) {
    struct Case {
        std::string query;
        std::string target;
    };
    // Encoding works on bytes, so the one letter C3 A4 becomes two escapes. In the third case a
    // raw "&" would add a second limit and a raw "#" would cut the address short; a raw "+" could
    // be read as a space. An empty query still sends "q=".
    for (const Case& c : std::vector<Case>{
             {"a b", "/api/v1/knowledge-base/search?q=a%20b&limit=5"},
             {"\xC3\xA4", "/api/v1/knowledge-base/search?q=%C3%A4&limit=5"},
             {"a+b&limit=99#x", "/api/v1/knowledge-base/search?q=a%2Bb%26limit%3D99%23x&limit=5"},
             {"Az09-._~", "/api/v1/knowledge-base/search?q=Az09-._~&limit=5"},
             {"", "/api/v1/knowledge-base/search?q=&limit=5"},
         }) {
        ASSERT_TRUE(client->search_kb(c.query, 5));
        EXPECT_EQ(last_target(), c.target) << c.query;
    }
    // Without a limit the parameter is left out altogether.
    EXPECT_EQ(http::SupportHttpClient::search_url("B", "x", std::nullopt), "B/api/v1/knowledge-base/search?q=x");

    // An id must stay one path segment. In "../x" it is enough to encode the slash, but ".." alone
    // would still mean the parent folder, so there the dots are encoded too, though they are
    // otherwise left as they are. A raw "?" would start a query.
    for (const Case& c : std::vector<Case>{
             {"a b", "/api/v1/knowledge-base/a%20b"},
             {"\xC3\xA4", "/api/v1/knowledge-base/%C3%A4"},
             {"../x", "/api/v1/knowledge-base/..%2Fx"},
             {"..", "/api/v1/knowledge-base/%2E%2E"},
             {"x?admin=1", "/api/v1/knowledge-base/x%3Fadmin%3D1"},
             {"kb_dark_mode", "/api/v1/knowledge-base/kb_dark_mode"},
         }) {
        (void)client->get_article(c.query);
        // Only the address counts in this loop; the result was dropped because most of these ids
        // name no article.
        EXPECT_EQ(last_target(), c.target) << c.query;
    }
    // An id that would climb the path only ever names a missing article.
    EXPECT_EQ(run(tool("article_retrieval"), {{"article_id", "../../feedback"}}),
              R"({"content":null,"found":false,"message":"Article not found or not published.","title":null})");
}

TEST_F(SupportToolsTest, EnvelopeAndRecordsAreReadStrictly) {
    const std::string search = std::string(FakeSupportService::kSearchPath);
    struct Case {
        std::string body;
        bool reads;
    };
    // What the cases show: "success" must be there once, but its value decides nothing, so false
    // with data still reads. Member order is free, unknown members are skipped, and the envelope
    // may even be an array read by position. A record without "categories", a score given as a
    // string, text after the JSON, a second "success" or missing data makes the whole answer fail.
    for (
        const Case& c : std::vector<Case>{
            {R"({"success":false,"data":{"items":[)" + hit("a") + R"(],"total":1},"error":"x"})", true},
            {R"({"data":{"items":[],"total":0},"success":true})", true},
            {R"([true,{"items":[],"total":0}])", true},
            {R"({"success":true,"data":{"items":[)" + hit("a", R"(,"publishedAt":null)") + R"(],"total":1}})", true},
            {R"({"success":true,"data":{"items":[{"id":"a","title":"T","slug":"s","type":"t","snippet":"S","score":1}],"total":1}})",
             false},
            {R"({"success":true,"data":{"items":[{"id":"a","title":"T","slug":"s","type":"t","snippet":"S","score":"1","categories":[]}],"total":1}})",
             false},
            // The total is not used: read for its kind only, a later copy skipped.
            {R"({"success":true,"data":{"items":[],"total":-1}})", true},
            {R"({"success":true,"data":{"items":[],"total":1.5,"total":"x"}})", true},
            {R"({"success":true,"data":{"items":[],"total":"1"}})", false},
            {R"({"success":true,"data":{"items":[],"total":0}} x)", false},
            {R"({"success":true,"success":true,"data":{"items":[],"total":0}})", false},
            {R"({"success":true})", false},
        }) {
        server.script("GET", search, ScriptedAnswer::json(200, c.body));
        auto items = client->search_kb("q", 5);
        EXPECT_EQ(items.has_value(), c.reads) << c.body;
        if (!items) {
            // Only the start is compared, as the rest of the text depends on the body that failed.
            EXPECT_TRUE(
                items.error().display().starts_with("Network request failed: Failed to deserialize JSON response: "))
                << items.error().display();
        }
    }

    // Feedback records: optional members absent or null, unknown members skipped.
    const std::string created_base =
        R"("id":"fb_9","title":"t","status":"OPEN","category":"BUG","severity":"LOW","sentiment":"NEUTRAL","userEmail":"e","createdAt":"c","body":"b")";
    const std::string feedback = std::string(FakeSupportService::kFeedbackPath);
    const http::FeedbackSubmission submission{"t", "b", "BUG", "LOW", "NEUTRAL", "", "1", "Linux", ""};
    // The base text leaves out "userId" and "updatedAt", so each case adds what it needs. The last
    // one adds only "updatedAt" and fails: unlike "os", "userId" is not optional.
    for (const Case& c : std::vector<Case>{
             {R"({"success":true,"data":{)" + created_base + R"(,"userId":"u","updatedAt":"d","os":null,"x":1}})",
              true},
             {R"({"success":false,"data":{)" + created_base + R"(,"userId":"u","updatedAt":"d"}})", true},
             {R"({"success":true,"data":{)" + created_base + R"(,"updatedAt":"d"}})", false},
         }) {
        server.script("POST", feedback, ScriptedAnswer::json(201, c.body));
        auto created = client->submit_feedback(submission);
        EXPECT_EQ(created.has_value(), c.reads) << c.body;
        if (created) {
            EXPECT_EQ(created->id, "fb_9");
        }
    }
    // A null list of replies fails although an empty one reads, and a negative count is accepted.
    // The category is free text here ("ANY" reads), while the submit tool takes only fixed values.
    // A known member given twice and a reply without "createdAt" each fail the whole list.
    for (
        const Case& c : std::vector<Case>{
            {R"({"success":true,"data":{"items":[]}})", true},
            {R"({"success":true,"data":{"items":[{"id":"1","title":"t","status":"s","category":"ANY","severity":"v","sentiment":"n","replyCount":1,"replies":[{"id":"r","content":"c","createdAt":"d"}],"createdAt":"d","extra":true}]}})",
             true},
            {R"({"success":true,"data":{"items":[{"id":"1","title":"t","status":"s","category":"c","severity":"v","sentiment":"n","replyCount":0,"replies":null,"createdAt":"d"}]}})",
             false},
            {R"({"success":true,"data":{"items":[{"id":"1","title":"t","status":"s","category":"c","severity":"v","sentiment":"n","replyCount":-1,"replies":[],"createdAt":"d"}]}})",
             true},
            {R"({"success":true,"data":{"items":[{"id":"1","title":"t","status":"s","category":"c","severity":"v","sentiment":"n","replyCount":0,"replies":[],"createdAt":"d","title":"u"}]}})",
             false},
            {R"({"success":true,"data":{"items":[{"id":"1","title":"t","status":"s","category":"c","severity":"v","sentiment":"n","replyCount":0,"replies":[{"id":"r","content":"c"}],"createdAt":"d"}]}})",
             false},
        }) {
        server.script("GET", feedback, ScriptedAnswer::json(200, c.body));
        EXPECT_EQ(client->list_feedback().has_value(), c.reads) << c.body;
    }
}

TEST_F(SupportToolsTest, KnowledgeBaseOutputsAreExact) {
    auto& search = tool("kb_search");
    // Finding nothing is a normal result with its own message, not an error.
    EXPECT_EQ(run(search, {{"query", "zebra"}}),
              R"({"message":"No articles found matching the query.","results":[],"total":0})");
    // The expected snippet is the first 80 characters of the article's text, so it breaks off
    // inside a word.
    EXPECT_EQ(run(search, {{"query", "dark"}}),
              R"({"message":"Found 1 article(s) matching the query.","results":[{"id":"kb_dark_mode","score":1.0,)"
              R"("snippet":"Open Settings, then Appearance, and choose the dark theme. The choice is kept fo",)"
              R"("title":"Switching to dark mode"}],"total":1})");
    // The backend's limit is asked for, not enforced: seven hits give seven results.
    std::string seven = R"({"success":true,"data":{"items":[)";
    // Puts a comma before each hit but the first, so that the list stays valid JSON.
    for (int i = 0; i < 7; ++i) seven += (i ? "," : "") + hit(std::to_string(i));
    server.script("GET", std::string(FakeSupportService::kSearchPath),
                  ScriptedAnswer::json(200, seven + "],\"total\":7}}"));
    const json many = json::parse(run(search, {{"query", "x"}}));
    EXPECT_EQ(many["results"].size(), 7u);
    EXPECT_EQ(many["message"], "Found 7 article(s) matching the query.");

    struct Case {
        json arguments;
        std::string starts;
    };
    // The tool takes only a query: the client's limit is not open to the model, so "limit" is
    // refused as unknown. Only the starts are compared, since more text may follow.
    for (const Case& c : std::vector<Case>{
             {{{"query", "x"}, {"limit", 3}}, R"({"error":"Invalid arguments: unknown field `limit`)"},
             {json::object(), R"({"error":"Invalid arguments: missing field `query`)"},
             {{{"query", 5}}, R"({"error":"Invalid arguments: invalid type: integer `5`)"},
         }) {
        EXPECT_TRUE(run(search, c.arguments).starts_with(c.starts)) << run(search, c.arguments);
    }

    auto& article = tool("article_retrieval");
    // The arguments come as an array here: a single value is taken by position as the article id.
    EXPECT_EQ(
        run(article, json::array({"kb_dark_mode"})),
        R"({"content":"Open Settings, then Appearance, and choose the dark theme. The choice is kept for the )"
        R"(next start.","found":true,"message":"Article retrieved successfully.","title":"Switching to dark mode"})");
    // Stores the text as an article and returns it as the model would get it, after the tool's
    // cutting.
    const auto cut = [&](std::string content) {
        support.add_article({"long", "Long", std::move(content)});
        return json::parse(run(article, {{"article_id", "long"}}))["content"].get<std::string>();
    };
    // Exactly 4000 characters is still within the limit, so nothing is cut and no marker is added.
    EXPECT_EQ(cut(std::string(4000, 'x')), std::string(4000, 'x'));
    server.clear_requests();
    // Characters are counted, not bytes: 3000 three-byte characters stay whole.
    support.add_article({"wide", "Wide", [] {
                             std::string s;
                             for (int i = 0; i < 3000; ++i) s += "\xE2\x82\xAC";
                             return s;
                         }()});
    // 3000 characters of three bytes make 9000 bytes: far over 4000 as bytes, but under it as
    // characters.
    EXPECT_EQ(json::parse(run(article, {{"article_id", "wide"}}))["content"].get<std::string>().size(), 9000u);
    support.add_article({"over", "Over", std::string(4001, 'y')});
    // One character too many: the first 4000 stay and the marker is added after them, so the
    // result is longer than the limit itself.
    EXPECT_EQ(json::parse(run(article, {{"article_id", "over"}}))["content"],
              std::string(4000, 'y') + "\n[Content truncated...]");
}

// The same 429 ends in two ways. For the search, the article and the history it is an error;
// feedback_submit returns a normal result with "rate_limited" true, so the model can tell the user
// to try again later.
TEST_F(SupportToolsTest, RateLimitsAndFailuresReachTheModelAsTheirTexts) {
    const std::string search = std::string(FakeSupportService::kSearchPath);
    const std::string feedback = std::string(FakeSupportService::kFeedbackPath);
    const auto limited = FakeSupportService::error(429, "RATE_LIMITED", "slow down");
    server.script("GET", search, limited);
    server.script("GET", "/api/v1/knowledge-base/kb_dark_mode", limited);
    server.script("POST", feedback, limited);
    server.script("GET", feedback, limited);
    const json submit_args = {
        {"title", "t"}, {"body", "b"}, {"category", "BUG"}, {"severity", "LOW"}, {"sentiment", "NEUTRAL"}};
    // The server's own text, "slow down", does not reach the model; the client puts a fixed text
    // in its place.
    EXPECT_EQ(run(tool("kb_search"), {{"query", "x"}}),
              R"({"error":"Execution failed: KB search failed: Rate limit exceeded: Rate limit exceeded"})");
    EXPECT_EQ(run(tool("article_retrieval"), {{"article_id", "kb_dark_mode"}}),
              R"({"error":"Execution failed: Article retrieval failed: Rate limit exceeded: Rate limit exceeded"})");
    EXPECT_EQ(run(tool("feedback_submit"), submit_args),
              R"({"feedback_id":null,"message":"Rate limit exceeded: Rate limit exceeded. Please try again later.",)"
              R"("rate_limited":true,"success":false})");
    EXPECT_EQ(run(tool("feedback_history"), json::object()),
              R"({"error":"Execution failed: Failed to list feedback: Rate limit exceeded: Rate limit exceeded"})");

    // A 404 to a search is a failure, not a missing article; a 500 carries its status and body.
    server.script("GET", search, FakeSupportService::error(404, "NOT_FOUND", "no"));
    EXPECT_TRUE(run(tool("kb_search"), {{"query", "x"}})
                    .starts_with(R"({"error":"Execution failed: KB search failed: HTTP error 404: )"));
    server.script("GET", feedback,
                  ScriptedAnswer::json(500, R"({"success":false,"error":{"code":"OOPS","message":"a \"quoted\" text"}})"));
    // The body is carried as text inside a JSON string, so it is escaped once more: a quote that
    // was already \" in the body comes out as \\\" in the output.
    EXPECT_EQ(run(tool("feedback_history"), json::object()),
              R"({"error":"Execution failed: Failed to list feedback: HTTP error 500: )"
              R"({\"success\":false,\"error\":{\"code\":\"OOPS\",\"message\":\"a \\\"quoted\\\" text\"}}"})");
}

// The steps build on each other: two entries are filed as fb_1 and fb_2, bad arguments must add no
// third, and the replies then go to fb_2 before the history is read.
TEST_F(SupportToolsTest, FeedbackIsFiledWithTheRunningSystemAndListedWithTheFirstReply) {
    auto& submit = tool("feedback_submit");
    // The long title with its leading blanks must arrive as it is: a length over the hundred
    // characters is neither cut nor refused, and nothing is trimmed.
    EXPECT_EQ(
        run(submit, {{"title",
                      "  Crash on save that is described with a title longer than the hundred characters it should "
                      "have at most"},
                     {"body", "It crashes."},
                     {"category", "BUG"},
                     {"severity", "HIGH"},
                     {"sentiment", "FRUSTRATED"},
                     {"feature_area", nullptr}}),
        R"({"feedback_id":"fb_1","message":"Feedback submitted successfully. Thank you!","rate_limited":false,"success":true})");
    const auto requests = server.requests("POST", FakeSupportService::kFeedbackPath);
    ASSERT_EQ(requests.size(), 1u);
    // The version and the system are filled in by the tool, not by the model, and the expected
    // "Linux" ties this check to the platform the test runs on. A null "feature_area" is sent as
    // an empty string, as is the display name.
    EXPECT_EQ(requests[0].body,
              std::string(R"({"appVersion":")") + std::string(deployment::kVersion) +
                  R"(","body":"It crashes.","category":"BUG","displayName":"","featureArea":"","os":"Linux",)"
                  R"("sentiment":"FRUSTRATED","severity":"HIGH","title":"  Crash on save that is described with a )"
                  R"(title longer than the hundred characters it should have at most"})");
    // This second entry becomes fb_2, which the replies further down refer to.
    ASSERT_TRUE(json::parse(run(submit, {{"title", "Dark"},
                                         {"body", "Please"},
                                         {"category", "FEATURE"},
                                         {"severity", "LOW"},
                                         {"sentiment", "POSITIVE"},
                                         {"feature_area", "settings"}}))
                    .value("success", false));
    EXPECT_EQ(support.submissions().back()["featureArea"], "settings");

    struct Case {
        json arguments;
        std::string starts;
    };
    const json base = {
        {"title", "t"}, {"body", "b"}, {"category", "BUG"}, {"severity", "LOW"}, {"sentiment", "NEUTRAL"}};
    // Makes one variant of the valid arguments: null takes the key out, any other value sets or
    // adds it. A key that holds null can therefore not be made with it.
    auto with = [&](std::string key, json value) {
        json a = base;
        if (value.is_null()) {
            a.erase(key);
        } else {
            a[key] = std::move(value);
        }
        return a;
    };
    // Categories match by exact case, so "bug" is refused, and "app_version" is no argument, so
    // the model cannot choose the version that is reported.
    for (const Case& c : std::vector<Case>{
             {with("category", "bug"), "Invalid arguments: unknown variant `bug`, expected one of `BUG`, `FEATURE`"},
             {with("severity", "URGENT"), "Invalid arguments: unknown variant `URGENT`"},
             {with("body", nullptr), "Invalid arguments: missing field `body`"},
             {with("app_version", "9"), "Invalid arguments: unknown field `app_version`"},
             {json::object(), "Invalid arguments: missing field `title`"},
         }) {
        auto r = submit.execute(c.arguments, {});
        ASSERT_FALSE(r) << c.arguments.dump();
        EXPECT_TRUE(r.error().display().starts_with(c.starts)) << r.error().display();
    }
    // Still the two from above: refused arguments must not reach the backend.
    EXPECT_EQ(support.submissions().size(), 2u);

    // Two replies in this order, so the history below can show that the first one is used and not
    // the latest.
    support.add_reply("fb_2", "Coming soon.");
    support.add_reply("fb_2", "Second reply.");
    auto& history = tool("feedback_history");
    // An entry without replies has a null "admin_reply", and the feedback's body is not listed.
    EXPECT_EQ(
        run(history, json::object()),
        R"([{"admin_reply":null,"category":"BUG","created_at":"2025-03-01T12:00:00.000Z","id":"fb_1",)"
        R"("severity":"HIGH","status":"OPEN","title":"  Crash on save that is described with a title longer )"
        R"(than the hundred characters it should have at most"},{"admin_reply":"Coming soon.","category":"FEATURE",)"
        R"("created_at":"2025-03-01T12:00:00.000Z","id":"fb_2","severity":"LOW","status":"ANSWERED","title":"Dark"}])");
    // A tool without parameters says so rather than ending on an empty list of names.
    EXPECT_EQ(run(history, {{"x", 1}}), R"({"error":"Invalid arguments: unknown field `x`, there are no fields"})");
}

TEST_F(SupportToolsTest, RegistryOffersTheFourToolsWithCleanedStrictSchemas) {
    // Keyed by name, so the checks do not depend on the order in which the registry lists its
    // tools.
    std::map<std::string, json> by_name;
    for (auto& definition : registry->to_openai_tools()) {
        EXPECT_EQ(definition.strict, true);
        by_name[definition.name] = definition.parameters;
    }
    // Must hold before the lookups below: operator[] on the map would quietly add a null entry for
    // a missing name.
    ASSERT_EQ(by_name.size(), 4u);
    EXPECT_EQ(
        by_name["kb_search"].dump(),
        R"({"additionalProperties":false,"description":"Arguments for knowledge base search","properties":)"
        R"({"query":{"description":"The search query to find relevant knowledge base articles","type":"string"}},)"
        R"("required":["query"],"type":"object"})");
    const json& submit = by_name["feedback_submit"];
    // Shared definitions are gone from the offered schema, so the enum values checked below must
    // stand in the property itself.
    EXPECT_FALSE(submit.contains("$defs"));
    EXPECT_FALSE(submit.contains("$schema"));
    // Every property is required (so "feature_area" always comes, as a string or null).
    EXPECT_EQ(submit["required"], json::array({"body", "category", "feature_area", "sentiment", "severity", "title"}));
    // The tool's own schema, before the registry's cleaning, requires only five names:
    // "feature_area" is optional there, and the order is the tool's own instead of alphabetical.
    EXPECT_EQ(tool("feedback_submit").parameters_schema()["required"],
              json::array({"title", "body", "category", "severity", "sentiment"}));
    EXPECT_EQ(submit["properties"]["category"]["enum"],
              json::array({"BUG", "FEATURE", "IMPROVEMENT", "QUESTION", "OTHER"}));
    EXPECT_EQ(submit["properties"]["category"]["description"],
              "Category: BUG, FEATURE, IMPROVEMENT, QUESTION, or OTHER");
    EXPECT_EQ(submit["properties"]["sentiment"]["enum"],
              json::array({"POSITIVE", "NEUTRAL", "NEGATIVE", "FRUSTRATED"}));
    // A default would be pointless here, since the offered schema requires the property in each
    // call.
    EXPECT_FALSE(submit["properties"]["feature_area"].contains("default"));
    // A tool without parameters still offers an object schema, empty and closed to further
    // members.
    EXPECT_EQ(by_name["feedback_history"]["properties"], json::object());
    EXPECT_EQ(by_name["feedback_history"]["additionalProperties"], false);
    // The lengths, in bytes, stand in for the full texts: a changed description mostly shows as a
    // different size, though an edit that keeps the length goes unnoticed.
    EXPECT_EQ(tool("kb_search").description().size(), 128u);
    EXPECT_EQ(tool("article_retrieval").description().size(), 126u);
    EXPECT_EQ(tool("feedback_submit").description().size(), 198u);
    EXPECT_EQ(tool("feedback_history").description().size(), 90u);
}

}  // namespace
}  // namespace lanternix::infrastructure::agents
