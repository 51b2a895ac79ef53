/*
 * Checks how service addresses are derived: the host taken out of a URL, the fixed list of hosts
 * that may receive credentials, and the backend base address that an environment variable can
 * override. The override moves only the base address, never the protected hosts. ScopedEnv sets
 * the variable for the length of a block.
 */
#include "infrastructure/config/service_addresses.hpp"

#include <gtest/gtest.h>

#include "fakes/test_env.hpp"

namespace lanternix::infrastructure::config {
namespace {

using fakes::ScopedEnv;

TEST(ServiceAddressesTest, ExtractsHostAndNonDefaultPort) {
    struct Case {
        const char* url;
        std::optional<std::string> host;
    };
    // A port is dropped only when it is the default of its own scheme: 443 disappears from an
    // https URL but stays on an http one. Text without a scheme, or without a host, gives no
    // result.
    const std::vector<Case> cases = {
        {"https://api.example.com", "api.example.com"},
        {"https://API.Example.COM/api/v1/x?q=1", "api.example.com"},
        {"https://api.example.com:443/x", "api.example.com"},
        {"http://api.example.com:80", "api.example.com"},
        {"https://api.example.com:8443/x", "api.example.com:8443"},
        {"http://api.example.com:443", "api.example.com:443"},
        {"http://127.0.0.1:5000/x", "127.0.0.1:5000"},
        {"http://[::1]:8080/", "[::1]:8080"},
        {"api.example.com/path", std::nullopt},
        {"/api/v1/auth/login", std::nullopt},
        {"", std::nullopt},
        {"not a url", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_host_from_url(c.url), c.host) << c.url;
}

TEST(ServiceAddressesTest, ProtectedHostsAreTheTwoCompiledInHostsOnly) {
    ScopedEnv env("VEXA_API_BASE", "https://staging.elsewhere.net");
    EXPECT_EQ(get_protected_hosts(), (std::vector<std::string>{"api.lanternix.app", "ai.lanternix.app"}));
    EXPECT_EQ(get_vexa_url(), "https://api.lanternix.app");
    EXPECT_TRUE(get_vexa_url().starts_with("https://"));
    EXPECT_TRUE(get_model_proxy_url().starts_with("https://"));
}

TEST(ServiceAddressesTest, BackendBaseIsReadFromTheEnvironmentAtEveryCall) {
    {
        ScopedEnv env("VEXA_API_BASE", std::nullopt);
        EXPECT_EQ(get_vexa_api_base_url(), get_vexa_url());
    }
    {
        // An empty value counts as set and is returned as it is; only an unset variable falls back
        // to the built-in address.
        ScopedEnv env("VEXA_API_BASE", "");
        EXPECT_EQ(get_vexa_api_base_url(), "");
    }
    ScopedEnv env("VEXA_API_BASE", " http://127.0.0.1:1/ ");
    // The value comes back untouched, surrounding spaces and trailing slash included.
    EXPECT_EQ(get_vexa_api_base_url(), " http://127.0.0.1:1/ ");
    ::setenv("VEXA_API_BASE", "http://127.0.0.1:2", 1);
    EXPECT_EQ(get_vexa_api_base_url(), "http://127.0.0.1:2");
    ::setenv("VEXA_API_BASE", "\xff\xfe", 1);
    // The bytes just set are not valid UTF-8, and such a value is treated as if the variable were
    // unset.
    EXPECT_EQ(get_vexa_api_base_url(), get_vexa_url());
}

}  // namespace
}  // namespace lanternix::infrastructure::config
