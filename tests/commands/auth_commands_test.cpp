#include "commands/auth.hpp"

#include <gtest/gtest.h>

#include "fakes/test_env.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
#include "infrastructure/storage/temp_home.hpp"
#include "lib/core_state.hpp"
#include "platform/in_memory_secret_store.hpp"

namespace lanternix::commands {
namespace {

using nlohmann::ordered_json;

class AuthCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto app_data = home.path() / "data";
        auto core = lib::build_core(app_data, app_data / "conversations",
                                    infrastructure::container::ContainerOptions{secrets});
        ASSERT_TRUE(core.has_value()) << core.error().display();
        this->core = std::move(*core);
    }

    lib::CommandAnswer call(std::string_view name, const char* payload = "{}") {
        auto answer = core.dispatcher->dispatch(name, nlohmann::json::parse(payload), lib::AppHandle());
        EXPECT_TRUE(answer.has_value()) << name;
        return answer.value_or(lib::CommandAnswer(nullptr));
    }

    void sign_in() {
        secrets->put(infrastructure::repositories::kKeychainService, infrastructure::repositories::kAccessTokenAccount, "a");
        secrets->put(infrastructure::repositories::kKeychainService, infrastructure::repositories::kRefreshTokenAccount, "r");
    }
    std::size_t creation_sessions() {
        return core.container->creation_session_repository()->list_active_sessions()->size();
    }

    testing::TempHome home;
    fakes::ScopedEnv no_traffic_log{"LANTERNIX_TRAFFIC_LOG", "0"};
    std::shared_ptr<platform::InMemorySecretStore> secrets = std::make_shared<platform::InMemorySecretStore>();
    lib::CoreState core;
};

TEST_F(AuthCommandsTest, SwitchAndClearTheUserContext) {
    auto refused = call("switch_user_context", R"({"userId":"u-1"})");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().dump(), R"({"data":{"message":"User not authenticated"},"type":"Unauthorized"})");

    sign_in();
    auto switched = call("switch_user_context", R"({"userId":"u-1"})");
    ASSERT_TRUE(switched.has_value()) << switched.error().dump();
    EXPECT_TRUE(switched->is_null());
    EXPECT_EQ(core.container->require_auth().value(), "u-1");

    for (const char* bad : {R"({"userId":""})", R"({"userId":"../u-2"})", R"({"userId":"a\\b"})", R"({"userId":"."})"}) {
        SCOPED_TRACE(bad);
        auto failed = call("switch_user_context", bad);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().dump(),
                  R"({"data":{"message":"Failed to switch user context: Validation error: Invalid user_id: contains disallowed characters"},"type":"Internal"})");
        EXPECT_EQ(core.container->require_auth().value(), "u-1");
    }
    EXPECT_EQ(call("switch_user_context", R"({})").error(),
              ordered_json("invalid args `userId` for command `switch_user_context`: missing required key userId"));

    ASSERT_TRUE(core.container->creation_session_repository()->save_session(domain::CreationSession::create("en")));
    auto cleared = call("clear_user_context");
    ASSERT_TRUE(cleared.has_value());
    EXPECT_TRUE(cleared->is_null());
    EXPECT_FALSE(core.container->is_user_authenticated());
    EXPECT_EQ(creation_sessions(), 0u);
}

TEST_F(AuthCommandsTest, ClearingCachesEmptiesOnlyTheCreationSessions) {
    sign_in();
    ASSERT_TRUE(call("switch_user_context", R"({"userId":"u-1"})").has_value());
    ASSERT_TRUE(core.container->creation_session_repository()->save_session(domain::CreationSession::create("en")));
    auto cleared = call("clear_user_caches");
    ASSERT_TRUE(cleared.has_value());
    EXPECT_TRUE(cleared->is_null());
    EXPECT_EQ(creation_sessions(), 0u);
    EXPECT_EQ(core.container->require_auth().value(), "u-1");
    EXPECT_TRUE(secrets->peek(infrastructure::repositories::kKeychainService,
                              infrastructure::repositories::kAccessTokenAccount));
}

}  // namespace
}  // namespace lanternix::commands
