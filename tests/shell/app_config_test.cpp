#include "shell/app_config.hpp"

#include <gtest/gtest.h>

#include "common/deployment.hpp"
#include "infrastructure/config/service_addresses.hpp"

namespace lanternix::shell {
namespace {

// The hosts that receive the access token are the hosts the page may reach: one origin per
// service, from one source.
TEST(AppConfigTest, EveryProtectedHostIsReachableFromThePage) {
    const AppConfig config = build_app_config();
    for (const std::string& host : infrastructure::config::get_protected_hosts()) {
        EXPECT_NE(config.content_security_policy.find("https://" + host + " "), std::string::npos) << host;
    }
    EXPECT_EQ(config.version, deployment::kVersion);
    EXPECT_EQ(config.package.version, deployment::kVersion);
    EXPECT_EQ(config.plugins["updater"]["endpoints"][0],
              std::string(deployment::kDownloadsOrigin) + "/api/update/{{target}}/{{arch}}/{{current_version}}");
}

}  // namespace
}  // namespace lanternix::shell
