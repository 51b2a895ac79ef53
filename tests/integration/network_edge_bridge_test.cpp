// A slow or silent server costs only what waits for it, through `lanternix-bridge`:
//
// - with 32 calls held by a server that does not answer, local reads and writes answer as with
//   none, and a call past the network lane's bound is refused at once, saying why;
// - a silent server costs one time-out, told as the server's delay (the test build makes the
//   time-out short);
// - a request that may have been carried out (a POST the server held past the time-out and then
//   did) arrived once, and the answer says that its outcome is unknown;
// - the changes of one listing keep their order, and one hung change holds those behind it for its
//   own time-out only; an uninstall, which names the install and not its listing, is ordered with
//   the changes of every listing;
// - a write whose success answer came cut, badly framed or not JSON arrived once, and its outcome is
//   unknown;
// - a command of several requests ends within one time-out and a few seconds, and sends nothing
//   after the first request that met a silent server;
// - update checks against a silent update host wait on the network lane, not on local threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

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
constexpr std::string_view kInstalls = "/api/v1/marketplace/installs";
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
        // Milliseconds; waiting for a network thread would take the held requests' 30 s.
        EXPECT_LT(Clock::now() - asked, 10s);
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

// The window removes an installed assistant with an uninstall, which names the install record and
// not its listing. A subscribe of the same listing sent after it, in the same write or while the
// server still carries the uninstall out, is sent once the uninstall has ended: the listing ends
// installed, once.
TEST_F(NetworkEdgeBridgeTest, AnUninstallAndASubscribeOfOneListingEndInstalled) {
    sign_in();
    ordered_json installed = ok("marketplace_subscribe", {{"assistantId", "mkt_recipes"}});
    auto uninstall_then_subscribe = [&](bool at_a_users_pace) {
        const std::string record = installed["id"];
        const ordered_json removal = {{"installRecordId", record}, {"localAssistantId", installed["localAssistantId"]}};
        int uninstall = 0;
        int subscribe = 0;
        if (at_a_users_pace) {
            // The server takes its time over the removal; the user subscribes again meanwhile.
            const std::string path = std::string(kInstalls) + "/" + record;
            backend.slow("DELETE", path, 3s);
            uninstall = send("marketplace_uninstall", removal);
            ASSERT_TRUE(fakes::eventually([&] { return backend.requests("DELETE", path).size() == 1; }));
            subscribe = send("marketplace_subscribe", {{"assistantId", "mkt_recipes"}});
        } else {
            std::string burst;
            uninstall = add_request(burst, "marketplace_uninstall", removal);
            subscribe = add_request(burst, "marketplace_subscribe", {{"assistantId", "mkt_recipes"}});
            bridge.send_line(burst);
        }
        const auto removed = answer(uninstall);
        EXPECT_TRUE(removed.contains("ok")) << removed.dump();
        const auto again = answer(subscribe);
        ASSERT_TRUE(again.contains("ok")) << again.dump();
        installed = again["ok"];
        const auto library = ok("list_assistants");
        EXPECT_EQ(std::count_if(library.begin(), library.end(),
                                [](const ordered_json& a) { return a.value("marketplaceId", "") == "mkt_recipes"; }),
                  1)
            << library.dump();
        EXPECT_EQ(ok("get_assistant", {{"id", installed["localAssistantId"]}})["installType"], "SUBSCRIBE");
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("in one write, round " + std::to_string(round));
        uninstall_then_subscribe(false);
    }
    SCOPED_TRACE("at a user's pace");
    uninstall_then_subscribe(true);
}

// An update host that takes every check in and never answers; built before the bridge, whose
// environment names it.
struct SilentUpdateHost {
    SilentUpdateHost() {
        update_host.handle_prefix("GET", "/api/update/", [](const fakes::RecordedRequest&) {
            ScriptedAnswer never = ScriptedAnswer::json(204, "");
            never.gate = "never";
            return never;
        });
    }
    ~SilentUpdateHost() { update_host.open_gate("never"); }
    fakes::FakeBackend update_host{48};
};

// Update checks against an update host that never answers wait on the network lane: however many
// there are, the library answers at once.
class SilentUpdateHostBridgeTest : private SilentUpdateHost, public NetworkEdgeBridgeTest {
protected:
    SilentUpdateHostBridgeTest()
        : NetworkEdgeBridgeTest({{"LANTERNIX_TEST_UPDATE_ENDPOINT",
                                  update_host.base_url() + "/api/update/{{target}}/{{arch}}/{{current_version}}"}}) {}
    void SetUp() override {
        if (!shell::test_overrides_built_in()) {
            GTEST_SKIP() << "needs a build with the test overrides (-DLANTERNIX_TEST_OVERRIDES=ON): the update endpoint";
        }
    }
    using SilentUpdateHost::update_host;
};

TEST_F(SilentUpdateHostBridgeTest, UpdateChecksNeverHoldLocalWork) {
    sign_in();
    // As many checks as the local threads the machine gives the bridge, and at least 16.
    const std::size_t checks = std::max<std::size_t>(16, 2 * std::thread::hardware_concurrency());
    const std::size_t before = update_host.requests().size();
    std::vector<int> held;
    for (std::size_t i = 0; i < checks; ++i) held.push_back(send("plugin:updater|check"));
    ASSERT_TRUE(fakes::eventually([&] { return update_host.requests().size() == before + checks; })) << log_tail();
    for (const std::string command : {"list_assistants", "get_settings"}) {
        SCOPED_TRACE(command);
        const auto asked = Clock::now();
        EXPECT_FALSE(ok(command).is_null());
        // Milliseconds; waiting for a network thread would take the held requests' 30 s.
        EXPECT_LT(Clock::now() - asked, 10s);
    }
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

// A success answer of a write that cannot be read whole (cut short, badly chunked, a page of HTML,
// or text that is not JSON) leaves what became of the write unknown: it was sent once, and the answer
// says so and invites no retry. A listing can be looked at, so the user is asked to; a registration
// says that the account may exist.
TEST_F(ShortTimeOutBridgeTest, ACutSuccessOfAWriteArrivesOnceAndLeavesItsOutcomeUnknown) {
    sign_in();
    const std::string listing = R"({"success":true,"data":{"id":"mkt_new","name":"Atlas"}})";
    struct Cut {
        const char* name;
        ScriptedAnswer answer;
    };
    std::vector<Cut> cuts;
    {
        ScriptedAnswer body_cut = ScriptedAnswer::json(201, listing);
        body_cut.drop_after_bytes = 10;
        cuts.push_back({"body cut", body_cut});
        ScriptedAnswer bad_chunk = ScriptedAnswer::json(201, listing);
        bad_chunk.bad_chunking = true;
        cuts.push_back({"bad chunk", bad_chunk});
        cuts.push_back({"HTML", ScriptedAnswer::text(200, "<html><body>Created</body></html>", "text/html")});
        cuts.push_back({"not JSON", ScriptedAnswer::json(201, "Created: mkt_new")});
    }
    auto check = [&](const ordered_json& answer, std::string_view says) {
        ASSERT_TRUE(answer.contains("error")) << answer.dump();
        EXPECT_EQ(answer["error"]["type"], "Network");
        EXPECT_EQ(answer["error"]["data"]["retryable"], false);
        const std::string said = answer["error"]["data"]["message"];
        EXPECT_TRUE(said.ends_with(says)) << said;
        EXPECT_EQ(said.find("Please try again"), std::string::npos) << said;
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(std::string("a listing's creation, ") + cut.name);
        marketplace.interrupt("POST", std::string(kAssistants), cut.answer);
        const std::size_t before = backend.requests("POST", kAssistants).size();
        check(answer(send("marketplace_create_assistant", {{"name", "Atlas"}, {"systemPrompt", "You map things."}})),
              kOutcomeUnknown);
        EXPECT_EQ(backend.requests("POST", kAssistants).size(), before + 1) << "sent once";
    }
    // A registration last: it ends Ann's sign-in as it arrives.
    const std::string register_path(fakes::FakeAccountService::kRegisterPath);
    for (const auto& cut : cuts) {
        SCOPED_TRACE(std::string("a registration, ") + cut.name);
        backend.script("POST", register_path, cut.answer);
        const std::size_t before = backend.requests("POST", register_path).size();
        check(answer(send("register", {{"email", "bo@example.com"}, {"password", "secret-1"}})),
              "The account may exist: sign in with this e-mail address before registering again.");
        EXPECT_EQ(backend.requests("POST", register_path).size(), before + 1) << "sent once";
    }
}

// A command that makes several requests ends within one time-out and a few seconds of its arrival,
// and sends nothing after the first request that met a silent server: a subscribe or a fork sends no
// install once the list of installs could not be read (nor once its pages, each slow, took the
// command's time), and the prompt-quality pipeline stops at its first step.
TEST_F(ShortTimeOutBridgeTest, ACommandOfSeveralRequestsEndsWithinOneTimeOut) {
    sign_in();
    const auto bound = kTimeout + 5s;
    // A page of installs that says more follow, answered in a quarter of a time-out and more (as
    // eight seconds are of thirty).
    const auto page_delay = std::chrono::milliseconds(kTimeout) * 4 / 15;
    auto slow_pages = [&](const fakes::RecordedRequest& request) {
        int next = 1;
        if (const auto at = request.target.find("cursor="); at != std::string::npos) {
            next = std::stoi(request.target.substr(at + 7)) + 1;
        }
        ScriptedAnswer page = ScriptedAnswer::json(
            200, fmt::format(R"({{"success":true,"data":{{"items":[],"nextCursor":"{}","hasMore":true}}}})", next));
        page.delay = page_delay;
        return page;
    };
    // An answer whose head comes at once and whose body stops after its first bytes.
    const auto stalled = [](const std::string& gate) {
        ScriptedAnswer answer = ScriptedAnswer::json(200, "");
        answer.pieces = {fakes::BodyPiece(R"({"success":true,)"),
                         fakes::BodyPiece("\"data\":{}}", std::chrono::milliseconds(0), 1, gate)};
        return answer;
    };
    struct Case {
        std::string command;
        std::string installs;  // "silent", "slow", "stalled" (a body that stops) or "503"
        std::string says;
    };
    const std::string late = "the server took too long";
    const std::vector<Case> cases{{"marketplace_subscribe", "silent", late},
                                  {"marketplace_fork", "silent", late},
                                  {"marketplace_subscribe", "slow", late},
                                  {"marketplace_fork", "slow", late},
                                  {"marketplace_subscribe", "stalled", late},
                                  {"marketplace_fork", "stalled", late},
                                  {"marketplace_subscribe", "503", "HTTP error 503"},
                                  {"marketplace_fork", "503", "HTTP error 503"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " with " + c.installs + " installs");
        const std::string gate = "installs-" + c.command + "-" + c.installs;
        if (c.installs == "silent") {
            backend.handle("GET", std::string(kInstalls), [gate](const fakes::RecordedRequest&) {
                ScriptedAnswer never = ScriptedAnswer::json(200, "{}");
                never.gate = gate;
                return never;
            });
        } else if (c.installs == "stalled") {
            backend.handle("GET", std::string(kInstalls),
                           [gate, stalled](const fakes::RecordedRequest&) { return stalled(gate); });
        } else if (c.installs == "503") {
            backend.handle("GET", std::string(kInstalls), [](const fakes::RecordedRequest&) {
                return ScriptedAnswer::json(503, R"({"success":false,"error":{"code":"UNAVAILABLE"}})");
            });
        } else {
            backend.handle("GET", std::string(kInstalls), slow_pages);
        }
        const std::string install_path =
            std::string(kBrowse) + "/mkt_writer/" + (c.command == "marketplace_fork" ? "fork" : "subscribe");
        const auto asked = Clock::now();
        const auto answer = this->answer(send(c.command, {{"assistantId", "mkt_writer"}}));
        const auto took = Clock::now() - asked;
        ASSERT_TRUE(answer.contains("error")) << answer.dump();
        const std::string said = answer["error"]["data"]["message"];
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find("check whether it did"), std::string::npos) << "nothing was sent to check: " << said;
        EXPECT_LT(took, bound + 8s);
        EXPECT_TRUE(backend.requests("POST", install_path).empty()) << "an install was sent after the list failed";
        // The request that failed was the last the server saw.
        EXPECT_EQ(backend.requests().back().path, kInstalls);
        backend.open_gate(gate);
    }

    // The pipeline against a model that never answers, stops its answer's body or fails with a 503:
    // its first step is the last request it makes.
    const ordered_json input = {{"assistantId", "asst-1"},      {"generatedPrompt", "You are a tutor."},
                                {"userIntent", "Teach maths"},  {"domainResearch", nullptr},
                                {"conversationHistory", "user: hi"}, {"assistantPurpose", "Tutoring"}};
    for (const auto& [model_does, says] : std::vector<std::pair<std::string, std::string>>{
             {"silent", late}, {"stalled", late}, {"503", "HTTP error 503"}}) {
        SCOPED_TRACE("a model that is " + model_does);
        const std::string gate = "model-" + model_does;
        if (model_does == "silent") {
            model_server.hold("POST", "/v1/responses", gate);
        } else if (model_does == "stalled") {
            model.answer(stalled(gate));
        } else {
            model.answer(ScriptedAnswer::json(503, R"({"error":{"message":"overloaded","type":"server_error"}})"));
        }
        const std::size_t before = model.response_requests().size();
        const auto asked = Clock::now();
        const auto enhanced = answer(send("enhance_wizard_prompt", {{"input", input}}));
        const auto took = Clock::now() - asked;
        ASSERT_TRUE(enhanced.contains("error")) << enhanced.dump();
        const std::string said = enhanced["error"]["data"]["message"];
        EXPECT_NE(said.find(says), std::string::npos) << said;
        EXPECT_LT(took, bound + 8s);
        EXPECT_EQ(model.response_requests().size(), before + 1) << "the pipeline went on after its first step failed";
        model_server.open_gate(gate);
    }
}

}  // namespace
}  // namespace lanternix::e2e
