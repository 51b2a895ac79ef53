/*
 * Exercises the store that keeps each conversation as one JSON file named after its id, against a
 * real directory under a temporary home. The fixture opens the repository; tests then save, read,
 * list, lock and delete through it, and plant or read files directly to check what is really on
 * disk. Reading one conversation reports a file it cannot parse, while listing, counting and
 * locking pass over it. Saves go through a temporary file that is renamed over the target, so
 * several tests concern what a stopped save leaves behind. The final test checks app_data_dir
 * against the environment.
 */
#include "infrastructure/storage/file_conversation_repository.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fakes/test_time.hpp"
#include "infrastructure/storage/paths.hpp"
#include "infrastructure/storage/temp_home.hpp"

namespace lanternix::infrastructure::storage {
namespace {

namespace fs = std::filesystem;
using domain::Conversation;
using domain::Message;
using domain::MessageRole;
using lanternix::testing::TempHome;

// Binary mode keeps the bytes as they are for exact comparison. A missing file reads as an empty
// string, so expected contents that aren't empty still catch it.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

using ::lanternix::fakes::at;

// Storage failures arrive as a BusinessRuleViolation whose rule holds the full text. Another kind
// of error yields a string that matches no expected rule, so the failed comparison prints what
// came instead.
std::string rule_of(const DomainError& e) {
    const auto* v = e.get_if<DomainError::BusinessRuleViolation>();
    return v != nullptr ? v->rule : "not a storage error: " + e.display();
}

// Directory iteration has no fixed order, so the names are sorted for comparison. The order is by
// byte: a leading dot comes before capitals, and capitals before small letters.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Only the id and updated_at vary, the latter being what listings sort by. No assistant is set, so
// a test of locking must fill in assistant_id itself.
Conversation conversation(std::string id, std::string_view updated_at) {
    Conversation c;
    c.id = std::move(id);
    c.created_at = at("2025-01-01T00:00:00Z");
    c.updated_at = at(updated_at);
    return c;
}

// Member order matters: dir is computed from home, and repo is destroyed before the temporary home
// it works in. Neither app nor conversations is made here, so create has to make both levels.
class FileConversationRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = FileConversationRepository::create(dir);
        ASSERT_TRUE(r) << r.error().display();
        repo.emplace(std::move(*r));
    }

    TempHome home;
    fs::path dir = home.path() / "app" / "conversations";
    std::optional<FileConversationRepository> repo;
};

TEST_F(FileConversationRepositoryTest, GoldenFileIsWrittenByteForByteAndReadBack) {
    const auto golden = read_file(fs::path(LANTERNIX_TEST_DATA) / "domain" / "conversation_golden.json");
    auto parsed = domain::conversation_from_file_text(golden);
    ASSERT_TRUE(parsed) << parsed.error().text();

    // The file name comes from the id inside the text, conv-7f3a, and the rewritten bytes must
    // equal the input, which fixes member order, indentation and time format.
    ASSERT_TRUE(repo->save(*parsed));
    EXPECT_EQ(read_file(dir / "conv-7f3a.json"), golden);

    auto back = repo->find_by_id("conv-7f3a");
    ASSERT_TRUE(back) << back.error().display();
    ASSERT_TRUE(*back);
    EXPECT_EQ(**back, *parsed);  // times to the nanosecond included

    // Absent members are left out; no newline after the closing brace.
    ASSERT_TRUE(repo->save(conversation("bare", "2025-03-01T09:00:00.250Z")));
    EXPECT_EQ(read_file(dir / "bare.json"),
              "{\n"
              "  \"id\": \"bare\",\n"
              "  \"assistant_locked\": false,\n"
              "  \"locked\": false,\n"
              "  \"messages\": [],\n"
              "  \"created_at\": \"2025-01-01T00:00:00Z\",\n"
              "  \"updated_at\": \"2025-03-01T09:00:00.250Z\"\n"
              "}");
}

TEST_F(FileConversationRepositoryTest, DirectoriesAreCreatedPrivate) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A directory removed after construction: find_all makes it again, also private.
    fs::remove_all(dir);
    auto all = repo->find_all();
    ASSERT_TRUE(all) << all.error().display();
    EXPECT_TRUE(all->empty());
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A user's directory below an existing one.
    const auto user_dir = dir / "user-1";
    ASSERT_TRUE(FileConversationRepository::create(user_dir));
    ASSERT_EQ(::stat(user_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The parent the store made along the way is private too.
    ASSERT_EQ(::stat(dir.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FileConversationRepositoryTest, ConversationFilesAreReadableByTheOwnerOnly) {
    // With this mask an ordinary file creation would give 0666 & ~022 = 0644, so 0600 shows that
    // the store sets the mode itself. The mask belongs to the whole process and is put back before
    // the assertions, which may leave the test early.
    const mode_t old_mask = ::umask(022);
    auto saved = repo->save(conversation("c1", "2025-02-01T00:00:00Z"));
    ::umask(old_mask);
    ASSERT_TRUE(saved) << saved.error().display();
    struct stat st {};
    ASSERT_EQ(::stat((dir / "c1.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileConversationRepositoryTest, TemporaryFilesOfUnfinishedSavesAreRemovedAtOpeningAndByDeleteAll) {
    ASSERT_TRUE(repo->save(conversation("c1", "2025-02-01T00:00:00Z")));
    // What a save killed before its rename leaves, beside files that only look alike.
    const std::string stale = ".c1.json.01J9Z8K3M4N5P6Q7R8S9T0V1W2.tmp";
    // A leftover is named with a dot, the target's .json name, a 26-character id and .tmp. Each
    // name here misses that in one place: the target isn't a .json file, the id is absent, the
    // leading dot is absent, or the id is too short.
    const std::vector<std::string> kept = {".notes.txt.01J9Z8K3M4N5P6Q7R8S9T0V1W2.tmp", ".c1.json.tmp",
                                           "c2.json.01J9Z8K3M4N5P6Q7R8S9T0V1W2.tmp", ".c1.json.short.tmp"};
    write_file(dir / stale, "{\"id\": \"c1\"}");
    for (const auto& name : kept) write_file(dir / name, "x");

    // Opening a second repository on the directory does the clean-up; only the stale file goes,
    // and the finished c1.json stays.
    ASSERT_TRUE(FileConversationRepository::create(dir));
    auto expected = kept;
    expected.push_back("c1.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir), expected);

    // delete_all takes the conversations and such leftovers, nothing else.
    write_file(dir / ".c9.json.01J9Z8K3M4N5P6Q7R8S9T0V1W3.tmp", "{}");
    ASSERT_TRUE(repo->delete_all());
    expected.erase(std::find(expected.begin(), expected.end(), "c1.json"));
    EXPECT_EQ(names_in(dir), expected);
}

TEST_F(FileConversationRepositoryTest, ATimeOutsideTheSupportedSpanIsRefusedAndTheFileLeftAsItIs) {
    const std::string text =
        "{\n  \"id\": \"far\",\n  \"assistant_id\": \"asst-1\",\n  \"assistant_locked\": false,\n"
        "  \"locked\": false,\n  \"messages\": [],\n  \"created_at\": \"2025-01-01T00:00:00Z\",\n"
        "  \"updated_at\": \"9999-12-31T23:59:59Z\"\n}";
    write_file(dir / "far.json", text);

    auto found = repo->find_by_id("far");
    // The text is well-formed JSON; only the year 9999 makes it unreadable, and the read fails
    // rather than adjusting the date.
    ASSERT_FALSE(found);
    EXPECT_EQ(rule_of(found.error()), "Storage error: Serialization failed");
    // Locking the assistant's conversations reads them through the listing, which skips the file,
    // so it is never written back with another date.
    auto locked = repo->lock_by_assistant_id("asst-1", "Helper");
    ASSERT_TRUE(locked) << locked.error().display();
    EXPECT_EQ(*locked, 0u);
    EXPECT_EQ(read_file(dir / "far.json"), text);
}

TEST_F(FileConversationRepositoryTest, ListingSkipsWhatItCannotReadAndSortsNewestFirst) {
    ASSERT_TRUE(repo->save(conversation("older", "2025-02-01T00:00:00Z")));
    ASSERT_TRUE(repo->save(conversation("newer", "2025-03-01T00:00:00Z")));
    write_file(dir / "notes.txt", "not a conversation");
    write_file(dir / "broken.json", "{\"id\": \"broken\", ");
    // The duplicate id key alone makes this file unreadable; its later updated_at would otherwise
    // put it first in the list.
    write_file(
        dir / "twice.json",
        R"({"id":"a","id":"b","messages":[],"created_at":"2025-01-01T00:00:00Z","updated_at":"2025-04-01T00:00:00Z"})");
    // Valid content under an upper-case suffix: the name alone keeps it out, as the match on .json
    // is case-sensitive.
    write_file(dir / "LOUD.JSON", read_file(dir / "newer.json"));
    write_file(dir / ".left.json.01J0.tmp", read_file(dir / "newer.json"));  // a save killed before its rename
    fs::create_directory(dir / "folder.json");

    auto all = repo->find_all();
    ASSERT_TRUE(all) << all.error().display();
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].id, "newer");
    EXPECT_EQ((*all)[1].id, "older");
    ASSERT_TRUE(repo->count());
    EXPECT_EQ(*repo->count(), 2u);

    // A direct read reports what the listing skipped.
    for (const char* id : {"broken", "twice"}) {
        auto r = repo->find_by_id(id);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(rule_of(r.error()), "Storage error: Serialization failed");
    }
    // An absent conversation is a success holding no value, distinct from the error for an
    // unreadable file.
    auto missing = repo->find_by_id("nobody");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    // delete_all removes only the ".json" files it can remove.
    ASSERT_TRUE(repo->delete_all());
    // Deletion goes by name, not content: broken.json and twice.json go although neither parses.
    // The short id in the .left name keeps that file from counting as a leftover.
    EXPECT_EQ(names_in(dir),
              (std::vector<std::string>{".left.json.01J0.tmp", "LOUD.JSON", "folder.json", "notes.txt"}));
}

TEST_F(FileConversationRepositoryTest, IdsThatAreNotPlainNamesAreRefusedBeforeAnyFileIsTouched) {
    // Files outside the store that a crafted id would reach.
    write_file(dir.parent_path() / "a.json", "outside");
    write_file(dir / "x.json", "inside");
    const auto before_outside = names_in(dir.parent_path());

    // An explicit length keeps the NUL bytes, where a plain literal would end at the first. The
    // last id has 129 characters, one over the limit, and a.b fails because a dot isn't in the
    // permitted set.
    const std::string refused[] = {"../a",
                                   "a/b",
                                   "",
                                   ".",
                                   "..",
                                   std::string("a\0b", 3),
                                   std::string(1, '\0'),
                                   "a.b",
                                   "a b",
                                   "/etc/passwd",
                                   "..\\a",
                                   "é",
                                   std::string(kMaxConversationIdLength + 1, 'a')};
    const std::string expected =
        "Storage error: Validation error: Invalid conversation id: must be 1 to 128 characters, each a letter, a "
        "digit, '-' or '_'";
    for (const auto& id : refused) {
        auto c = conversation(id, "2025-02-01T00:00:00Z");
        auto saved = repo->save(c);
        ASSERT_FALSE(saved) << id;
        EXPECT_EQ(rule_of(saved.error()), expected);
        auto found = repo->find_by_id(id);
        ASSERT_FALSE(found) << id;
        EXPECT_EQ(rule_of(found.error()), expected);
        auto removed = repo->remove(id);
        ASSERT_FALSE(removed) << id;
        EXPECT_EQ(rule_of(removed.error()), expected);
        auto exists = repo->exists(id);
        EXPECT_FALSE(exists) << id;
    }
    EXPECT_EQ(read_file(dir.parent_path() / "a.json"), "outside");
    EXPECT_EQ(read_file(dir / "x.json"), "inside");
    EXPECT_EQ(names_in(dir.parent_path()), before_outside);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"x.json"});

    // UUIDs, ULIDs and names up to the limit pass.
    for (const std::string& id :
         {std::string("5b0e4c1a-8f1e-4d4b-9a57-0c3c2f6f1d2e"), std::string("01HQ3Z8K2M4N6P8R0T2V4X6Z8A"),
          std::string("under_score"), std::string(kMaxConversationIdLength, 'z')}) {
        ASSERT_TRUE(repo->save(conversation(id, "2025-02-01T00:00:00Z"))) << id;
        ASSERT_TRUE(repo->remove(id)) << id;
    }
}

TEST_F(FileConversationRepositoryTest, SaveStoppedBeforeTheRenameLeavesThePreviousFile) {
    auto c = conversation("c1", "2025-02-01T00:00:00Z");
    ASSERT_TRUE(repo->save(c));
    const auto previous = read_file(dir / "c1.json");

    ASSERT_TRUE(c.add_message(*Message::create(MessageRole::User, "a new question")));
    std::string staged;
    // The hook runs once the temporary file is complete and before it replaces the target; the
    // error it returns ends the save there. It holds staged by reference, so staged must live
    // until the hook is cleared.
    repo->set_before_replace_hook([&staged](const fs::path& temp) {
        staged = read_file(temp);  // the whole new text is on disk before the rename
        return std::make_error_code(std::errc::io_error);
    });
    auto failed = repo->save(c);
    ASSERT_FALSE(failed);
    EXPECT_EQ(rule_of(failed.error()), "Storage error: File operation failed: write " + quoted_path(dir / "c1.json"));
    EXPECT_EQ(staged, domain::to_file_text(c));
    EXPECT_EQ(read_file(dir / "c1.json"), previous);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"c1.json"});  // the temporary file is gone

    repo->set_before_replace_hook({});
    ASSERT_TRUE(repo->save(c));
    auto back = repo->find_by_id("c1");
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, c);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"c1.json"});
}

TEST_F(FileConversationRepositoryTest, MissingFilesAndDirectories) {
    // Deleting what is not there succeeds.
    EXPECT_TRUE(repo->remove("absent"));

    ASSERT_TRUE(repo->save(conversation("c1", "2025-02-01T00:00:00Z")));
    ASSERT_TRUE(repo->remove("c1"));
    EXPECT_FALSE(fs::exists(dir / "c1.json"));

    // A save does not create the directory again.
    fs::remove_all(dir);
    // Unlike find_all, save fails when the directory is gone; delete_all and remove count that as
    // nothing to do and do not bring it back.
    auto saved = repo->save(conversation("c2", "2025-02-01T00:00:00Z"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(rule_of(saved.error()), "Storage error: File operation failed: write " + quoted_path(dir / "c2.json"));
    EXPECT_TRUE(repo->delete_all());
    EXPECT_TRUE(repo->remove("c2"));
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(FileConversationRepositoryTest, LockingAnAssistantsConversationsRewritesTheirFiles) {
    auto mine = conversation("mine", "2025-02-01T00:00:00Z");
    mine.assistant_id = "asst-1";
    auto other = conversation("other", "2025-02-02T00:00:00Z");
    other.assistant_id = "asst-2";
    ASSERT_TRUE(repo->save(mine));
    ASSERT_TRUE(repo->save(other));

    auto locked = repo->lock_by_assistant_id("asst-1", "Helper");
    ASSERT_TRUE(locked);
    EXPECT_EQ(*locked, 1u);
    auto back = repo->find_by_id("mine");
    ASSERT_TRUE(back && *back);
    EXPECT_TRUE((*back)->locked);
    EXPECT_EQ((*back)->deleted_assistant_name, "Helper");
    auto untouched = repo->find_by_id("other");
    ASSERT_TRUE(untouched && *untouched);
    EXPECT_FALSE((*untouched)->locked);
}

TEST(FileConversationRepositoryCreateTest, ADirectoryThatCannotBeMadeIsAStorageError) {
    TempHome home;
    // A regular file in the middle of the path stops directory creation whatever rights the
    // process has, so this fails for root as well.
    write_file(home.path() / "plain", "a file where a directory should go");
    auto r = FileConversationRepository::create(home.path() / "plain" / "conversations");
    ASSERT_FALSE(r);
    EXPECT_EQ(rule_of(r.error()), "Storage error: File operation failed: create directory " +
                                      quoted_path(home.path() / "plain" / "conversations"));
}

TEST(AppDataDirTest, FollowsXdgDataHomeWhenItIsAbsolute) {
    TempHome home;
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(*app_data_dir(), fs::path("/srv/data/app.lanternix"));
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    // Both fallbacks resolve below the temporary home: a relative value is treated like an unset
    // one.
    EXPECT_EQ(*app_data_dir(), home.path() / ".local/share/app.lanternix");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(*app_data_dir(), home.path() / ".local/share/app.lanternix");
}

}  // namespace
}  // namespace lanternix::infrastructure::storage
