/*
 * Runs the file helpers against real files: replacement through a temporary file and a rename,
 * one-call reads and writes, an open File, and the creation of private directories. The fixture
 * gives each test its own TempDir and a fixed umask, so the expected permission bits do not depend
 * on who runs the tests. Results are checked through plain system and library calls, not through
 * the helpers under test. Mind the two conventions: a returned error code is true on failure, so
 * ASSERT_FALSE means success, while a returned value such as the one from read_file is true on
 * success.
 */
#include "common/file_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fakes/test_env.hpp"

namespace lanternix::common::file_io {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    return st.st_mode & 07777;
}

// A file that cannot be opened also gives "", so a check for empty contents does not prove that
// the file exists.
std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // The directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the umask for one test and puts it back.
class ScopedUmask {
public:
    // umask returns the mask it replaces, so one call both sets and saves. The mask belongs to the
    // whole process, not to the test.
    explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

class FileIoTest : public ::testing::Test {
protected:
    fakes::TempDir tmp;
    // With 022 a file asked for as 0666 becomes 0644, while 0600 and 0700 pass unchanged.
    ScopedUmask umask{022};
};

TEST_F(FileIoTest, ReplaceWritesAPrivateFileAndLeavesNoTemporaryBehind) {
    const auto target = tmp.path() / "c1.json";
    ASSERT_FALSE(replace_file(target, "first"));
    EXPECT_EQ(contents(target), "first");
    EXPECT_EQ(mode_of(target), 0600u);

    // Longer contents, then none at all: neither may leave a remainder of the previous write.
    ASSERT_FALSE(replace_file(target, std::string(200'000, 'x')));
    EXPECT_EQ(contents(target).size(), 200'000u);
    ASSERT_FALSE(replace_file(target, ""));
    EXPECT_EQ(contents(target), "");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"c1.json"});
}

TEST_F(FileIoTest, AReplacementStoppedBeforeTheRenameKeepsTheOldContents) {
    const auto target = tmp.path() / "c1.json";
    ASSERT_FALSE(replace_file(target, "old"));
    fs::path seen;
    ReplaceOptions options;
    // The hook gets the temporary file's path, and the error it returns must come back from
    // replace_file unchanged.
    options.before_rename = [&seen](const fs::path& temp) {
        seen = temp;
        return std::make_error_code(std::errc::io_error);
    };
    EXPECT_EQ(replace_file(target, "new", options), std::make_error_code(std::errc::io_error));
    EXPECT_EQ(contents(target), "old");
    std::string named;
    EXPECT_TRUE(is_temp_name(seen.filename().native(), &named));
    EXPECT_EQ(named, "c1.json");
    // The temporary file whose name was just recognised is gone again after the failure.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"c1.json"});

    // Into a directory that is gone: the error, and nothing written.
    EXPECT_EQ(replace_file(tmp.path() / "gone" / "c1.json", "x"),
              std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST_F(FileIoTest, TemporaryNamesAreRecognisedAndNothingElse) {
    std::string target;
    const std::string made = temp_name_for("a.b.json");
    EXPECT_TRUE(is_temp_name(made, &target)) << made;
    EXPECT_EQ(target, "a.b.json");
    // Each name breaks one part of the form dot, target, dot, upper-case ULID, ".tmp": the last
    // two have a longer ending and a '-' where the second dot belongs.
    for (const char* other : {"a.json", ".a.json.tmp", "a.json.01J9Z8K3M4N5P6Q7R8S9T0V1W2.tmp",
                              "..01J9Z8K3M4N5P6Q7R8S9T0V1W2.tmp", ".a.json.01j9z8k3m4n5p6q7r8s9t0v1w2.tmp",
                              ".a.json.01J9Z8K3M4N5P6Q7R8S9T0V1W2.tmpx", ".a.json-01J9Z8K3M4N5P6Q7R8S9T0V1W2.tmp"}) {
        EXPECT_FALSE(is_temp_name(other)) << other;
    }
}

TEST_F(FileIoTest, WriteFileTruncatesAppendsOrRefusesAMissingFile) {
    const auto path = tmp.path() / "notes.txt";
    // With create off, a missing file is an error and must not appear as a side effect.
    EXPECT_EQ(write_file(path, "x", {.mode = File::Mode::Truncate, .create = false}),
              std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(fs::exists(path));

    ASSERT_FALSE(write_file(path, "one\n", {.mode = File::Mode::Truncate, .permissions = kSharedFileMode}));
    EXPECT_EQ(mode_of(path), 0644u);  // the usual mode less the umask
    ASSERT_FALSE(write_file(path, "two\n", {.mode = File::Mode::Append, .create = false}));
    EXPECT_EQ(contents(path), "one\ntwo\n");
    ASSERT_FALSE(write_file(path, "3", {.mode = File::Mode::Truncate}));
    EXPECT_EQ(contents(path), "3");
    EXPECT_EQ(mode_of(path), 0644u);  // an existing file keeps its mode

    auto read = read_file(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "3");
    EXPECT_EQ(read_file(tmp.path() / "absent").error(), std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST_F(FileIoTest, ANewFileOpenedPrivatelyIsPrivateAndWritesFailOnAClosedFile) {
    auto file = File::open_for_writing(tmp.path() / "log.jsonl", {.mode = File::Mode::Append});
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->write_all("line\n"));
    EXPECT_FALSE(file->sync());
    EXPECT_FALSE(file->close());
    EXPECT_FALSE(file->close());  // closing twice does nothing
    // Here true is the expected failure: a write after close reports an error, and the contents
    // below still lack "late".
    EXPECT_TRUE(file->write_all("late"));
    EXPECT_EQ(mode_of(tmp.path() / "log.jsonl"), 0600u);
    EXPECT_EQ(contents(tmp.path() / "log.jsonl"), "line\n");
}

TEST_F(FileIoTest, EveryDirectoryCreatedIsPrivateAndExistingOnesAreLeftAlone) {
    ::chmod(tmp.path().c_str(), 0751);
    const auto deep = tmp.path() / "a" / "b" / "c";
    auto created = create_private_directories(deep);
    ASSERT_TRUE(created);
    EXPECT_TRUE(*created);
    // The parents count too: made with the usual 0777 less the umask, they would be 0755.
    for (const auto& p : {tmp.path() / "a", tmp.path() / "a" / "b", deep}) EXPECT_EQ(mode_of(p), 0700u) << p;
    EXPECT_EQ(mode_of(tmp.path()), 0751u);

    ::chmod(deep.c_str(), 0755);
    created = create_private_directories(deep);
    ASSERT_TRUE(created);
    // The value tells whether anything was created: true the first time, false now that the path
    // exists.
    EXPECT_FALSE(*created);
    EXPECT_EQ(mode_of(deep), 0755u);

    // A file in the way of a parent.
    std::ofstream(tmp.path() / "file") << "x";
    auto refused = create_private_directories(tmp.path() / "file" / "sub");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::make_error_code(std::errc::not_a_directory));
}

}  // namespace
}  // namespace lanternix::common::file_io
