#pragma once
// Signs an account in on a container as a sign-in does, without the backend: its tokens are stored
// as its own sign-in begins, so that its library can then be opened.

#include <gtest/gtest.h>

#include <string>

#include "app/app_container.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "platform/os/in_memory_secret_store.hpp"

namespace lanternix::fakes {

inline void sign_in_as(app::AppContainer& container, platform::os::InMemorySecretStore& /*secrets*/,
                       const std::string& account) {
    auto begun = container.begin_account(account, [&]() -> InfraResult<void> {
        return container.token_repository()->save_tokens(
            domain::AuthTokens{"access-" + account, "refresh-" + account, 3600});
    });
    ASSERT_TRUE(begun.has_value() && begun->has_value()) << "the sign-in of " << account << " did not begin";
}

}  // namespace lanternix::fakes
