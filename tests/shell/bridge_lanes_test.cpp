// Each call runs on the lane of its kind: with every thread of the network lane held by a server
// that does not answer, local calls answer as with none, and a call past the lane's bound is refused
// at once. The changes of one item keep their order under every key they name, a change of every
// item of a kind keeps its place with the changes of each, and a queue of one item has a bound.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/dispatcher.hpp"
#include "shell/bridge.hpp"
#include "shell/bridge_answers.hpp"
#include "shell/lifecycle.hpp"

namespace lanternix::shell {
namespace {

using namespace std::chrono_literals;

// What the commands did, and a gate that holds the calls that wait for "the server".
struct LaneServer {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> ran;
    int waiting = 0;
    bool open = false;

    void wait(const std::string& what) {
        std::unique_lock lock(mutex);
        ran.push_back(what);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        --waiting;
    }
    void note(const std::string& what) {
        std::lock_guard lock(mutex);
        ran.push_back(what);
        changed.notify_all();
    }
    bool wait_for(const std::function<bool()>& ready) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 2min, ready);
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

LaneServer* g_lane_server = nullptr;

CommandResult<std::string> ask_server(std::string id) {
    g_lane_server->wait("ask " + id);
    return id;
}
CommandResult<std::string> read_local(std::string id) { return "read " + id; }
// Changes a listing and the assistant it installed: waits for the server when the id says so.
CommandResult<void> change_both(std::string listing, std::string local) {
    if (listing.starts_with("held")) {
        g_lane_server->wait("both " + listing + " " + local);
    } else {
        g_lane_server->note("both " + listing + " " + local);
    }
    return {};
}
CommandResult<void> change_listing(std::string listing) {
    g_lane_server->note("listing " + listing);
    return {};
}
CommandResult<void> rename_local(std::string local) {
    g_lane_server->note("rename " + local);
    return {};
}
// Changes a listing it cannot name (as an uninstall names the install record).
CommandResult<void> change_any_listing(std::string record) {
    g_lane_server->note("any " + record);
    return {};
}

// A plug-in with one command that asks a server and one that does not.
class ProbePlugin final : public Plugin {
public:
    std::string_view name() const override { return "probe"; }
    std::optional<BridgeResult> call(std::string_view, const CommandCall&) override { return std::nullopt; }
    bool waits_on_network(std::string_view command) const override { return command == "fetch"; }
};

// Answers, counted and kept; and how many of them a lane or a queue refused.
struct LaneAnswers : BridgeAnswers {
    std::size_t refused() {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const auto& r : results) n += !r && r.error().str().find("Too many") != std::string::npos;
        return n;
    }
};

class BridgeLanesTest : public ::testing::Test {
protected:
    BridgeLanesTest() {
        g_lane_server = &server;
        auto registry = std::make_shared<lib::CommandRegistry>();
        registry->add<&ask_server>("ask_server", "id").unordered().waits_on_network();
        registry->add<&read_local>("read_local", "id").unordered();
        registry->add<&change_both>("change_both", "listing", "local")
            .changes(lib::ItemKind::MarketplaceListing, "listing")
            .changes(lib::ItemKind::Assistant, "local")
            .waits_on_network();
        registry->add<&change_listing>("change_listing", "listing")
            .changes(lib::ItemKind::MarketplaceListing, "listing")
            .waits_on_network();
        registry->add<&rename_local>("rename_local", "local").changes(lib::ItemKind::Assistant, "local");
        registry->add<&change_any_listing>("change_any_listing", "recordId")
            .changes(lib::ItemKind::MarketplaceListing)
            .waits_on_network();
        dispatcher = std::make_shared<lib::Dispatcher>(registry, std::make_shared<lib::SharedState>());
        bridge.add_plugin(std::make_shared<ProbePlugin>());
        bridge.set_command_handler(dispatcher_handler(dispatcher), dispatcher_lanes(*dispatcher),
                                   [d = dispatcher](const CommandCall& call) {
                                       Admission admitted;
                                       const lib::CommandSpec* spec = d->registry().spec(call.name);
                                       admitted.serial_keys = lib::serial_keys(spec, call.args);
                                       admitted.shared_keys = lib::shared_keys(spec, call.args);
                                       return admitted;
                                   });
    }
    ~BridgeLanesTest() override {
        server.release();
        bridge.stop();
        g_lane_server = nullptr;
    }

    LaneServer server;
    std::shared_ptr<lib::Dispatcher> dispatcher;
    // Two local threads only: a call of the network lane on one of them would leave one for the rest.
    CommandBridge bridge{resolve_permissions(main_capability()), nullptr, 2};
};

TEST_F(BridgeLanesTest, LocalCallsNeverWaitBehindCallsThatWaitForAServer) {
    EXPECT_EQ(bridge.lane("ask_server"), Lane::Network);
    EXPECT_EQ(bridge.lane("read_local"), Lane::Local);
    EXPECT_EQ(bridge.lane("plugin:app|version"), Lane::Local);
    // A plug-in's command runs where its plug-in says.
    EXPECT_EQ(bridge.lane("plugin:probe|fetch"), Lane::Network);
    EXPECT_EQ(bridge.lane("plugin:probe|local"), Lane::Local);

    LaneAnswers held;
    const std::size_t bound = CommandBridge::kNetworkThreads + CommandBridge::kMaxWaitingNetworkCalls;
    for (std::size_t i = 0; i < bound; ++i) {
        bridge.post(CommandCall::named("ask_server", {{"id", std::to_string(i)}}), held.collector());
    }
    ASSERT_TRUE(server.wait_for([&] { return server.waiting == static_cast<int>(CommandBridge::kNetworkThreads); }));
    EXPECT_EQ(bridge.network_pool().thread_count(), CommandBridge::kNetworkThreads);

    // Local calls answer while every thread of the network lane waits and more calls wait for one.
    LaneAnswers local;
    for (int i = 0; i < 50; ++i) {
        bridge.post(CommandCall::named("read_local", {{"id", std::to_string(i)}}), local.collector());
    }
    ASSERT_TRUE(local.wait_for(50));
    EXPECT_LE(bridge.command_pool().thread_count(), 2u);

    // The lane is full: the next call is refused at once, saying so.
    LaneAnswers refused;
    bridge.post(CommandCall::named("ask_server", {{"id", "one too many"}}), refused.collector());
    ASSERT_TRUE(refused.wait_for(1));
    ASSERT_FALSE(refused.results[0]);
    const auto error = refused.results[0].error().parse();
    EXPECT_EQ(error["type"], "RateLimit") << error.dump();
    EXPECT_NE(error["data"]["message"].get<std::string>().find("waiting for the server"), std::string::npos)
        << error.dump();

    server.release();
    ASSERT_TRUE(held.wait_for(bound));
    EXPECT_EQ(held.refused(), 0u);
}

// A change of a listing and of its local assistant waits for the earlier changes of either, and the
// later changes of either wait for it: in the order they were asked for, under both keys.
TEST_F(BridgeLanesTest, AChangeOfSeveralItemsKeepsItsPlaceUnderEachOfThem) {
    LaneAnswers answers;
    bridge.post(CommandCall::named("change_both", {{"listing", "held-1"}, {"local", "a1"}}), answers.collector());
    ASSERT_TRUE(server.wait_for([&] { return server.waiting == 1; }));
    bridge.post(CommandCall::named("rename_local", {{"local", "a1"}}), answers.collector());
    bridge.post(CommandCall::named("change_listing", {{"listing", "held-1"}}), answers.collector());
    bridge.post(CommandCall::named("change_both", {{"listing", "m2"}, {"local", "a1"}}), answers.collector());
    // Other items are not held up.
    bridge.post(CommandCall::named("rename_local", {{"local", "a2"}}), answers.collector());
    bridge.post(CommandCall::named("change_listing", {{"listing", "m3"}}), answers.collector());
    ASSERT_TRUE(answers.wait_for(2));
    {
        std::lock_guard lock(server.mutex);
        EXPECT_EQ(server.ran.size(), 3u) << ::testing::PrintToString(server.ran);
    }
    server.release();
    ASSERT_TRUE(answers.wait_for(6));
    std::lock_guard lock(server.mutex);
    const auto at = [&](const std::string& what) {
        return std::find(server.ran.begin(), server.ran.end(), what) - server.ran.begin();
    };
    EXPECT_LT(at("both held-1 a1"), at("rename a1"));
    EXPECT_LT(at("both held-1 a1"), at("listing held-1"));
    EXPECT_LT(at("rename a1"), at("both m2 a1"));
    EXPECT_EQ(server.ran.size(), 6u) << ::testing::PrintToString(server.ran);
}

// A change that cannot name its listing holds every listing: it waits for the changes of any listing
// that came before it, and those of any listing that come after it wait for it; changes of several
// listings that came together still run together.
TEST_F(BridgeLanesTest, AChangeOfEveryListingKeepsItsPlaceWithTheChangesOfEachOne) {
    LaneAnswers answers;
    bridge.post(CommandCall::named("change_both", {{"listing", "held-1"}, {"local", "a1"}}), answers.collector());
    ASSERT_TRUE(server.wait_for([&] { return server.waiting == 1; }));
    bridge.post(CommandCall::named("change_listing", {{"listing", "m2"}}), answers.collector());
    bridge.post(CommandCall::named("change_any_listing", {{"recordId", "r1"}}), answers.collector());
    bridge.post(CommandCall::named("change_listing", {{"listing", "m3"}}), answers.collector());
    bridge.post(CommandCall::named("change_listing", {{"listing", "held-1"}}), answers.collector());
    bridge.post(CommandCall::named("rename_local", {{"local", "a2"}}), answers.collector());
    // Another listing's change that came before runs beside the held one; a local change too.
    ASSERT_TRUE(answers.wait_for(2));
    {
        std::lock_guard lock(server.mutex);
        EXPECT_EQ(server.ran.size(), 3u) << ::testing::PrintToString(server.ran);
    }
    server.release();
    ASSERT_TRUE(answers.wait_for(6));
    std::lock_guard lock(server.mutex);
    const auto at = [&](const std::string& what) {
        return std::find(server.ran.begin(), server.ran.end(), what) - server.ran.begin();
    };
    EXPECT_LT(at("listing m2"), at("any r1"));
    EXPECT_LT(at("both held-1 a1"), at("any r1"));
    EXPECT_LT(at("any r1"), at("listing m3"));
    EXPECT_LT(at("any r1"), at("listing held-1"));
    EXPECT_EQ(server.ran.size(), 6u) << ::testing::PrintToString(server.ran);
}

TEST_F(BridgeLanesTest, TheQueueOfOneItemHasABound) {
    LaneAnswers answers;
    bridge.post(CommandCall::named("change_both", {{"listing", "held-1"}, {"local", "a1"}}), answers.collector());
    ASSERT_TRUE(server.wait_for([&] { return server.waiting == 1; }));
    // The held change and those behind it fill the queue of a1 to its bound; one more is refused.
    for (std::size_t i = 1; i < CommandBridge::kMaxQueuedPerItem; ++i) {
        bridge.post(CommandCall::named("rename_local", {{"local", "a1"}}), answers.collector());
    }
    bridge.post(CommandCall::named("rename_local", {{"local", "a1"}}), answers.collector());
    ASSERT_TRUE(answers.wait_for(1));
    EXPECT_EQ(answers.refused(), 1u);
    {
        std::lock_guard lock(answers.mutex);
        const auto error = answers.results[0].error().parse();
        EXPECT_EQ(error["type"], "RateLimit");
        EXPECT_NE(error["data"]["message"].get<std::string>().find("changes of one item"), std::string::npos)
            << error.dump();
    }
    // Another item is not refused.
    bridge.post(CommandCall::named("rename_local", {{"local", "a2"}}), answers.collector());
    ASSERT_TRUE(answers.wait_for(2));
    server.release();
    ASSERT_TRUE(answers.wait_for(CommandBridge::kMaxQueuedPerItem + 2));
    EXPECT_EQ(answers.refused(), 1u);
}

}  // namespace
}  // namespace lanternix::shell
