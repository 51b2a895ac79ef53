#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "shell/app_config.hpp"

namespace lanternix::shell {
namespace {

class EchoPlugin final : public Plugin {
public:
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
    EXPECT_EQ(call("plugin:menu|new"), plain_failure("Command plugin:menu|new not found"));
    // Refused before any plug-in sees it.
    EXPECT_EQ(call("plugin:shell|open"), plain_failure("Command plugin:shell|open not allowed by ACL"));
    EXPECT_EQ(call("plugin:app|version", {}, false), plain_failure("Command plugin:app|version not allowed by ACL"));
    EXPECT_EQ(call("plugin:app|version", nlohmann::json::array()),
              plain_failure("Command plugin:app|version: arguments must be a JSON object"));
}

TEST_F(BridgeTest, RefusesApplicationCommandsAsNotFoundUntilAHandlerIsInstalled) {
    auto result = call("list_prompts");
    ASSERT_FALSE(result);
    EXPECT_EQ(nlohmann::json::parse(result.error().str()),
              nlohmann::json::parse(
                  R"({"type":"NotFound","data":{"message":"Unknown command: list_prompts","item":"list_prompts"}})"));
}

TEST_F(BridgeTest, HandsApplicationCommandsToTheInstalledHandler) {
    bridge.set_command_handler([](const CommandCall& c) -> std::optional<BridgeResult> {
        if (c.name == "get_display_name") return nlohmann::json("Ada");
        if (c.name == "list_prompts") return command_failure(CommandError::unauthorized("User not authenticated"));
        return std::nullopt;
    });
    EXPECT_EQ(call("get_display_name"), BridgeResult(nlohmann::json("Ada")));
    EXPECT_EQ(nlohmann::json::parse(call("list_prompts").error().str()),
              nlohmann::json::parse(R"({"type":"Unauthorized","data":{"message":"User not authenticated"}})"));
    EXPECT_EQ(call("nope"), plain_failure("Command nope not found"));
    EXPECT_EQ(call("get_display_name", {}, false),
              plain_failure("Command get_display_name not allowed from this page"));
    // A missing argument object counts as an empty one.
    EXPECT_EQ(call("get_display_name", nullptr), BridgeResult(nlohmann::json("Ada")));
}

TEST_F(BridgeTest, AnswersPostedCallsOnItsWorkers) {
    std::promise<std::thread::id> gate;
    bridge.set_command_handler([&](const CommandCall&) -> std::optional<BridgeResult> {
        gate.set_value(std::this_thread::get_id());
        return nlohmann::json(true);
    });
    std::promise<BridgeResult> answered;
    bridge.post(CommandCall::named("slow"), [&](BridgeResult r) { answered.set_value(std::move(r)); });
    EXPECT_NE(gate.get_future().get(), std::this_thread::get_id());
    EXPECT_EQ(answered.get_future().get(), BridgeResult(nlohmann::json(true)));
    bridge.stop();
    bool ran = false;
    bridge.post(CommandCall::named("late"), [&](BridgeResult) { ran = true; });
    EXPECT_FALSE(ran);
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
    EXPECT_EQ(content_security_policy({"https://a", "https://b", "https://c", "https://d", "https://*.e"}),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "connect-src 'self' https://a https://b https://c https://d https://*.e; img-src 'self' data:; "
              "font-src 'self' data:");
    const auto& updater = config.plugins.at("updater");
    EXPECT_EQ(updater.at("endpoints").size(), 1u);
    EXPECT_TRUE(
        updater.at("endpoints")[0].get<std::string>().ends_with("/api/update/{{target}}/{{arch}}/{{current_version}}"));
    EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
    EXPECT_EQ(config.permissions.allowed.size(), 100u);
}

}  // namespace
}  // namespace lanternix::shell
