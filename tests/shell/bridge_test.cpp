/*
 * Drives CommandBridge through invoke, which returns the answer, and post, which hands it to a
 * callback, and compares answers and refusal texts exactly. Names of the form plugin:x|y are
 * judged by the permission set and go to a plug-in; other names go to the installed command
 * handler. BridgeTest covers that routing, while StreamingBridge adds a lane and an admission
 * function so that queueing by key can be watched from the test thread. The last test checks the
 * values of the built application configuration.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/app_config.hpp"

namespace lanternix::shell {
namespace {

using namespace std::chrono_literals;

// Answers "name" with the arguments it was given, so a test can see that they arrive unchanged. An
// empty optional means the command is unknown here, which the bridge turns into its "not found"
// text.
class EchoPlugin final : public Plugin {
public:
    // This is the part between "plugin:" and "|": the call plugin:app|version arrives here as the
    // command "version".
    std::string_view name() const override { return "app"; }
    std::optional<BridgeResult> call(std::string_view command, const CommandCall& call) override {
        if (command == "version") return nlohmann::json("1.6.2");
        if (command == "name") return nlohmann::json(call.args);
        return std::nullopt;
    }
};

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() : bridge(shell::resolve_permissions(shell::main_capability()), nullptr, 2) {
        bridge.add_plugin(std::make_shared<EchoPlugin>());
    }
    // Passing {} for `args` gives a null JSON value, not an empty object; leaving it out gives the
    // empty object.
    BridgeResult call(std::string name, nlohmann::json args = nlohmann::json::object(), bool local = true) {
        CommandCall c;
        c.name = std::move(name);
        c.args = std::move(args);
        c.local = local;
        return bridge.invoke(std::move(c));
    }
    CommandBridge bridge;
};

TEST_F(BridgeTest, RoutesPluginCommandsThroughThePermissionSet) {
    EXPECT_EQ(call("plugin:app|version"), BridgeResult(nlohmann::json("1.6.2")));
    EXPECT_EQ(call("plugin:app|name", {{"a", 1}}), BridgeResult(nlohmann::json({{"a", 1}})));
    // Allowed, but no plug-in knows it.
    EXPECT_EQ(call("plugin:app|identifier"), plain_failure("Command plugin:app|identifier not found"));
    // No plug-in called "menu" is registered at all, yet the text is the same as for a registered
    // plug-in that returns nothing. The name is in the permission set, otherwise the ACL text
    // would come back.
    EXPECT_EQ(call("plugin:menu|new"), plain_failure("Command plugin:menu|new not found"));
    // Refused before any plug-in sees it.
    EXPECT_EQ(call("plugin:shell|open"), plain_failure("Command plugin:shell|open not allowed by ACL"));
    // The same name was answered above, so it is the false `local` flag alone that turns it into a
    // refusal.
    EXPECT_EQ(call("plugin:app|version", {}, false), plain_failure("Command plugin:app|version not allowed by ACL"));
    EXPECT_EQ(call("plugin:app|version", nlohmann::json::array()),
              plain_failure("Command plugin:app|version: arguments must be a JSON object"));
}

TEST_F(BridgeTest, RefusesApplicationCommandsAsNotFoundUntilAHandlerIsInstalled) {
    auto result = call("list_prompts");
    // Stops the test here if the call succeeded, since the error may only be read from a result
    // that holds one.
    ASSERT_FALSE(result);
    // Both sides are parsed, so the order of the members in the error text does not matter.
    EXPECT_EQ(nlohmann::json::parse(result.error().str()),
              nlohmann::json::parse(
                  R"({"type":"NotFound","data":{"message":"Unknown command: list_prompts","item":"list_prompts"}})"));
}

TEST_F(BridgeTest, HandsApplicationCommandsToTheInstalledHandler) {
    // Covers the three ways a handler can end: a value, a structured error, and an empty optional
    // for a name it does not know. The last gives the plain text "Command nope not found", unlike
    // the NotFound object that is returned while no handler is installed.
    bridge.set_command_handler([](const CommandCall& c) -> std::optional<BridgeResult> {
        if (c.name == "get_display_name") return nlohmann::json("Ada");
        if (c.name == "list_prompts") return command_failure(CommandError::unauthorized("User not authenticated"));
        return std::nullopt;
    });
    EXPECT_EQ(call("get_display_name"), BridgeResult(nlohmann::json("Ada")));
    EXPECT_EQ(nlohmann::json::parse(call("list_prompts").error().str()),
              nlohmann::json::parse(R"({"type":"Unauthorized","data":{"message":"User not authenticated"}})"));
    EXPECT_EQ(call("nope"), plain_failure("Command nope not found"));
    // Application commands have their own refusal for a page that is not local; it does not
    // mention the ACL as the plug-in refusal does.
    EXPECT_EQ(call("get_display_name", {}, false),
              plain_failure("Command get_display_name not allowed from this page"));
    // A missing argument object counts as an empty one.
    EXPECT_EQ(call("get_display_name", nullptr), BridgeResult(nlohmann::json("Ada")));
}

TEST_F(BridgeTest, AnswersPostedCallsOnItsWorkers) {
    // Carries the id of the thread that ran the handler. A promise takes one value only, so the
    // handler must run just once in this test.
    std::promise<std::thread::id> gate;
    bridge.set_command_handler([&](const CommandCall&) -> std::optional<BridgeResult> {
        gate.set_value(std::this_thread::get_id());
        return nlohmann::json(true);
    });
    std::promise<BridgeResult> answered;
    bridge.post(CommandCall::named("slow"), [&](BridgeResult r) { answered.set_value(std::move(r)); });
    // Blocks until the handler has run, then shows that post did not run it on the calling thread.
    EXPECT_NE(gate.get_future().get(), std::this_thread::get_id());
    EXPECT_EQ(answered.get_future().get(), BridgeResult(nlohmann::json(true)));
    // After stop() a posted call is dropped without its callback being run. Stopping here also
    // matters because the bridge belongs to the fixture and outlives the locals that the handler
    // captured by reference.
    bridge.stop();
    bool ran = false;
    bridge.post(CommandCall::named("late"), [&](BridgeResult) { ran = true; });
    EXPECT_FALSE(ran);
}

// A bridge of two stream threads whose streamed calls ("stream_turn") queue by their argument
// "session"; a call of session "a" numbered 0 holds its thread until `release`.
class StreamingBridge {
public:
    // The last argument is the number of stream threads. The three functions given below are the
    // handler, the choice of lane by name, and the admission that yields the queue keys.
    StreamingBridge() : bridge(resolve_permissions(main_capability()), nullptr, 1, 2) {
        bridge.set_command_handler(
            [this](const CommandCall& c) -> std::optional<BridgeResult> {
                // Session "a" with n "0" gives the label "a0". Both must be strings: value() with
                // a text default throws when the stored member is a number.
                const std::string call = c.args.value("session", "") + c.args.value("n", "");
                std::unique_lock lock(mutex);
                // Recorded before the wait below, so `ran` lists calls in the order they started,
                // including one that is still held.
                ran.push_back(call);
                changed.notify_all();
                // Waiting gives up the mutex, so other calls can record themselves meanwhile. For
                // every label but "a0" the condition holds at once.
                changed.wait(lock, [&] { return released || call != "a0"; });
                return nlohmann::json(true);
            },
            [](std::string_view name) { return name == "stream_turn" ? Lane::Stream : Lane::Local; },
            [](const CommandCall& c) {
                const std::string session = c.args.value("session", "");
                // The session is the single queue key; an empty session yields no key.
                return Admission{{}, session.empty() ? std::vector<std::string>{} : std::vector<std::string>{session},
                                 false, nullptr, {}, {}};
            });
    }
    // Releases first because "a0" waits without a time limit and may still be held when a failed
    // assertion ends a test early. The stop() may be the second one, as a test can already have
    // stopped the bridge.
    ~StreamingBridge() {
        release();
        bridge.stop();
    }

    void post(std::string session, int n) {
        bridge.post(CommandCall::named("stream_turn", {{"session", session}, {"n", std::to_string(n)}}),
                    [this](BridgeResult r) {
                        EXPECT_TRUE(r.has_value());
                        ++answered;
                    });
    }
    // The condition looks at the whole record, so a call that started before this wait is found
    // too. Returns false after 60 seconds.
    bool wait_until_ran(const std::string& call) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return std::ranges::count(ran, call) > 0; });
    }
    // The flag is set under the mutex so that a handler cannot check it and then miss the wake-up.
    // It stays set, so later calls are not held.
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

    // Declared first and so destroyed last, after the mutex and the record its handler uses. The
    // destructor therefore has to stop the bridge before any member goes.
    CommandBridge bridge;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::string> ran;
    // Atomic because the callbacks raise it without taking the mutex.
    std::atomic<int> answered = 0;
};

// Streamed calls of one key run one after another in the order they were posted, and those waiting
// hold no thread: the calls of another key run meanwhile.
TEST(BridgeSerialTest, CallsOfOneKeyRunInOrderOfArrivalWithoutHoldingAThread) {
    StreamingBridge streaming;
    for (int n = 0; n < 5; ++n) streaming.post("a", n);
    streaming.post("b", 0);
    // "b" runs on the second thread while the calls of "a" wait behind its first.
    ASSERT_TRUE(streaming.wait_until_ran("b0"));
    {
        // The calls of "a" were posted before "b0", so without queueing by key "a1" would have had
        // the second thread first. The lock ends with this block because release() takes the same
        // mutex.
        std::lock_guard lock(streaming.mutex);
        EXPECT_EQ(std::ranges::count(streaming.ran, "a1"), 0);
    }
    streaming.release();
    // Polls for six answers, five of "a" and one of "b". Answers follow the handler, so `ran` is
    // complete once all six are counted.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (streaming.answered < 6 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(streaming.answered, 6);
    std::lock_guard lock(streaming.mutex);
    std::vector<std::string> of_a;
    std::ranges::copy_if(streaming.ran, std::back_inserter(of_a), [](const std::string& r) { return r.starts_with("a"); });
    EXPECT_EQ(of_a, (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4"}));
}

// Past the streaming calls and the bound of waiting ones, a streamed call is refused at once; the
// others are all answered.
TEST(BridgeSerialTest, AStreamedCallPastTheBoundOfWaitingCallsIsRefusedAtOnce) {
    StreamingBridge streaming;
    // The 2 stands for the stream threads. All these calls share one key, so one runs and limit -
    // 1 wait, which leaves a thread idle; the next call is still refused although its key "c" is
    // new, so the bound covers running and waiting calls together.
    const std::size_t limit = 2 + CommandBridge::kMaxWaitingStreams;
    for (std::size_t n = 0; n < limit; ++n) streaming.post("a", static_cast<int>(n));
    std::optional<BridgeResult> refused;
    streaming.bridge.post(CommandCall::named("stream_turn", {{"session", "c"}, {"n", "0"}}),
                          [&](BridgeResult r) { refused = std::move(r); });
    // Read without waiting or locking, which works only because a refusal runs the callback inside
    // post() itself.
    ASSERT_TRUE(refused.has_value());
    ASSERT_FALSE(refused->has_value());
    EXPECT_EQ(nlohmann::json::parse(refused->error().str())["type"], "RateLimit");
    streaming.release();
    // Queued calls are finished before stop() returns, so the count can be compared right after it
    // without polling.
    streaming.bridge.stop();
    EXPECT_EQ(static_cast<std::size_t>(streaming.answered), limit);
}

TEST(AppConfig, CarriesTheWindowPolicyAndUpdaterSettings) {
    const auto config = build_app_config();
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& w = config.windows.front();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Lanternix");
    EXPECT_EQ(w.width, 1200);
    EXPECT_EQ(w.height, 800);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(config.version, "1.6.2");
    EXPECT_EQ(config.identifier, "app.lanternix");
    // The given addresses go into connect-src alone, after 'self' and in the order passed.
    EXPECT_EQ(content_security_policy({"https://a", "https://b", "https://c", "https://d", "https://*.e"}),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "connect-src 'self' https://a https://b https://c https://d https://*.e; img-src 'self' data:; "
              "font-src 'self' data:");
    const auto& updater = config.plugins.at("updater");
    EXPECT_EQ(updater.at("endpoints").size(), 1u);
    // The placeholders in double braces are still unfilled in the configuration.
    EXPECT_TRUE(
        updater.at("endpoints")[0].get<std::string>().ends_with("/api/update/{{target}}/{{arch}}/{{current_version}}"));
    EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
    // Pins the number of resolved permissions, so adding or dropping one has to be matched here.
    EXPECT_EQ(config.permissions.allowed.size(), 100u);
}

}  // namespace
}  // namespace lanternix::shell
