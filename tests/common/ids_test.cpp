#include "common/ids.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

namespace lanternix::common {
namespace {

TEST(IdsTest, UuidV4Form) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto id = new_uuid_v4();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[8], '-');
        EXPECT_EQ(id[13], '-');
        EXPECT_EQ(id[18], '-');
        EXPECT_EQ(id[23], '-');
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

// Identifiers draw their random bytes a block at a time: a forked child must not hand out the
// ones its parent is about to use.
TEST(IdsTest, UuidV4AfterForkDiffersFromTheParents) {
    (void)new_uuid_v4();  // the parent holds drawn bytes now
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto id = new_uuid_v4();
        const bool written = ::write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    std::string from_child(36, '\0');
    std::size_t got = 0;
    while (got < from_child.size()) {
        const ssize_t n = ::read(fds[0], from_child.data() + got, from_child.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, from_child.size());
    EXPECT_NE(from_child, new_uuid_v4());
}

TEST(IdsTest, UlidsDifferAndSortInCreationOrder) {
    std::vector<std::string> ids;
    for (int i = 0; i < 5000; ++i) ids.push_back(new_ulid());  // many share a millisecond
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_TRUE(is_ulid(ids[i])) << ids[i];
        if (i > 0) {
            EXPECT_LT(ids[i - 1], ids[i]);
        }
    }
    // The first ten characters carry the time in milliseconds.
    const auto now_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    const std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::uint64_t ms = 0;
    for (int i = 0; i < 10; ++i) ms = ms * 32 + alphabet.find(ids.back()[static_cast<std::size_t>(i)]);
    EXPECT_LE(ms, now_ms + 1000);
    EXPECT_GE(ms + 60'000, now_ms);
    EXPECT_FALSE(is_ulid("8ZZZZZZZZZZZZZZZZZZZZZZZZZ"));
    EXPECT_FALSE(is_ulid("01ARZ3NDEKTSV4RRFFQ69G5FAU"));  // 'U' is not Crockford base 32
}

}  // namespace
}  // namespace lanternix::common
