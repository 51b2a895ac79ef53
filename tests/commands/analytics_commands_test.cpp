/*
 * Runs the analytics commands through the dispatcher of a whole core whose backend is a fake
 * events route. Tracked events, single or in a batch, go into a buffer without any request; a
 * flush sends the buffer as one batch and answers with the accepted and rejected counts. A failed
 * send is reported and its events are not kept, and clearing the user context sends what is
 * buffered by itself. The fixture signs nobody in, because tracking needs no user.
 */
#include "commands/analytics.hpp"

#include <gtest/gtest.h>

#include "app/core_state.hpp"
#include "fakes/eventually.hpp"
#include "fakes/fake_analytics_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/sign_in_as.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "infrastructure/storage/temp_home.hpp"
#include "platform/os/in_memory_secret_store.hpp"

namespace lanternix::commands {
namespace {

using fakes::FakeAnalyticsService;
using fakes::ScriptedAnswer;
using nlohmann::json;
using nlohmann::ordered_json;

// The analytics commands through the dispatcher, on a core whose backend is the fake events route.
class AnalyticsCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto app_data = home.path() / "data";
        auto built = app::build_core(app_data, app_data / "conversations", app::ContainerOptions{secrets});
        ASSERT_TRUE(built.has_value()) << built.error().display();
        core = std::move(*built);
    }

    // The dispatcher's outer result is empty for an unknown command name; the inner one is the
    // command's value or error. The payload is parsed here, so it has to be valid JSON even where
    // a test wants the command to refuse it.
    std::string call(std::string_view name, const std::string& payload = "{}") {
        auto answer = core.dispatcher->dispatch(name, json::parse(payload), lib::AppHandle());
        if (!answer) return "not a command";
        return *answer ? R"({"ok":)" + (*answer)->str() + "}" : R"({"error":)" + answer->error().str() + "}";
    }

    // The backend address is in the environment before SetUp builds the core. Members are
    // destroyed in reverse order, so the core is gone before the backend and the home directory
    // are.
    testing::TempHome home;
    fakes::ScopedEnv no_traffic_log{"LANTERNIX_TRAFFIC_LOG", "0"};
    fakes::FakeBackend backend;
    FakeAnalyticsService analytics{backend};
    fakes::ScopedEnv backend_env{"VEXA_API_BASE", backend.base_url()};
    std::shared_ptr<platform::os::InMemorySecretStore> secrets = std::make_shared<platform::os::InMemorySecretStore>();
    app::CoreState core;
};

// hadEvents tells an empty buffer apart from a batch that was sent but had no event accepted.
constexpr char kNothingSent[] = R"({"ok":{"accepted":0,"rejected":0,"hadEvents":false}})";

TEST_F(AnalyticsCommandsTest, EventsAreBufferedUntilAFlushSendsThem) {
    EXPECT_EQ(call("flush_analytics"), kNothingSent);
    EXPECT_TRUE(analytics.requests().empty());

    // Nobody is signed in: the events are accepted all the same.
    EXPECT_EQ(call("track_event", R"({"request":{"eventName":"opened","properties":{"a":1}}})"), R"({"ok":null})");
    // Properties may also come as a string holding JSON; it is parsed, so this event reaches the
    // server with the same object as the one before. With null, the member is left out of the sent
    // event altogether.
    EXPECT_EQ(call("track_event", R"({"request":{"eventName":"counted","properties":"{\"a\":1}"}})"), R"({"ok":null})");
    EXPECT_EQ(call("track_event", R"({"request":{"eventName":"plain","properties":null}})"), R"({"ok":null})");
    EXPECT_EQ(call("track_event_batch", R"({"requests":[]})"), R"({"ok":null})");
    EXPECT_TRUE(analytics.requests().empty());

    // The empty batch above added nothing, so only the three single events are counted.
    EXPECT_EQ(call("flush_analytics"), R"({"ok":{"accepted":3,"rejected":0,"hadEvents":true}})");
    const auto events = analytics.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["properties"], json({{"a", 1}}));
    EXPECT_EQ(events[1]["properties"], json({{"a", 1}}));
    EXPECT_FALSE(events[2].contains("properties"));

    // A partly refused batch answers the server's counts.
    analytics.interrupt(ScriptedAnswer::json(
        200, FakeAnalyticsService::reply(1, 1, json::array({{{"index", 1}, {"error", "unknown"}}}))));
    EXPECT_EQ(call("track_event_batch", R"({"requests":[{"eventName":"x"},{"eventName":"y"}]})"), R"({"ok":null})");
    // Both events were sent, but the counts are taken from the reply, which accepts one and
    // rejects one.
    EXPECT_EQ(call("flush_analytics"), R"({"ok":{"accepted":1,"rejected":1,"hadEvents":true}})");
}

TEST_F(AnalyticsCommandsTest, AFailedSendIsReportedOnceAndItsBatchDropped) {
    analytics.interrupt(ScriptedAnswer::json(400, R"({"success":false,"error":{"code":"BAD","message":"bad"}})"));
    ASSERT_EQ(call("track_event", R"({"request":{"eventName":"lost"}})"), R"({"ok":null})");
    // The message carries the status and the whole response body, and a 400 is marked as not
    // retryable.
    EXPECT_EQ(call("flush_analytics"),
              R"({"error":{"data":{"message":"HTTP error 400: {\"success\":false,\"error\":{\"code\":\"BAD\",)"
              R"(\"message\":\"bad\"}}","retryable":false},"type":"Network"}})");
    // The failed batch was not put back: the second flush finds the buffer empty, and the request
    // count stays at 1.
    EXPECT_EQ(call("flush_analytics"), kNothingSent);
    EXPECT_EQ(analytics.requests().size(), 1u);
}

// All requests of a batch have to be read before any is buffered. The first one here is valid, yet
// the flush at the end finds nothing to send. Such argument errors are plain strings and not
// objects with a type and data.
TEST_F(AnalyticsCommandsTest, OneBadRequestRefusesTheWholeBatch) {
    // The member that does not read is named.
    EXPECT_TRUE(call("track_event_batch", R"({"requests":[{"eventName":"ok"},{"eventName":5}]})")
                    .starts_with(R"({"error":"invalid args `eventName` for command `track_event_batch`)"));
    // A missing name is refused in the same form as one of the wrong type.
    EXPECT_TRUE(call("track_event", R"({"request":{"properties":{}}})")
                    .starts_with(R"({"error":"invalid args `eventName` for command `track_event`)"));
    EXPECT_EQ(call("flush_analytics"), kNothingSent);
}

TEST_F(AnalyticsCommandsTest, SigningOutSendsTheBufferedEventsAfterItsAnswer) {
    fakes::sign_in_as(*core.container, *secrets, "user-1");
    ASSERT_TRUE(core.container->switch_user_context("user-1"));
    ASSERT_EQ(call("track_event", R"({"request":{"eventName":"before_sign_out"}})"), R"({"ok":null})");
    ASSERT_TRUE(core.container->clear_user_context());
    // No flush is called here; the sign-out starts the send, which may still be under way when
    // clear_user_context returns, so the test waits for the request.
    ASSERT_TRUE(fakes::eventually([&] { return analytics.requests().size() == 1; }));
    EXPECT_EQ(analytics.events()[0]["eventName"], "before_sign_out");
}

}  // namespace
}  // namespace lanternix::commands
