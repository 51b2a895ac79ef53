// The token store on a real Secret Service. Run through with_secret_service.sh, which gives the
// process its own session bus and an unlocked keyring; the NoSecretService tests run with a bus
// address where nothing listens.

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "platform/os/libsecret_secret_store.hpp"

namespace lanternix {
namespace {

using domain::AuthTokens;
using infrastructure::repositories::KeychainAuthRepository;
using platform::os::LibsecretSecretStore;
using platform::os::SecretStoreError;

std::string keychain_text(const InfrastructureError& e) {
    const auto* k = e.get_if<InfrastructureError::KeychainAccess>();
    return k != nullptr ? k->message : "not a keychain error: " + e.display();
}

// What a generic tool finds for the pair: the stored items are ordinary Secret Service items.
std::string lookup_with_secret_tool(const std::string& service, const std::string& account) {
    const std::string command = "secret-tool lookup service '" + service + "' account '" + account + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return "<secret-tool did not start>";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
    return out;
}

class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(repo.clear_tokens()); }
    void TearDown() override { (void)repo.clear_tokens(); }

    std::shared_ptr<LibsecretSecretStore> store = std::make_shared<LibsecretSecretStore>();
    KeychainAuthRepository repo{store};
};

TEST_F(SecretServiceTest, TokensAreSavedReadReplacedAndCleared) {
    EXPECT_EQ(*repo.get_tokens(), std::nullopt);
    EXPECT_FALSE(*repo.has_tokens());

    const AuthTokens first{"eyJhbGciOi.access-1", "refresh-1", 7200};
    auto saved = repo.save_tokens(first);
    ASSERT_TRUE(saved) << saved.error().display();
    auto got = repo.get_tokens();
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, first);
    EXPECT_TRUE(*repo.has_tokens());
    EXPECT_EQ(lookup_with_secret_tool("app.lanternix", "lanternix_access_token"), "eyJhbGciOi.access-1");
    EXPECT_EQ(lookup_with_secret_tool("app.lanternix", "lanternix_token_expires_in"), "7200");

    // Saving again replaces the data of the same items; text beyond ASCII survives.
    const AuthTokens second{"accès-2 ✓", "refresh-2", 0};
    ASSERT_TRUE(repo.save_tokens(second));
    EXPECT_EQ(*repo.get_tokens(), second);
    EXPECT_EQ(lookup_with_secret_tool("app.lanternix", "lanternix_refresh_token"), "refresh-2");

    auto cleared = repo.clear_tokens();
    ASSERT_TRUE(cleared) << cleared.error().display();
    EXPECT_EQ(*repo.get_tokens(), std::nullopt);
    EXPECT_FALSE(*repo.has_tokens());
    EXPECT_EQ(lookup_with_secret_tool("app.lanternix", "lanternix_access_token"), "");
    EXPECT_TRUE(repo.clear_tokens());  // clearing an empty keychain succeeds
}

TEST_F(SecretServiceTest, IncompleteAndUnreadableItems) {
    // An access token without its refresh token is cleared away.
    ASSERT_TRUE(store->set("app.lanternix", "lanternix_access_token", "lonely"));
    EXPECT_EQ(*repo.get_tokens(), std::nullopt);
    EXPECT_FALSE(*repo.has_tokens());

    // A lifetime that is not a number gives the default.
    ASSERT_TRUE(repo.save_tokens(AuthTokens{"a", "r", 60}));
    ASSERT_TRUE(store->set("app.lanternix", "lanternix_token_expires_in", "soon"));
    EXPECT_EQ((*repo.get_tokens())->expires_in, 3600u);

    // Stored bytes that are not UTF-8 are refused, not passed on.
    ASSERT_TRUE(store->set("app.lanternix", "lanternix_access_token", "\xff\xfe"));
    auto got = repo.get_tokens();
    ASSERT_FALSE(got);
    EXPECT_EQ(keychain_text(got.error()), "Failed to retrieve access token: Data is not UTF-8 encoded");
}

TEST_F(SecretServiceTest, TheSecretStoreTellsNotFoundFromStored) {
    const std::string service = "app.lanternix.integration";
    EXPECT_EQ(*store->get(service, "nobody"), std::nullopt);
    EXPECT_FALSE(*store->remove(service, "nobody"));
    ASSERT_TRUE(store->set(service, "someone", ""));
    EXPECT_EQ(*store->get(service, "someone"), "");
    EXPECT_EQ(*store->get(service, "someone-else"), std::nullopt);
    EXPECT_TRUE(*store->remove(service, "someone"));
    EXPECT_EQ(store->get("", "someone").error().display(), "Attribute service is invalid: cannot be empty");
}

TEST(NoSecretService, EveryOperationFailsWithTheUnavailableCause) {
    KeychainAuthRepository repo(std::make_shared<LibsecretSecretStore>());
    const std::string unavailable = "Couldn't access platform secure storage: ";

    auto got = repo.get_tokens();
    ASSERT_FALSE(got);
    EXPECT_EQ(keychain_text(got.error()).rfind("Failed to retrieve access token: " + unavailable, 0), 0u)
        << keychain_text(got.error());

    auto saved = repo.save_tokens(AuthTokens{"a", "r", 60});
    ASSERT_FALSE(saved);
    EXPECT_EQ(keychain_text(saved.error()).rfind("Failed to save access token: " + unavailable, 0), 0u)
        << keychain_text(saved.error());

    auto has = repo.has_tokens();
    ASSERT_FALSE(has);
    EXPECT_EQ(keychain_text(has.error()).rfind("Failed to check access token: " + unavailable, 0), 0u);

    auto cleared = repo.clear_tokens();
    ASSERT_FALSE(cleared);
    const auto text = keychain_text(cleared.error());
    EXPECT_EQ(text.rfind("Failed to delete access token: " + unavailable, 0), 0u) << text;
    EXPECT_NE(text.find("; Failed to delete refresh token: " + unavailable), std::string::npos) << text;
    EXPECT_NE(text.find("; Failed to delete expires_in: " + unavailable), std::string::npos) << text;
}

}  // namespace
}  // namespace lanternix
