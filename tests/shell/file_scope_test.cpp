/*
 * Checks which paths FileScope lets through, using a real directory tree that is built afresh for
 * each test. A path is first resolved to where it leads, through dots and links and even when
 * parts of it do not exist, and then held against the allowed patterns, the denied patterns and
 * the picked paths. Each test makes its own scope, so picks do not carry over.
 */
#include "shell/file_scope.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace lanternix::shell {
namespace {

namespace fs = std::filesystem;

class FileScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test processes that run side by side out of each
        // other's trees.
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
    // Built on request because `app_data` is only known after SetUp; $APPDATA in the patterns
    // stands for it.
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
    // The first ".." cancels "missing" and the second leaves `app_data`, so this is the file in
    // "outside" even though "missing" does not exist.
    EXPECT_FALSE(s.allows(app_data / "missing" / ".." / ".." / "outside" / "secret.txt"));
    EXPECT_FALSE(s.allows(app_data / "link" / "secret.txt")) << "a link inside leads outside";
    // The name begins with the same characters as the allowed directory, so a plain text prefix
    // would wrongly match.
    EXPECT_FALSE(s.allows(root / "app.lanternix-other" / "file"));
    EXPECT_FALSE(s.allows("relative/app.lanternix/logs/x"));
    EXPECT_FALSE(s.allows("/etc/hostname"));
}

// A link whose target does not exist yet is judged where it leads, as the system follows it when it
// creates the file: inside the scope it may be used, pointing out of it never.
TEST_F(FileScopeTest, JudgesLinksWhoseTargetsDoNotExistWhereTheyLead) {
    auto s = scope();
    fs::create_symlink(root / "outside" / "new.txt", app_data / "dangling-out");
    fs::create_symlink(root / "outside" / "new-dir", app_data / "dangling-dir-out");
    // A relative target is read from the link's own directory, giving logs/new.txt below
    // `app_data`.
    fs::create_symlink("logs/new.txt", app_data / "dangling-in");
    // Makes a chain: hop-start leads to hop, hop to dangling-out, and that to outside/new.txt.
    fs::create_symlink(app_data / "hop", app_data / "hop-start");
    fs::create_symlink("dangling-out", app_data / "hop");
    fs::create_symlink(app_data / "loop-b", app_data / "loop-a");
    fs::create_symlink(app_data / "loop-a", app_data / "loop-b");

    EXPECT_EQ(reached_path(app_data / "dangling-out"), root / "outside" / "new.txt");
    EXPECT_FALSE(s.allows(app_data / "dangling-out"));
    EXPECT_FALSE(s.allows(app_data / "dangling-dir-out" / "file.txt")) << "a link on the way";
    EXPECT_FALSE(s.allows(app_data / "hop-start")) << "links to links";
    // The two links point at each other, so there is no end to reach and no path is returned.
    EXPECT_FALSE(reached_path(app_data / "loop-a"));
    EXPECT_FALSE(s.allows(app_data / "loop-a" / "x"));

    EXPECT_EQ(reached_path(app_data / "dangling-in"), app_data / "logs" / "new.txt");
    EXPECT_TRUE(s.allows(app_data / "dangling-in"));

    // A pick through such a link widens the scope by where it leads.
    fs::create_symlink(root / "outside" / "picked.txt", root / "outside" / "pick-link");
    s.add_picked(root / "outside" / "pick-link", false);
    EXPECT_TRUE(s.allows(root / "outside" / "pick-link"));
    EXPECT_TRUE(s.allows(root / "outside" / "picked.txt"));
    EXPECT_FALSE(s.allows(root / "outside" / "new.txt"));
}

TEST_F(FileScopeTest, WidensByPickedPathsOnly) {
    auto s = scope();
    const auto picked = root / "outside" / "export.lanternix.yaml";
    EXPECT_FALSE(s.allows(picked));
    // The file is never created, so a pick works for a path that does not exist yet. False picks
    // this one path; true, as used below, picks a directory with what lies in it.
    s.add_picked(picked, false);
    EXPECT_TRUE(s.allows(picked));
    EXPECT_TRUE(s.allows(root / "outside" / "." / "export.lanternix.yaml"));
    EXPECT_FALSE(s.allows(root / "outside" / "secret.txt")) << "a picked file is not its folder";

    s.add_picked(root / "outside", true);
    EXPECT_TRUE(s.allows(root / "outside" / "secret.txt"));
    EXPECT_FALSE(s.allows(root / "elsewhere.txt"));
}

TEST_F(FileScopeTest, DenyListWins) {
    // The log file matches both lists, while a.txt matches only the allowed one.
    FileScope s(app_data, {"$APPDATA/**"}, {"$APPDATA/logs/**"});
    EXPECT_TRUE(s.allows(app_data / "a.txt"));
    EXPECT_FALSE(s.allows(app_data / "logs" / "update.log"));
}

}  // namespace
}  // namespace lanternix::shell
