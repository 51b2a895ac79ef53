// The marketplace end to end: `lanternix-bridge` as a process on a temporary home, signed in
// through the fake account service, against the fake marketplace: the requests each command sends,
// the records it answers with, and the errors the backend's failures become.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_account_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_marketplace_service.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "integration/bridge_process.hpp"

namespace lanternix::e2e {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;
using fakes::FakeMarketplaceService;
using fakes::ScriptedAnswer;

// Expected targets are built from this prefix, and sent() uses it to tell marketplace requests
// from the account traffic that reaches the same fake backend.
constexpr std::string_view kRoot = "/api/v1/marketplace";

// ordered_json keeps keys in the order they were written, so comparing this list with an expected
// one checks field order as well as presence. A null value has no items and gives an empty list,
// which then fails the comparison instead of throwing.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// Fixture behind each test here: a fresh home directory, one fake backend shared by the account
// and marketplace fakes, and a bridge process pointed at both. A test signs in, drives the bridge
// through call, ok or failure, and then looks at three places: the answer, the requests the
// backend recorded, and the user's database on disk.
class MarketplaceBridgeTest : public ::testing::Test {
protected:
    // The environment ties the process to this fixture: HOME decides where stored() later finds
    // the user's database, and VEXA_API_BASE sends the HTTP traffic to the fake backend. The
    // catalogue is seeded in the body, before any command is sent.
    MarketplaceBridgeTest()
        : bridge(LANTERNIX_BRIDGE_PATH, {"--ephemeral-secrets"},
                 {{"HOME", home.path().string()},
                  {"XDG_DATA_HOME", (home.path() / "xdg").string()},
                  {"VEXA_API_BASE", backend.base_url()},
                  {"LANTERNIX_TRAFFIC_LOG", "0"}},
                 home.path() / "bridge.log") {
        marketplace.seed_catalogue();
    }

    // Sends one command as a line of JSON and returns the whole answer, either {"ok": ...} or
    // {"error": ...}. Commands run strictly one at a time, so the next line that is not an event
    // has to carry the id just sent.
    ordered_json call(const std::string& cmd, ordered_json args = ordered_json::object()) {
        const int id = ++next_id_;
        bridge.send_line(ordered_json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        for (;;) {
            // The 60 seconds apply to each line, not to the whole call: an event arriving in
            // between starts a new wait.
            auto line = bridge.read_line(60s);
            if (!line) {
                // The null value returned after this holds neither "ok" nor "error", so ok() and
                // failure() record their own failure too and the test goes on without hanging. The
                // bridge log is added because the process may have left its reason there.
                ADD_FAILURE() << "no answer to " << cmd << "; log: " << log_text();
                return ordered_json();
            }
            auto value = ordered_json::parse(*line);
            // Events share the output stream with answers and may come before the one awaited, so
            // they are skipped here and not checked.
            if (value.contains("event")) continue;
            EXPECT_EQ(value["id"], id) << *line;
            return value;
        }
    }
    // Unwraps a successful answer. A null result can be a real success, as with logout, or the
    // stand-by value after an error; only the recorded failure tells them apart. The check is not
    // fatal, so callers may index the result directly.
    ordered_json ok(const std::string& cmd, ordered_json args = ordered_json::object()) {
        auto answer = call(cmd, std::move(args));
        EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump().substr(0, 600);
        return answer.contains("ok") ? answer["ok"] : ordered_json();
    }
    // Unwraps an error. It is parsed again into plain json, whose objects compare without regard
    // to key order, so the expected errors below may list their fields in any order. Comparing two
    // ordered_json objects would make the order count.
    json failure(const std::string& cmd, ordered_json args = ordered_json::object()) {
        auto answer = call(cmd, std::move(args));
        EXPECT_TRUE(answer.contains("error")) << cmd << ": " << answer.dump().substr(0, 600);
        return answer.contains("error") ? json::parse(answer["error"].dump()) : json();
    }

    // Used only to explain a missing answer. The path has to match the log path given to the
    // bridge in the constructor; if the file cannot be opened, the result is an empty string.
    std::string log_text() const {
        std::ifstream in(home.path() / "bridge.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Has to run before any command that needs a user, and before stored(), which builds its path
    // from user_id. ASSERT macros need a void function and leave only this helper, so the calling
    // test continues after a failure here.
    void sign_in() {
        auto registered = call("register", {{"email", "ann@example.com"}, {"password", "secret-1"}});
        ASSERT_TRUE(registered.contains("ok")) << registered.dump();
        // The id comes from the fake account service and not from the answer, so the user context
        // is switched to the account the backend really holds.
        user_id = accounts.account("ann@example.com")->id;
        ASSERT_EQ(ok("switch_user_context", {{"userId", user_id}}), nullptr);
        // Forgets the registration traffic, so a test's first look at the requests starts from
        // nothing.
        backend.clear_requests();
    }

    // The marketplace requests sent so far, then forgotten.
    std::vector<fakes::RecordedRequest> sent() {
        std::vector<fakes::RecordedRequest> out;
        for (auto& r : backend.requests()) {
            // The path is compared, not the target, which also carries the query string. Requests
            // outside the marketplace are left out of the result, but the clear below drops them
            // as well.
            if (r.path.starts_with(kRoot)) out.push_back(std::move(r));
        }
        backend.clear_requests();
        return out;
    }
    // The one request sent since the last look.
    fakes::RecordedRequest only_request() {
        auto requests = sent();
        EXPECT_EQ(requests.size(), 1u);
        // With no request recorded, front() would be undefined, so an empty request is returned
        // and the caller's comparisons fail normally. Since sent() has cleared the log, a second
        // call without a new command finds nothing.
        return requests.empty() ? fakes::RecordedRequest{} : requests.front();
    }

    // The signed-in user's stored assistant, read from the user's own prompts.db.
    std::optional<domain::Assistant> stored(const std::string& local_id) {
        // Opens the same database the running bridge writes to, through the repository class and
        // not through a command. This shows what was really saved, including the change hash.
        auto store = infrastructure::repositories::SqliteAssistantRepository::with_user_dir(home.path() / ".lanternix" /
                                                                                            "users" / user_id)
                         .value();
        return store->get_assistant(domain::LocalAssistantId(local_id)).value();
    }
    // Stored as written: the hash covers the row.
    void expect_hash_matches(const std::string& local_id) {
        // The stored hash is compared with one computed anew from the loaded fields. A write that
        // changed a prompt, version or install type but kept the old hash would fail here, even
        // though get_assistant would show the right values.
        auto a = stored(local_id);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->change_hash(), a->compute_change_hash());
    }

    // Declaration order matters: members are built from top to bottom, and the bridge's arguments
    // use home.path() and backend.base_url(). Both fakes take the backend by reference, so it has
    // to come before them. Destruction runs the other way, so the bridge goes before the backend
    // and the directory it uses.
    fakes::TempDir home;
    fakes::FakeBackend backend;
    fakes::FakeAccountService accounts{backend};
    FakeMarketplaceService marketplace{backend};
    BridgeProcess bridge;
    // Empty until sign_in() fills it; names the user's directory under .lanternix/users.
    std::string user_id;
    // Incremented before use, so the first command has id 1 and no id is used twice within a test.
    int next_id_ = 0;
};

// Covers how arguments become a target or body: missing and null ones are left out, empty and zero
// ones are kept, and reserved characters are percent-encoded both in path segments and in query
// values.
TEST_F(MarketplaceBridgeTest, RequestsCarryTheArgumentsEncoded) {
    sign_in();
    const std::string browse = std::string(kRoot) + "/browse";

    auto page = ok("marketplace_browse");
    EXPECT_EQ(only_request().target, browse);
    EXPECT_EQ(keys_of(page), (std::vector<std::string>{"items", "nextCursor", "hasMore"}));
    ASSERT_FALSE(page["items"].empty());

    // An empty query and a limit of 0 are values, not absences, so both are sent. call() is used
    // because only the request matters here; whether the backend accepts such arguments is not
    // checked.
    call("marketplace_browse", {{"query", ""}, {"sort", "x"}, {"cursor", "c"}, {"limit", 0}});
    EXPECT_EQ(only_request().target, browse + "?q=&sort=x&cursor=c&limit=0");

    // A null sort counts as not given. In the query, & becomes %26, the space %20 and # %23; left
    // raw, the & would start another parameter and the # would cut off the rest as a fragment.
    ok("marketplace_browse", {{"query", "a&b #c"}, {"sort", nullptr}});
    EXPECT_EQ(only_request().target, browse + "?q=a%26b%20%23c");

    // The slash inside the id becomes %2F, so the id stays one path segment and cannot select a
    // different route.
    call("marketplace_get_detail", {{"assistantId", "x/y"}});
    EXPECT_EQ(only_request().target, browse + "/x%2Fy");

    // The null icon is absent from the body and not sent as null, and the prompt " P " leaves with
    // its spaces: trimming belongs to the local copy, not to what is published.
    auto created = ok("marketplace_create_assistant",
                      {{"name", "Mine"}, {"description", "d"}, {"icon", nullptr}, {"systemPrompt", " P "}});
    auto create_request = only_request();
    EXPECT_EQ(create_request.method, "POST");
    EXPECT_EQ(create_request.target, std::string(kRoot) + "/assistants");
    EXPECT_EQ(json::parse(create_request.body),
              (json{{"name", "Mine"}, {"description", "d"}, {"systemPrompt", " P "}}));
    const std::string mine = created["id"];

    // With no field to change, the request is still sent and its body is an empty object. The
    // assistantId goes into the path only.
    ok("marketplace_edit_metadata", {{"assistantId", mine}});
    auto patch = only_request();
    EXPECT_EQ(patch.method, "PATCH");
    EXPECT_EQ(patch.target, std::string(kRoot) + "/assistants/" + mine);
    EXPECT_EQ(patch.body, "{}");

    // The cursor is opaque text: "1&x=2" has to arrive as one value, 1%26x%3D2, and must not add a
    // parameter named x.
    call("marketplace_get_version_history", {{"assistantId", "a?b"}, {"cursor", "1&x=2"}, {"limit", 5}});
    EXPECT_EQ(only_request().target, std::string(kRoot) + "/assistants/a%3Fb/versions?cursor=1%26x%3D2&limit=5");
    call("marketplace_get_builder_profile", {{"userId", "u#1"}});
    EXPECT_EQ(only_request().target, std::string(kRoot) + "/builders/u%231");
}

// Checks the shape of each record, key order included. The same listing appears with different
// fields depending on the command: catalogue entry, detail, own listing, own list item or
// builder's item.
TEST_F(MarketplaceBridgeTest, EveryCommandAnswersItsRecord) {
    sign_in();
    // Shared by the featured list and the detail answer, which differ only inside currentVersion:
    // the list gives number and date, the detail adds the version's id and prompt.
    const std::vector<std::string> listing_keys = {"id",         "authorId",      "name",          "description",
                                                   "icon",       "status",        "installCount",  "isFeatured",
                                                   "isOfficial", "averageRating", "ratingCount",   "createdAt",
                                                   "updatedAt",  "author",        "currentVersion"};

    auto featured = ok("marketplace_featured", {{"limit", 10}});
    ASSERT_EQ(featured.size(), 2u);
    EXPECT_EQ(keys_of(featured[0]), listing_keys);
    EXPECT_EQ(featured[0]["id"], "mkt_writer");
    EXPECT_EQ(featured[0]["currentVersion"],
              (ordered_json{{"versionNumber", 3}, {"createdAt", "2025-03-02T10:00:00.000Z"}}));

    // A listing without description, icon or current version writes them as null.
    auto placeholder = ok("marketplace_get_detail", {{"assistantId", "mkt_placeholder"}});
    EXPECT_EQ(keys_of(placeholder), listing_keys);
    EXPECT_EQ(placeholder["icon"], nullptr);
    EXPECT_EQ(placeholder["currentVersion"], nullptr);
    EXPECT_EQ(placeholder["author"], (ordered_json{{"id", "usr_builder_3"}, {"name", "Sam Crafter"}}));
    auto writer = ok("marketplace_get_detail", {{"assistantId", "mkt_writer"}});
    EXPECT_EQ(keys_of(writer["currentVersion"]),
              (std::vector<std::string>{"id", "versionNumber", "systemPrompt", "createdAt"}));
    EXPECT_EQ(writer["currentVersion"]["systemPrompt"], "You are a patient writing coach. Give examples.");

    // The user's own listings.
    auto created = ok("marketplace_create_assistant", {{"name", "Mine"}, {"systemPrompt", "Be brief."}});
    // The owner's view differs from the public one: it has suspensionReason, pendingVersion and
    // the author's email, and leaves out authorId.
    EXPECT_EQ(keys_of(created),
              (std::vector<std::string>{"id", "name", "description", "icon", "status", "installCount", "isFeatured",
                                        "isOfficial", "averageRating", "ratingCount", "suspensionReason", "createdAt",
                                        "updatedAt", "currentVersion", "pendingVersion", "author"}));
    EXPECT_EQ(created["description"], nullptr);
    EXPECT_EQ(created["pendingVersion"], nullptr);
    EXPECT_EQ(keys_of(created["author"]), (std::vector<std::string>{"id", "name", "email"}));
    const std::string mine = created["id"];
    // Editing the prompt adds a version, so the new listing moves on to number 2. The metadata
    // edit after it changes the listing's icon.
    EXPECT_EQ(ok("marketplace_edit_prompt",
                 {{"assistantId", mine}, {"systemPrompt", "Be briefer."}})["currentVersion"]["versionNumber"],
              2);
    EXPECT_EQ(ok("marketplace_edit_metadata", {{"assistantId", mine}, {"icon", "*"}})["icon"], "*");
    // Unpublishing comes first so that republishing has something to undo; the listing is
    // published again for the checks that follow.
    EXPECT_EQ(ok("marketplace_unpublish", {{"assistantId", mine}})["status"], "UNPUBLISHED");
    EXPECT_EQ(ok("marketplace_republish", {{"assistantId", mine}})["status"], "PUBLISHED");
    EXPECT_EQ(ok("marketplace_get_my_assistant", {{"assistantId", mine}})["name"], "Mine");
    auto my_page = ok("marketplace_list_my_assistants");
    EXPECT_EQ(keys_of(my_page), (std::vector<std::string>{"items", "nextCursor", "hasMore"}));
    // The listing is looked up by id, so its place on the page does not matter. If it is missing,
    // mine_item stays null and the key comparison below fails.
    ordered_json mine_item;
    for (const auto& item : my_page["items"]) {
        if (item["id"] == mine) mine_item = item;
    }
    EXPECT_EQ(keys_of(mine_item),
              (std::vector<std::string>{"id", "name", "description", "icon", "status", "installCount", "isFeatured",
                                        "isOfficial", "averageRating", "ratingCount", "createdAt", "updatedAt",
                                        "currentVersion"}));
    EXPECT_EQ(keys_of(mine_item["currentVersion"]), (std::vector<std::string>{"versionNumber", "review"}));
    EXPECT_EQ(mine_item["currentVersion"]["review"], (ordered_json{{"verdict", "APPROVED"}}));
    EXPECT_EQ(my_page["nextCursor"], nullptr);
    EXPECT_EQ(my_page["hasMore"], false);

    // Version histories, newest first, with their reviews.
    auto history = ok("marketplace_get_version_history", {{"assistantId", "mkt_writer"}, {"limit", 2}});
    // The listing's current version is 3, so a limit of 2 leaves at least one older version
    // behind. That is why hasMore is true and the cursor is a string, unlike the user's own list
    // above, which fits on one page.
    ASSERT_EQ(history["items"].size(), 2u);
    EXPECT_EQ(keys_of(history["items"][0]),
              (std::vector<std::string>{"id", "versionNumber", "systemPrompt", "createdAt", "review"}));
    EXPECT_EQ(history["items"][1]["review"], (ordered_json{{"verdict", "REJECTED"},
                                                           {"confidence", 0.8},
                                                           {"reasoning", "Too short"},
                                                           {"rejectionReason", "Add examples"},
                                                           {"reviewedAt", "2025-02-02T10:00:00.000Z"}}));
    EXPECT_EQ(history["hasMore"], true);
    EXPECT_TRUE(history["nextCursor"].is_string());

    auto builder = ok("marketplace_get_builder_profile", {{"userId", "usr_builder_1"}});
    EXPECT_EQ(keys_of(builder), (std::vector<std::string>{"user", "stats", "assistants"}));
    EXPECT_EQ(
        builder["user"],
        (ordered_json{{"id", "usr_builder_1"}, {"name", "Ada Builder"}, {"createdAt", "2024-03-01T09:00:00.000Z"}}));
    EXPECT_EQ(keys_of(builder["stats"]), (std::vector<std::string>{"publishedCount", "totalInstalls"}));
    ASSERT_FALSE(builder["assistants"]["items"].empty());
    const auto& item = builder["assistants"]["items"][0];
    EXPECT_FALSE(item.contains("authorId"));
    // In a builder's profile, a version's missing date is written as an empty string, not as null.
    EXPECT_EQ(item["currentVersion"]["createdAt"], "");
}

// Follows backend failures from the HTTP answer to the error type the caller sees: first error
// statuses, then retries, then successful statuses with unusable bodies, and last the state with
// no user.
TEST_F(MarketplaceBridgeTest, BackendFailuresBecomeTheirCommandErrors) {
    sign_in();
    const std::string detail = std::string(kRoot) + "/browse/mkt_writer";
    // Scripts the next count answers for the detail path, then issues the command that receives
    // them. A scripted answer has to be in place before the command is sent.
    auto detail_failure = [&](ScriptedAnswer answer, int count = 1) {
        marketplace.interrupt("GET", detail, std::move(answer), count);
        return failure("marketplace_get_detail", {{"assistantId", "mkt_writer"}});
    };

    // The two 404 answers differ only in their code. NOT_FOUND gives an ApiError with the message
    // trimmed and the status kept; "bad-code" gives an Internal error that holds code and message
    // as one text, with the trailing space still there.
    EXPECT_EQ(detail_failure(FakeMarketplaceService::error(404, "NOT_FOUND", " gone ")),
              (json{{"type", "ApiError"}, {"data", {{"code", "NOT_FOUND"}, {"message", "gone"}, {"status", 404}}}}));
    EXPECT_EQ(detail_failure(FakeMarketplaceService::error(404, "bad-code", " gone ")),
              (json{{"type", "Internal"}, {"data", {{"message", "API error: bad-code: gone "}}}}));
    // A 403 that is not the backend's error document came from something on the way.
    EXPECT_EQ(detail_failure(ScriptedAnswer::text(403, "no")),
              (json{{"type", "Network"},
                    {"data",
                     {{"message",
                       "Network request failed: the server could not be reached (the network answered for it: 403 "
                       "Forbidden). Please try again once the network lets the request through to the server."},
                      {"retryable", true}}}}));
    // The status alone decides here: the body is an empty object without any error code.
    EXPECT_EQ(detail_failure(ScriptedAnswer::json(429, "{}"))["type"], "RateLimit");

    // Drops the requests of the failures above, so the count below covers one command only.
    sent();
    marketplace.interrupt("GET", detail, FakeMarketplaceService::error(503, "UNAVAILABLE", "busy"), 2);
    EXPECT_EQ(ok("marketplace_get_detail", {{"assistantId", "mkt_writer"}})["id"], "mkt_writer");
    // Two scripted 503 answers plus the real one make three requests: the bridge repeats the read
    // by itself, and the caller sees only the success.
    EXPECT_EQ(sent().size(), 3u);

    // No data; a count written 2.0; a listing of seventeen values.
    const std::string seventeen =
        R"(["l","u","n",null,null,"PUBLISHED",null,null,2,false,false,1,0,null,"c","u",{"id":"u"}])";
    const std::string count_as_fraction =
        R"(["l","u","n",null,null,"PUBLISHED",null,null,2.0,false,false,1,0,null,"c","u",{"id":"u"},null])";
    // Listings travel as arrays whose meaning lies in the position, so length and number format
    // both count. The fraction case has all 18 values but writes the ninth as 2.0 where a whole
    // number is needed; the other array stops after 17.
    std::vector<std::pair<std::string, std::string>> broken = {
        {R"({"success": true})", "missing field `data`"},
        {R"({"success": true, "data": )" + count_as_fraction + "}", "invalid"},
        {R"({"success": true, "data": )" + seventeen + "}", "struct ApiBrowseDetail with 18 elements"}};
    // Each body arrives with status 200, yet an unreadable one is reported as a retryable Network
    // error. The prefix is common to all three, and the text searched for shows which fault was
    // found.
    for (const auto& [body, detail_text] : broken) {
        auto error = detail_failure(ScriptedAnswer::json(200, body));
        EXPECT_EQ(error["type"], "Network") << body;
        const std::string message = error["data"]["message"];
        EXPECT_TRUE(message.starts_with("Network request failed: Failed to deserialize JSON response: ")) << message;
        EXPECT_NE(message.find(detail_text), std::string::npos) << message;
        EXPECT_EQ(error["data"]["retryable"], true);
    }
    // One short item spoils the whole page. The message names a different record from the detail
    // case, since browse reads its items as their own type.
    marketplace.interrupt(
        "GET", std::string(kRoot) + "/browse",
        ScriptedAnswer::json(200, R"({"success": true, "data": {"items": [)" + seventeen + R"(], "hasMore": false}})"));
    const std::string short_item = failure("marketplace_browse")["data"]["message"];
    EXPECT_NE(short_item.find("struct ApiBrowseListItem with 18 elements"), std::string::npos) << short_item;

    // An envelope that reports failure is not data.
    marketplace.interrupt("GET", std::string(kRoot) + "/browse",
                          ScriptedAnswer::json(200, R"({"success": false, "data": {"items": [], "hasMore": false}})"));
    EXPECT_EQ(failure("marketplace_browse")["type"], "Internal");

    // Empties the log first, so that the last check proves neither the read nor the write command
    // reached the backend: with no user they are refused inside the bridge.
    sent();
    ASSERT_EQ(ok("logout"), nullptr);
    ASSERT_EQ(ok("clear_user_context"), nullptr);
    EXPECT_EQ(failure("marketplace_browse"),
              (json{{"type", "Unauthorized"}, {"data", {{"message", "User not authenticated"}}}}));
    EXPECT_EQ(failure("marketplace_create_assistant", {{"name", "n"}, {"systemPrompt", "p"}})["type"], "Unauthorized");
    EXPECT_TRUE(sent().empty());
}

// One long scenario in which each step builds on the installs and local assistants left by the
// earlier ones, so the counts, list positions and version numbers depend on the order.
TEST_F(MarketplaceBridgeTest, InstallsKeepTheirLocalAssistantInTheUsersLibrary) {
    // Builds a listing with a single version whose number is chosen by the caller, so
    // publish_version later continues from there.
    auto listing = [](std::string id, std::string name, std::uint32_t number, std::string prompt) {
        fakes::FakeListing l;
        l.id = std::move(id);
        l.author_id = "usr_builder_2";
        l.name = std::move(name);
        fakes::FakeVersion v;
        v.number = number;
        v.system_prompt = std::move(prompt);
        l.versions.push_back(std::move(v));
        return l;
    };
    marketplace.add_listing(listing("mkt_padded", "Padded", 2, "  P  "));
    marketplace.add_listing(listing("mkt_blank", "   ", 1, "x"));
    sign_in();

    // Subscribed after the switch: the local copy is in the user's library, the prompt trimmed.
    auto padded = ok("marketplace_subscribe", {{"assistantId", "mkt_padded"}});
    EXPECT_EQ(keys_of(padded),
              (std::vector<std::string>{"id", "assistantId", "installType", "localAssistantId", "installedVersion"}));
    // The answer passes on the published prompt with its spaces, while the row below holds the
    // trimmed "P". The row's installRecordId links the local copy to the backend's install.
    EXPECT_EQ(padded["installedVersion"]["systemPrompt"], "  P  ");
    const std::string padded_local = padded["localAssistantId"];
    auto row = ok("get_assistant", {{"id", padded_local}});
    EXPECT_EQ(row["systemPrompt"], "P");
    EXPECT_EQ(row["installType"], "SUBSCRIBE");
    EXPECT_EQ(row["marketplaceVersionNumber"], 2);
    EXPECT_EQ(row["installRecordId"], padded["id"]);
    expect_hash_matches(padded_local);

    // The backend's install type is not taken over.
    const std::string subscribe_writer = std::string(kRoot) + "/browse/mkt_writer/subscribe";
    // The scripted answer claims type FORK for a subscribe request. The type in the answer and in
    // the row has to follow the command that was called.
    marketplace.interrupt(
        "POST", subscribe_writer,
        ScriptedAnswer::json(201, R"({"success":true,"data":{"id":"inst_x","userId":"u","assistantId":"mkt_writer",)"
                                  R"("installedVersionId":"v3","type":"FORK","installedAt":"t",)"
                                  R"("assistant":{"id":"mkt_writer","name":"Writing Coach","author":{"id":"a"}},)"
                                  R"("installedVersion":{"id":"v3","versionNumber":3,"systemPrompt":"S",)"
                                  R"("createdAt":"c"}}})"));
    auto writer = ok("marketplace_subscribe", {{"assistantId", "mkt_writer"}});
    EXPECT_EQ(writer["installType"], "SUBSCRIBE");
    EXPECT_EQ(ok("get_assistant", {{"id", writer["localAssistantId"]}})["installType"], "SUBSCRIBE");
    // Removes this copy again so that the count of local assistants further down stays
    // predictable.
    ok("delete_assistant", {{"id", writer["localAssistantId"]}});

    // A local copy that cannot be saved withdraws the install at the backend, which was not among
    // the installs listed first.
    ok("create_assistant", {{"name", "translator"}});
    sent();
    auto clash = failure("marketplace_fork", {{"assistantId", "mkt_translator"}});
    EXPECT_EQ(clash["type"], "Validation");
    EXPECT_TRUE(clash["data"]["message"].get<std::string>().starts_with("Storage error: ")) << clash.dump();
    auto requests = sent();
    // First the existing installs are listed, last the new one is deleted by its id. The request
    // between them is counted but not looked at.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "GET " + std::string(kRoot) + "/installs");
    EXPECT_EQ(requests[2].method, "DELETE");
    EXPECT_TRUE(requests[2].target.starts_with(std::string(kRoot) + "/installs/inst_")) << requests[2].target;
    auto blank = failure("marketplace_subscribe", {{"assistantId", "mkt_blank"}});
    EXPECT_EQ(
        blank,
        (json{{"type", "Validation"},
              {"data", {{"message", "Invalid input for name: Assistant name cannot be empty"}, {"field", "name"}}}}));
    EXPECT_EQ(sent().back().method, "DELETE");
    // Neither the clashing fork nor the blank-named subscription may leave an install behind.
    for (const auto& install : marketplace.installs()) EXPECT_EQ(install.assistant_id, "mkt_padded");
    // The two are the padded copy and the "translator" created by hand; the failed installs added
    // none.
    EXPECT_EQ(ok("list_assistants").size(), 2u);

    // A subscription behind its listing has an update; a fork never.
    auto debate = ok("marketplace_fork", {{"assistantId", "mkt_debate"}});
    // Both listings move ahead of their installs, mkt_padded from version 2 to 3, so the install
    // type is what makes hasUpdate differ.
    marketplace.publish_version("mkt_padded", "  Q  ");
    marketplace.publish_version("mkt_debate", "Two");
    auto installs = ok("marketplace_list_installs");
    ASSERT_EQ(installs["items"].size(), 2u);
    EXPECT_EQ(installs["items"][0]["hasUpdate"], true);
    EXPECT_EQ(installs["items"][1]["installType"], "FORK");
    EXPECT_EQ(installs["items"][1]["hasUpdate"], false);

    // Update: an unknown local id saves nothing; a prompt over 4000 bytes is refused.
    auto unknown = ok("marketplace_update_install", {{"assistantId", "mkt_padded"}, {"localAssistantId", "nope"}});
    EXPECT_EQ(keys_of(unknown), (std::vector<std::string>{"installedVersion", "previousSystemPrompt"}));
    // No local row was found, so there is no previous prompt to report. The command still
    // succeeds, and the padded copy keeps "P".
    EXPECT_EQ(unknown["previousSystemPrompt"], nullptr);
    EXPECT_EQ(ok("get_assistant", {{"id", padded_local}})["systemPrompt"], "P");

    auto updated =
        ok("marketplace_update_install", {{"assistantId", "mkt_padded"}, {"localAssistantId", padded_local}});
    // The previous prompt is the trimmed one from the local row, not the "  P  " that was
    // published.
    EXPECT_EQ(updated["previousSystemPrompt"], "P");
    EXPECT_EQ(updated["installedVersion"]["versionNumber"], 3);
    row = ok("get_assistant", {{"id", padded_local}});
    EXPECT_EQ(row["systemPrompt"], "Q");
    EXPECT_EQ(row["marketplaceVersionNumber"], 3);
    expect_hash_matches(padded_local);

    // One byte over the limit. The whole record is compared with the row read after the last good
    // update, so a half-applied change, such as a raised version number, would show.
    marketplace.publish_version("mkt_padded", std::string(4001, 'x'));
    auto too_long =
        failure("marketplace_update_install", {{"assistantId", "mkt_padded"}, {"localAssistantId", padded_local}});
    EXPECT_EQ(too_long["type"], "Validation");
    EXPECT_EQ(too_long["data"]["field"], "system_prompt");
    EXPECT_EQ(ok("get_assistant", {{"id", padded_local}}), row);

    // The user's own assistant is no install: updating or unsubscribing leaves it as it is.
    auto own = ok("create_assistant", {{"name", "Own"}, {"systemPrompt", "Mine"}});
    const std::string own_id = own["id"];
    // The listing's latest prompt is still the 4001-byte one, yet this succeeds: nothing is to be
    // saved in a row that is not an install of this listing.
    ok("marketplace_update_install", {{"assistantId", "mkt_padded"}, {"localAssistantId", own_id}});
    EXPECT_EQ(ok("get_assistant", {{"id", own_id}}), own);

    // Detach: a fork now, prompt and version kept, hash over the row.
    auto detached = ok("marketplace_detach", {{"assistantId", "mkt_padded"}, {"localAssistantId", padded_local}});
    EXPECT_EQ(keys_of(detached), (std::vector<std::string>{"id", "installType", "installedVersion"}));
    EXPECT_EQ(detached["installType"], "FORK");
    auto fork_row = ok("get_assistant", {{"id", padded_local}});
    EXPECT_EQ(fork_row["installType"], "FORK");
    EXPECT_EQ(fork_row["systemPrompt"], "Q");
    // The listing has reached version 4 by now, but the detached copy stays at 3, the version its
    // prompt "Q" came from.
    EXPECT_EQ(fork_row["marketplaceVersionNumber"], 3);
    expect_hash_matches(padded_local);

    // Removals answer the backend's message; an empty local id deletes nothing.
    auto subscribed = ok("marketplace_subscribe", {{"assistantId", "mkt_recipes"}});
    // The local id given belongs to the user's own assistant. The backend's install is removed all
    // the same, and the assistant is left alone.
    EXPECT_EQ(ok("marketplace_unsubscribe", {{"assistantId", "mkt_recipes"}, {"localAssistantId", own_id}}),
              (ordered_json{{"message", "Unsubscribed successfully"}}));
    EXPECT_EQ(ok("get_assistant", {{"id", own_id}}), own);
    EXPECT_EQ(ok("marketplace_uninstall", {{"installRecordId", debate["id"]}, {"localAssistantId", ""}}),
              (ordered_json{{"message", "Uninstalled successfully"}}));
    EXPECT_NE(ok("get_assistant", {{"id", debate["localAssistantId"]}}), nullptr);
    // Given its own local id, the uninstall does delete the copy, although it became a fork when
    // detached. get_assistant answers null for an id that no longer exists.
    ok("marketplace_uninstall", {{"installRecordId", padded["id"]}, {"localAssistantId", padded_local}});
    EXPECT_EQ(ok("get_assistant", {{"id", padded_local}}), nullptr);
    // The recipes copy survived because its own id was never passed to the unsubscribe.
    EXPECT_EQ(ok("get_assistant", {{"id", subscribed["localAssistantId"]}})["installType"], "SUBSCRIBE");
}

// Covers an install that exists at the backend while its local copy is gone, and shows that the
// recovery applies only in that state.
TEST_F(MarketplaceBridgeTest, AnInstallWhoseLocalAssistantWasDeletedIsTakenAgain) {
    sign_in();
    auto first = ok("marketplace_subscribe", {{"assistantId", "mkt_writer"}});
    ok("delete_assistant", {{"id", first["localAssistantId"]}});
    sent();

    // The backend refuses a second install; the one it holds comes back into the library.
    auto again = ok("marketplace_subscribe", {{"assistantId", "mkt_writer"}});
    EXPECT_EQ(keys_of(again),
              (std::vector<std::string>{"id", "assistantId", "installType", "localAssistantId", "installedVersion"}));
    EXPECT_EQ(again["id"], first["id"]);
    EXPECT_EQ(again["installType"], "SUBSCRIBE");
    // The install is the same record with the same version, but the library entry is new, so a
    // local id kept from before no longer matches.
    EXPECT_NE(again["localAssistantId"], first["localAssistantId"]);
    EXPECT_EQ(again["installedVersion"], first["installedVersion"]);
    std::vector<std::string> asked;
    for (const auto& r : sent()) asked.push_back(r.method + " " + r.target);
    // The refused subscribe is followed by a read of the version history. No DELETE appears,
    // unlike the failed installs in the test above: the install existed beforehand and has to
    // stay.
    EXPECT_EQ(asked, (std::vector<std::string>{"GET " + std::string(kRoot) + "/installs",
                                               "POST " + std::string(kRoot) + "/browse/mkt_writer/subscribe",
                                               "GET " + std::string(kRoot) + "/assistants/mkt_writer/versions"}));
    const std::string local = again["localAssistantId"];
    auto row = ok("get_assistant", {{"id", local}});
    EXPECT_EQ(row["marketplaceId"], "mkt_writer");
    EXPECT_EQ(row["installRecordId"], first["id"]);
    EXPECT_EQ(row["marketplaceVersionNumber"], 3);
    EXPECT_EQ(row["systemPrompt"], "You are a patient writing coach. Give examples.");
    expect_hash_matches(local);
    EXPECT_EQ(marketplace.installs().size(), 1u);

    // With its local assistant back, the listing is installed: the refusal stands.
    EXPECT_EQ(
        failure("marketplace_subscribe", {{"assistantId", "mkt_writer"}}),
        (json{{"type", "ApiError"},
              {"data",
               {{"code", "ALREADY_INSTALLED"}, {"message", "Assistant is already installed"}, {"status", 409}}}}));
    // The deleted copy is gone, the second subscribe brought one back, and the refused third added
    // nothing.
    EXPECT_EQ(ok("list_assistants").size(), 1u);
}

}  // namespace
}  // namespace lanternix::e2e
