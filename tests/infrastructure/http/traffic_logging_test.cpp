#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>

#include "common/time.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/http/auth_middleware.hpp"
#include "infrastructure/http/resilient_client.hpp"
#include "infrastructure/http/traffic_logging/config.hpp"
#include "infrastructure/http/traffic_logging/middleware.hpp"
#include "infrastructure/http/traffic_logging/sanitizer.hpp"
#include "infrastructure/http/traffic_logging/writer.hpp"

namespace lanternix::infrastructure::http {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fakes::FakeBackend;
using fakes::ScriptedAnswer;
using fakes::TempDir;
using ojson = nlohmann::ordered_json;

constexpr std::string_view kWriterLog = "lanternix_lib::infrastructure::http::traffic_logging::writer";

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<ojson> entries_in(const fs::path& dir) {
    std::vector<ojson> out;
    for (const auto& f : files_in(dir)) {
        for (const auto& line : lines_of(f)) out.push_back(ojson::parse(line));
    }
    return out;
}

std::vector<std::string> keys_of(const ojson& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
}

common::Timestamp at(const char* rfc3339) { return common::parse_rfc3339(rfc3339).value(); }

TEST(TrafficLogConfigTest, SwitchIsOffOnlyForZeroOrFalse) {
    struct Case {
        std::optional<std::string> value;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true}, {"0", false}, {"false", false}, {"FALSE", false}, {"fAlSe", false}, {"1", true},
        {"true", true},       {"no", true}, {"", true},       {" 0", true},     {"false ", true}, {"\xff", true},
    };
    for (const auto& c : cases) {
        fakes::ScopedEnv env("LANTERNIX_TRAFFIC_LOG", c.value);
        EXPECT_EQ(TrafficLogConfig::is_enabled_from_env(), c.enabled) << c.value.value_or("<unset>");
    }
    fakes::ScopedEnv env("LANTERNIX_TRAFFIC_LOG", std::nullopt);
    auto config = TrafficLogConfig::for_app_data_dir("/data/app.lanternix");
    EXPECT_EQ(config.log_dir, "/data/app.lanternix/logs");
    EXPECT_TRUE(config.enabled);
    EXPECT_FALSE(config.is_dev);

    config.enabled = false;
    EXPECT_EQ(traffic_logging_from_config(config), nullptr);
    TempDir dir;
    config = TrafficLogConfig{dir.path() / "logs", true, false};
    EXPECT_NE(traffic_logging_from_config(config), nullptr);
}

TEST(HeaderSanitizerTest, MasksCredentialHeadersByLength) {
    EXPECT_EQ(HeaderSanitizer::mask_value(""), "***");
    EXPECT_EQ(HeaderSanitizer::mask_value("12345678"), "***");
    EXPECT_EQ(HeaderSanitizer::mask_value("123456789"), "***...6789");
    EXPECT_EQ(HeaderSanitizer::mask_value("123456789012345"), "***...2345");
    EXPECT_EQ(HeaderSanitizer::mask_value("1234567890123456"), "123456***...3456");
    EXPECT_EQ(HeaderSanitizer::mask_value("Bearer eyJhbGciOiJIUzI1NiJ9.payload.sig"), "Bearer***....sig");

    for (const char* name :
         {"Authorization", "proxy-authorization", "Proxy-Authorization", "X-API-Key", "api-key", "x-lanternix-token",
          "Cookie", "set-cookie", "X-Auth-Token", "x-csrf-token", "my-api-key-2"}) {
        EXPECT_TRUE(HeaderSanitizer::is_sensitive_header(name)) << name;
    }
    for (const char* name : {"content-type", "accept", "x-request-id", "authorisation-hint", "apikey"}) {
        EXPECT_FALSE(HeaderSanitizer::is_sensitive_header(name)) << name;
    }

    const HeaderList headers = {{"Content-Type", "application/json"},
                                {"Proxy-Authorization", "Basic dXNlcjpwYXNzd29yZA=="},
                                {"X-Note", "caf\xC3\xA9"},
                                {"Cookie", "a=\x01"},
                                {"Accept", "a\tb"}};
    const SanitizedHeaders expected = {{"content-type", "application/json"},
                                       {"proxy-authorization", "Basic ***...ZA=="},
                                       {"x-note", "<binary>"},
                                       {"cookie", "***"},
                                       {"accept", "a\tb"}};
    EXPECT_EQ(HeaderSanitizer::sanitize(headers), expected);
}

struct LoggedClient {
    TempDir dir;
    fs::path log_dir = dir.path() / "app.lanternix" / "logs";
    std::shared_ptr<TrafficLogWriter> writer = TrafficLogWriter::create(log_dir, false);
    std::shared_ptr<const TrafficLoggingMiddleware> traffic = std::make_shared<TrafficLoggingMiddleware>(writer);

    ResilientHttpClient client(std::vector<std::shared_ptr<const Middleware>> before = {}) {
        ClientOptions options;
        options.timeout = 60s;
        options.backoff_wait = [](std::chrono::milliseconds, std::stop_token) { return true; };
        before.push_back(traffic);
        return ResilientHttpClient::create(std::move(options), std::move(before)).value();
    }
};

class OneTokenProvider final : public domain::TokenProvider {
public:
    domain::TokenResult<std::optional<std::string>> get_access_token() override {
        return std::optional<std::string>("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1In0.s1gn");
    }
    domain::TokenResult<std::string> refresh_access_token() override {
        return std::unexpected(domain::TokenProviderError::no_tokens());
    }
    bool has_tokens() override { return true; }
    domain::TokenProviderError refused_after_renewal(const std::string&, InfrastructureError refusal) override {
        return domain::TokenProviderError::refresh_token_expired(std::move(refusal));
    }
};

TEST(TrafficLoggingTest, EntryHasItsMembersInOrderWithMaskedHeadersAndBodySizes) {
    FakeBackend backend;
    ScriptedAnswer stream = ScriptedAnswer::sse({"{}", "[DONE]"});
    stream.content_type = "text/event-stream; charset=utf-8";
    backend.script("POST", "/v1/responses", stream);
    backend.script("GET", "/api/v1/usage", ScriptedAnswer::json(200, R"({"ok":1})"));
    LoggedClient logged;
    auto auth =
        std::make_shared<AuthMiddleware>(std::make_shared<OneTokenProvider>(), std::vector<std::string>{"127.0.0.1"},
                                         AuthMiddlewareOptions{.allow_loopback_http = true});
    auto client = logged.client({auth});
    common::ScopedClock clock(std::make_shared<common::FixedClock>(at("2025-01-31T09:15:02.123456Z")));

    const std::string request_body = R"({"input":"hi","stream":true})";
    auto streamed = client.post_json_stream(backend.url("/v1/responses"), nlohmann::json::parse(request_body),
                                            {{"X-Api-Key", "k"}});
    ASSERT_TRUE(streamed);
    ASSERT_TRUE(streamed->read_bytes());
    ASSERT_TRUE(client.get_json<nlohmann::json>(backend.url("/api/v1/usage?x=1")));
    logged.writer->wait_idle();

    auto files = files_in(logged.log_dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "traffic_prod_20250131_091502.jsonl");
    // The directory, the one it was made in and the file are the user's alone.
    EXPECT_EQ(fs::status(logged.log_dir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(logged.log_dir.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    auto lines = lines_of(files[0]);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].find('\n'), std::string::npos);
    EXPECT_EQ(lines[0].find(": "), std::string::npos);  // compact
    auto post = ojson::parse(lines[0]);
    auto get = ojson::parse(lines[1]);

    EXPECT_EQ(keys_of(post),
              (std::vector<std::string>{"correlation_id", "timestamp", "request", "response", "duration_ms", "error"}));
    EXPECT_EQ(keys_of(post["request"]), (std::vector<std::string>{"method", "url", "headers", "body_info"}));
    EXPECT_EQ(keys_of(post["response"]), (std::vector<std::string>{"status", "headers", "body_info"}));
    EXPECT_EQ(keys_of(post["request"]["body_info"]),
              (std::vector<std::string>{"content_type", "size_bytes", "is_streaming"}));
    EXPECT_EQ(post["correlation_id"].get<std::string>().size(), 36u);
    EXPECT_NE(post["correlation_id"], get["correlation_id"]);
    EXPECT_EQ(post["timestamp"], "2025-01-31T09:15:02.123456Z");
    EXPECT_TRUE(post["duration_ms"].is_number_unsigned());
    EXPECT_TRUE(post["error"].is_null());

    EXPECT_EQ(post["request"]["method"], "POST");
    EXPECT_EQ(post["request"]["url"], backend.url("/v1/responses"));
    const ojson expected_request_headers = ojson::parse(
        R"([["x-api-key","***"],["content-type","application/json"],["authorization","Bearer***...s1gn"]])");
    EXPECT_EQ(post["request"]["headers"], expected_request_headers);
    EXPECT_EQ(post["request"]["body_info"],
              ojson::parse(R"({"content_type":"application/json","size_bytes":28,"is_streaming":false})"));
    EXPECT_EQ(post["response"]["status"], 200);
    EXPECT_EQ(post["response"]["body_info"]["content_type"], "text/event-stream; charset=utf-8");
    EXPECT_TRUE(post["response"]["body_info"]["size_bytes"].is_null());
    EXPECT_EQ(post["response"]["body_info"]["is_streaming"], true);

    EXPECT_EQ(get["request"]["url"], backend.url("/api/v1/usage?x=1"));
    EXPECT_TRUE(get["request"]["body_info"].is_null());
    EXPECT_EQ(get["response"]["body_info"],
              ojson::parse(R"({"content_type":"application/json","size_bytes":8,"is_streaming":false})"));
    bool saw_content_length = false;
    for (const auto& h : get["response"]["headers"]) {
        const std::string name = h[0];
        EXPECT_EQ(name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << name;
        if (name == "content-length") saw_content_length = h[1] == "8";
    }
    EXPECT_TRUE(saw_content_length);
}

TEST(TrafficLoggingTest, EverySendIsAnEntryAndFailuresHaveNoResponse) {
    FakeBackend backend;
    backend.script("GET", "/x",
                   {ScriptedAnswer::json(503, ""), ScriptedAnswer::json(503, ""), ScriptedAnswer::json(503, ""),
                    ScriptedAnswer::json(200, "{}")});
    LoggedClient logged;
    auto client = logged.client();
    ASSERT_TRUE(client.get_json<nlohmann::json>(backend.url("/x")));
    const std::string refused = "http://127.0.0.1:" + std::to_string(fakes::unused_loopback_port()) + "/down";
    ASSERT_FALSE(client.get_json<nlohmann::json>(refused));
    logged.writer->wait_idle();

    auto entries = entries_in(logged.log_dir);
    ASSERT_EQ(entries.size(), 8u);
    std::set<std::string> ids;
    for (std::size_t i = 0; i < 4; ++i) {
        ids.insert(entries[i]["correlation_id"].get<std::string>());
        EXPECT_EQ(entries[i]["response"]["status"], i < 3 ? 503 : 200);
        EXPECT_TRUE(entries[i]["error"].is_null());
    }
    EXPECT_EQ(ids.size(), 4u);
    for (std::size_t i = 4; i < 8; ++i) {
        EXPECT_TRUE(entries[i]["response"].is_null());
        EXPECT_TRUE(entries[i]["error"].get<std::string>().starts_with("error sending request for url (" + refused))
            << entries[i]["error"];
        EXPECT_TRUE(entries[i]["duration_ms"].is_number_unsigned());
    }
}

// A search, a sort or a cursor of 1 MiB travels in the URL: every entry of every send quotes the URL
// by its first 200 bytes and its length, whether the server answered or could not be reached.
TEST(TrafficLoggingTest, ALongUrlIsWrittenByItsStartAndLength) {
    FakeBackend backend;
    backend.script("GET", "/api/v1/marketplace/browse", ScriptedAnswer::json(400, R"({"error":"bad"})"));
    const std::string query = "?search=" + std::string(1u << 20, 'q');
    const std::string refused_base = "http://127.0.0.1:" + std::to_string(fakes::unused_loopback_port());
    struct Case {
        std::string url;
        std::size_t entries;  // one per send: a refused connection is sent again three times
    };
    const std::vector<Case> cases = {{backend.url("/api/v1/marketplace/browse") + query, 1},
                                     {refused_base + "/api/v1/marketplace/browse" + query, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 60));
        LoggedClient logged;
        ASSERT_FALSE(logged.client().get_json<nlohmann::json>(c.url));
        logged.writer->wait_idle();
        const auto files = files_in(logged.log_dir);
        ASSERT_EQ(files.size(), 1u);
        const auto lines = lines_of(files[0]);
        ASSERT_EQ(lines.size(), c.entries);
        const std::string quoted = c.url.substr(0, 200) + "… (" + std::to_string(c.url.size()) + " bytes)";
        for (const auto& line : lines) {
            EXPECT_LT(line.size(), 4096u);
            const auto entry = ojson::parse(line);
            EXPECT_EQ(entry["request"]["url"], quoted);
            if (!entry["error"].is_null()) {
                EXPECT_NE(entry["error"].get<std::string>().find(quoted), std::string::npos) << entry["error"];
            }
        }
    }
}

TrafficLogEntry sample_entry(std::string id) {
    TrafficLogEntry e;
    e.correlation_id = std::move(id);
    e.timestamp = "2025-01-31T09:15:02Z";
    e.request = SanitizedRequest{"GET", "http://127.0.0.1/x", {}, std::nullopt};
    e.duration_ms = 1;
    return e;
}

TEST(TrafficLogWriterTest, StartsANewFileOnceTheCurrentOneHasGrownPastTheLimit) {
    TempDir dir;
    auto clock = std::make_shared<common::FixedClock>(at("2025-03-01T10:00:00Z"));
    common::ScopedClock scoped(clock);
    const std::size_t line = sample_entry("a").to_json().dump().size() + 1;
    auto writer = TrafficLogWriter::create(dir.path(), false, {.max_file_bytes = 2 * line});

    for (const char* id : {"a", "b", "c", "d"}) {
        writer->send(sample_entry(id));
        writer->wait_idle();
        clock->advance(1s);
    }
    writer.reset();

    auto files = files_in(dir.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].filename(), "traffic_prod_20250301_100000.jsonl");
    EXPECT_EQ(files[1].filename(), "traffic_prod_20250301_100003.jsonl");
    // Exactly at the limit the file still takes the next line; past it, the next line moves on.
    EXPECT_EQ(lines_of(files[0]).size(), 3u);
    EXPECT_EQ(lines_of(files[1]).size(), 1u);
    EXPECT_EQ(fs::file_size(files[0]), 3 * line);
}

TEST(TrafficLogWriterTest, NewFileDeletesFilesWhoseNameTimeIsOverAWeekOld) {
    TempDir dir;
    common::ScopedClock clock(std::make_shared<common::FixedClock>(at("2025-03-10T12:00:00Z")));
    const std::vector<std::string> old_prod = {"traffic_prod_20250303_115959.jsonl",
                                               "traffic_prod_20240101_000000.jsonl"};
    const std::vector<std::string> kept = {"traffic_prod_20250303_120001.jsonl", "traffic_prod_latest.jsonl",
                                           "traffic_dev_20240101_000000.jsonl",  "traffic_prod_20250230_000000.jsonl",
                                           "traffic_prod_20240101_000000.json",  "notes.txt"};
    for (const auto& name : old_prod) std::ofstream(dir.path() / name) << "{}\n";
    for (const auto& name : kept) std::ofstream(dir.path() / name) << "{}\n";
    fs::create_directory(dir.path() / "traffic_prod_20240102_000000.jsonl");
    fakes::LogCapture capture(kWriterLog);

    auto writer = TrafficLogWriter::create(dir.path(), false);
    writer->wait_idle();
    EXPECT_TRUE(fs::exists(dir.path() / old_prod[0]));  // nothing happens before the first entry
    writer->send(sample_entry("x"));
    writer->wait_idle();
    writer.reset();

    for (const auto& name : old_prod) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir.path() / "traffic_prod_20240102_000000.jsonl"));
    EXPECT_TRUE(fs::exists(dir.path() / "traffic_prod_20250310_120000.jsonl"));
    EXPECT_TRUE(capture.contains("[TrafficLog] Cleaned up old log file: "));
}

TEST(TrafficLogWriterTest, DevPrefixAndUnusableDirectory) {
    TempDir dir;
    {
        auto writer = TrafficLogWriter::create(dir.path() / "dev", true);
        writer->send(sample_entry("x"));
        writer->wait_idle();
        auto files = files_in(dir.path() / "dev");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(files[0].filename().string().starts_with("traffic_dev_"));
    }

    std::ofstream(dir.path() / "plain-file") << "x";
    fakes::LogCapture capture(kWriterLog);
    FakeBackend backend;
    backend.script("GET", "/x", ScriptedAnswer::json(200, "{}"));
    auto writer = TrafficLogWriter::create(dir.path() / "plain-file" / "logs", false);
    writer->wait_idle();
    auto traffic = std::make_shared<TrafficLoggingMiddleware>(writer);
    ClientOptions options;
    auto client = ResilientHttpClient::create(options, {traffic}).value();
    EXPECT_TRUE(client.get_json<nlohmann::json>(backend.url("/x")));  // requests are unaffected
    writer->wait_idle();
    auto errors = capture.texts(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("[TrafficLog] Failed to create log directory: ")) << errors[0];
    EXPECT_FALSE(fs::exists(dir.path() / "plain-file" / "logs"));
}

}  // namespace
}  // namespace lanternix::infrastructure::http
