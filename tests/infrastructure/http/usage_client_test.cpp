#include "infrastructure/http/usage_client.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_backend.hpp"
#include "fakes/fake_usage_service.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/test_env.hpp"

namespace lanternix::infrastructure::http {
namespace {

using fakes::FakeUsageService;
using nlohmann::json;

std::string failure(const InfraResult<std::vector<domain::UserLimit>>& result) {
    if (result) return "no failure";
    return result.error().display();
}

TEST(UsageClientParseTest, ReadsEveryKnownShape) {
    const std::vector<json> limits = {FakeUsageService::limit(42.5, "monthly"),
                                      FakeUsageService::limit(std::nullopt, "daily")};
    for (auto shape : FakeUsageService::kShapes) {
        SCOPED_TRACE(static_cast<int>(shape));
        auto parsed = UsageHttpClient::parse_limits_response(FakeUsageService::body(limits, shape));
        ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
        const std::size_t expected = shape == FakeUsageService::Shape::SingleData ? 1 : 2;
        ASSERT_EQ(parsed->size(), expected);
        EXPECT_EQ((*parsed)[0].name, "monthly");
        EXPECT_EQ((*parsed)[0].ai_energy_percent, 42.5);
        EXPECT_EQ((*parsed)[0].period_end, "2025-04-01T00:00:00Z");
        EXPECT_EQ((*parsed)[0].ai_requests.remaining, 750);
        if (expected == 2) {
            EXPECT_FALSE((*parsed)[1].ai_energy_percent.has_value());
        }
    }
    EXPECT_TRUE(UsageHttpClient::parse_limits_response("[]")->empty());
    EXPECT_TRUE(UsageHttpClient::parse_limits_response(R"({"data":{"limits":[]}})")->empty());

    // Of a key given twice the last counts.
    auto doubled = FakeUsageService::limit(10.0).dump();
    doubled.insert(doubled.size() - 1, R"(,"aiEnergyPercent":60)");
    auto parsed = UsageHttpClient::parse_limits_response("[" + doubled + "]");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
    EXPECT_EQ((*parsed)[0].ai_energy_percent, 60.0);

    // Read under the answer rules: a lone surrogate escape in a used text becomes U+FFFD, and odd
    // values where nothing reads them cost nothing, also in an answer that does not read (whose
    // value the log line describes instead of writing it out).
    auto odd = FakeUsageService::limit(10.0).dump();
    odd.insert(odd.size() - 1, R"(,"trend":1e400,"extra":)" + std::string(10'000, '[') + std::string(10'000, ']'));
    odd.replace(odd.find(R"("name":")") + 8, 0, R"(\ud800)");
    parsed = UsageHttpClient::parse_limits_response(R"({"data":{"limits":[)" + odd + "]}}");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
    EXPECT_TRUE((*parsed)[0].name.starts_with("\uFFFD")) << (*parsed)[0].name;
    const auto unread = R"({"plan":)" + std::string(10'000, '[') + std::string(10'000, ']') + "}";
    EXPECT_TRUE(failure(UsageHttpClient::parse_limits_response(unread))
                    .starts_with("Network request failed: Unrecognized API response format"));

    // A "data" that fits none of its shapes goes on to the top-level "limits".
    parsed = UsageHttpClient::parse_limits_response(
        json{{"data", "none"}, {"limits", {FakeUsageService::limit(5.0)}}}.dump());
    ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
    EXPECT_EQ((*parsed)[0].ai_energy_percent, 5.0);
}

TEST(UsageClientParseTest, FailureTextsNameTheShape) {
    auto no_name = FakeUsageService::limit(1.0);
    no_name.erase("displayName");
    const json list = json::array({no_name});
    const std::pair<std::string, std::string> cases[] = {
        {json{{"data", {{"limits", list}}}}.dump(), "Failed to parse limits array: missing field `displayName`"},
        {json{{"data", list}}.dump(), "Failed to parse limits array: missing field `displayName`"},
        {json{{"data", no_name}}.dump(), "Failed to parse single limit: missing field `displayName`"},
        {json{{"limits", list}}.dump(), "Failed to parse limits: missing field `displayName`"},
        {list.dump(), "Failed to parse direct array: missing field `displayName`"},
        {R"({"data":{"plan":"free"}})", "Unrecognized API response format"},
        {R"("limits")", "Unrecognized API response format"},
        {"not json", "Invalid JSON response: "},
    };
    fakes::LogCapture client_log("lanternix_lib::infrastructure::http::usage_client");
    for (const auto& [body, text] : cases) {
        const auto parsed = UsageHttpClient::parse_limits_response(body);
        const auto shown = failure(parsed);
        EXPECT_TRUE(shown.starts_with("Network request failed: " + text)) << body << "\n" << shown;
        // The server's answer that does not read: worth a retry, and no fault of the connection.
        ASSERT_FALSE(parsed);
        const auto command = CommandError(parsed.error()).to_json();
        EXPECT_EQ(command["data"]["retryable"], true) << body;
        EXPECT_TRUE(command["data"]["message"].get<std::string>().ends_with(
            "; the server sent an answer that could not be read. Please try again."))
            << command.dump();
    }
    // Each failure is logged with the offending value.
    EXPECT_EQ(client_log.texts(spdlog::level::err).size(), std::size(cases));
    EXPECT_TRUE(client_log.contains("Unrecognized response format: {\"data\":{\"plan\":\"free\"}}"));
}

TEST(UsageClientTest, AsksBelowTheConfiguredBaseAndPassesFailuresOn) {
    fakes::FakeBackend backend;
    FakeUsageService usage(backend);
    ClientOptions options;
    options.retry_limit = 0;
    auto client = ResilientHttpClient::create(std::move(options), {});
    ASSERT_TRUE(client.has_value());
    UsageHttpClient usage_client(*client);

    // The base is used as it is: a trailing slash doubles.
    {
        fakes::ScopedEnv base("VEXA_API_BASE", backend.base_url() + "/");
        EXPECT_FALSE(usage_client.get_user_limits().has_value());
        ASSERT_EQ(backend.requests().size(), 1u);
        EXPECT_EQ(backend.requests()[0].target, "//api/v1/limits");
    }

    fakes::ScopedEnv base("VEXA_API_BASE", backend.base_url());
    auto limits = usage_client.get_user_limits();
    ASSERT_TRUE(limits.has_value()) << limits.error().display();
    EXPECT_EQ(limits->size(), 1u);
    EXPECT_EQ(usage.requests().back().target, "/api/v1/limits");

    usage.answer({fakes::ScriptedAnswer::json(
        401, R"({"success":false,"error":{"code":"UNAUTHORIZED","message":"Invalid or expired token"}})")});
    auto refused = usage_client.get_user_limits();
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().get_if<InfrastructureError::ApiResponse>(), nullptr) << refused.error().display();
}

}  // namespace
}  // namespace lanternix::infrastructure::http
