/*
 * Checks how the repository spreads one sign-in over separate keychain items, using an in-memory
 * store that the fixture shares with it. Tests plant and inspect raw items through that store and
 * compare them with what the repository reports. A fault set with `store->fail` outlasts a single
 * call, so a test that moves on to another scenario drops the old faults first. Failures are
 * compared as whole messages, which pins the wording of the repository and of the store errors
 * alike.
 */
#include "infrastructure/repositories/keychain_auth_repository.hpp"

#include <gtest/gtest.h>

#include "platform/os/in_memory_secret_store.hpp"

namespace lanternix::infrastructure::repositories {
namespace {

using domain::AuthTokens;
using platform::os::InMemorySecretStore;
using platform::os::SecretStoreError;
using Op = InMemorySecretStore::Operation;

// The round-trip test spells the service and account names out instead of using the constants: a
// renamed constant would no longer find items stored under the old name, and fails there.
constexpr std::string_view kS = kKeychainService;

// For any other kind of error this returns a text that matches no expected message, so the
// comparison fails and shows the real error instead of reading through a null pointer.
std::string keychain_text(const InfrastructureError& e) {
    const auto* k = e.get_if<InfrastructureError::KeychainAccess>();
    return k != nullptr ? k->message : "not a keychain error: " + e.display();
}

// The two kinds differ in the text put before the detail: this one reads "Couldn't access platform
// secure storage: Collection is locked", the next "Platform secure storage failure: No such
// interface".
const SecretStoreError kLocked = SecretStoreError::unavailable("Collection is locked");
const SecretStoreError kBroken = SecretStoreError::failure("No such interface");

// GoogleTest builds a new fixture for each test, so every test starts with an empty store and no
// faults.
struct KeychainAuthRepositoryTest : ::testing::Test {
    // Has to be declared before `repo`: members are initialised in declaration order, and `repo`
    // is built from this pointer.
    std::shared_ptr<InMemorySecretStore> store = std::make_shared<InMemorySecretStore>();
    KeychainAuthRepository repo{store};

    // Writes the items directly, without `save_tokens`, so a test can start from a stored set
    // while saving itself is under test. The account item is not touched, hence the expected size
    // of 3 after it.
    void put_all(std::string_view access, std::string_view refresh, std::string_view expires) {
        store->put(kS, kAccessTokenAccount, access);
        store->put(kS, kRefreshTokenAccount, refresh);
        store->put(kS, kExpiresInAccount, expires);
    }
};

// Nothing stored is a successful answer of "none", not an error, and clearing what is already
// absent succeeds.
TEST_F(KeychainAuthRepositoryTest, EmptyKeychain) {
    EXPECT_EQ(*repo.get_tokens(), std::nullopt);
    EXPECT_FALSE(*repo.has_tokens());
    EXPECT_TRUE(repo.clear_tokens());
}

TEST_F(KeychainAuthRepositoryTest, SavedTokensLiveInTheThreeItemsAndReadBack) {
    ASSERT_TRUE(repo.save_tokens(AuthTokens{"acc-1", "ref-1", 7200}));
    EXPECT_EQ(store->peek("app.lanternix", "lanternix_access_token"), "acc-1");
    EXPECT_EQ(store->peek("app.lanternix", "lanternix_refresh_token"), "ref-1");
    EXPECT_EQ(store->peek("app.lanternix", "lanternix_token_expires_in"), "7200");
    // Three, not four: saving tokens does not create the account item.
    EXPECT_EQ(store->size(), 3u);
    EXPECT_EQ(*repo.get_tokens(), (AuthTokens{"acc-1", "ref-1", 7200}));
    EXPECT_TRUE(*repo.has_tokens());

    // Saving again replaces the data; a lifetime of 0 is kept as "0".
    ASSERT_TRUE(repo.save_tokens(AuthTokens{"acc-2", "ref-2", 0}));
    EXPECT_EQ(store->size(), 3u);
    EXPECT_EQ(store->peek(kS, kExpiresInAccount), "0");
    EXPECT_EQ(*repo.get_tokens(), (AuthTokens{"acc-2", "ref-2", 0}));

    ASSERT_TRUE(repo.clear_tokens());
    EXPECT_EQ(store->size(), 0u);
    EXPECT_FALSE(*repo.has_tokens());
}

// The whole text has to be a number: an optional plus and then digits, with no spaces, sign of
// minus or trailing letters. "007" gives 7, and "1e3" gives the default of 3600, not 1000. The
// largest accepted value is 18446744073709551615, the top of 64 unsigned bits; one more overflows
// and gives 3600 as well.
TEST_F(KeychainAuthRepositoryTest, StoredLifetimeIsParsedStrictlyWithTheDefaultOtherwise) {
    const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
        {"7200", 7200},
        {"+7200", 7200},
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {std::nullopt, 3600},  // item missing
        {"", 3600},
        {"+", 3600},
        {" 7200", 3600},
        {"7200 ", 3600},
        {"-1", 3600},
        {"-0", 3600},
        {"3600s", 3600},
        {"1e3", 3600},
        {"18446744073709551616", 3600},
        {"\xff\xfe", 3600},  // not UTF-8: unreadable
    };
    for (const auto& [stored, expected] : cases) {
        store->put(kS, kAccessTokenAccount, "a");
        store->put(kS, kRefreshTokenAccount, "r");
        // The cases share one store, so a missing item has to be removed explicitly. Otherwise the
        // nullopt case would still read 18446744073709551615 from the case before it.
        if (stored) {
            store->put(kS, kExpiresInAccount, *stored);
        } else {
            (void)store->remove(kS, kExpiresInAccount);
        }
        auto tokens = repo.get_tokens();
        // Two layers are checked before the value is used: the call succeeded, and it found
        // tokens. A bad lifetime must not cost the user the tokens themselves.
        ASSERT_TRUE(tokens) << stored.value_or("<missing>");
        ASSERT_TRUE(*tokens);
        EXPECT_EQ((*tokens)->expires_in, expected) << stored.value_or("<missing>");
    }

    // A lifetime that cannot be read for any reason gives the default too.
    store->fail(Op::Get, std::string(kExpiresInAccount), kBroken);
    // This holds for a storage failure; an invalid attribute on the same item is reported as an
    // error, as ReadFailures shows.
    EXPECT_EQ((*repo.get_tokens())->expires_in, 3600u);
}

// `get_tokens` swallows these reasons and uses the default, so they can only be seen by calling
// the parser directly. "12a" is refused as a whole, not read as 12.
TEST_F(KeychainAuthRepositoryTest, ParseReasons) {
    EXPECT_EQ(parse_expires_in("").error(), "cannot parse integer from empty string");
    EXPECT_EQ(parse_expires_in("12a").error(), "invalid digit found in string");
    EXPECT_EQ(parse_expires_in("18446744073709551616").error(), "number too large to fit in target type");
}

TEST_F(KeychainAuthRepositoryTest, IncompleteSets) {
    // Access token without its refresh token: everything is cleared away.
    store->put(kS, kAccessTokenAccount, "a");
    store->put(kS, kExpiresInAccount, "60");
    // The read itself does the clearing: both items planted above are gone afterwards, including
    // the lifetime.
    EXPECT_EQ(*repo.get_tokens(), std::nullopt);
    EXPECT_EQ(store->size(), 0u);
    EXPECT_FALSE(*repo.has_tokens());

    // ... and the answer stays none when that clearing fails.
    store->put(kS, kAccessTokenAccount, "a");
    store->fail(Op::Remove, std::string(kAccessTokenAccount), kBroken);
    EXPECT_EQ(*repo.get_tokens(), std::nullopt);
    store->clear_faults();
    // The failed clearing left the access token behind. Without this step it would pair up with
    // the refresh token planted next and make a complete set.
    ASSERT_TRUE(repo.clear_tokens());

    // Refresh token without an access token: left alone.
    store->put(kS, kRefreshTokenAccount, "r");
    EXPECT_EQ(*repo.get_tokens(), std::nullopt);
    EXPECT_EQ(store->peek(kS, kRefreshTokenAccount), "r");
}

// A refresh token that cannot be read must not be treated like one that is missing, because a
// missing one makes `get_tokens` clear the set. An invalid attribute is worded as a failure to
// create the entry, the other errors as a failure to retrieve the item.
TEST_F(KeychainAuthRepositoryTest, ReadFailures) {
    put_all("a", "r", "60");
    struct Case {
        std::string account;
        SecretStoreError error;
        std::string get_text;  // empty: get_tokens succeeds
        std::string has_text;  // empty: has_tokens succeeds
    };
    // `has_tokens` still answers true when only the refresh token or the lifetime fails, so just
    // the access token cases carry a second text.
    const Case cases[] = {
        {std::string(kAccessTokenAccount), kLocked,
         "Failed to retrieve access token: Couldn't access platform secure storage: Collection is locked",
         "Failed to check access token: Couldn't access platform secure storage: Collection is locked"},
        {std::string(kAccessTokenAccount), SecretStoreError::not_utf8(),
         "Failed to retrieve access token: Data is not UTF-8 encoded",
         "Failed to check access token: Data is not UTF-8 encoded"},
        {std::string(kAccessTokenAccount), SecretStoreError::invalid_attribute("user"),
         "Failed to create access token entry: Attribute user is invalid: cannot be empty",
         "Failed to create access token entry: Attribute user is invalid: cannot be empty"},
        {std::string(kRefreshTokenAccount), kBroken,
         "Failed to retrieve refresh token: Platform secure storage failure: No such interface", ""},
        {std::string(kRefreshTokenAccount), SecretStoreError::invalid_attribute("service"),
         "Failed to create refresh token entry: Attribute service is invalid: cannot be empty", ""},
        {std::string(kExpiresInAccount), SecretStoreError::invalid_attribute("user"),
         "Failed to create expires_in entry: Attribute user is invalid: cannot be empty", ""},
    };
    for (const auto& c : cases) {
        // Without this the access token fault of the first cases would stay and `has_tokens` would
        // fail in the refresh token cases too.
        store->clear_faults();
        store->fail(Op::Get, c.account, c.error);
        auto got = repo.get_tokens();
        ASSERT_FALSE(got) << c.get_text;
        EXPECT_EQ(keychain_text(got.error()), c.get_text);
        auto has = repo.has_tokens();
        if (c.has_text.empty()) {
            EXPECT_TRUE(has && *has);
        } else {
            ASSERT_FALSE(has);
            EXPECT_EQ(keychain_text(has.error()), c.has_text);
        }
        EXPECT_EQ(store->size(), 3u);  // a failed read removes nothing
    }
}

// The access token is written first. If that write fails, the old set is still whole and stays; if
// a later one fails, new and old values would be mixed, so everything is cleared and the user has
// to sign in again.
TEST_F(KeychainAuthRepositoryTest, FailedSaveNeverLeavesAMixedSet) {
    struct Case {
        std::string failing_account;
        SecretStoreError error;
        std::string text;
        bool old_set_kept;  // the first write failed: nothing was changed
    };
    const Case cases[] = {
        {std::string(kAccessTokenAccount), kLocked,
         "Failed to save access token: Couldn't access platform secure storage: Collection is locked", true},
        {std::string(kAccessTokenAccount), SecretStoreError::invalid_attribute("user"),
         "Failed to create access token entry: Attribute user is invalid: cannot be empty", true},
        {std::string(kRefreshTokenAccount), kBroken,
         "Failed to save refresh token: Platform secure storage failure: No such interface", false},
        {std::string(kRefreshTokenAccount), SecretStoreError::invalid_attribute("user"),
         "Failed to create refresh token entry: Attribute user is invalid: cannot be empty", false},
        {std::string(kExpiresInAccount), kBroken,
         "Failed to save expires_in: Platform secure storage failure: No such interface", false},
    };
    for (const auto& c : cases) {
        store->clear_faults();
        // Puts the old set back, since an earlier case may have cleared it. It runs before the
        // fault is set, so each case starts from the same three items.
        put_all("old-a", "old-r", "60");
        store->fail(Op::Set, c.failing_account, c.error);
        auto saved = repo.save_tokens(AuthTokens{"new-a", "new-r", 7200});
        ASSERT_FALSE(saved) << c.text;
        EXPECT_EQ(keychain_text(saved.error()), c.text);
        if (c.old_set_kept) {
            EXPECT_EQ(*repo.get_tokens(), (AuthTokens{"old-a", "old-r", 60})) << c.text;
        } else {
            // The fault covers only Set, so the clearing, which uses Remove, can still empty the
            // store.
            EXPECT_EQ(store->size(), 0u) << c.text;
            EXPECT_FALSE(*repo.has_tokens());
        }
    }

    // When the clearing after a partial save fails too, the save's own failure is reported.
    store->clear_faults();
    put_all("old-a", "old-r", "60");
    store->fail(Op::Set, std::string(kRefreshTokenAccount), kBroken);
    // The refresh token can now be neither written nor removed, so "old-r" may remain. That is
    // harmless to later reads, as a refresh token on its own counts as no tokens.
    store->fail(Op::Remove, std::string(kRefreshTokenAccount), kBroken);
    auto saved = repo.save_tokens(AuthTokens{"new-a", "new-r", 7200});
    ASSERT_FALSE(saved);
    EXPECT_EQ(keychain_text(saved.error()),
              "Failed to save refresh token: Platform secure storage failure: No such interface");
    EXPECT_FALSE(store->peek(kS, kAccessTokenAccount));  // the new access token did not stay
}

// A failed removal does not stop the others: the access token fails first, yet the refresh token
// after it is gone. The messages are joined with "; " in the order of the items.
TEST_F(KeychainAuthRepositoryTest, ClearAttemptsEveryItemAndJoinsTheFailures) {
    put_all("a", "r", "60");
    store->fail(Op::Remove, std::string(kAccessTokenAccount), kLocked);
    store->fail(Op::Remove, std::string(kExpiresInAccount), kBroken);
    auto cleared = repo.clear_tokens();
    ASSERT_FALSE(cleared);
    EXPECT_EQ(keychain_text(cleared.error()),
              "Failed to delete access token: Couldn't access platform secure storage: Collection is locked; "
              "Failed to delete expires_in: Platform secure storage failure: No such interface");
    EXPECT_FALSE(store->peek(kS, kRefreshTokenAccount));
    EXPECT_EQ(store->peek(kS, kAccessTokenAccount), "a");
    EXPECT_EQ(store->peek(kS, kExpiresInAccount), "60");

    // An item that cannot be addressed is skipped without a message.
    store->clear_faults();
    store->fail(Op::Remove, std::string(kAccessTokenAccount), SecretStoreError::invalid_attribute("user"));
    EXPECT_TRUE(repo.clear_tokens());
    EXPECT_EQ(store->peek(kS, kAccessTokenAccount), "a");

    // Items that fail alike are named together, once: a keychain that is gone says so once, with
    // the cause that says it cannot be reached (never a matter of permissions).
    store->clear_faults();
    store->fail(Op::Remove, std::string(kRefreshTokenAccount), kBroken);
    // These three share one error, while the refresh token, which lies between them, has another.
    // The shared message is placed where its first item stands, so it comes before the one for the
    // refresh token.
    for (const auto account : {kAccessTokenAccount, kExpiresInAccount, kAccountProfileAccount}) {
        store->put(kS, account, "x");
        store->fail(Op::Remove, std::string(account), SecretStoreError::unavailable("no Secret Service is running"));
    }
    store->put(kS, kRefreshTokenAccount, "r");
    cleared = repo.clear_tokens();
    ASSERT_FALSE(cleared);
    EXPECT_EQ(keychain_text(cleared.error()),
              "Failed to delete access token, expires_in and account: Couldn't access platform secure storage: no "
              "Secret Service is running; Failed to delete refresh token: Platform secure storage failure: No such "
              "interface");
    // The joined error has room for one cause although two kinds of failure went into it; here the
    // unavailable keychain wins over the plain failure.
    EXPECT_EQ(cleared.error().get_if<InfrastructureError::KeychainAccess>()->cause,
              InfrastructureError::KeychainAccess::Cause::Unavailable);
}

// A locked collection takes no clearing (its items stay, which is no "already absent") and gives no
// sign-in: every failure says that the keychain is locked.
TEST_F(KeychainAuthRepositoryTest, ALockedKeychainIsNeitherClearedNorReadAndSaysSo) {
    put_all("a", "r", "60");
    store->put(kS, kAccountProfileAccount, R"({"id":"usr_1"})");
    // Unlike `fail`, which targets one operation on one account, this affects the store as a
    // whole. `size` and `peek` still look inside, which lets the test see that nothing was
    // removed.
    store->lock(true);
    // An error of another kind is mapped to Failed, which differs from the expected Locked and so
    // fails the check.
    const auto cause_of = [](const InfrastructureError& e) {
        const auto* k = e.get_if<InfrastructureError::KeychainAccess>();
        return k != nullptr ? k->cause : InfrastructureError::KeychainAccess::Cause::Failed;
    };
    auto cleared = repo.clear_tokens();
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cause_of(cleared.error()), InfrastructureError::KeychainAccess::Cause::Locked);
    // One line for the four items that failed alike.
    EXPECT_EQ(keychain_text(cleared.error()),
              "Failed to delete access token, refresh token, expires_in and account: Couldn't access platform secure "
              "storage: the keychain is locked");
    EXPECT_EQ(store->size(), 4u);
    // The braced list holds the errors by value, so they outlive the temporary results they are
    // taken from.
    for (const auto& failed : {repo.get_tokens().error(), repo.save_tokens(AuthTokens{"b", "s", 60}).error()}) {
        EXPECT_EQ(cause_of(failed), InfrastructureError::KeychainAccess::Cause::Locked) << failed.display();
    }
    EXPECT_EQ(store->peek(kS, kAccessTokenAccount), "a");

    store->lock(false);
    ASSERT_TRUE(repo.clear_tokens());
    EXPECT_EQ(store->size(), 0u);
}

// The account the tokens belong to is kept beside them, goes with them, and what cannot be read as
// one counts as none kept.
TEST_F(KeychainAuthRepositoryTest, TheAccountIsKeptBesideTheTokensAndGoesWithThem) {
    EXPECT_EQ(*repo.get_account(), std::nullopt);
    // The quotes in the name have to survive being stored as text, and the last field covers an
    // absent value.
    const domain::UserProfile ann{"usr_1", "ann@example.com", "Ann \"A\"", true, "2026-01-02T03:04:05Z", std::nullopt};
    ASSERT_TRUE(repo.save_tokens(AuthTokens{"a", "r", 60}));
    ASSERT_TRUE(repo.save_account(ann));
    EXPECT_EQ(*repo.get_account(), ann);

    ASSERT_TRUE(repo.clear_tokens());
    EXPECT_FALSE(store->peek(kS, kAccountProfileAccount));
    EXPECT_EQ(*repo.get_account(), std::nullopt);

    ASSERT_TRUE(repo.save_account(ann));
    ASSERT_TRUE(repo.clear_account());
    EXPECT_EQ(*repo.get_account(), std::nullopt);
    EXPECT_TRUE(repo.clear_account());  // none kept counts as forgotten

    // A profile needs an `id` that is a non-empty string: the last three lack it, leave it empty
    // or give a number. The first three are not a JSON object at all.
    for (const char* odd : {"", "not json", "[]", R"({"email":"a@b.c"})", R"({"id":""})", R"({"id":7})"}) {
        SCOPED_TRACE(odd);
        store->put(kS, kAccountProfileAccount, odd);
        EXPECT_EQ(*repo.get_account(), std::nullopt);
    }
    // Unreadable content counts as none, but a store that refuses the read is an error, so a
    // locked keychain is not mistaken for a forgotten account.
    store->fail(Op::Get, std::string(kAccountProfileAccount), kLocked);
    EXPECT_FALSE(repo.get_account());
}

}  // namespace
}  // namespace lanternix::infrastructure::repositories
