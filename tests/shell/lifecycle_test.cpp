/*
 * Checks the start and the end of the application around a CommandBridge. The configuration is
 * built on a thread of its own; run_setup then passes the directories and the bridge to the
 * build_container hook and registers the plug-ins, and run_exit ends requests, waits for the
 * command threads and sends the last analytics. Most hooks here are lambdas that record or fail on
 * purpose, while one test uses the real core hooks. Log lines are captured from the shared logger
 * and compared as text.
 */
#include "shell/lifecycle.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "common/logging.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/storage/temp_home.hpp"
#include "platform/os/in_memory_secret_store.hpp"
#include "shell/shell_plugins.hpp"
#include "shell/updater_plugin.hpp"

namespace lanternix::shell {
namespace {

TEST(ContextThread, BuildsTheConfigurationOnAThreadWithAnEightMebibyteStack) {
    std::thread::id builder_thread;
    std::size_t stack = 0;
    // The builder writes to locals by reference without a lock, which holds because the call
    // returns only after the builder has finished.
    auto config = build_on_context_thread([&] {
        builder_thread = std::this_thread::get_id();
        pthread_attr_t attr;
        // Reads the attributes the running thread really has, so the stack size is measured rather
        // than taken from the request.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return build_app_config();
    });
    ASSERT_TRUE(config);
    EXPECT_EQ(config->product_name, "Lanternix");
    EXPECT_NE(builder_thread, std::this_thread::get_id());
    // At least, not exactly: the system may give a thread more stack than was asked for.
    EXPECT_GE(stack, kContextThreadStack);
}

TEST(ContextThread, ReportsABuilderThatFails) {
    // An exception that escaped a thread would end the process, so it has to be caught there and
    // come back as a value with its text in `detail`. The return type is spelled out because a
    // body that only throws would be deduced as void.
    auto config = build_on_context_thread([]() -> AppConfig { throw std::runtime_error("bad record"); });
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().kind, ContextThreadError::BuilderFailed);
    EXPECT_EQ(config.error().detail, "bad record");
}

class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_);
        // Level and message only: without a time the whole log can be compared exactly.
        sink_->set_pattern("%l %v");
        // The logger outlives the test while the sink writes into the fixture's stream, so
        // TearDown must take the sink out again.
        common::logging::get("lanternix_lib")->sinks().push_back(sink_);
    }
    void TearDown() override {
        auto& sinks = common::logging::get("lanternix_lib")->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    std::string log() const { return lines_.str(); }

    CommandBridge bridge{shell::resolve_permissions(shell::main_capability()), nullptr, 1};
    std::ostringstream lines_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
    testing::TempHome home_;
    // Initialised from `home_`, which therefore has to be declared before it.
    std::filesystem::path app_data_ = home_.path() / ".local" / "share" / "app.lanternix";
};

TEST_F(LifecycleTest, SetUpHandsTheDirectoriesToTheContainerAndRegistersTheUpdater) {
    AppDirectories seen;
    LifecycleHooks hooks;
    hooks.build_container = [&](const AppDirectories& dirs, CommandBridge&) -> std::expected<void, std::string> {
        seen = dirs;
        return {};
    };
    // Made with an error in place of settings, so its answer "no settings" to plugin:updater|check
    // shows that run_setup registered it and that the call reached it.
    auto updater = std::make_shared<UpdaterPlugin>(std::unexpected(std::string("no settings")), std::nullopt,
                                                   [](std::uint64_t, const nlohmann::json&) {});
    auto dirs = run_setup(bridge, hooks, {updater});
    ASSERT_TRUE(dirs);
    EXPECT_EQ(seen.app_data, app_data_);
    EXPECT_EQ(seen.conversations, app_data_ / "conversations");
    EXPECT_EQ(bridge.invoke(CommandCall::named("plugin:updater|check")), plain_failure("no settings"));
    EXPECT_EQ(log(),
              "info Initializing Lanternix application\n"
              "info App data directory: \"" +
                  app_data_.string() +
                  "\"\n"
                  "info Conversations will be stored at: \"" +
                  (app_data_ / "conversations").string() +
                  "\"\n"
                  "info Application container initialized successfully\n"
                  "info Application setup complete\n");
}

TEST_F(LifecycleTest, SetUpFailsWithTheFatalTexts) {
    LifecycleHooks hooks;
    hooks.build_container = [](const AppDirectories&, CommandBridge&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("Failed to create directory"));
    };
    EXPECT_EQ(run_setup(bridge, hooks, {}).error(),
              "Failed to initialize application container: Failed to create directory");
    // A failing hook must also keep the success line out of the log.
    EXPECT_EQ(log().find("Application container initialized successfully"), std::string::npos);
}

TEST_F(LifecycleTest, CoreHooksBuildTheContainerAndConnectTheDispatcher) {
    fakes::ScopedEnv no_traffic_log("LANTERNIX_TRAFFIC_LOG", "0");
    app::ContainerOptions options;
    // Keeps the container's secrets in memory, so the test does not touch the system's secret
    // store.
    options.secret_store = std::make_shared<platform::os::InMemorySecretStore>();
    const auto hooks = core_lifecycle_hooks(options);
    ASSERT_TRUE(run_setup(bridge, hooks, {}));
    EXPECT_TRUE(std::filesystem::is_directory(app_data_ / "conversations"));
    EXPECT_NE(log().find("info Application container initialized successfully\n"), std::string::npos);

    struct Case {
        const char* command;
        const char* args;
        const char* answer;  // {"ok": ...} or {"error": ...}
    };
    // The cases run in this order against one bridge. They separate errors raised by a command's
    // body, which are objects with "type" and "data", from the bridge's own errors, which are
    // plain strings. The last case differs from a known command only in its capital S, so names
    // are matched by case.
    const Case cases[] = {
        // A body's CommandError reaches the page as the plain error object.
        {"switch_user_context", R"({"userId":"../x"})",
         R"({"error":{"data":{"field":null,"message":"Invalid user_id: contains disallowed characters"},"type":"Validation"}})"},
        {"switch_user_context", R"({"userId":"ann"})",
         R"({"error":{"data":{"message":"User not authenticated"},"type":"Unauthorized"}})"},
        {"clear_user_context", "{}", R"({"ok":null})"},
        // Argument errors and unknown names are the bridge's plain texts.
        {"switch_user_context", "{}",
         R"({"error":"invalid args `userId` for command `switch_user_context`: missing required key userId"})"},
        {"Switch_user_context", "{}", R"({"error":"Command Switch_user_context not found"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto result = bridge.invoke(CommandCall::named(c.command, nlohmann::json::parse(c.args)));
        const auto got = result ? nlohmann::ordered_json{{"ok", result->parse()}}
                                : nlohmann::ordered_json{{"error", result.error().parse()}};
        // Compares text, so the order of the members in the answer counts too.
        EXPECT_EQ(got.dump(), c.answer);
    }
}

TEST_F(LifecycleTest, ExitLogsTheFlushOutcome) {
    LifecycleHooks hooks;
    // With no flush_analytics hook set, the exit writes no line at all.
    run_exit(hooks, bridge);
    EXPECT_EQ(log(), "") << "nothing to flush without analytics";

    std::expected<std::optional<FlushCounts>, std::string> outcome = std::optional<FlushCounts>{};
    // Returns `outcome` through a reference, so assigning to it between runs changes what the next
    // exit sees: an empty optional means no events, {3, 1} means 3 accepted and 1 rejected, and an
    // error is logged as a warning. The same bridge goes through several exits, so run_exit must
    // cope with one that has already ended.
    hooks.flush_analytics = [&] { return outcome; };
    run_exit(hooks, bridge);
    outcome = std::optional<FlushCounts>(FlushCounts{3, 1});
    run_exit(hooks, bridge);
    outcome = std::unexpected(std::string("Network request failed"));
    run_exit(hooks, bridge);
    EXPECT_EQ(log(),
              "info [Analytics] App exiting, flushing remaining events\n"
              "info [Analytics] Exit flush: no events in buffer\n"
              "info [Analytics] App exiting, flushing remaining events\n"
              "info [Analytics] Exit flush complete: 3 accepted, 1 rejected\n"
              "info [Analytics] App exiting, flushing remaining events\n"
              "warning [Analytics] Exit flush failed: Network request failed\n");
}

// A call held by a server that does not answer, which only the core's end of requests stops: the
// exit ends it rather than waiting for it, and the last analytics carry what it tracked on its way
// out.
TEST_F(LifecycleTest, ExitEndsTheRequestsBeforeItWaitsForTheCallsAndThenSendsTheirAnalytics) {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    bool requests_ended = false;
    std::vector<std::string> tracked;
    bridge.set_command_handler([&](const CommandCall&) -> std::optional<BridgeResult> {
        std::unique_lock lock(mutex);
        running = true;
        changed.notify_all();
        // The time limit turns a wrong order into a readable result: if the exit waited for this
        // call before ending the requests, the entry would be "waited for by the exit" instead of
        // a test that hangs.
        const bool ended = changed.wait_for(lock, std::chrono::minutes(2), [&] { return requests_ended; });
        tracked.push_back(ended ? "ended by the exit" : "waited for by the exit");
        return command_failure(CommandError::network("the request was stopped", false));
    });
    std::promise<BridgeResult> answered;
    bridge.post(CommandCall::named("get_ai_energy_status"), [&](BridgeResult r) { answered.set_value(std::move(r)); });
    {
        std::unique_lock lock(mutex);
        // Makes sure the call is really running before the exit begins. The lock is dropped with
        // this block, since the handler and the hooks need the mutex.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(2), [&] { return running; }));
    }

    std::vector<std::string> steps;
    std::vector<std::string> flushed;
    LifecycleHooks hooks;
    // Plays the part of the core's end of requests: it is the only thing that lets the held
    // handler go on before its time limit.
    hooks.cancel_streams = [&] {
        std::lock_guard lock(mutex);
        requests_ended = true;
        changed.notify_all();
    };
    hooks.flush_analytics = [&]() -> std::expected<std::optional<FlushCounts>, std::string> {
        std::lock_guard lock(mutex);
        // Copies what has been tracked by the time of the flush. The handler's entry is there only
        // if the command threads were waited for first.
        flushed = tracked;
        return std::optional<FlushCounts>(FlushCounts{tracked.size(), 0});
    };
    // The third argument is called with the name of each step, which lets the order be compared
    // below.
    run_exit(hooks, bridge, [&](const char* step) { steps.emplace_back(step); });

    EXPECT_EQ(flushed, std::vector<std::string>{"ended by the exit"});
    EXPECT_EQ(steps, (std::vector<std::string>{"ending the turns and requests", "waiting for the command threads",
                                               "sending the last analytics"}));
    auto answer = answered.get_future();
    // A wait of zero seconds only looks: the answer must already be there when run_exit returns.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the call outlived the exit";
    EXPECT_FALSE(answer.get());
}

}  // namespace
}  // namespace lanternix::shell
