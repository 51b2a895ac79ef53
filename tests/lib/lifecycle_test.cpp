/*
 * Exercises building the configuration on a separate thread, quoting paths for the log, and the
 * start and exit steps of the application. The start and exit tests pass in hooks for the
 * container and the analytics flush, then compare the returned result and the complete log text.
 * The environment and the logger they use belong to the whole process, so the fixture redirects
 * both before a test and puts them back afterwards.
 */
#include "lib/lifecycle.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>

#include "common/logging.hpp"

namespace lanternix::lib {
namespace {

TEST(ContextThread, BuildsTheConfigurationOnAThreadWithAnEightMebibyteStack) {
    std::thread::id builder_thread;
    std::size_t stack = 0;
    // The lambda writes to locals by reference and they are read right after the call, so the call
    // must not return before the builder has finished.
    auto config = build_on_context_thread([&] {
        builder_thread = std::this_thread::get_id();
        pthread_attr_t attr;
        // Fills attr with the attributes the running thread really has, so the size read next is
        // the real stack and not a default. The filled object must be destroyed afterwards.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return build_app_config();
    });
    ASSERT_TRUE(config);
    EXPECT_EQ(config->product_name, "Lanternix");
    EXPECT_NE(builder_thread, std::this_thread::get_id());
    EXPECT_GE(stack, kContextThreadStack);
}

TEST(ContextThread, ReportsABuilderThatFails) {
    // The return type is spelled out because a lambda that only throws would otherwise deduce
    // void.
    auto config = build_on_context_thread([]() -> AppConfig { throw std::runtime_error("bad record"); });
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().kind, ContextThreadError::BuilderFailed);
    EXPECT_EQ(config.error().detail, "bad record");
}

TEST(DebugQuoted, EscapesQuotesBackslashesAndControlCharacters) {
    EXPECT_EQ(debug_quoted("/home/ada/.local/share/app.lanternix"), "\"/home/ada/.local/share/app.lanternix\"");
    EXPECT_EQ(debug_quoted("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u{1}\"");
    // Printable letters outside ASCII pass through unescaped.
    EXPECT_EQ(debug_quoted("żółw"), "\"żółw\"");
}

class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_DATA_HOME");
        // Copied before setenv, which may invalidate the pointer from getenv. An empty optional
        // means the variable was unset, which differs from set but empty.
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_DATA_HOME", "/tmp/lanternix-lifecycle-data", 1);
        // The sink keeps a reference to lines_, so it has to leave the shared logger before the
        // fixture is destroyed.
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_);
        // Level and message only: a timestamp would make exact comparison impossible.
        sink_->set_pattern("%l %v");
        common::logging::get("lanternix_lib")->sinks().push_back(sink_);
    }
    void TearDown() override {
        auto& sinks = common::logging::get("lanternix_lib")->sinks();
        // Removes just this fixture's sink, found by pointer, and leaves the logger's other sinks
        // in place.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    std::string log() const { return lines_.str(); }

    CommandBridge bridge{platform::resolve_permissions(platform::main_capability()), nullptr, 1};
    std::ostringstream lines_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
    std::optional<std::string> saved_;
};

TEST_F(LifecycleTest, SetUpHandsTheDirectoriesToTheContainerAndRegistersTheUpdater) {
    AppDirectories seen;
    LifecycleHooks hooks;
    hooks.build_container = [&](const AppDirectories& dirs, CommandBridge&) -> std::expected<void, std::string> {
        seen = dirs;
        return {};
    };
    auto dirs = run_setup(bridge, hooks);
    ASSERT_TRUE(dirs);
    EXPECT_EQ(seen.app_data, "/tmp/lanternix-lifecycle-data/app.lanternix");
    EXPECT_EQ(seen.conversations, "/tmp/lanternix-lifecycle-data/app.lanternix/conversations");
    // Runs before the log is compared, so this command must not add a line of its own.
    EXPECT_EQ(bridge.invoke(CommandCall::named("plugin:updater|check")), BridgeResult(nullptr));
    EXPECT_EQ(log(),
              "info Initializing Lanternix application\n"
              "info App data directory: \"/tmp/lanternix-lifecycle-data/app.lanternix\"\n"
              "info Conversations will be stored at: \"/tmp/lanternix-lifecycle-data/app.lanternix/conversations\"\n"
              "info Application container initialized successfully\n"
              "info Application setup complete\n");
}

TEST_F(LifecycleTest, SetUpFailsWithTheFatalTexts) {
    LifecycleHooks hooks;
    hooks.build_container = [](const AppDirectories&, CommandBridge&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("Failed to create directory"));
    };
    EXPECT_EQ(run_setup(bridge, hooks).error(), "Failed to initialize application container: Failed to create directory");

    const char* home = std::getenv("HOME");
    const std::optional<std::string> saved_home = home ? std::optional<std::string>(home) : std::nullopt;
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    auto missing = run_setup(bridge, {});
    // HOME is restored before the assertion, because a failing ASSERT leaves the function at once
    // and TearDown restores only XDG_DATA_HOME.
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Failed to get app data directory: ")) << missing.error();
}

TEST_F(LifecycleTest, ExitLogsTheFlushOutcome) {
    LifecycleHooks hooks;
    run_exit(hooks);
    EXPECT_EQ(log(), "") << "nothing to flush without analytics";

    std::expected<std::optional<FlushCounts>, std::string> outcome = std::optional<FlushCounts>{};
    // Captures outcome by reference, so each reassignment below changes what the next run_exit
    // receives: an empty buffer, then counts, then an error.
    hooks.flush_analytics = [&] { return outcome; };
    run_exit(hooks);
    outcome = std::optional<FlushCounts>(FlushCounts{3, 1});
    run_exit(hooks);
    outcome = std::unexpected(std::string("Network request failed"));
    run_exit(hooks);
    EXPECT_EQ(log(),
              "info [Analytics] App exiting, flushing remaining events\n"
              "info [Analytics] Exit flush: no events in buffer\n"
              "info [Analytics] App exiting, flushing remaining events\n"
              "info [Analytics] Exit flush complete: 3 accepted, 1 rejected\n"
              "info [Analytics] App exiting, flushing remaining events\n"
              "warning [Analytics] Exit flush failed: Network request failed\n");
}

}  // namespace
}  // namespace lanternix::lib
