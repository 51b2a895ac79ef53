// A slow or silent server costs only what waits for it, through `lanternix-bridge`:
//
// - with 32 calls held by a server that does not answer, local reads and writes answer as with
//   none, and a call past the network lane's bound is refused at once, saying why;
// - a silent server costs one time-out, told as the server's delay (the test build makes the
//   time-out short);
// - a request that may have been carried out (a POST the server held past the time-out and then
//   did) arrived once, and the answer says that its outcome is unknown;
// - the changes of one listing keep their order, and one hung change holds those behind it for its
//   own time-out only.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/eventually.hpp"
#include "fakes/fake_marketplace_service.hpp"
#include "integration/bridge_session.hpp"

namespace lanternix::e2e {
namespace {

using namespace std::chrono_literals;
using fakes::ScriptedAnswer;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBrowse = "/api/v1/marketplace/browse";
constexpr std::string_view kAssistants = "/api/v1/marketplace/assistants";
// The test build's time-out of one send.
constexpr auto kTimeout = 2s;

class NetworkEdgeBridgeTest : public BridgeSessionTest {
protected:
    explicit NetworkEdgeBridgeTest(std::map<std::string, std::string> environment = {})
        : BridgeSessionTest(BridgeSessionOptions{.backend_threads = 48, .environment = std::move(environment)}) {
        marketplace.seed_catalogue();
    }
    fakes::FakeMarketplaceService marketplace{backend};
};

TEST_F(NetworkEdgeBridgeTest, LocalWorkNeverWaitsForCallsThatWaitForTheServer) {
    sign_in();
    backend.hold("GET", std::string(kBrowse), "browse");
    std::vector<int> held;
    for (int i = 0; i < 32; ++i) held.push_back(send("marketplace_browse", {{"query", "q" + std::to_string(i)}}));
    ASSERT_TRUE(fakes::eventually([&] { return backend.requests("GET", kBrowse).size() == 32; })) << log_tail();

    // Local reads and writes answer at once.
    for (const std::string command : {"list_assistants", "create_assistant"}) {
        SCOPED_TRACE(command);
        const auto asked = Clock::now();
        const auto answer =
            command == "list_assistants" ? ok(command) : ok(command, {{"name", "Made while the server waits"}});
        EXPECT_FALSE(answer.is_null());
        EXPECT_LT(Clock::now() - asked, 3s);
    }

    // The lane takes 32 calls at once and 96 more waiting: the next is refused at once.
    std::string burst;
    for (int i = 0; i < 96; ++i) held.push_back(add_request(burst, "marketplace_browse", {{"query", "w"}}));
    const int refused = add_request(burst, "marketplace_browse", {{"query", "one too many"}});
    bridge.send_line(burst);
    const auto answer = this->answer(refused);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"]["type"], "RateLimit");
    EXPECT_NE(answer["error"]["data"]["message"].get<std::string>().find("waiting for the server"), std::string::npos)
        << answer.dump();

    backend.open_gate("browse");
    for (const int id : held) EXPECT_TRUE(this->answer(id).contains("ok")) << id;
}

// Changes of one item wait behind it up to a bound, refused past it at once: a thousand renames of an
// installed assistant written while its update waits for the server.
TEST_F(NetworkEdgeBridgeTest, AFloodOfChangesOfOneItemIsRefusedPastItsBound) {
    sign_in();
    const std::string local = ok("marketplace_subscribe", {{"assistantId", "mkt_recipes"}})["localAssistantId"];
    const std::string update = std::string(kBrowse) + "/mkt_recipes/update-install";
    backend.hold("POST", update, "update");
    const int updating = send("marketplace_update_install", {{"assistantId", "mkt_recipes"}, {"localAssistantId", local}});
    ASSERT_TRUE(fakes::eventually([&] { return backend.requests("POST", update).size() == 1; })) << log_tail();
    // The held update and 999 renames fill the assistant's queue; the thousandth rename is refused.
    std::string burst;
    std::vector<int> renames;
    for (int i = 1; i <= 1000; ++i) {
        renames.push_back(add_request(burst, "update_assistant", {{"id", local}, {"name", "Name " + std::to_string(i)}}));
    }
    bridge.send_line(burst);
    const auto refused = answer(renames.back());
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_EQ(refused["error"]["type"], "RateLimit");
    EXPECT_NE(refused["error"]["data"]["message"].get<std::string>().find("changes of one item"), std::string::npos)
        << refused.dump();
    // Another item is not held up.
    EXPECT_FALSE(ok("create_assistant", {{"name", "Another"}}).is_null());

    backend.open_gate("update");
    (void)answer(updating);
    for (std::size_t i = 0; i + 1 < renames.size(); ++i) EXPECT_TRUE(answer(renames[i]).contains("ok")) << i;
    EXPECT_EQ(ok("get_assistant", {{"id", local}})["name"], "Name 999");
}

// The same bridge with a short time-out of one send.
class ShortTimeOutBridgeTest : public NetworkEdgeBridgeTest {
protected:
    ShortTimeOutBridgeTest()
        : NetworkEdgeBridgeTest({{"LANTERNIX_TEST_HTTP_TIMEOUT_MS",
                                  std::to_string(std::chrono::milliseconds(kTimeout).count())}}) {}
    void SetUp() override {
        if (!shell::test_overrides_built_in()) {
            GTEST_SKIP() << "needs a build with the test overrides (-DLANTERNIX_TEST_OVERRIDES=ON): the HTTP time-out";
        }
    }
};

TEST_F(ShortTimeOutBridgeTest, ASilentServerCostsOneTimeOutToldAsItsDelay) {
    sign_in();
    for (const auto& [command, method, path] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"get_current_user", "GET", std::string(fakes::FakeAccountService::kProfilePath)},
             {"login", "POST", std::string(fakes::FakeAccountService::kLoginPath)}}) {
        SCOPED_TRACE(command);
        backend.hold(method, path, "silent-" + command);
        const std::size_t before = backend.requests(method, path).size();
        // As at a start: with an account kept, get_current_user would answer offline instead.
        if (command == "get_current_user") {
            EXPECT_EQ(ok("clear_user_context"), nullptr);
        }
        const auto asked = Clock::now();
        const auto answer = this->answer(
            command == "login" ? send(command, {{"email", "ann@example.com"}, {"password", "secret-1"}}) : send(command));
        const auto took = Clock::now() - asked;
        EXPECT_LT(took, kTimeout + 10s);
        EXPECT_EQ(backend.requests(method, path).size(), before + 1) << "sent once";
        if (command == "get_current_user") {
            // The account kept beside the tokens answers, offline.
            EXPECT_EQ(answer["ok"].value("offline", false), true) << answer.dump();
        } else {
            ASSERT_TRUE(answer.contains("error")) << answer.dump();
            const std::string said = answer["error"]["data"]["message"];
            EXPECT_NE(said.find("the server took too long"), std::string::npos) << said;
            EXPECT_EQ(said.find("check your internet connection"), std::string::npos) << said;
        }
        backend.open_gate("silent-" + command);
    }
}

TEST_F(ShortTimeOutBridgeTest, ARequestThatMayHaveBeenCarriedOutArrivesOnceAndSaysSo) {
    sign_in();
    struct Case {
        std::string command;
        ordered_json args;
        std::string path;
        std::string says;
    };
    // A registration last: it ends Ann's sign-in as it arrives.
    const std::vector<Case> cases{
        {"marketplace_create_assistant",
         {{"name", "Atlas"}, {"systemPrompt", "You map things."}},
         std::string(kAssistants),
         std::string(kOutcomeUnknown)},
        {"marketplace_subscribe", {{"assistantId", "mkt_writer"}}, std::string(kBrowse) + "/mkt_writer/subscribe",
         std::string(kOutcomeUnknown)},
        {"register",
         {{"email", "bo@example.com"}, {"password", "secret-1"}},
         std::string(fakes::FakeAccountService::kRegisterPath),
         "The account may exist: sign in with this e-mail address before registering again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // The server does the work, but only after the client has given up waiting.
        backend.hold("POST", c.path, "late-" + c.command);
        const std::size_t before = backend.requests("POST", c.path).size();
        const auto answer = this->answer(send(c.command, c.args));
        ASSERT_TRUE(answer.contains("error")) << answer.dump();
        EXPECT_EQ(answer["error"]["type"], "Network");
        EXPECT_EQ(answer["error"]["data"]["retryable"], false);
        const std::string said = answer["error"]["data"]["message"];
        EXPECT_TRUE(said.ends_with(c.says)) << said;
        EXPECT_NE(said.find("the server took too long"), std::string::npos) << said;
        backend.open_gate("late-" + c.command);
        EXPECT_EQ(backend.requests("POST", c.path).size(), before + 1) << "never sent again";
    }
    // The account was made: signing in works.
    ASSERT_TRUE(fakes::eventually([&] { return accounts.account("bo@example.com").has_value(); }));
}

TEST_F(ShortTimeOutBridgeTest, ChangesOfOneListingKeepTheirOrderAndWaitOnlyForTheOneAhead) {
    sign_in();
    const std::string listing = ok("marketplace_create_assistant", {{"name", "Atlas"}, {"systemPrompt", "Map."}})["id"];
    const std::string path = std::string(kAssistants) + "/" + listing;
    // The first edit is held past its time-out; the three behind it are answered at once.
    ScriptedAnswer late = ScriptedAnswer::json(200, "{}");
    late.delay = 3 * std::chrono::milliseconds(kTimeout);
    marketplace.interrupt("PATCH", path, late);
    std::string burst;
    std::vector<int> edits;
    for (int i = 1; i <= 4; ++i) {
        edits.push_back(add_request(burst, "marketplace_edit_metadata",
                                    {{"assistantId", listing}, {"name", "Edit " + std::to_string(i)}}));
    }
    const auto asked = Clock::now();
    bridge.send_line(burst);
    EXPECT_TRUE(answer(edits[0]).contains("error"));
    for (std::size_t i = 1; i < edits.size(); ++i) EXPECT_TRUE(answer(edits[i]).contains("ok")) << i;
    EXPECT_LT(Clock::now() - asked, kTimeout + 15s);
    const auto sent = backend.requests("PATCH", path);
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_NE(sent[i].body.find("Edit " + std::to_string(i + 1)), std::string::npos) << sent[i].body;
    }
    EXPECT_EQ(ok("marketplace_get_my_assistant", {{"assistantId", listing}})["name"], "Edit 4");

    // Unsubscribing and subscribing again, written at once, end subscribed.
    const auto subscribed = ok("marketplace_subscribe", {{"assistantId", "mkt_recipes"}});
    std::string again;
    const int unsubscribe = add_request(again, "marketplace_unsubscribe",
                                        {{"assistantId", "mkt_recipes"}, {"localAssistantId", subscribed["localAssistantId"]}});
    const int subscribe = add_request(again, "marketplace_subscribe", {{"assistantId", "mkt_recipes"}});
    bridge.send_line(again);
    EXPECT_TRUE(answer(unsubscribe).contains("ok")) << lines.back().dump();
    const auto resubscribed = answer(subscribe);
    ASSERT_TRUE(resubscribed.contains("ok")) << resubscribed.dump();
    EXPECT_EQ(ok("get_assistant", {{"id", resubscribed["ok"]["localAssistantId"]}})["installType"], "SUBSCRIBE");
}

}  // namespace
}  // namespace lanternix::e2e
