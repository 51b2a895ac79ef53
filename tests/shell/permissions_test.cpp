/*
 * Checks how a capability becomes a map of granted plugin commands and how a single call is then
 * allowed or refused. The fixture resolves the main capability anew for each test, and its helper
 * asks about one command from a given window and page origin. An empty optional means the call may
 * go on; otherwise it holds the refusal text. Names without the plugin: prefix are let through,
 * since this capability leaves application commands unchecked.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

namespace lanternix::shell {
namespace {

class PermissionsTest : public ::testing::Test {
protected:
    ResolvedPermissions resolved = resolve_permissions(main_capability());
    // The defaults stand for the usual caller, the main window on a local page, so a test names
    // only what it varies.
    std::optional<std::string> check(std::string_view command, std::string_view window = "main", bool local = true) {
        return check_access(resolved, command, Caller{window, local});
    }
};

TEST_F(PermissionsTest, ResolvesTheCapabilityIntoOneHundredCommands) {
    EXPECT_EQ(resolved.allowed.size(), 100u);
    EXPECT_TRUE(resolved.denied.empty());
    EXPECT_FALSE(resolved.app_commands_checked);
    const Grant grant{true, {"main"}};
    for (const auto& [command, grants] : resolved.allowed) {
        // These three carry two grants, and the loop shows both to be equal: resolving keeps
        // repeated grants instead of merging them.
        const std::size_t expected = command == "plugin:event|emit" || command == "plugin:event|listen" ||
                                             command == "plugin:webview|get_all_webviews"
                                         ? 2u
                                         : 1u;
        EXPECT_EQ(grants.size(), expected) << command;
        for (const auto& g : grants) EXPECT_EQ(g, grant) << command;
    }
    ASSERT_EQ(resolved.global_scopes.size(), 1u);
    EXPECT_EQ(resolved.global_scopes.at("fs").allow, std::vector<std::string>{"$APPDATA/**"});
    EXPECT_TRUE(resolved.global_scopes.at("fs").deny.empty());

    std::map<std::string, int> per_plugin;
    for (const auto& [command, grants] : resolved.allowed) {
        // Cuts out the name between "plugin:" (seven characters) and the bar: in plugin:fs|mkdir
        // the bar is at 9, so substr(7, 2) gives fs. The expected counts add up to the 100
        // commands above.
        per_plugin[command.substr(7, command.find('|') - 7)] += 1;
    }
    EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 7},
                                                      {"dialog", 2},
                                                      {"event", 4},
                                                      {"fs", 3},
                                                      {"image", 5},
                                                      {"menu", 22},
                                                      {"path", 8},
                                                      {"process", 1},
                                                      {"resources", 1},
                                                      {"tray", 11},
                                                      {"updater", 4},
                                                      {"webview", 6},
                                                      {"window", 26}}));
}

TEST_F(PermissionsTest, AllowsWhatTheInterfaceUses) {
    for (auto command :
         {"plugin:app|version", "plugin:event|listen", "plugin:event|unlisten", "plugin:path|resolve_directory",
          "plugin:dialog|open", "plugin:dialog|save", "plugin:fs|read_text_file", "plugin:fs|write_text_file",
          "plugin:fs|mkdir", "plugin:process|restart", "plugin:updater|check", "plugin:updater|download_and_install",
          "plugin:resources|close", "plugin:window|internal_toggle_maximize"}) {
        EXPECT_EQ(check(command), std::nullopt) << command;
    }
}

TEST_F(PermissionsTest, RefusesEverythingElseWithTheCommandNamed) {
    // The last name ends in a space: names must match exactly, so it is not the allowed
    // plugin:event|listen.
    for (auto command : {"plugin:window|set_title", "plugin:window|close", "plugin:shell|open", "plugin:fs|remove",
                         "plugin:fs|read_file", "plugin:process|exit", "plugin:app|app_hide", "plugin:event|listen "}) {
        EXPECT_EQ(check(command), "Command " + std::string(command) + " not allowed by ACL") << command;
    }
    // Only the window "main", and only the application's own pages.
    EXPECT_EQ(check("plugin:event|listen", "settings"), "Command plugin:event|listen not allowed by ACL");
    EXPECT_EQ(check("plugin:app|version", "main", false), "Command plugin:app|version not allowed by ACL");
}

TEST_F(PermissionsTest, NeverRefusesApplicationCommands) {
    EXPECT_EQ(check("send_message", "other-window", false), std::nullopt);
    // An unknown name passes too, so a pass here does not mean that the command exists.
    EXPECT_EQ(check("no_such_command"), std::nullopt);
}

TEST(PermissionResolution, ExpandsDenyEntriesAndSkipsUnknownOnes) {
    Capability capability{
        "c", "d", true, {"main"}, {{"fs:allow-mkdir", {}, {}}, {"fs:deny-mkdir", {}, {}}, {"nothing", {}, {}}}};
    auto resolved = resolve_permissions(capability);
    EXPECT_EQ(check_access(resolved, "plugin:fs|mkdir", Caller{"main", true}),
              "Command plugin:fs|mkdir not allowed by ACL");
    // The denied command keeps its place among the allowed ones, so the refusal above comes from
    // the access check, where deny wins over allow. The unknown entry adds nothing.
    EXPECT_EQ(resolved.allowed.size(), 1u);
}

}  // namespace
}  // namespace lanternix::shell
