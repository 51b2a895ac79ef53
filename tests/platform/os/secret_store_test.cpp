/*
 * Pins down how the in-memory secret store answers: what counts as absent, what is an error, and
 * how faults and locking affect stored items. Reads and removals return a result wrapped around
 * the answer, so "not there" and "could not look" stay apart. The tests use put and peek to
 * arrange and inspect items around the checked operations.
 */
#include "platform/os/in_memory_secret_store.hpp"

#include <gtest/gtest.h>

namespace lanternix::platform::os {
namespace {

TEST(SecretStoreTest, NotFoundIsAnAnswerNotAFailure) {
    InMemorySecretStore store;
    // The dereference unwraps a successful result; the empty optional inside it means absent.
    EXPECT_EQ(*store.get("svc", "acct"), std::nullopt);
    EXPECT_FALSE(*store.remove("svc", "acct"));
    ASSERT_TRUE(store.set("svc", "acct", "s1"));
    // A second set replaces the value, and the service is part of the key, so "other" is
    // untouched.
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

    // Byte C3 opens a two-byte sequence, but 28 is no continuation byte. Put accepts the bytes and
    // the error appears when they are read.
    store.put("svc", "acct", "\xc3\x28");
    EXPECT_EQ(store.get("svc", "acct").error().display(), "Data is not UTF-8 encoded");
    EXPECT_EQ(SecretStoreError::unavailable("gone").display(), "Couldn't access platform secure storage: gone");
    EXPECT_EQ(SecretStoreError::failure("odd").display(), "Platform secure storage failure: odd");
}

TEST(SecretStoreTest, FaultsApplyPerOperationAndAccountAndChangeNothing) {
    InMemorySecretStore store;
    store.put("svc", "a", "1");
    // The fault covers only Set on account "a": reading "a" and setting "b" still succeed.
    store.fail(InMemorySecretStore::Operation::Set, "a", SecretStoreError::failure("no"));
    EXPECT_FALSE(store.set("svc", "a", "2"));
    EXPECT_EQ(*store.get("svc", "a"), "1");
    EXPECT_TRUE(store.set("svc", "b", "2"));
    store.clear_faults();
    EXPECT_TRUE(store.set("svc", "a", "2"));
    EXPECT_EQ(store.peek("svc", "a"), "2");
}

// A locked collection, as the Secret Service has them: nothing of an existing item is read, changed
// or removed (a removal is no "not found"), and nothing is written; an absent item is absent as ever.
TEST(SecretStoreTest, ALockedCollectionChangesNothingAndSaysSo) {
    InMemorySecretStore store;
    store.put("svc", "kept", "1");
    store.lock(true);
    // Generic because get, remove and set return different result types.
    const auto locked = [](const auto& result) {
        return !result.has_value() && result.error().kind() == SecretStoreError::Kind::Locked;
    };
    EXPECT_TRUE(locked(store.get("svc", "kept")));
    EXPECT_TRUE(locked(store.remove("svc", "kept")));
    EXPECT_TRUE(locked(store.set("svc", "kept", "2")));
    // Writing is refused even for a new key, whereas looking up or removing an absent one still
    // gets its usual answer.
    EXPECT_TRUE(locked(store.set("svc", "new", "2")));
    EXPECT_EQ(*store.get("svc", "absent"), std::nullopt);
    EXPECT_FALSE(*store.remove("svc", "absent"));
    // Peek still reads while the store is locked, which proves the refused calls changed nothing.
    EXPECT_EQ(store.peek("svc", "kept"), "1");
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(store.get("svc", "kept").error().display(),
              "Couldn't access platform secure storage: the keychain is locked");

    store.lock(false);
    EXPECT_TRUE(*store.remove("svc", "kept"));
    EXPECT_EQ(store.size(), 0u);
}

}  // namespace
}  // namespace lanternix::platform::os
