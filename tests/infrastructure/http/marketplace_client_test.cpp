/*
 * Runs the marketplace client against a fake backend and checks both directions: the method, path,
 * query and body it sends, and what it makes of the answers. The fixture points VEXA_API_BASE at
 * the backend, so a client call goes through the real HTTP client, and the test then looks at the
 * recorded requests or the returned result. The record tests need no server: they hand JSON text
 * to the reader through outcome or outcome_text and compare the start of the error it reports.
 * Tables of cases share one fixture, so recorded requests are cleared before each count.
 */
#include "infrastructure/http/marketplace_client.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "fakes/fake_backend.hpp"
#include "fakes/test_env.hpp"

namespace lanternix::infrastructure::http {
namespace {

using namespace std::chrono_literals;
using fakes::FakeBackend;
using fakes::ScriptedAnswer;
using nlohmann::json;

// Builds the client with a backoff wait that returns true at once instead of sleeping, so a test
// that provokes repeated sends runs without delay. The repeats themselves still happen and show up
// in the backend's request count.
ResilientHttpClient fast_client() {
    ClientOptions options;
    options.timeout = 60s;
    options.backoff_wait = [](std::chrono::milliseconds, std::stop_token) { return true; };
    return ResilientHttpClient::create(std::move(options), {}).value();
}

class MarketplaceClientTest : public ::testing::Test {
protected:
    // Only env_ is named here, yet backend is already built: members are initialised in the order
    // they are declared, and the access labels between them do not change that. Moving backend
    // below env_ would call base_url() on an object that does not exist yet.
    MarketplaceClientTest() : env_("VEXA_API_BASE", backend.base_url()) {}

    FakeBackend backend;

private:
    // Declared between backend and client on purpose of order: the variable is set after the
    // backend has its address and before the client is built, and on teardown client, env_ and
    // backend go in that sequence.
    fakes::ScopedEnv env_;

protected:
    MarketplaceHttpClient client{fast_client()};
};

// A catalogue item with every member, in object form.
json list_item() {
    // Holds 18 members, the same ones as kListItemKeys. Three of them are null (description,
    // pendingVersionId and suspensionReason), so reading this item also covers null in optional
    // members. The tests below remove or change members of a fresh copy, and the own-listing
    // records are derived from it too, so a change here reaches many expectations.
    return json{{"id", "l1"},
                {"authorId", "u1"},
                {"name", "Coach"},
                {"description", nullptr},
                {"icon", "*"},
                {"status", "PUBLISHED"},
                {"currentVersionId", "v1"},
                {"pendingVersionId", nullptr},
                {"installCount", 3},
                {"isFeatured", true},
                {"isOfficial", false},
                {"averageRating", 4.5},
                {"ratingCount", 2},
                {"suspensionReason", nullptr},
                {"createdAt", "c"},
                {"updatedAt", "u"},
                {"author", {{"id", "u1"}, {"name", "Ada"}}},
                {"currentVersion", {{"versionNumber", 1}, {"createdAt", "c"}}}};
}

// Turns an object into the array form of a record, in which position alone says which field a
// value belongs to. The order must come from keys, because nlohmann::json sorts object members by
// name and iterating over the object would put "author" first. A key missing from the object makes
// at() throw instead of shifting the later values by one place.
json ordered_values(const json& object, const std::vector<std::string>& keys) {
    json values = json::array();
    for (const auto& key : keys) values.push_back(object.at(key));
    return values;
}

// The field order of ApiBrowseListItem in array form. Swapping two names here would put values of
// the wrong kind into fields; the own-listing detail uses another order at its end and so has its
// own list further down.
const std::vector<std::string> kListItemKeys = {"id",
                                                "authorId",
                                                "name",
                                                "description",
                                                "icon",
                                                "status",
                                                "currentVersionId",
                                                "pendingVersionId",
                                                "installCount",
                                                "isFeatured",
                                                "isOfficial",
                                                "averageRating",
                                                "ratingCount",
                                                "suspensionReason",
                                                "createdAt",
                                                "updatedAt",
                                                "author",
                                                "currentVersion"};

// "ok", or the reader's message without its position.
template <class T>
std::string outcome_text(const std::string& text) {
    // Takes raw text so that a case can hold what a json value cannot keep, such as the same
    // member twice.
    auto read = common::json::read_text<T>(text);
    return read ? "ok" : read.error().message;
}

// Writes the value out and reads it back. dump() emits object members sorted by name, so the order
// in the text is not the order in which a test wrote them; a case whose result depends on the
// order of members has to use outcome_text.
template <class T>
std::string outcome(const json& value) {
    return outcome_text<T>(value.dump());
}

// Each case makes one client call and compares the recorded request with literal strings. The
// results are discarded, since no answers are scripted here and only the outgoing side is of
// interest.
TEST_F(MarketplaceClientTest, EveryOperationSendsItsRequestWithEncodedIdsAndQueryValues) {
    struct Case {
        std::string name;
        std::function<void()> call;
        std::string method;
        std::string target;
        // An empty JSON object is a body as well: the bodiless POST operations such as subscribe
        // and fork are expected to send "{}", while GET and DELETE send nothing.
        std::optional<std::string> body;  // none: no body
    };
    const std::string none;
    // An argument given as {} is absent and leaves no trace, while "" and 0 are values and are
    // sent: browse("", "x", "c", 0u) gives ?q=&sort=x&cursor=c&limit=0. Query values and ids are
    // percent-encoded byte by byte, so "a&b #c" becomes a%26b%20%23c and the two UTF-8 bytes of
    // "ü" become %C3%BC. An id stays one path segment: "x/y" gives x%2Fy, and ".." gives %2E%2E so
    // that it cannot be taken as a step up. An empty id is not refused and leaves its segment
    // empty, as in assistants//republish.
    const std::vector<Case> cases = {
        {"browse without parameters", [&] { (void)client.browse({}, {}, {}, {}); }, "GET", "/api/v1/marketplace/browse",
         std::nullopt},
        {"browse with a limit only", [&] { (void)client.browse({}, {}, {}, 20u); }, "GET",
         "/api/v1/marketplace/browse?limit=20", std::nullopt},
        {"browse with an empty search", [&] { (void)client.browse("", {}, {}, {}); }, "GET",
         "/api/v1/marketplace/browse?q=", std::nullopt},
        {"browse with all four", [&] { (void)client.browse("", "x", "c", 0u); }, "GET",
         "/api/v1/marketplace/browse?q=&sort=x&cursor=c&limit=0", std::nullopt},
        {"browse with a search holding & and #", [&] { (void)client.browse("a&b #c", {}, {}, {}); }, "GET",
         "/api/v1/marketplace/browse?q=a%26b%20%23c", std::nullopt},
        {"browse with a cursor holding = and non-ASCII",
         [&] { (void)client.browse({}, "new/est", "p=2&limit=9", 4294967295u); }, "GET",
         "/api/v1/marketplace/browse?sort=new%2Fest&cursor=p%3D2%26limit%3D9&limit=4294967295", std::nullopt},
        {"browse with a search in Unicode", [&] { (void)client.browse("Küche", {}, {}, {}); }, "GET",
         "/api/v1/marketplace/browse?q=K%C3%BCche", std::nullopt},
        {"featured", [&] { (void)client.featured({}); }, "GET", "/api/v1/marketplace/browse/featured", std::nullopt},
        {"featured with a limit", [&] { (void)client.featured(5u); }, "GET",
         "/api/v1/marketplace/browse/featured?limit=5", std::nullopt},
        {"detail of an id with a slash", [&] { (void)client.get_detail("x/y"); }, "GET",
         "/api/v1/marketplace/browse/x%2Fy", std::nullopt},
        {"detail of an empty id", [&] { (void)client.get_detail(""); }, "GET", "/api/v1/marketplace/browse/",
         std::nullopt},
        {"detail of a dot segment", [&] { (void)client.get_detail(".."); }, "GET", "/api/v1/marketplace/browse/%2E%2E",
         std::nullopt},
        {"detail of an id with ? and #", [&] { (void)client.get_detail("a?b#c"); }, "GET",
         "/api/v1/marketplace/browse/a%3Fb%23c", std::nullopt},
        {"subscribe", [&] { (void)client.subscribe("l 1"); }, "POST", "/api/v1/marketplace/browse/l%201/subscribe",
         "{}"},
        {"fork", [&] { (void)client.fork("l1"); }, "POST", "/api/v1/marketplace/browse/l1/fork", "{}"},
        {"update install", [&] { (void)client.update_install("l1"); }, "POST",
         "/api/v1/marketplace/browse/l1/update-install", "{}"},
        {"detach", [&] { (void)client.detach("l1"); }, "POST", "/api/v1/marketplace/browse/l1/detach", "{}"},
        {"unsubscribe", [&] { (void)client.unsubscribe("l1"); }, "DELETE", "/api/v1/marketplace/browse/l1/subscribe",
         std::nullopt},
        {"installs", [&] { (void)client.list_installs({}, {}); }, "GET", "/api/v1/marketplace/installs", std::nullopt},
        {"installs with an empty cursor and a limit", [&] { (void)client.list_installs("", 0u); }, "GET",
         "/api/v1/marketplace/installs?cursor=&limit=0", std::nullopt},
        {"uninstall", [&] { (void)client.uninstall("r/1"); }, "DELETE", "/api/v1/marketplace/installs/r%2F1",
         std::nullopt},
        {"create without description and icon", [&] { (void)client.create_assistant("N", {}, {}, "P"); }, "POST",
         "/api/v1/marketplace/assistants", R"({"name":"N","systemPrompt":"P"})"},
        {"create with an empty icon", [&] { (void)client.create_assistant("", "D", "", ""); }, "POST",
         "/api/v1/marketplace/assistants", R"({"name":"","description":"D","icon":"","systemPrompt":""})"},
        {"own listings", [&] { (void)client.list_my_assistants("c", 5u); }, "GET",
         "/api/v1/marketplace/assistants?cursor=c&limit=5", std::nullopt},
        {"own listing", [&] { (void)client.get_my_assistant("m1"); }, "GET", "/api/v1/marketplace/assistants/m1",
         std::nullopt},
        {"edit prompt", [&] { (void)client.edit_assistant_prompt("m1", "S\n"); }, "PATCH",
         "/api/v1/marketplace/assistants/m1", R"({"systemPrompt":"S\n"})"},
        {"edit metadata with nothing", [&] { (void)client.edit_assistant_metadata("m1", {}, {}, {}); }, "PATCH",
         "/api/v1/marketplace/assistants/m1", "{}"},
        {"edit metadata with a name and an icon", [&] { (void)client.edit_assistant_metadata("m1", "N", {}, "i"); },
         "PATCH", "/api/v1/marketplace/assistants/m1", R"({"name":"N","icon":"i"})"},
        {"unpublish", [&] { (void)client.unpublish_assistant("m1"); }, "POST",
         "/api/v1/marketplace/assistants/m1/unpublish", "{}"},
        {"republish of an empty id", [&] { (void)client.republish_assistant(""); }, "POST",
         "/api/v1/marketplace/assistants//republish", "{}"},
        {"versions", [&] { (void)client.get_version_history("m1", {}, 5u); }, "GET",
         "/api/v1/marketplace/assistants/m1/versions?limit=5", std::nullopt},
        {"versions of an empty id with a cursor", [&] { (void)client.get_version_history("", "c", {}); }, "GET",
         "/api/v1/marketplace/assistants//versions?cursor=c", std::nullopt},
        {"builder", [&] { (void)client.get_builder_profile("u1", {}, {}); }, "GET", "/api/v1/marketplace/builders/u1",
         std::nullopt},
        {"builder with a cursor", [&] { (void)client.get_builder_profile("u#1", "c&d", {}); }, "GET",
         "/api/v1/marketplace/builders/u%231?cursor=c%26d", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the list would still hold the requests of earlier cases, and sent[0] would
        // always be the first case's request.
        backend.clear_requests();
        c.call();
        auto sent = backend.requests();
        // Exactly one request also rules out a hidden repeat. It has to be an ASSERT, because the
        // checks below index sent[0].
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, c.method);
        EXPECT_EQ(sent[0].target, c.target);
        // Body and Content-Type go together: a request with a body is marked as JSON, and one
        // without a body must not carry the header at all, which is stricter than an empty value.
        if (c.body) {
            EXPECT_EQ(sent[0].body, *c.body);
            EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
        } else {
            EXPECT_EQ(sent[0].body, "");
            EXPECT_EQ(sent[0].header("Content-Type"), std::nullopt);
        }
    }
}

TEST_F(MarketplaceClientTest, BaseUrlIsReadAtEachCallAndKeptAsItStands) {
    {
        // The client was built by the fixture before this change, so the new value can only take
        // effect if the variable is read at call time. The inner scope ends the override before
        // the next part of the test.
        fakes::ScopedEnv slash("VEXA_API_BASE", backend.base_url() + "/");
        (void)client.featured({});
    }
    auto sent = backend.requests();
    ASSERT_EQ(sent.size(), 1u);
    // The base URL is not tidied: its trailing slash meets the leading slash of the path, and both
    // arrive at the server.
    EXPECT_EQ(sent[0].target, "//api/v1/marketplace/browse/featured");

    // With an empty base the URL has no scheme and no host. The call has to come back as a network
    // error value, not as an exception or a request to some default address.
    fakes::ScopedEnv empty("VEXA_API_BASE", "");
    auto failed = client.featured({});
    ASSERT_FALSE(failed.has_value());
    // get_if yields a pointer to the error's NetworkRequest alternative, or null for another kind,
    // so the assertion below prints the error's debug text before anything is dereferenced.
    const auto* network = failed.error().get_if<InfrastructureError::NetworkRequest>();
    ASSERT_NE(network, nullptr) << failed.error().debug();
    EXPECT_TRUE(network->message.starts_with("Middleware request failed: ")) << network->message;
    // Still the one request from the first half, so the failed call never reached the backend.
    EXPECT_EQ(backend.requests().size(), 1u);
}

TEST_F(MarketplaceClientTest, ReadsTheEnvelopeAndRefusesOneThatReportsFailure) {
    // The smallest page that reads: nextCursor is left out and counts as absent. It is reused
    // inside each envelope, so a failing case is down to the envelope and not the page.
    const std::string page = R"({"items":[],"hasMore":false})";
    struct Case {
        std::string body;
        std::string expected;  // "ok", or the start of the error's display text
    };
    // The envelope may come as an object in any member order, with unknown members skipped, or as
    // the array [success, data]. A false success flag wins over data that would read well: with an
    // error document its code and message are shown as "QUOTA:over", without one a fixed sentence
    // stands in. Although the status is 200 in all cases, a malformed envelope ends as a network
    // error carrying the reader's message, and text after the closing brace is malformed too.
    const std::vector<Case> cases = {
        {R"({"success":true,"data":)" + page + "}", "ok"},
        {" [true, " + page + "]\n", "ok"},
        {R"({"data":)" + page + R"(,"success":true,"extra":{"x":[1]}})", "ok"},
        {R"({"success":false,"data":)" + page + "}",
         R"(API error (status 200): Request was not successful (the server answered "success": false))"},
        {R"({"success":false,"data":)" + page + R"(,"error":{"code":"QUOTA","message":"over"}})",
         "API error (status 200): QUOTA:over"},
        {R"({"data":)" + page + "}",
         "Network request failed: Failed to deserialize JSON response: missing field `success`"},
        {R"({"success":true,"data":null})",
         "Network request failed: Failed to deserialize JSON response: invalid type: null, expected struct "
         "PaginatedData"},
        {R"({"success":true})", "Network request failed: Failed to deserialize JSON response: missing field `data`"},
        {R"([true])",
         "Network request failed: Failed to deserialize JSON response: invalid length 1, expected struct ApiResponse "
         "with 2 elements"},
        {R"({"success":true,"data":{"items":[],"hasMore":false}} x)",
         "Network request failed: Failed to deserialize JSON response: trailing characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        backend.script("GET", "/api/v1/marketplace/installs", ScriptedAnswer::json(200, c.body));
        auto result = client.list_installs({}, {});
        const std::string outcome = result ? "ok" : result.error().display();
        // Compared by prefix, because the reader's message can go on after the expected part, for
        // instance with the position in the text.
        EXPECT_TRUE(outcome.starts_with(c.expected)) << outcome;
    }
    // The cases above only look at success or failure; this one checks that the paging fields come
    // through. Callers need next_cursor and has_more to fetch the following page.
    backend.script(
        "GET", "/api/v1/marketplace/installs",
        ScriptedAnswer::json(200, R"({"success":true,"data":{"items":[],"nextCursor":"n","hasMore":true}})"));
    auto result = client.list_installs({}, {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->next_cursor, "n");
    EXPECT_TRUE(result->has_more);
}

TEST_F(MarketplaceClientTest, FailuresAreEnrichedFromTheBackendsErrorDocument) {
    // The spaces around "gone" are deliberate. They tell apart the display text, which keeps them,
    // from the JSON for the interface, which does not.
    const std::string gone = R"({"success":false,"error":{"code":"NOT_FOUND","message":" gone "}})";
    struct Case {
        std::vector<ScriptedAnswer> answers;
        std::string expected;  // display text
        // Counts all sends for one call, repeats included: 1 means the failure was final at once.
        std::size_t requests;
    };
    // What decides is whether the body reads as an error document. A 404 whose document lacks
    // success, or whose message is the number 5, stays an HTTP error with the raw body, whereas a
    // 403 is read even without success. The array form [false,["","m",...]] is accepted and gives
    // ":m", with an empty code. Plain text with 400, 401 or 403 is put down to the network, but
    // 429 is a rate limit whatever the body says. A genuine 401 keeps its whole document behind a
    // prefix. Only the 503 is repeated: one send and three more make 4.
    const std::vector<Case> cases = {
        {{ScriptedAnswer::json(404, gone)}, "API error (status 404): NOT_FOUND: gone ", 1},
        {{ScriptedAnswer::json(404, R"( {"success":false,"error":{"code":"bad-code","message":" gone "}} )")},
         "API error (status 404): bad-code: gone ",
         1},
        {{ScriptedAnswer::json(400, R"([false,["","m",{"x":1}]])")}, "API error (status 400): :m", 1},
        {{ScriptedAnswer::json(404, R"({"error":{"code":"NOT_FOUND","message":"gone"}})")},
         R"(HTTP error 404: {"error":{"code":"NOT_FOUND","message":"gone"}})",
         1},
        {{ScriptedAnswer::json(404, R"({"success":false,"error":{"code":"NOT_FOUND","message":5}})")},
         R"(HTTP error 404: {"success":false,"error":{"code":"NOT_FOUND","message":5}})",
         1},
        {{ScriptedAnswer::text(400, "plain")},
         "Network request failed: the server could not be reached (the network answered for it: 400 Bad Request)",
         1},
        {{ScriptedAnswer::text(403, "no")},
         "Network request failed: the server could not be reached (the network answered for it: 403 Forbidden)",
         1},
        {{ScriptedAnswer::json(403, R"({"error":{"code":"FORBIDDEN","message":"not yours"}})")},
         "API error (status 403): FORBIDDEN:not yours",
         1},
        {{ScriptedAnswer::text(429, "slow down")}, "API error (status 429): Rate limit exceeded", 1},
        {{ScriptedAnswer::json(401, R"({"success":false,"error":{"code":"UNAUTHORIZED","message":"who"}})")},
         R"(API error (status 401): Authentication failed: {"success":false,"error":{"code":"UNAUTHORIZED","message":"who"}})",
         1},
        // A 401 that is not the backend's is the network's.
        {{ScriptedAnswer::text(401, "who")},
         "Network request failed: the server could not be reached (the network answered for it: 401 Unauthorized)",
         1},
        {{ScriptedAnswer::json(503, R"({"success":false,"error":{"code":"DOWN","message":"later"}})")},
         "API error (status 503): DOWN:later",
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        backend.clear_requests();
        // The method and path must match what get_my_assistant sends, otherwise the scripted
        // answer would not be the one served.
        backend.script("GET", "/api/v1/marketplace/assistants/m1", c.answers);
        auto result = client.get_my_assistant("m1");
        // Stops the test before error() is used on a result that holds a value.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().display(), c.expected);
        EXPECT_EQ(backend.requests().size(), c.requests);
    }

    // The same enrichment for a POST, and the texts the interface receives.
    backend.script("POST", "/api/v1/marketplace/assistants/m1/unpublish", ScriptedAnswer::json(404, gone));
    auto unpublished = client.unpublish_assistant("m1");
    ASSERT_FALSE(unpublished.has_value());
    // The interface gets code, message and status as separate members, and the message is trimmed
    // here: " gone " becomes "gone", while the display text of the same document above keeps both
    // spaces.
    EXPECT_EQ(CommandError(unpublished.error()).to_json(),
              json({{"type", "ApiError"}, {"data", {{"code", "NOT_FOUND"}, {"message", "gone"}, {"status", 404}}}}));
}

// Calls the enrichment directly with the same valid error document in different error kinds. The
// kind comes first: network and keychain errors pass through untouched even though their text
// would read as a document. An API error is rewritten to "X:y" under its own status. For the HTTP
// error the appended "x" spoils the document, so the raw body stays.
TEST(EnhanceApiErrorTest, LeavesEveryOtherErrorUnchanged) {
    const std::string doc = R"({"success":false,"error":{"code":"X","message":"y"}})";
    EXPECT_EQ(enhance_api_error(InfrastructureError::network(doc)).display(), "Network request failed: " + doc);
    EXPECT_EQ(enhance_api_error(InfrastructureError::keychain(doc)).display(),
              InfrastructureError::keychain(doc).display());
    EXPECT_EQ(enhance_api_error(InfrastructureError::api(409, doc)).display(), "API error (status 409): X:y");
    EXPECT_EQ(enhance_api_error(InfrastructureError::http(500, doc + "x")).display(), "HTTP error 500: " + doc + "x");
}

// Two 503 answers are followed by a good one, so the call succeeds on its third send and the
// caller sees no error. The 503 bodies are plain text, which shows that the repeat depends on the
// status and not on a readable error document.
TEST_F(MarketplaceClientTest, ServerErrorsAreSentAgainAndOneSuccessIsOneRequest) {
    backend.script("GET", "/api/v1/marketplace/browse/featured",
                   {ScriptedAnswer::text(503, "busy"), ScriptedAnswer::text(503, "busy"),
                    ScriptedAnswer::json(200, R"({"success":true,"data":[]})")});
    auto featured = client.featured({});
    ASSERT_TRUE(featured.has_value()) << featured.error().display();
    EXPECT_EQ(backend.requests().size(), 3u);

    // Cleared so that the count covers the second call alone. Nothing is scripted anew: the call
    // has to succeed at the first try, which shows that a success is not followed by a further
    // send.
    backend.clear_requests();
    auto again = client.featured({});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(backend.requests().size(), 1u);
}

TEST(MarketplaceRecordsTest, ListingRecordsReadStrictlyInObjectAndArrayForm) {
    // Builds a fresh item for each call, so the change made for one case cannot leak into another.
    auto with = [](std::function<void(json&)> change) {
        json item = list_item();
        change(item);
        return item;
    };
    struct Case {
        std::string name;
        std::string outcome;
        std::string expected;
    };
    // Array forms of three lengths made from one item. The 17-value form lacks just the last
    // value, currentVersion. That member may be missing from an object, as a case below shows, but
    // an array must still hold a place for it.
    const json array18 = ordered_values(list_item(), kListItemKeys);
    json array17 = array18;
    array17.erase(array17.end() - 1);
    json array19 = array18;
    // Eighteen values complete the record, so the extra null is reported as trailing characters
    // and not as a wrong length.
    array19.push_back(nullptr);
    // Two kinds of error come at different times. A wrong kind, a value out of range or a
    // duplicate stops the reading where it stands, so {"installCount":"3"} complains about u32
    // although id is missing too. Missing members are reported only after the whole object was
    // read. Counts are 32-bit: 4294967295 passes, 4294967296 and -1 do not, and 2.0 is refused
    // although it is whole. A rating, by contrast, may be written as the integer 4.
    const std::vector<Case> cases = {
        {"complete object", outcome<ApiBrowseListItem>(list_item()), "ok"},
        {"array of 18", outcome<ApiBrowseListItem>(array18), "ok"},
        {"array of 17", outcome<ApiBrowseListItem>(array17),
         "invalid length 17, expected struct ApiBrowseListItem with 18 elements"},
        {"array of 19", outcome<ApiBrowseListItem>(array19), "trailing characters"},
        {"null", outcome<ApiBrowseListItem>(json(nullptr)), "invalid type: null, expected struct ApiBrowseListItem"},
        {"no current version", outcome<ApiBrowseListItem>(with([](json& j) { j.erase("currentVersion"); })), "ok"},
        {"current version with more members", outcome<ApiBrowseListItem>(with([](json& j) {
             // The short version record of a catalogue item skips members it does not know, so a
             // server that sends the full version here does not break the list.
             j["currentVersion"]["id"] = "v";
             j["currentVersion"]["systemPrompt"] = "p";
         })),
         "ok"},
        {"empty current version",
         outcome<ApiBrowseListItem>(with([](json& j) { j["currentVersion"] = json::object(); })),
         "missing field `versionNumber`"},
        {"no status and no createdAt", outcome<ApiBrowseListItem>(with([](json& j) {
             // Of two missing members the one earlier in the record is named. createdAt comes
             // before status in the alphabet, so the expected "status" shows that the record's own
             // order counts.
             j.erase("status");
             j.erase("createdAt");
         })),
         "missing field `status`"},
        {"no author", outcome<ApiBrowseListItem>(with([](json& j) { j.erase("author"); })), "missing field `author`"},
        {"null author", outcome<ApiBrowseListItem>(with([](json& j) { j["author"] = nullptr; })),
         "invalid type: null, expected struct ApiAuthor"},
        {"author without name", outcome<ApiBrowseListItem>(with([](json& j) { j["author"].erase("name"); })), "ok"},
        {"author without id", outcome<ApiBrowseListItem>(with([](json& j) { j["author"].erase("id"); })),
         "missing field `id`"},
        {"rating 4", outcome<ApiBrowseListItem>(with([](json& j) { j["averageRating"] = 4; })), "ok"},
        {"rating null", outcome<ApiBrowseListItem>(with([](json& j) { j["averageRating"] = nullptr; })),
         "invalid type: null, expected f64"},
        {"count at the top", outcome<ApiBrowseListItem>(with([](json& j) { j["installCount"] = 4294967295u; })), "ok"},
        {"negative count", outcome_text<ApiBrowseListItem>(R"({"installCount":-1})"), "invalid value"},
        {"count too large", outcome_text<ApiBrowseListItem>(R"({"installCount":4294967296})"), "invalid value"},
        {"count with a fraction", outcome_text<ApiBrowseListItem>(R"({"installCount":2.0})"), "invalid type"},
        {"flag as text", outcome<ApiBrowseListItem>(with([](json& j) { j["isFeatured"] = "true"; })),
         "invalid type: string \"true\", expected a boolean"},
        {"flag as number", outcome<ApiBrowseListItem>(with([](json& j) { j["isFeatured"] = 1; })),
         "invalid type: integer `1`, expected a boolean"},
        {"repeated optional member", outcome_text<ApiBrowseListItem>(R"({"icon":null,"icon":"x"})"),
         "duplicate field `icon`"},
        // Members the client does not use are read for their kind only, and their later copies are
        // skipped (the reading then stops at the first member missing).
        {"repeated member nothing uses",
         outcome_text<ApiBrowseListItem>(R"({"currentVersionId":"a","currentVersionId":7,"pendingVersionId":null})"),
         "missing field `id`"},
        {"member nothing uses of another kind", outcome_text<ApiBrowseListItem>(R"({"pendingVersionId":7})"),
         "invalid type: integer `7`, expected a string"},
        {"repeated author id of an own listing",
         outcome_text<ApiMyAssistantListItem>(R"({"authorId":"a","authorId":"b","suspensionReason":"x",)"
                                              R"("suspensionReason":null})"),
         "missing field `id`"},
        {"repeated author id in the catalogue", outcome_text<ApiBrowseListItem>(R"({"authorId":"a","authorId":"b"})"),
         "duplicate field `authorId`"},
        {"repeated suspension of an own listing in full",
         outcome_text<ApiMyAssistantDetail>(R"({"suspensionReason":"x","suspensionReason":null})"),
         "duplicate field `suspensionReason`"},
        {"mistyped before missing", outcome_text<ApiBrowseListItem>(R"({"installCount":"3"})"),
         "invalid type: string \"3\", expected u32"},
        {"detail without the prompt", outcome<ApiBrowseDetail>(with([](json& j) {
             // Has every member but the prompt. The detail record demands it, while the catalogue
             // item above reads well without it.
             j["currentVersion"] = {{"id", "v"}, {"versionNumber", 1}, {"createdAt", "c"}};
         })),
         "missing field `systemPrompt`"},
        {"detail with an empty current version",
         outcome<ApiBrowseDetail>(with([](json& j) { j["currentVersion"] = json::object(); })), "missing field `id`"},
        {"detail version with the prompt before the number", outcome<ApiBrowseDetail>(with([](json& j) {
             // A braced list whose elements are not key and value pairs becomes a JSON array. Its
             // places are id, number, prompt and time, so "p" lands where the number belongs and
             // is refused as a u32; the right values in the wrong order are not sorted out.
             j["currentVersion"] = {"v", "p", 1, "c"};
         })),
         "invalid type: string \"p\", expected u32"},
        {"author with e-mail read as author", outcome_text<ApiAuthor>(R"({"id":"u","email":"e"})"), "ok"},
        {"author without e-mail read as owner", outcome_text<ApiAuthorWithEmail>(R"({"id":"u","name":"n"})"),
         "missing field `email`"},
        {"owner with a null e-mail", outcome_text<ApiAuthorWithEmail>(R"({"id":"u","email":null})"),
         "invalid type: null, expected a string"},
        {"owner in array form", outcome_text<ApiAuthorWithEmail>(R"(["u",null,"e"])"), "ok"},
        {"short author", outcome_text<ApiAuthor>(R"(["u"])"),
         "invalid length 1, expected struct ApiAuthor with 2 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The outcomes were computed while the table was built, so this loop only compares. A
        // prefix is enough, as some messages go on with the offending value.
        EXPECT_TRUE(c.outcome.starts_with(c.expected)) << c.outcome;
    }

    // "ok" alone would not notice values stored in the wrong fields, so the array form is read
    // once more and its fields are checked, from the first place to the nested version in the
    // last.
    auto read = common::json::read_text<ApiBrowseListItem>(array18.dump());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->id, "l1");
    EXPECT_EQ(read->description, std::nullopt);
    EXPECT_EQ(read->icon, "*");
    EXPECT_EQ(read->current_version_id, "v1");
    EXPECT_EQ(read->average_rating, 4.5);
    EXPECT_EQ(read->author.name, "Ada");
    ASSERT_TRUE(read->current_version.has_value());
    EXPECT_EQ(read->current_version->version_number, 1u);

    // An empty description is kept as an empty string and not folded into the absent value that
    // null gives above; the two must stay apart.
    auto empty_text = common::json::read_text<ApiBrowseListItem>(with([](json& j) { j["description"] = ""; }).dump());
    ASSERT_TRUE(empty_text.has_value());
    EXPECT_EQ(empty_text->description, "");
}

TEST(MarketplaceRecordsTest, OwnListingHistoryAndBuilderRecords) {
    // A full version with all five members. Own listings use it in both the detail record and, in
    // part, the list item below.
    const json version = {
        {"id", "v"}, {"assistantId", "m"}, {"versionNumber", 2}, {"systemPrompt", "p"}, {"createdAt", "c"}};
    json detail = list_item();
    // The order of the next steps matters. The short version goes first, item is copied while no
    // version is present, and only then does each of the two get the kind of version it needs.
    detail.erase("currentVersion");
    // An own listing carries its author with an e-mail address, which the catalogue's author
    // record does not ask for.
    detail["author"]["email"] = "a@b";
    json item = detail;
    item.erase("author");
    detail["currentVersion"] = version;
    detail["pendingVersion"] = nullptr;
    // The review holds a verdict and nothing else, which suffices for a list item. The history
    // record below also insists on a review time. systemPrompt is an extra member that the list
    // item skips.
    item["currentVersion"] = {{"versionNumber", 2}, {"review", {{"verdict", "APPROVED"}}}, {"systemPrompt", "p"}};

    // The empty prompt and the whole-number confidence are there to be accepted: a required text
    // may be empty, and 1 is good enough where a fraction is possible.
    const json history = {
        {"id", "v"},          {"assistantId", "m"},
        {"versionNumber", 2}, {"systemPrompt", ""},
        {"createdAt", "c"},   {"review", {{"verdict", "OK"}, {"confidence", 1}, {"reviewedAt", "r"}}}};
    // The last two members, author as 5 and suspensionReason as 7, have kinds that the catalogue
    // records would refuse. They are accepted because this record does not know them and skips
    // them unread. description and icon are left out, which is allowed as well.
    const json builder_item = {
        {"id", "b1"},          {"authorId", "u"},      {"name", "n"},
        {"status", "s"},       {"installCount", 0},    {"isFeatured", false},
        {"isOfficial", false}, {"averageRating", 0},   {"ratingCount", 0},
        {"createdAt", "c"},    {"updatedAt", "u"},     {"currentVersion", {{"versionNumber", 3}, {"createdAt", "x"}}},
        {"author", 5},         {"suspensionReason", 7}};
    // Braces around the single builder_item make an array of one element, since an object is not a
    // key and value pair. publishedCount sits at the top of the 32-bit range.
    const json profile = {{"user", {{"id", "u"}, {"name", "N"}, {"createdAt", "c"}, {"email", "e"}}},
                          {"stats", {{"publishedCount", 4294967295u}, {"totalInstalls", 0}}},
                          {"assistants", {{"items", {builder_item}}, {"hasMore", false}}}};

    // Takes the value by copy, so detail, item, history and profile stay as they are for the
    // following cases.
    auto change = [](json j, const std::function<void(json&)>& f) {
        f(j);
        return j;
    };
    struct Case {
        std::string name;
        std::string outcome;
        std::string expected;
    };
    json detail19 = json::array();
    // The first 16 places match the catalogue item, then the order differs: currentVersion is
    // 17th, pendingVersion 18th and author last, where the catalogue has author before
    // currentVersion. Reusing kListItemKeys here would put the author in the place of the version.
    for (const char* key :
         {"id", "authorId", "name", "description", "icon", "status", "currentVersionId", "pendingVersionId",
          "installCount", "isFeatured", "isOfficial", "averageRating", "ratingCount", "suspensionReason", "createdAt",
          "updatedAt", "currentVersion", "pendingVersion", "author"}) {
        detail19.push_back(detail.at(key));
    }
    // Without its last value the array lacks the author, and the complaint is about the length;
    // the object form without an author names the missing member instead.
    json detail18 = detail19;
    detail18.erase(detail18.end() - 1);
    // Nested records are read as strictly as outer ones, and their message comes through
    // unchanged: a review without a verdict fails the whole list item. In array form null may fill
    // an optional place but not another: [[],null,false] reads as a page without a cursor, while
    // [[],false,null] fails because false stands where the cursor text belongs. Members unknown to
    // a record do no harm, so an own list item with author set to 1 still reads.
    const std::vector<Case> cases = {
        {"own detail", outcome<ApiMyAssistantDetail>(detail), "ok"},
        {"own detail as 19 values", outcome<ApiMyAssistantDetail>(detail19), "ok"},
        {"own detail as 18 values", outcome<ApiMyAssistantDetail>(detail18),
         "invalid length 18, expected struct ApiMyAssistantDetail with 19 elements"},
        {"own detail without author", outcome<ApiMyAssistantDetail>(change(detail, [](json& j) { j.erase("author"); })),
         "missing field `author`"},
        {"own detail version without prompt",
         outcome<ApiMyAssistantDetail>(change(detail, [](json& j) { j["currentVersion"].erase("systemPrompt"); })),
         "missing field `systemPrompt`"},
        {"own item with a full version", outcome<ApiMyAssistantListItem>(item), "ok"},
        {"own item with an author", outcome<ApiMyAssistantListItem>(change(item, [](json& j) { j["author"] = 1; })),
         "ok"},
        {"own item review without verdict",
         outcome<ApiMyAssistantListItem>(change(item, [](json& j) { j["currentVersion"]["review"] = json::object(); })),
         "missing field `verdict`"},
        {"review as an empty array", outcome_text<ApiMyAssistantReview>("[]"),
         "invalid length 0, expected struct ApiMyAssistantReview with 1 element"},
        {"review as text", outcome_text<ApiMyAssistantReview>(R"("x")"),
         "invalid type: string \"x\", expected struct ApiMyAssistantReview"},
        {"history item", outcome<ApiVersionHistoryItem>(history), "ok"},
        {"history item without review time",
         outcome<ApiVersionHistoryItem>(change(history, [](json& j) { j["review"].erase("reviewedAt"); })),
         "missing field `reviewedAt`"},
        {"history item without number and prompt",
         outcome<ApiVersionHistoryItem>(change(history,
                                               [](json& j) {
                                                   // Both members are required, and only versionNumber
                                                   // is named, the earlier of the two in the record
                                                   // although the later one by name.
                                                   j.erase("versionNumber");
                                                   j.erase("systemPrompt");
                                               })),
         "missing field `versionNumber`"},
        {"history item as six values", outcome_text<ApiVersionHistoryItem>(R"(["v","m",1,"p","c",null])"), "ok"},
        {"history item with the prompt first", outcome_text<ApiVersionHistoryItem>(R"(["v","m","p",1,"c",null])"),
         "invalid type: string \"p\", expected u32"},
        {"history item as five values", outcome_text<ApiVersionHistoryItem>(R"(["v","m",1,"p","c"])"),
         "invalid length 5, expected struct ApiVersionHistoryItem with 6 elements"},
        {"profile", outcome<ApiBuilderProfile>(profile), "ok"},
        {"profile without stats", outcome<ApiBuilderProfile>(change(profile, [](json& j) { j.erase("stats"); })),
         "missing field `stats`"},
        {"profile with null stats", outcome<ApiBuilderProfile>(change(profile, [](json& j) { j["stats"] = nullptr; })),
         "invalid type: null, expected struct ApiBuilderStats"},
        {"builder without name", outcome<ApiBuilderProfile>(change(profile, [](json& j) { j["user"].erase("name"); })),
         "missing field `name`"},
        {"builder page with null items",
         outcome<ApiBuilderProfile>(change(profile, [](json& j) { j["assistants"]["items"] = nullptr; })),
         "invalid type: null, expected a sequence"},
        {"builder page as values", outcome_text<ApiBuilderAssistants>("[[],null,false]"), "ok"},
        {"builder page with values out of order", outcome_text<ApiBuilderAssistants>("[[],false,null]"),
         "invalid type: boolean `false`, expected a string"},
        {"builder page without items and more flag", outcome_text<ApiBuilderAssistants>("{}"), "missing field `items`"},
        {"builder item with an empty version",
         outcome<ApiBuilderAssistantItem>(change(builder_item, [](json& j) { j["currentVersion"] = json::object(); })),
         "missing field `versionNumber`"},
        {"builder item with 13 values", outcome_text<ApiBuilderAssistantItem>("[1,2,3,4,5,6,7,8,9,10,11,12,13]"),
         "invalid length 13, expected struct ApiBuilderAssistantItem with 14 elements"},
        {"stats count with a fraction", outcome_text<ApiBuilderStats>(R"({"publishedCount":2.0,"totalInstalls":0})"),
         "invalid type"},
    };
    // SCOPED_TRACE adds the case name to a failure, since each case fails at the same statement.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.outcome.starts_with(c.expected)) << c.outcome;
    }
}

TEST(MarketplaceRecordsTest, InstallRecordsAndTheirNestedRecords) {
    // Has no assistantId, unlike the version of an own listing, and is complete for an installed
    // version all the same.
    const json version = {{"id", "v"}, {"versionNumber", 2}, {"systemPrompt", " p "}, {"createdAt", "c"}};
    // The null name is a legal absent value. The e-mail is an extra member here, and the author
    // record used in installs passes over it.
    const json author = {{"id", "u"}, {"name", nullptr}, {"email", "skipped"}};
    // Eight members in object form, although the record has nine places as an array. The member
    // left out is optional, so both forms read well. The nested currentVersion needs nothing but
    // its number.
    const json result = {
        {"id", "i"},
        {"userId", "u"},
        {"assistantId", "l"},
        {"installedVersionId", "v"},
        {"type", "subscribe"},
        {"installedAt", "t"},
        {"assistant", {{"id", "l"}, {"name", "N"}, {"author", author}, {"currentVersion", {{"versionNumber", 3}}}}},
        {"installedVersion", version}};
    // The null in seventh place fills the member that the object above leaves out; without it each
    // later value would move up by one. Forms may be mixed: the assistant is an array that holds
    // its author as an object and null for its version. The type is "FORK" here and "subscribe"
    // above, and both are accepted.
    json as_array =
        json::array({"i", "u", "l", "v", "FORK", "t", nullptr, json::array({"l", "N", author, nullptr}), version});
    // Drops installedVersion, the last place.
    json eight = as_array;
    eight.erase(eight.end() - 1);
    // The update record knows uninstalledAt, so null is a value it must accept. The duplicate case
    // below shows that the member is really read, since a skipped member could be repeated freely.
    json update = result;
    update["uninstalledAt"] = nullptr;

    struct Case {
        std::string name;
        std::string outcome;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"install result", outcome<ApiInstallResult>(result), "ok"},
        {"install result as nine values", outcome<ApiInstallResult>(as_array), "ok"},
        {"install result as eight values", outcome<ApiInstallResult>(eight),
         "invalid length 8, expected struct ApiInstallResult with 9 elements"},
        {"update result with an assistant", outcome<ApiUpdateInstallResult>(update), "ok"},
        {"repeated uninstall time",
         outcome_text<ApiUpdateInstallResult>(R"({"uninstalledAt":null,"uninstalledAt":null})"),
         "duplicate field `uninstalledAt`"},
        {"installed version without time", outcome<ApiInstallResult>([&] {
             // The lambda is called on the spot, so the table gets a changed copy and result stays
             // whole for the other cases.
             json j = result;
             j["installedVersion"].erase("createdAt");
             return j;
         }()),
         "missing field `createdAt`"},
        {"message", outcome_text<ApiMessageResponse>(R"({"message":"bye","other":1})"), "ok"},
        {"message missing", outcome_text<ApiMessageResponse>("{}"), "missing field `message`"},
        {"single-member record as an empty array", outcome_text<ApiInstallAssistantVersion>("[]"),
         "invalid length 0, expected struct ApiInstallAssistantVersion with 1 element"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.outcome.starts_with(c.expected)) << c.outcome;
    }
}

}  // namespace
}  // namespace lanternix::infrastructure::http
