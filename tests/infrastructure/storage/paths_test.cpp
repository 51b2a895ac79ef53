/*
 * Checks that user ids are vetted before they become paths, and that directories are created with
 * private modes. Tests that need a home directory build a TempHome first and derive the paths they
 * expect from it. Permission bits are read back from disk, and the umask, which the whole process
 * shares, is changed only through a scoped guard.
 */
#include "infrastructure/storage/paths.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "infrastructure/storage/temp_home.hpp"

namespace lanternix::infrastructure::storage {
namespace {

using lanternix::testing::TempHome;

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    // EXPECT, since ASSERT needs a void function; after a failed stat the zeroed struct yields
    // mode 0.
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Sets the umask for one test and puts it back.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(UserDataPathTest, RefusesIdsThatCouldLeaveTheUsersDirectory) {
    TempHome home;
    // The explicit length keeps the NUL inside the id; without it the string would end at "a". Two
    // dots in a row are refused anywhere, even in "x..y".
    const std::vector<std::string> refused = {"", "..", "a/b", "a\\b", std::string("a\0b", 3), "x..y", "../x", "ab.."};
    for (const auto& id : refused) {
        auto r = UserDataPath::create(id);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().display(), "Validation error: Invalid user_id: contains disallowed characters");
    }
    const std::vector<std::string> accepted = {"user-1", "a.b.c", ".hidden", "ユーザー", std::string(300, 'x')};
    for (const auto& id : accepted) {
        auto r = UserDataPath::create(id);
        ASSERT_TRUE(r) << id;
        EXPECT_EQ(r->user_id(), id);
        EXPECT_EQ(r->user_dir(), home.data_root() / "users" / id);
    }
    // Building one creates nothing.
    EXPECT_FALSE(std::filesystem::exists(home.data_root()));
}

TEST(EnsureDirExistsTest, EveryDirectoryItCreatesIsPrivateWhateverTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{0277}}) {
        TempHome home;
        ::chmod(home.path().c_str(), 0751);
        // Declared after home, so the old umask is back before home is destroyed. Under 0277 a
        // plain mkdir with 0700 would give 0500, leaving the owner no write permission to add the
        // next level.
        ScopedUmask umask(mask);
        const auto dir = home.data_root() / "users" / "u1";
        ASSERT_TRUE(ensure_dir_exists(dir));
        EXPECT_EQ(mode_of(dir), 0700u) << mask;
        EXPECT_EQ(mode_of(home.data_root() / "users"), 0700u) << mask;
        EXPECT_EQ(mode_of(home.data_root()), 0700u) << mask;
        // A parent that was there keeps its mode.
        EXPECT_EQ(mode_of(home.path()), 0751u) << mask;
    }
}

TEST(EnsureDirExistsTest, LeavesAnExistingPathAlone) {
    TempHome home;
    const auto dir = home.path() / "existing";
    std::filesystem::create_directory(dir);
    ::chmod(dir.c_str(), 0751);
    ASSERT_TRUE(ensure_dir_exists(dir));
    EXPECT_EQ(mode_of(dir), 0751u);

    const auto file = home.path() / "plain-file";
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0644);
    // An existing path counts as success even when it is a regular file.
    ASSERT_TRUE(ensure_dir_exists(file));
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(mode_of(file), 0644u);
}

TEST(EnsureDirExistsTest, ReportsTheFailedCreationWithTheQuotedPath) {
    TempHome home;
    const auto file = home.path() / "plain-file";
    std::ofstream(file) << "x";
    // A regular file as parent makes creation fail whatever the user's privileges.
    const auto below = file / "sub";
    auto r = ensure_dir_exists(below);
    ASSERT_FALSE(r);
    const auto* fo = r.error().get_if<InfrastructureError::FileOperation>();
    ASSERT_NE(fo, nullptr);
    EXPECT_EQ(fo->operation, "create directory \"" + below.string() + "\"");
    EXPECT_TRUE(static_cast<bool>(fo->source));
    EXPECT_EQ(r.error().display(), "File operation failed: create directory \"" + below.string() + "\"");
}

TEST(PathsTest, QuotesPathsLikeDebugText) {
    EXPECT_EQ(quoted_path("/a/b c"), "\"/a/b c\"");
    // The quote, backslash and newline each come out as two characters.
    EXPECT_EQ(quoted_path("/a\"b\\c\nd"), "\"/a\\\"b\\\\c\\nd\"");
}

TEST(PathsTest, DataRootIsDotLanternixInTheHomeDirectory) {
    TempHome home;
    auto root = data_root();
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, home.path() / ".lanternix");
}

}  // namespace
}  // namespace lanternix::infrastructure::storage
