// The self-updater against packages signed by minisign (keys made at test time) and served by the
// fake backend: checks, downloads, signature checks and installation over an executable.

#include "shell/updater.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "fakes/fake_backend.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/http/curl_transport.hpp"
#include "shell/test_overrides.hpp"
#include "shell/update_signature.hpp"
#include "shell/updater_plugin.hpp"

namespace lanternix::shell {
namespace {

namespace fs = std::filesystem;
using fakes::ScriptedAnswer;

// A file that is missing or cannot be opened reads as an empty string, just like an empty file, so
// it is the caller's comparison that reports it. Binary mode and the whole-buffer copy keep the
// random package's bytes as they are.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The temporary stream is destroyed at the end of the statement, so the file is closed before the
// next step reads or signs it. An existing file is truncated in place and keeps its mode, so tests
// can reset the target's text without losing 0750.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string base64(std::string_view bytes) {
    // libsodium's encoded length counts the terminating zero it writes: 3 input bytes need a
    // buffer of 5, of which 4 stay once the last is popped.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating zero
    return out;
}

// ASSERT_EQ leaves only this function when the command fails: the test is marked as failed, but
// the caller goes on, and sign() then returns whatever its signature file holds.
void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0)
        << command << " failed (scripts/setup installs minisign)";
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Two key pairs made once for all tests, a package and its signatures in both modes.
class Signed {
public:
    Signed() {
        for (const char* name : {"main", "other"}) {
            // -W makes keys without a password; otherwise minisign would ask for one.
            run("minisign -G -W -p " + (dir.path() / (std::string(name) + ".pub")).string() + " -s " +
                (dir.path() / (std::string(name) + ".key")).string());
        }
        // The seed is fixed and the standard lays down mt19937's sequence, so each run signs the
        // same 716800 bytes. That size lies above the 100 and 200 KiB limits and the 300 KiB
        // cut-off used by later tests, so those strike in the middle of the body.
        std::mt19937 random(7);
        package.resize(700 * 1024);
        for (auto& c : package) c = static_cast<char>(random());
        write_file(dir.path() / "package", package);
    }
    // The signature file's text for `file` (the package unless given), with the trusted comment
    // `comment` (minisign's own when empty).
    std::string sign(const std::string& key = "main", bool legacy = false, const std::string& file = "package",
                     const std::string& comment = "version:1.7.0") {
        // The name holds file, key and mode, such as `package.main.legacy.minisig`, but not the
        // comment. Signing the same file with another comment replaces the earlier signature file,
        // which works because callers get the text and not the path.
        const auto sig = dir.path() / (file + "." + key + (legacy ? ".legacy" : "") + ".minisig");
        // With -l minisign signs the file itself, without it a hash of the file. An empty comment
        // leaves -t out. The comment stands in single quotes for the shell, so it must not contain
        // one.
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir.path() / (key + ".key")).string() +
            " -m " + (dir.path() / file).string() + " -x " + sig.string() +
            (comment.empty() ? "" : " -t '" + comment + "'"));
        return read_file(sig);
    }
    // Encodes the whole .pub file, its comment line included, and not just the key line.
    std::string public_key(const std::string& key = "main") { return base64(read_file(dir.path() / (key + ".pub"))); }

    fakes::TempDir dir;
    std::string package;
};

// The key pairs and the package are shared by the suite, while googletest builds a new fixture,
// and with it a new backend and home folder, for each test. What a test writes into keys->dir
// stays there for the tests after it.
class UpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { keys = new Signed(); }
    static void TearDownTestSuite() {
        delete keys;
        keys = nullptr;
    }

    UpdaterTest() {
        fs::create_directories(install_dir);
        write_file(target, "old program");
        // An unusual mode for a new file, so the installation test can tell that the old
        // executable's mode was carried over to the new one.
        fs::permissions(target, fs::perms(0750));
    }

    UpdaterSettings settings() {
        UpdaterSettings s;
        // With the version set below, this pattern fills to what endpoint_path() returns, so the
        // two have to change together.
        s.endpoint = backend.url("/api/update/{{target}}/{{arch}}/{{current_version}}");
        s.public_key = keys->public_key();
        s.current_version = "1.6.2";
        s.allow_loopback_http = true;
        return s;
    }
    Updater updater(UpdaterSettings s) {
        auto transport =
            infrastructure::http::CurlTransport::create({std::chrono::seconds(60), std::chrono::seconds(60)});
        EXPECT_TRUE(transport);
        return Updater(std::move(s), *transport);
    }
    std::string endpoint_path() const { return "/api/update/linux/" + std::string(build_arch()) + "/1.6.2"; }

    // Goes straight into download_and_install() without a check, so the signature is minisign's
    // plain text; in release_json() the same text is base64.
    Release release(std::string signature) {
        Release r;
        r.version = "1.7.0";
        r.url = backend.url("/updates/package");
        r.signature = std::move(signature);
        return r;
    }
    // Version and address are passed through unchecked, so tests can build records that must be
    // refused. The signature is encoded whatever it says, so even `not a signature` arrives as
    // valid base64 and is refused for its decoded text.
    std::string release_json(std::string_view version, std::string_view url, const std::string& signature) {
        return nlohmann::ordered_json{{"version", version},
                                      {"notes", "Faster.\nSafer."},
                                      {"date", "2026-05-01T12:00:00Z"},
                                      {"url", url},
                                      {"signature", base64(signature)}}
            .dump();
    }
    void serve_package(const std::string& bytes) {
        backend.script("GET", "/updates/package", ScriptedAnswer::text(200, bytes, "application/octet-stream"));
    }
    // Works only if the target last held the old text, so a loop that also installs successfully
    // must write it back first. The exact listing catches a staged file that a failed download
    // left.
    void expect_unchanged() {
        EXPECT_EQ(read_file(target), "old program");
        EXPECT_EQ(names_in(install_dir), std::set<std::string>{"lanternix"}) << "no staged file is left behind";
    }

    static Signed* keys;
    fakes::FakeBackend backend;
    fakes::TempDir home;
    // Built from home, and target from this in turn: members are initialised in the order they are
    // declared, so these three must keep their order.
    fs::path install_dir = home.path() / "opt";
    fs::path target = install_dir / "lanternix";
};

Signed* UpdaterTest::keys = nullptr;

TEST(UpdateVersions, ComparesSemanticVersions) {
    using std::strong_ordering;
    // Several rows fail under a plain text comparison, which would put 1.6.10 before 1.6.9 and
    // beta.11 before beta.2. Build data after `+` does not count, and a pre-release ranks below
    // its release. The last four rows are not full semantic versions, so the result is empty and
    // cannot be mistaken for older or newer.
    const struct {
        const char* a;
        const char* b;
        std::optional<strong_ordering> order;
    } cases[] = {
        {"1.7.0", "1.6.2", strong_ordering::greater},
        {"1.6.10", "1.6.9", strong_ordering::greater},
        {"2.0.0", "10.0.0", strong_ordering::less},
        {"1.6.2", "1.6.2+build.5", strong_ordering::equal},
        {"1.7.0-beta.2", "1.7.0", strong_ordering::less},
        {"1.7.0-beta.11", "1.7.0-beta.2", strong_ordering::greater},
        {"1.7.0-alpha", "1.7.0-alpha.1", strong_ordering::less},
        {"1.7.0-1", "1.7.0-alpha", strong_ordering::less},
        {"1.7", "1.6.2", std::nullopt},
        {"v1.7.0", "1.6.2", std::nullopt},
        {"01.7.0", "1.6.2", std::nullopt},
        {"1.7.0-", "1.6.2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(UpdateSettings, ReadsThePluginEntryAndFillsTheEndpointPattern) {
    const std::string pattern = "https://download.example/api/update/{{target}}/{{arch}}/{{current_version}}";
    EXPECT_EQ(update_url(pattern, "linux", "x86_64", "1.6.2"),
              "https://download.example/api/update/linux/x86_64/1.6.2");

    const auto config = build_app_config();
    auto settings = updater_settings(config.plugins["updater"], config.version);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->endpoint, config.plugins["updater"]["endpoints"][0]);

    // The edits to this copy add up, so each outcome can be laid to one change: the loopback
    // address is refused, then accepted with the flag, and with that same address and flag only
    // the bad key is left to cause the next refusal.
    nlohmann::ordered_json entry = config.plugins["updater"];
    entry["endpoints"] = {"http://download.example/{{current_version}}"};
    EXPECT_FALSE(updater_settings(entry, "1.6.2"));
    EXPECT_FALSE(updater_settings(entry, "1.6.2", true)) << "plain http only to a loopback host";
    entry["endpoints"] = {"http://127.0.0.1:9/{{current_version}}"};
    EXPECT_FALSE(updater_settings(entry, "1.6.2"));
    EXPECT_TRUE(updater_settings(entry, "1.6.2", true));
    entry["pubkey"] = "not a key";
    EXPECT_FALSE(updater_settings(entry, "1.6.2", true));
    EXPECT_FALSE(updater_settings(config.plugins["updater"], "one"));
}

TEST(UpdateSettings, TestOverridesOnlyInABuildForTests) {
    fakes::ScopedEnv endpoint("LANTERNIX_TEST_UPDATE_ENDPOINT", "http://127.0.0.1:9/{{current_version}}");
    fakes::ScopedEnv key("LANTERNIX_TEST_UPDATER_PUBKEY", "a test key");
    fakes::ScopedEnv version("LANTERNIX_TEST_VERSION", "9.9.9");
    auto config = build_app_config();
    const auto original = config.plugins;
    const auto applied = apply_test_overrides(config);
    // The same test is compiled into both kinds of build, so the expected outcome is chosen at run
    // time. The variables are set in either case, so a normal build has values to ignore.
    if (!test_overrides_built_in()) {
        EXPECT_FALSE(applied.loopback_http);
        EXPECT_EQ(config.plugins, original) << "a normal build never takes the endpoint or key from the environment";
        EXPECT_EQ(config.version, "1.6.2");
    } else {
        EXPECT_TRUE(applied.loopback_http);
        EXPECT_EQ(config.plugins["updater"]["endpoints"][0], "http://127.0.0.1:9/{{current_version}}");
        EXPECT_EQ(config.plugins["updater"]["pubkey"], "a test key");
        EXPECT_EQ(config.version, "9.9.9");
    }
}

TEST_F(UpdaterTest, ChecksTheEndpointForANewerRelease) {
    const auto signature = keys->sign();
    // One answer per check, used up in this order: no content, a newer release, the running
    // version, and a pre-release of it. 1.6.2-rc.1 ranks below 1.6.2, so it is not offered either.
    backend.script("GET", endpoint_path(),
                   {ScriptedAnswer::text(204, "", ""),
                    ScriptedAnswer::json(200, release_json("1.7.0", backend.url("/updates/package"), signature)),
                    ScriptedAnswer::json(200, release_json("1.6.2", backend.url("/updates/package"), signature)),
                    ScriptedAnswer::json(200, release_json("1.6.2-rc.1", backend.url("/updates/package"), signature))});
    auto u = updater(settings());

    // check() answers on two levels: the outer result says whether the exchange worked, the inner
    // one whether there is a release. A 204 is a success without a release, not an error.
    auto none = u.check();
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);

    auto found = u.check();
    ASSERT_TRUE(found && *found) << (found ? "no release" : found.error());
    EXPECT_EQ((*found)->version, "1.7.0");
    EXPECT_EQ((*found)->notes, "Faster.\nSafer.");
    EXPECT_EQ((*found)->date, "2026-05-01T12:00:00Z");
    // The record carried base64; equality with minisign's own text shows that check() decoded it
    // into the form download_and_install() takes.
    EXPECT_EQ((*found)->signature, signature);
    EXPECT_EQ((*found)->raw["url"], backend.url("/updates/package"));

    for (int i = 0; i < 2; ++i) {
        auto same_or_older = u.check();
        ASSERT_TRUE(same_or_older) << same_or_older.error();
        EXPECT_FALSE(*same_or_older) << "only a newer version is offered";
    }
    const auto requests = backend.requests("GET", endpoint_path());
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST_F(UpdaterTest, RefusesAnswersThatAreNotAReleaseRecord) {
    const auto signature = keys->sign();
    const auto package_url = backend.url("/updates/package");
    // The texts are prefixes, so detail after them is left open. In the last two rows the padding
    // is 71680 blanks, which JSON permits, so size alone is at fault, once with the body sent
    // whole and once in pieces of 8192 bytes. The http address is refused because its host is not
    // loopback, although these settings allow http there.
    const struct {
        ScriptedAnswer answer;
        std::string error_start;
    } cases[] = {
        {ScriptedAnswer::json(500, "{}"), "the update endpoint answered 500 Internal Server Error"},
        {ScriptedAnswer::json(404, "{}"), "the update endpoint answered 404 Not Found"},
        {ScriptedAnswer::json(200, "not json"), "the update endpoint's answer is not a valid release record"},
        {ScriptedAnswer::json(200, R"({"version":"1.7.0"})"),
         "the update endpoint's answer is not a valid release record: missing field `url`"},
        {ScriptedAnswer::json(200, release_json("1.7", package_url, signature)),
         "the update endpoint's answer is not a valid release record: the version `1.7`"},
        {ScriptedAnswer::json(200, release_json("1.7.0", "http://download.example/p", signature)),
         "the update endpoint's answer is not a valid release record: the package address must be an https address"},
        {ScriptedAnswer::json(200, release_json("1.7.0", package_url, "not a signature")),
         "the update endpoint's answer is not a valid release record: the signature"},
        {ScriptedAnswer::json(200, std::string(70 * 1024, ' ') + release_json("1.7.0", package_url, signature)),
         "the update endpoint's answer is larger than 65536 bytes"},
        {ScriptedAnswer::in_pieces(200, std::string(70 * 1024, ' ') + "{}", 8192, std::chrono::milliseconds(0)),
         "the update endpoint's answer is larger than 65536 bytes"},
    };
    auto u = updater(settings());
    for (const auto& c : cases) {
        backend.script("GET", endpoint_path(), c.answer);
        auto found = u.check();
        ASSERT_FALSE(found) << c.error_start;
        EXPECT_TRUE(found.error().starts_with(c.error_start)) << found.error();
    }

    auto unreachable = settings();
    // Nothing listens on this port, so the connection itself fails and there is no status to
    // report.
    unreachable.endpoint = "http://127.0.0.1:" + std::to_string(fakes::unused_loopback_port()) + "/{{current_version}}";
    auto failed = updater(unreachable).check();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("the update endpoint could not be reached")) << failed.error();
}

TEST_F(UpdaterTest, InstallsOnlyPackagesThatVerifyAgainstTheKey) {
    auto altered_comment = [](std::string sig) {
        const auto at = sig.find("version:1.7.0");
        // Both texts are 13 characters long, so the file keeps its shape. minisign covers the
        // trusted comment with a second signature, so the package's own signature still holds and
        // only the comment fails.
        sig.replace(at, 13, "version:9.9.9");
        return sig;
    };
    std::string changed = keys->package;
    // One flipped bit leaves the length as it was, so only the signature check can notice it.
    changed[changed.size() / 2] ^= 0x01;
    // A minisign signature carries its key's id, so another key can be recognised from the
    // signature alone, before a byte of the package is fetched.
    const std::string signed_by_other = keys->sign("other");
    // The package under the release convention's name, signed with minisign's own trusted comment
    // ("timestamp:…<TAB>file:lanternix-1.7.0…").
    write_file(keys->dir.path() / "lanternix-1.7.0", keys->package);
    const std::string default_comment = keys->sign("main", false, "lanternix-1.7.0", "");

    // Each refusal row spoils one thing, and the expected text shows which check stopped it. 1u <<
    // 30 is 1 GiB, far above the 716800-byte package; 100 * 1024 gives the 102400 bytes named in
    // the last message.
    const struct {
        const char* name;
        std::string served;
        std::string signature;
        std::uint64_t limit;
        std::string error_start;  // empty: installed
    } cases[] = {
        {"good, prehashed", keys->package, keys->sign(), 1u << 30, ""},
        {"good, legacy", keys->package, keys->sign("main", true), 1u << 30, ""},
        {"good, minisign's own comment naming the file", keys->package, default_comment, 1u << 30, ""},
        {"signed for another version", keys->package, keys->sign("main", false, "package", "version:1.0.0"), 1u << 30,
         "the update was refused: the update signature's trusted comment does not name version 1.7.0"},
        {"a changed byte, prehashed", changed, keys->sign(), 1u << 30,
         "the update was refused: the update package's signature does not verify"},
        {"a changed byte, legacy", changed, keys->sign("main", true), 1u << 30,
         "the update was refused: the update package's signature does not verify"},
        {"another key", keys->package, signed_by_other, 1u << 30,
         "the update was refused: the update was signed with key "},
        {"an altered trusted comment", keys->package, altered_comment(keys->sign()), 1u << 30,
         "the update was refused: the update signature's trusted comment does not verify"},
        {"larger than the limit", keys->package, keys->sign(), 100 * 1024,
         "the update package is larger than the limit of 102400 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier row may have installed the package, and expect_unchanged() compares with the
        // old text.
        write_file(target, "old program");
        backend.clear_requests();
        serve_package(c.served);
        auto s = settings();
        s.max_package_bytes = c.limit;
        auto installed = updater(s).download_and_install(release(c.signature), target, {});
        if (c.error_start.empty()) {
            ASSERT_TRUE(installed) << installed.error();
            EXPECT_EQ(read_file(target), keys->package);
            EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0750)) << "the executable's mode";
            EXPECT_EQ(names_in(install_dir), std::set<std::string>{"lanternix"});
        } else {
            ASSERT_FALSE(installed);
            EXPECT_TRUE(installed.error().starts_with(c.error_start)) << installed.error();
            expect_unchanged();
        }
    }
    // A package signed by another key is refused before it is downloaded.
    backend.clear_requests();
    EXPECT_FALSE(updater(settings()).download_and_install(release(signed_by_other), target, {}));
    EXPECT_TRUE(backend.requests("GET", "/updates/package").empty());
}

TEST(UpdateSignature, TheTrustedCommentMustNameTheVersionExactly) {
    // A plain search for the version would not do: 1.7.0 also occurs in 11.7.0, in 1.7.0-beta.1
    // and in lanternix-1.7.0.tar, all refused here. Where a comment names two different versions,
    // the rows expect no match, whether the first or the second is asked for. In the last row
    // empty would equal empty, so an empty version has to be refused on its own account.
    const struct {
        const char* comment;
        const char* version;
        bool names;
    } cases[] = {
        {"version:1.7.0", "1.7.0", true},
        {"timestamp:1767225600\tfile:lanternix-1.7.0\thashed", "1.7.0", true},
        {"release build version:1.7.0-beta.1 by ci", "1.7.0-beta.1", true},
        {"version:1.0.0", "1.7.0", false},
        {"version:1.7.0\tfile:lanternix-1.0.0", "1.7.0", false},
        {"version:1.7.0 version:1.0.0", "1.0.0", false},
        {"version:1.7.0-beta.1", "1.7.0", false},
        {"version:1.7.0", "1.7.0-beta.1", false},
        {"version:11.7.0", "1.7.0", false},
        {"xversion:1.7.0", "1.7.0", false},
        {"version: 1.7.0", "1.7.0", false},
        {"lanternix 1.7.0", "1.7.0", false},
        {"timestamp:1767225600\tfile:lanternix-1.7.0.tar\thashed", "1.7.0", false},
        {"file:other-1.7.0", "1.7.0", false},
        {"", "1.7.0", false},
        {"version:", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trusted_comment_names_version(c.comment, c.version), c.names) << c.comment << " for " << c.version;
    }
}

TEST_F(UpdaterTest, ASignedOlderPackageOfferedAsNewerIsRefusedBeforeItsDownload) {
    // A genuine 1.0.0 package with its genuine signature, relabelled 9.9.9 by the endpoint.
    write_file(keys->dir.path() / "lanternix-1.0.0", "the old release");
    serve_package("the old release");
    const struct {
        const char* name;
        std::string signature;
    } cases[] = {
        {"signed with a version comment", keys->sign("main", false, "lanternix-1.0.0", "version:1.0.0")},
        {"signed with minisign's own comment", keys->sign("main", false, "lanternix-1.0.0", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case ended with a successful download, whose request would otherwise be
        // counted below.
        backend.clear_requests();
        Release relabelled = release(c.signature);
        relabelled.version = "9.9.9";
        auto installed = updater(settings()).download_and_install(relabelled, target, {});
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(),
                  "the update was refused: the update signature's trusted comment does not name version 9.9.9");
        expect_unchanged();
        EXPECT_TRUE(backend.requests("GET", "/updates/package").empty());

        // The same package offered as what it is installs.
        relabelled.version = "1.0.0";
        // Shows that signature and package are in order and the label alone caused the refusal. It
        // also shows that the newer-only rule is applied by check() and not here: 1.0.0 installs
        // although the settings give 1.6.2 as the current version.
        ASSERT_TRUE(updater(settings()).download_and_install(relabelled, target, {}));
        EXPECT_EQ(read_file(target), "the old release");
        write_file(target, "old program");
    }
}

TEST_F(UpdaterTest, AKilledOrOversizedDownloadChangesNothing) {
    const auto signature = keys->sign();
    auto dropped = ScriptedAnswer::text(200, keys->package, "application/octet-stream");
    // The body breaks off after 307200 of 716800 bytes. This answer states its length, so the
    // shortfall can be counted; the chunked one below has to be recognised as incomplete by its
    // missing end.
    dropped.drop_after_bytes = 300 * 1024;
    auto dropped_chunked = ScriptedAnswer::in_pieces(200, keys->package, 64 * 1024, std::chrono::milliseconds(0),
                                                     "application/octet-stream");
    dropped_chunked.drop_after_bytes = 300 * 1024;
    const struct {
        const char* name;
        ScriptedAnswer answer;
        std::uint64_t limit;
    } cases[] = {
        {"connection dropped mid-body", dropped, 1u << 30},
        {"chunked, dropped mid-body", dropped_chunked, 1u << 30},
        {"chunked, past the limit",
         ScriptedAnswer::in_pieces(200, keys->package, 64 * 1024, std::chrono::milliseconds(0),
                                   "application/octet-stream"),
         200 * 1024},
        {"not found", ScriptedAnswer::text(404, "gone"), 1u << 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.script("GET", "/updates/package", c.answer);
        auto s = settings();
        s.max_package_bytes = c.limit;
        auto installed = updater(s).download_and_install(release(signature), target, {});
        ASSERT_FALSE(installed);
        expect_unchanged();
    }

    // Cancelled while the body flows.
    backend.script("GET", "/updates/package",
                   ScriptedAnswer::in_pieces(200, keys->package, 16 * 1024, std::chrono::milliseconds(20),
                                             "application/octet-stream"));
    // The body comes in 44 pieces (716800 / 16384, rounded up) with 20 ms between them, close to a
    // second in all, so a stop requested at the first progress report falls while most of it is
    // still to come.
    std::stop_source stop;
    DownloadEvents events{.started = {}, .progress = [&](std::uint64_t) { stop.request_stop(); }, .finished = {}};
    auto cancelled = updater(settings()).download_and_install(release(signature), target, events, stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "the update download failed: cancelled");
    expect_unchanged();
}

TEST_F(UpdaterTest, ACheckRemovesWhatKilledDownloadsLeftAndNothingElse) {
    // Both checks below draw on this one answer and find no release, so only the clean-up can
    // change the folder.
    backend.script("GET", endpoint_path(), ScriptedAnswer::text(204, "", ""));
    auto make = [&](const std::string& name) { write_file(install_dir / name, std::string(4096, 'x')); };
    for (const char* name : {".lanternix.update-a1B2c3", ".lanternix.update-ZZZZZZ"}) make(name);
    // Not the updater's staged files of this program.
    std::set<std::string> kept = {"lanternix",
                                  ".lanternix.update-abc12",
                                  ".lanternix.update-abc1234",
                                  ".lanternix.update-ab_123",
                                  "lanternix.update-abc123",
                                  ".other.update-abc123",
                                  ".lanternix.update-abc123.tmp"};
    // A staged name is a dot, the program's name, `.update-` and six letters or digits. The names
    // above each miss that by one detail, such as five or seven characters, an underscore or a
    // further suffix. The program itself is skipped because the fixture has already written it.
    for (const auto& name : kept) {
        if (name != "lanternix") make(name);
    }
    // `dir123` and `lnk123` have six characters, so these names do match; what keeps the entries
    // is that they are not regular files. The text of the link's target is checked later to show
    // that the link was not followed.
    fs::create_directory(install_dir / ".lanternix.update-dir123");
    write_file(home.path() / "elsewhere", "not ours to remove");
    fs::create_symlink(home.path() / "elsewhere", install_dir / ".lanternix.update-lnk123");
    kept.insert({".lanternix.update-dir123", ".lanternix.update-lnk123"});
    // Only root can give a file to another user, so the case is left out otherwise. This name
    // matches too, and its owner is what keeps the file.
    if (::geteuid() == 0) {
        make(".lanternix.update-user12");
        ASSERT_EQ(::chown((install_dir / ".lanternix.update-user12").c_str(), 65534, 65534), 0);
        kept.insert(".lanternix.update-user12");
    }
    // A download that is still running holds its file.
    make(".lanternix.update-run123");
    // An flock belongs to the open file description and not to the process, so it holds against
    // the updater although both run in this process.
    const int running = ::open((install_dir / ".lanternix.update-run123").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(running, 0);
    ASSERT_EQ(::flock(running, LOCK_EX), 0);

    UpdaterPlugin plugin(std::make_shared<const Updater>(updater(settings())), target, {});
    EXPECT_EQ(plugin.call("check", CommandCall::named("plugin:updater|check")), BridgeResult(nullptr));
    auto expected = kept;
    expected.insert(".lanternix.update-run123");
    EXPECT_EQ(names_in(install_dir), expected);
    EXPECT_EQ(read_file(home.path() / "elsewhere"), "not ours to remove");

    // That download was killed: the next check takes its file too.
    ::close(running);
    EXPECT_EQ(plugin.call("check", CommandCall::named("plugin:updater|check")), BridgeResult(nullptr));
    EXPECT_EQ(names_in(install_dir), kept);
}

TEST_F(UpdaterTest, ACleanUpDuringADownloadLeavesItsFile) {
    serve_package(keys->package);
    // Optional, so that a callback that never ran fails the comparison with 0 below, which a plain
    // counter starting at 0 would pass.
    std::optional<std::size_t> removed;
    std::set<std::string> while_running;
    // Runs on the downloading thread while the staged file is being written.
    DownloadEvents events{.started =
                              [&](std::optional<std::uint64_t>) {
                                  // The file being written matches the very pattern the clean-up
                                  // looks for; being held by the download is what spares it.
                                  removed = remove_stale_staged_files(target);
                                  while_running = names_in(install_dir);
                              },
                          .progress = {},
                          .finished = {}};
    auto installed = updater(settings()).download_and_install(release(keys->sign()), target, events);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(removed, 0u);
    EXPECT_EQ(while_running.size(), 2u) << "the program and the download's staged file";
    EXPECT_EQ(read_file(target), keys->package);
    EXPECT_EQ(names_in(install_dir), std::set<std::string>{"lanternix"});
}

TEST_F(UpdaterTest, AnUnwritableFolderFailsBeforeTheDownload) {
    serve_package(keys->package);
    fs::path folder = install_dir;
    if (::geteuid() == 0) {
        // Permissions do not stop root; sysfs refuses new files to everyone.
        folder = "/sys/kernel";
        // mkstemp writes the name it made back into its argument, hence the mutable string. Where
        // the probe can be created, the folder does not refuse root after all, so the file is
        // removed and the test skipped.
        std::string probe = (folder / ".probe-XXXXXX").string();
        const int fd = ::mkstemp(probe.data());
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
            GTEST_SKIP() << "no folder here refuses root";
        }
    } else {
        fs::permissions(install_dir, fs::perms(0555));
    }
    auto installed = updater(settings()).download_and_install(release(keys->sign()), folder / "lanternix", {});
    // Put back before the first ASSERT that can leave the test, so the folder does not stay
    // read-only whatever the outcome.
    fs::permissions(install_dir, fs::perms(0755));
    ASSERT_FALSE(installed);
    EXPECT_TRUE(
        installed.error().starts_with("cannot install the update: the folder " + folder.string() + " is not writable"))
        << installed.error();
    EXPECT_TRUE(backend.requests("GET", "/updates/package").empty());
    expect_unchanged();
}

TEST_F(UpdaterTest, PluginOffersTheReleaseAndReportsTheDownloadOnTheChannel) {
    backend.script("GET", endpoint_path(),
                   ScriptedAnswer::json(200, release_json("1.7.0", backend.url("/updates/package"), keys->sign())));
    serve_package(keys->package);
    std::vector<std::pair<std::uint64_t, nlohmann::json>> messages;
    // The channel callback may run on a thread of the bridge, so the list it fills is guarded.
    std::mutex mutex;
    auto u = std::make_shared<const Updater>(updater(settings()));
    CommandBridge bridge(resolve_permissions(main_capability()), nullptr, 1);
    bridge.add_plugin(
        std::make_shared<UpdaterPlugin>(u, target, [&](std::uint64_t channel, const nlohmann::json& message) {
            std::lock_guard lock(mutex);
            messages.emplace_back(channel, message);
        }));

    auto found = bridge.invoke(CommandCall::named("plugin:updater|check"));
    ASSERT_TRUE(found) << found.error();
    const auto check = found->parse();
    std::vector<std::string> keys_in_order;
    for (const auto& [key, value] : check.items()) keys_in_order.push_back(key);
    EXPECT_EQ(keys_in_order, (std::vector<std::string>{"rid", "currentVersion", "version", "date", "body", "rawJson"}));
    EXPECT_EQ(check["rid"], 1);
    EXPECT_EQ(check["currentVersion"], "1.6.2");
    EXPECT_EQ(check["version"], "1.7.0");
    EXPECT_EQ(check["date"], "2026-05-01T12:00:00Z");
    EXPECT_EQ(check["body"], "Faster.\nSafer.");
    EXPECT_EQ(check["rawJson"]["version"], "1.7.0");
    // An unknown id is refused without a report on the channel: the first message found below must
    // be the Started of the good call.
    EXPECT_EQ(bridge.invoke(CommandCall::named("plugin:updater|download_and_install", {{"onEvent", 5}, {"rid", 9}})),
              plain_failure("no update with id 9 is known"));

    auto installed =
        bridge.invoke(CommandCall::named("plugin:updater|download_and_install", {{"onEvent", 5}, {"rid", 1}}));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(target), keys->package);

    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front().second,
              (nlohmann::json{{"event", "Started"}, {"data", {{"contentLength", keys->package.size()}}}}));
    EXPECT_EQ(messages.back().second, (nlohmann::json{{"event", "Finished"}}));
    std::uint64_t sum = 0;
    // Walks the messages between the first and the last; i + 1 < size avoids subtracting from an
    // unsigned size. The chunk lengths add up to the package's 716800 bytes, so each is the size
    // of its piece and not a running total.
    for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
        EXPECT_EQ(messages[i].first, 5u);
        EXPECT_EQ(messages[i].second["event"], "Progress");
        sum += messages[i].second["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(sum, keys->package.size());

    // Without a target there is nothing to install over, so only checks remain. Called directly,
    // the plug-in goes by its first argument, and the command name `x` plays no part.
    UpdaterPlugin checks_only(u, std::nullopt, {});
    EXPECT_EQ(checks_only.call("download_and_install", CommandCall::named("x", {{"onEvent", 1}, {"rid", 1}})),
              plain_failure("this program does not install updates"));
}

}  // namespace
}  // namespace lanternix::shell
