/*
 * Runs the get_ai_energy_status command through the dispatcher of a whole core that keeps its data
 * in a temporary home and talks to a fake backend. Each test scripts the backend's answer, calls
 * the command and compares the reply as JSON. The command turns the used percentage of the first
 * limit into the percentage left, and turns bad answers, a rate limit or a missing sign-in into
 * typed errors. The fixture signs a user in first, since without one the command is refused before
 * it asks the backend.
 */
#include "commands/ai_energy.hpp"

#include <gtest/gtest.h>

#include "app/core_state.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_usage_service.hpp"
#include "fakes/sign_in_as.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/storage/temp_home.hpp"
#include "platform/os/in_memory_secret_store.hpp"

namespace lanternix::commands {
namespace {

using fakes::FakeUsageService;
using nlohmann::json;
using nlohmann::ordered_json;

// The usage command through the dispatcher, against the fake usage route.
class AiEnergyCommandsTest : public ::testing::Test {
protected:
    // A user signed in with the library open: the usage is a signed-in user's.
    void SetUp() override {
        const auto app_data = home.path() / "data";
        // The core gets the same secret store that the sign-in below writes to. A fatal failure in
        // SetUp also keeps the test body from running, so no test works on a half-built core.
        auto built = app::build_core(app_data, app_data / "conversations", app::ContainerOptions{secrets});
        ASSERT_TRUE(built.has_value()) << built.error().display();
        core = std::move(*built);
        fakes::sign_in_as(*core.container, *secrets, "user-1");
        ASSERT_TRUE(core.container->switch_user_context("user-1"));
    }

    // Two levels can fail: an empty outer result means the dispatcher does not know the name, and
    // the inner one holds the command's value or its error. Both are wrapped as {"ok":...} or
    // {"error":...}, so one string comparison also fixes the key order and number format, such as
    // 0.0.
    std::string status() {
        auto answer = core.dispatcher->dispatch("get_ai_energy_status", json::object(), lib::AppHandle());
        if (!answer) return "not a command";
        return *answer ? R"({"ok":)" + (*answer)->str() + "}" : R"({"error":)" + answer->error().str() + "}";
    }

    // The order of the members matters. The environment variables are set before SetUp builds the
    // core, and because members are destroyed in reverse, the core goes first while the backend
    // and the home directory still exist.
    testing::TempHome home;
    fakes::ScopedEnv no_traffic_log{"LANTERNIX_TRAFFIC_LOG", "0"};
    fakes::FakeBackend backend;
    FakeUsageService usage{backend};
    fakes::ScopedEnv backend_env{"VEXA_API_BASE", backend.base_url()};
    std::shared_ptr<platform::os::InMemorySecretStore> secrets = std::make_shared<platform::os::InMemorySecretStore>();
    app::CoreState core;
};

TEST_F(AiEnergyCommandsTest, RemainingEnergyOfTheFirstLimit) {
    // The result is 100 minus the used share, held at 0 from below but not capped above: 42.5
    // gives 57.5, 130 gives 0.0 and -10 gives 110.0. A used-up limit still counts as available;
    // only a missing percentage makes it unavailable, with null as the value.
    const std::pair<std::optional<double>, std::string> cases[] = {
        {42.5,
         R"({"ok":{"percentRemaining":57.5,"isAvailable":true,"resetAt":"2025-04-01T00:00:00Z","period":"monthly"}})"},
        {100,
         R"({"ok":{"percentRemaining":0.0,"isAvailable":true,"resetAt":"2025-04-01T00:00:00Z","period":"monthly"}})"},
        {130,
         R"({"ok":{"percentRemaining":0.0,"isAvailable":true,"resetAt":"2025-04-01T00:00:00Z","period":"monthly"}})"},
        {-10,
         R"({"ok":{"percentRemaining":110.0,"isAvailable":true,"resetAt":"2025-04-01T00:00:00Z","period":"monthly"}})"},
        {std::nullopt,
         R"({"ok":{"percentRemaining":null,"isAvailable":false,"resetAt":"2025-04-01T00:00:00Z","period":"monthly"}})"},
    };
    for (const auto& [percent, expected] : cases) {
        // A second limit never counts.
        usage.answer_limits({FakeUsageService::limit(percent), FakeUsageService::limit(1.0, "daily")});
        // In the failure message -1 stands for the row without a percentage.
        EXPECT_EQ(status(), expected) << (percent ? *percent : -1);
    }

    // A limit without its period fields is still accepted: both come back as empty strings, and
    // 100 - 30 = 70 is reported as usual.
    auto bare = FakeUsageService::limit(30.0);
    bare.erase("periodEnd");
    bare.erase("resetPeriod");
    usage.answer_limits({bare});
    EXPECT_EQ(status(), R"({"ok":{"percentRemaining":70.0,"isAvailable":true,"resetAt":"","period":""}})");
    // Each call asks the backend; the request carries no token to a host that is not the backend's own.
    const auto requests = usage.requests();
    // Five table rows and the bare limit make six calls, so no answer was served from a cache.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests.back().target, "/api/v1/limits");
    EXPECT_FALSE(requests.back().header("Authorization").has_value());
}

TEST_F(AiEnergyCommandsTest, EveryShapeGivesTheSameAnswer) {
    const std::string expected =
        R"({"ok":{"percentRemaining":75.0,"isAvailable":true,"resetAt":"2025-04-01T00:00:00Z","period":"monthly"}})";
    for (auto shape : FakeUsageService::kShapes) {
        usage.answer_limits({FakeUsageService::limit(25.0)}, shape);
        EXPECT_EQ(status(), expected) << static_cast<int>(shape);
    }
}

TEST_F(AiEnergyCommandsTest, FailuresReachTheInterface) {
    // An empty list is readable but holds nothing to report, so it is a Validation error and not a
    // Network one.
    usage.answer_limits({}, FakeUsageService::Shape::NestedLimits);
    EXPECT_EQ(status(), R"({"error":{"data":{"field":null,"message":"No usage limits found"},"type":"Validation"}})");

    // Unlike the period fields, aiRequests is required. Only the start of the message is compared,
    // which leaves the rest of the parser's text open.
    auto incomplete = FakeUsageService::limit(10.0);
    incomplete.erase("aiRequests");
    usage.answer_limits({incomplete});
    auto answer = json::parse(status());
    EXPECT_EQ(answer["error"]["type"], "Network");
    EXPECT_EQ(answer["error"]["data"]["retryable"], true);
    EXPECT_TRUE(answer["error"]["data"]["message"].get<std::string>().starts_with(
        "Network request failed: Failed to parse limits array: missing field `aiRequests`"))
        << answer.dump();

    usage.answer({fakes::ScriptedAnswer::json(200, R"({"data":{"plan":"free"}})")});
    EXPECT_EQ(
        status(),
        R"({"error":{"data":{"message":"Network request failed: Unrecognized API response format; the server sent an answer that could not be read. Please try again.","retryable":true},"type":"Network"}})");

    // The body is an empty object, so the error type comes from the status 429 alone.
    usage.answer({fakes::ScriptedAnswer::json(429, "{}")});
    EXPECT_EQ(json::parse(status())["error"]["type"], "RateLimit");

    // Nobody signed in: said as every command that needs a sign-in says it, and nothing is asked.
    ASSERT_TRUE(core.container->clear_user_context());
    // Taken before the call, so that an equal count afterwards shows the sign-in check comes ahead
    // of the request.
    const std::size_t asked = usage.requests().size();
    EXPECT_EQ(status(), R"({"error":{"data":{"message":"User not authenticated"},"type":"Unauthorized"}})");
    EXPECT_EQ(usage.requests().size(), asked);
}

}  // namespace
}  // namespace lanternix::commands
