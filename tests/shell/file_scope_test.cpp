#include "shell/file_scope.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace lanternix::shell {
namespace {

namespace fs = std::filesystem;

class FileScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("lanternix-scope-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        app_data = root / "app.lanternix";
        fs::create_directories(app_data / "logs");
        fs::create_directories(root / "outside");
        std::ofstream(root / "outside" / "secret.txt") << "x";
        fs::create_directory_symlink(root / "outside", app_data / "link");
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
    fs::path app_data;
    FileScope scope() { return FileScope(app_data, {"$APPDATA/**"}, {}); }
};

TEST_F(FileScopeTest, JudgesPathsOnTheirCanonicalForm) {
    auto s = scope();

    EXPECT_TRUE(s.allows(app_data / "logs" / "update.log"));
    EXPECT_TRUE(s.allows(app_data / "logs"));
    EXPECT_TRUE(s.allows(app_data / "new" / "deeper" / "file.txt"));  // need not exist yet
    EXPECT_TRUE(s.allows(app_data / "logs" / ".." / "x.txt"));

    EXPECT_FALSE(s.allows(app_data)) << "only what lies below the directory";
    EXPECT_FALSE(s.allows(app_data / ".." / "outside" / "secret.txt"));
    EXPECT_FALSE(s.allows(app_data / "missing" / ".." / ".." / "outside" / "secret.txt"));
    EXPECT_FALSE(s.allows(app_data / "link" / "secret.txt")) << "a link inside leads outside";
    EXPECT_FALSE(s.allows(root / "app.lanternix-other" / "file"));
    EXPECT_FALSE(s.allows("relative/app.lanternix/logs/x"));
    EXPECT_FALSE(s.allows("/etc/hostname"));
}

TEST_F(FileScopeTest, WidensByPickedPathsOnly) {
    auto s = scope();
    const auto picked = root / "outside" / "export.lanternix.yaml";
    EXPECT_FALSE(s.allows(picked));
    s.add_picked(picked, false);
    EXPECT_TRUE(s.allows(picked));
    EXPECT_TRUE(s.allows(root / "outside" / "." / "export.lanternix.yaml"));
    EXPECT_FALSE(s.allows(root / "outside" / "secret.txt")) << "a picked file is not its folder";

    s.add_picked(root / "outside", true);
    EXPECT_TRUE(s.allows(root / "outside" / "secret.txt"));
    EXPECT_FALSE(s.allows(root / "elsewhere.txt"));
}

TEST_F(FileScopeTest, DenyListWins) {
    FileScope s(app_data, {"$APPDATA/**"}, {"$APPDATA/logs/**"});
    EXPECT_TRUE(s.allows(app_data / "a.txt"));
    EXPECT_FALSE(s.allows(app_data / "logs" / "update.log"));
}

}  // namespace
}  // namespace lanternix::shell
