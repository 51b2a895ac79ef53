#pragma once
// A test's own `lanternix-bridge` process on a temporary home, against the fake account service and
// the fake model endpoint, with the helpers the tests of turns and sign-ins share: requests written
// as JSON lines, and every output line kept in `lines` in the order it came, so that a test can tell
// what came after what. Waits are for output, never for time.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_account_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_model_endpoint.hpp"
#include "fakes/test_env.hpp"
#include "integration/bridge_process.hpp"
#include "shell/test_overrides.hpp"

namespace lanternix::e2e {

// A completed answer of the model that says `text`, and the same answer streamed.
inline fakes::model_events::Json response_with(std::string_view id, std::string_view text) {
    namespace ev = fakes::model_events;
    return ev::response(id, "completed", ev::Json::array({ev::message_item("msg_" + std::string(id), text)}));
}
inline fakes::StreamScript streamed_answer(std::string_view id, std::string_view text) {
    namespace ev = fakes::model_events;
    return fakes::StreamScript{.events = {ev::created(0, id), ev::text_delta(1, text),
                                          ev::completed(2, response_with(id, text)), std::string(ev::kDoneMarker)}};
}

struct BridgeSessionOptions {
    // How many requests the model endpoint serves at once (0: a few).
    std::size_t model_threads = 0;
    // How many requests the backend serves at once (0: a few).
    std::size_t backend_threads = 0;
    // The model endpoint on the backend's own server, which then also receives the access token
    // (a protected host over plain http, as a test build allows): one server sees every request.
    // A build without the test overrides sends that server no token (see `tokens_reach_the_fakes`).
    bool one_protected_server = false;
    // More of the bridge's environment (test overrides).
    std::map<std::string, std::string> environment = {};
};

// Whether the fake server of `one_protected_server` receives the access token: only in a build
// configured with the test overrides (scripts/test's). A test that reads whose token a request
// carried skips elsewhere, saying so: `if (!tokens_reach_the_fakes()) GTEST_SKIP() << kNoTokensHere;`.
inline bool tokens_reach_the_fakes() { return shell::test_overrides_built_in(); }
inline constexpr std::string_view kNoTokensHere =
    "needs a build with the test overrides (-DLANTERNIX_TEST_OVERRIDES=ON): without them the fake server is no "
    "protected host, receives no access token, and whose token a request carried cannot be told";

class BridgeSessionTest : public ::testing::Test {
protected:
    explicit BridgeSessionTest(BridgeSessionOptions options = {})
        : backend(options.backend_threads),
          model_server(options.one_protected_server ? std::size_t{1} : options.model_threads),
          model(options.one_protected_server ? backend : model_server),
          bridge(LANTERNIX_BRIDGE_PATH, {"--ephemeral-secrets"}, environment(options), home.path() / "bridge.log") {}

    int send(const std::string& cmd, nlohmann::ordered_json args = nlohmann::ordered_json::object()) {
        const int id = ++next_id_;
        bridge.send_line(nlohmann::ordered_json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        return id;
    }

    // Adds a request to `burst`, which the test writes in one go (`bridge.send_line(burst)`).
    int add_request(std::string& burst, const std::string& cmd,
                    nlohmann::ordered_json args = nlohmann::ordered_json::object()) {
        const int id = ++next_id_;
        if (!burst.empty()) burst += '\n';
        burst += nlohmann::ordered_json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump();
        return id;
    }

    // Reads output lines into `lines` until one from index `from` on satisfies `done`; gives its
    // index, or -1 (with a failure) when the output ends or 90 s pass without it (a trickling turn
    // keeps the output going meanwhile).
    long read_until(const std::function<bool(const nlohmann::ordered_json&)>& done, std::size_t from = 0) {
        using namespace std::chrono_literals;
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (done(lines[i])) return static_cast<long>(i);
        }
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto line = left.count() > 0 ? bridge.read_line(left) : std::nullopt;
            if (!line) {
                ADD_FAILURE() << "the awaited output did not come; log: " << log_tail();
                return -1;
            }
            lines.push_back(nlohmann::ordered_json::parse(*line));
            if (done(lines.back())) return static_cast<long>(lines.size() - 1);
        }
    }
    long answer_index(int id) {
        return read_until([id](const nlohmann::ordered_json& l) { return l.contains("id") && l["id"] == id; });
    }
    nlohmann::ordered_json answer(int id) {
        const long at = answer_index(id);
        return at < 0 ? nlohmann::ordered_json() : lines[static_cast<std::size_t>(at)];
    }
    nlohmann::ordered_json ok(const std::string& cmd, nlohmann::ordered_json args = nlohmann::ordered_json::object()) {
        auto value = answer(send(cmd, std::move(args)));
        EXPECT_TRUE(value.contains("ok")) << cmd << ": " << value.dump().substr(0, 600);
        return value.contains("ok") ? value["ok"] : nlohmann::ordered_json();
    }
    // Waits for an event named `name` that comes after every line read so far.
    void wait_for_event(const std::string& name) {
        ASSERT_GE(read_until([&](const nlohmann::ordered_json& l) { return l.value("event", "") == name; },
                             lines.size()),
                  0);
    }
    // Reads the output to its end (the bridge has ended or ends).
    void read_to_end() {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (auto line = bridge.read_line(60s)) {
            lines.push_back(nlohmann::ordered_json::parse(*line));
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the output did not end; log: " << log_tail();
                return;
            }
        }
    }

    bool log_contains(std::string_view text) const {
        std::ifstream in(home.path() / "bridge.log");
        const std::string log((std::istreambuf_iterator<char>(in)), {});
        return log.find(text) != std::string::npos;
    }
    std::string log_tail() const {
        std::ifstream in(home.path() / "bridge.log");
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
    }

    std::string register_user(const std::string& email) {
        const int id = send("register", {{"email", email}, {"password", "secret-1"}});
        const auto registered = answer(id);
        EXPECT_TRUE(registered.contains("ok")) << registered.dump();
        return accounts.account(email)->id;
    }
    void sign_in() { ASSERT_EQ(ok("switch_user_context", {{"userId", register_user("ann@example.com")}}), nullptr); }

    fakes::TempDir home;
    fakes::FakeBackend backend;
    fakes::FakeAccountService accounts{backend};
    fakes::FakeBackend model_server;
    fakes::FakeModelEndpoint model;
    BridgeProcess bridge;
    std::vector<nlohmann::ordered_json> lines;

private:
    std::map<std::string, std::string> environment(const BridgeSessionOptions& options) const {
        std::map<std::string, std::string> env{{"HOME", home.path().string()},
                                               {"XDG_DATA_HOME", (home.path() / "xdg").string()},
                                               {"VEXA_API_BASE", backend.base_url()},
                                               {"OPENAI_API_BASE", model.base_url()},
                                               {"LANTERNIX_TRAFFIC_LOG", "0"}};
        if (options.one_protected_server) env["LANTERNIX_TEST_PROTECTED_HOST"] = "127.0.0.1:" + std::to_string(backend.port());
        for (const auto& [name, value] : options.environment) env[name] = value;
        return env;
    }

    int next_id_ = 0;
};

// The three ways the signed-in user's sign-in ends, each with a fresh bridge: a sign-out, a clearing
// of the user context and another account's sign-in.
enum class SignOut { Logout, ClearUserContext, AnotherAccount };

inline std::string sign_out_name(const ::testing::TestParamInfo<SignOut>& info) {
    switch (info.param) {
        case SignOut::Logout: return "Logout";
        case SignOut::ClearUserContext: return "ClearUserContext";
        case SignOut::AnotherAccount: return "AnotherAccount";
    }
    return "Unknown";
}

}  // namespace lanternix::e2e
