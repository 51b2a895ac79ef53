/*
 * Checks that the application data directory comes from an absolute XDG_DATA_HOME and otherwise
 * from .local/share below HOME, with app.lanternix appended either way.
 */
#include "infrastructure/storage/app_paths.hpp"

#include <gtest/gtest.h>

#include "fakes/test_env.hpp"

namespace lanternix::infrastructure::storage {
namespace {

using fakes::ScopedEnv;

TEST(AppPathsTest, AppDataDirFollowsXdgDataHomeElseHome) {
    ScopedEnv home("HOME", "/tmp/lanternix-home");
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/tmp/lanternix-xdg");
        EXPECT_EQ(app_data_dir().value(), "/tmp/lanternix-xdg/app.lanternix");
    }
    {
        // A relative value is treated as if unset, so the path falls back to the HOME set above.
        ScopedEnv xdg("XDG_DATA_HOME", "relative/dir");
        EXPECT_EQ(app_data_dir().value(), "/tmp/lanternix-home/.local/share/app.lanternix");
    }
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(app_data_dir().value(), "/tmp/lanternix-home/.local/share/app.lanternix");
}

}  // namespace
}  // namespace lanternix::infrastructure::storage
