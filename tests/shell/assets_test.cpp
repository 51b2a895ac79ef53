/*
 * Checks how a URL asked for by the page becomes one embedded asset with its headers. The fixture
 * builds a small table of pages, scripts and an image; its cases look keys up directly or go
 * through resolve_asset, which picks the key, the content type and, for a page, the policy. The
 * remaining cases call the pieces on their own: Brotli decompression, percent decoding and the
 * adding of script hashes to a policy. No case changes the table or depends on another.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include "shell/test_asset_table.hpp"

namespace lanternix::shell {
namespace {

using test_support::compress;
using test_support::TestTable;

// script-src stands between other directives, so the page case shows that hashes go into that
// directive and not at the end of the policy.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
constexpr std::string_view kOrigin = "lanternix://localhost";

class AssetsTest : public ::testing::Test {
protected:
    // Seven paths but six different bodies, as /support.html and /settings.html hold the same
    // text. The lookup case counts both numbers, so a new entry here changes what it must expect.
    TestTable t{{
        {"/index.html", "<html>start</html>"},
        {"/support.html", "<html>route</html>"},
        {"/settings.html", "<html>route</html>"},
        {"/_app/immutable/entry/start.js", "export const start = 1;"},
        {"/_app/version.json", "{\"version\":\"1\"}"},
        {"/docs/index.html", "<html>docs</html>"},
        {"/icons/a b.png", "\x89PNG\r\n\x1a\nbinary"},
    }};
    const AssetTable& table() { return *t.table; }
    std::string key_for(std::string_view url) {
        auto r = resolve_asset(table(), url, kOrigin, kPolicy);
        return r ? r->key : "<none>";
    }
};

TEST_F(AssetsTest, LooksUpKeysExactlyAndSharesIdenticalContent) {
    EXPECT_EQ(table().get("/support.html"), "<html>route</html>");
    EXPECT_EQ(table().find("/support.html"), table().find("/settings.html"));
    EXPECT_EQ(t.blobs.size(), 6u);
    // Keys match by case and with their leading slash; the fallbacks belong to resolve_asset, not
    // to the table.
    EXPECT_FALSE(table().get("/Support.html"));
    EXPECT_FALSE(table().get("support.html"));
    EXPECT_FALSE(table().get(""));
    EXPECT_EQ(table().entries().size(), 7u);
}

TEST_F(AssetsTest, ResolvesRequestsWithTheFallbacks) {
    // The query and fragment are dropped and escapes decoded before the lookup. Then /support
    // finds /support.html, /docs finds /docs/index.html, and a path that matches nothing gets the
    // start page, even a missing script. The last URL has another origin: it gets the start page
    // although its path, /support, would match a page.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"lanternix://localhost/", "/index.html"},
        {"lanternix://localhost", "/index.html"},
        {"lanternix://localhost/index.html", "/index.html"},
        {"lanternix://localhost/support", "/support.html"},
        {"lanternix://localhost/settings?tab=about", "/settings.html"},
        {"lanternix://localhost/settings#top", "/settings.html"},
        {"lanternix://localhost/%73upp%6Frt", "/support.html"},
        {"lanternix://localhost/docs", "/docs/index.html"},
        {"lanternix://localhost/assistants/6f1c-22", "/index.html"},
        {"lanternix://localhost/_app/immutable/chunks/missing.js", "/index.html"},
        {"lanternix://localhost/icons/a%20b.png", "/icons/a b.png"},
        {"https://elsewhere.example/support", "/index.html"},
    };
    for (const auto& [url, key] : cases) EXPECT_EQ(key_for(url), key) << url;
}

TEST_F(AssetsTest, SendsPagesWithTheirPolicyAndTypes) {
    auto page = resolve_asset(table(), "lanternix://localhost/", kOrigin, kPolicy);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_EQ(page->content_security_policy,
              "default-src 'self'; script-src 'self' 'sha256-module' 'sha256-start'; "
              "style-src 'self' 'unsafe-inline'; img-src 'self' data:");
    // A page without inline scripts still carries the module hashes.
    auto route = resolve_asset(table(), "lanternix://localhost/support", kOrigin, kPolicy);
    EXPECT_EQ(route->content_security_policy,
              "default-src 'self'; script-src 'self' 'sha256-module'; style-src 'self' 'unsafe-inline'; img-src 'self' "
              "data:");

    auto module = resolve_asset(table(), "lanternix://localhost/_app/immutable/entry/start.js", kOrigin, kPolicy);
    EXPECT_EQ(module->content_type, "text/javascript");
    // Only pages carry a policy; a script is sent without one.
    EXPECT_FALSE(module->content_security_policy);
    EXPECT_EQ(resolve_asset(table(), "lanternix://localhost/_app/version.json", kOrigin, kPolicy)->content_type,
              "application/json");
    EXPECT_EQ(resolve_asset(table(), "lanternix://localhost/icons/a%20b.png", kOrigin, kPolicy)->content_type,
              "image/png");
}

TEST(AssetTableEmpty, AnswersNothingWithoutAStartPage) {
    // The last fallback is /index.html itself, so without that entry an unmatched path has no
    // answer.
    TestTable t{{{"/a.js", "1"}}};
    EXPECT_FALSE(resolve_asset(*t.table, "lanternix://localhost/b", kOrigin, kPolicy));
}

TEST(BrotliDecompress, RefusesDataThatIsNotOneCompleteStream) {
    const std::string text(20000, 'x');
    const auto packed = compress(text);
    EXPECT_EQ(brotli_decompress(packed), text);
    // A stream cut short gives no result rather than the part that could be unpacked, and bytes
    // after its end are refused too.
    EXPECT_FALSE(brotli_decompress(packed.substr(0, packed.size() / 2)));
    EXPECT_FALSE(brotli_decompress(packed + "trailing"));
    EXPECT_FALSE(brotli_decompress("not brotli at all"));
}

TEST(PercentDecode, DecodesEscapesAndReplacesInvalidUtf8) {
    // Escapes become bytes first and are checked as UTF-8 after that: the three of %E2%9C%93 form
    // one character, while a lone %FF can't be valid and becomes U+FFFD. An escape that is cut off
    // or not hexadecimal stays as written, and a plus sign is not a space.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain/path", "plain/path"},
        {"%73upport", "support"},
        {"a%2Fb", "a/b"},
        {"%E2%9C%93", "\xE2\x9C\x93"},
        {"%FF", "\xEF\xBF\xBD"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"a+b", "a+b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(PolicyHeader, AddsHashesToScriptSourcesOnce) {
    // The first hash comes twice, yet the expected policy holds it once, in the place where it was
    // first seen.
    const std::string_view hashes[] = {"'sha256-a'", "'sha256-b'", "'sha256-a'"};
    EXPECT_EQ(policy_with_script_hashes("default-src 'self'; script-src 'self'", hashes),
              "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
    // 'self' goes in before the hashes where the directive lacks it; a missing directive is added.
    EXPECT_EQ(policy_with_script_hashes("script-src https://x", std::span(hashes, 1)),
              "script-src https://x 'self' 'sha256-a'");
    EXPECT_EQ(policy_with_script_hashes("default-src 'self'", std::span(hashes, 1)),
              "default-src 'self'; script-src 'self' 'sha256-a'");
    // Empty directives and spare spaces disappear even when there is no hash to add.
    EXPECT_EQ(policy_with_script_hashes("default-src 'self';;  script-src 'self' ", {}),
              "default-src 'self'; script-src 'self'");
}

}  // namespace
}  // namespace lanternix::shell
