#include "platform/os/in_memory_secret_store.hpp"

#include <gtest/gtest.h>

namespace lanternix::platform::os {
namespace {

TEST(SecretStoreTest, NotFoundIsAnAnswerNotAFailure) {
    InMemorySecretStore store;
    EXPECT_EQ(*store.get("svc", "acct"), std::nullopt);
    EXPECT_FALSE(*store.remove("svc", "acct"));
    ASSERT_TRUE(store.set("svc", "acct", "s1"));
    ASSERT_TRUE(store.set("svc", "acct", "s2"));
    ASSERT_TRUE(store.set("other", "acct", "s3"));
    EXPECT_EQ(*store.get("svc", "acct"), "s2");
    EXPECT_TRUE(*store.remove("svc", "acct"));
    EXPECT_EQ(*store.get("svc", "acct"), std::nullopt);
    EXPECT_EQ(*store.get("other", "acct"), "s3");
}

TEST(SecretStoreTest, KeysAreCheckedAndTextMustBeUtf8) {
    InMemorySecretStore store;
    EXPECT_EQ(store.get("", "acct").error().display(), "Attribute service is invalid: cannot be empty");
    EXPECT_EQ(store.set("svc", "", "x").error().display(), "Attribute user is invalid: cannot be empty");
    EXPECT_EQ(store.remove("", "").error().kind(), SecretStoreError::Kind::InvalidAttribute);

    store.put("svc", "acct", "\xc3\x28");
    EXPECT_EQ(store.get("svc", "acct").error().display(), "Data is not UTF-8 encoded");
    EXPECT_EQ(SecretStoreError::unavailable("gone").display(), "Couldn't access platform secure storage: gone");
    EXPECT_EQ(SecretStoreError::failure("odd").display(), "Platform secure storage failure: odd");
}

TEST(SecretStoreTest, FaultsApplyPerOperationAndAccountAndChangeNothing) {
    InMemorySecretStore store;
    store.put("svc", "a", "1");
    store.fail(InMemorySecretStore::Operation::Set, "a", SecretStoreError::failure("no"));
    EXPECT_FALSE(store.set("svc", "a", "2"));
    EXPECT_EQ(*store.get("svc", "a"), "1");
    EXPECT_TRUE(store.set("svc", "b", "2"));
    store.clear_faults();
    EXPECT_TRUE(store.set("svc", "a", "2"));
    EXPECT_EQ(store.peek("svc", "a"), "2");
}

}  // namespace
}  // namespace lanternix::platform::os
