// Every command of the registry, whatever it is, gets a table of malformed arguments: each key
// missing, null, of every other JSON type, negative, fractional, too large, 10 MB long, deeply
// nested, unknown keys beside it, and payloads that are no object at all. Each call must answer
// (a result, the binder's plain refusal or a command error in its JSON form), never crash or throw,
// and the dispatcher must go on answering. Commands registered later are swept with no new code.
//
// The core runs on a temporary home with an in-memory keychain. It cannot reach the network: the
// backend and the model endpoint are a fake on 127.0.0.1 that answers 404, and every other host
// goes through a proxy address where nothing listens.

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "app/commands.hpp"
#include "app/core_state.hpp"
#include "common/strict_json.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/storage/temp_home.hpp"
#include "lib/dispatcher.hpp"
#include "platform/os/in_memory_secret_store.hpp"

namespace lanternix::app {
namespace {

namespace json = common::json;
namespace fs = std::filesystem;

json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    if (!v) ADD_FAILURE() << "bad test value " << text << ": " << v.error().text();
    return v ? std::move(*v) : json::Value{};
}

json::Value string_value(std::string s) {
    json::Value v;
    v.kind = json::Value::Kind::String;
    v.string = std::move(s);
    return v;
}

// A value of the argument's own kind, so that the arguments after a malformed one are reached.
json::Value sweep_plausible(const lib::ArgSpec& arg) {
    switch (arg.kind) {
        case lib::ArgKind::Boolean:
        case lib::ArgKind::OptionalBoolean: return parse("true");
        case lib::ArgKind::OptionalNumber:
        case lib::ArgKind::OptionalU32: return parse("1");
        case lib::ArgKind::Record: return parse("{}");
        case lib::ArgKind::RecordList:
        case lib::ArgKind::OptionalRecordList: return parse("[]");
        default: return string_value("sweep-value");
    }
}

struct Malformed {
    std::string what;
    std::optional<json::Value> value;  // none: the key is left out
};

std::vector<Malformed> malformed_values() {
    std::string nested_arrays(json::kDefaultMaxDepth - 1, '[');
    nested_arrays += std::string(json::kDefaultMaxDepth - 1, ']');
    std::string nested_objects;
    for (std::size_t i = 0; i + 2 < json::kDefaultMaxDepth; ++i) nested_objects += "{\"a\":";
    nested_objects += "1" + std::string(json::kDefaultMaxDepth - 2, '}');

    std::vector<Malformed> out = {
        {"missing", std::nullopt},
        {"null", parse("null")},
        {"empty string", parse(R"("")")},
        {"10 MB string", string_value(std::string(10 * 1024 * 1024, 'x'))},
        {"control characters", parse(R"("a\u0000b\u001f\n")")},
        {"path out of the directory", parse(R"("../../sweep-escape")")},
        {"zero", parse("0")},
        {"negative", parse("-1")},
        {"fraction", parse("1.5")},
        {"2^32", parse("4294967296")},
        {"largest u64", parse("18446744073709551615")},
        {"smallest i64", parse("-9223372036854775808")},
        {"huge float", parse("1e308")},
        {"boolean", parse("true")},
        {"empty array", parse("[]")},
        {"mixed array", parse(R"([1, "x", null, {}])")},
        {"empty object", parse("{}")},
        {"object with unknown keys", parse(R"({"zz_unknown": 1, "id": 7})")},
        {"deep arrays", parse(nested_arrays)},
        {"deep objects", parse(nested_objects)},
    };
    return out;
}

// The core the sweep runs on, shared by the commands' test cases of one test process.
struct SweepCore {
    SweepCore() {
        // A working directory two levels inside the temporary home, so that relative paths a
        // command might write to stay inside it.
        const fs::path work = home.path() / "work" / "dir";
        fs::create_directories(work);
        previous_cwd = fs::current_path();
        fs::current_path(work);

        const auto app_data = home.path() / "data";
        auto built = build_core(app_data, app_data / "conversations", ContainerOptions{secrets});
        if (!built) throw std::runtime_error("the core did not start: " + built.error().display());
        core = std::move(*built);
        // The commands log what they are given; lines of 10 MB only slow the sweep down.
        spdlog::set_level(spdlog::level::off);
    }
    ~SweepCore() {
        spdlog::set_level(spdlog::level::info);
        fs::current_path(previous_cwd);
    }

    testing::TempHome home;
    fs::path previous_cwd;
    fakes::FakeBackend backend;  // every route answers 404
    const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(fakes::unused_loopback_port());
    fakes::ScopedEnv no_traffic_log{"LANTERNIX_TRAFFIC_LOG", "0"};
    fakes::ScopedEnv backend_env{"VEXA_API_BASE", backend.base_url()};
    fakes::ScopedEnv model_env{"OPENAI_API_BASE", backend.base_url()};
    fakes::ScopedEnv proxy_http{"http_proxy", dead_proxy};
    fakes::ScopedEnv proxy_https{"https_proxy", dead_proxy};
    fakes::ScopedEnv proxy_https_upper{"HTTPS_PROXY", dead_proxy};
    fakes::ScopedEnv proxy_all{"ALL_PROXY", dead_proxy};
    fakes::ScopedEnv proxy_all_lower{"all_proxy", dead_proxy};
    fakes::ScopedEnv no_proxy{"no_proxy", "127.0.0.1"};
    fakes::ScopedEnv no_proxy_upper{"NO_PROXY", "127.0.0.1"};
    std::shared_ptr<platform::os::InMemorySecretStore> secrets = std::make_shared<platform::os::InMemorySecretStore>();
    CoreState core;
};

// Every registered command, by name: one test case each, so that the sweep spreads over the shards.
std::vector<std::string> command_names() {
    std::vector<std::string> names;
    for (const auto& spec : build_command_registry()->specs()) names.push_back(spec.name);
    return names;
}

class CommandSweepTest : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() { sweep = new SweepCore(); }
    static void TearDownTestSuite() {
        delete sweep;
        sweep = nullptr;
    }

    // Sends one call; checks that it is answered in one of the three forms.
    void expect_answered(const std::string& command, const json::Value& payload, const std::string& what) {
        SCOPED_TRACE(command + " with " + what);
        std::optional<lib::CommandAnswer> answer;
        try {
            answer = sweep->core.dispatcher->dispatch(command, payload, lib::AppHandle());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "threw: " << e.what();
            return;
        } catch (...) {
            ADD_FAILURE() << "threw something";
            return;
        }
        ASSERT_TRUE(answer.has_value()) << "a registered command did not answer";
        if (*answer) return;
        const auto error = answer->error().parse();
        if (error.is_string()) return;  // the binder's refusal
        ASSERT_TRUE(error.is_object()) << error.dump();
        ASSERT_EQ(error.size(), 2u) << error.dump();
        ASSERT_TRUE(error.contains("type") && error["type"].is_string()) << error.dump();
        ASSERT_TRUE(error.contains("data") && error["data"].is_object()) << error.dump();
        ASSERT_TRUE(error["data"].contains("message") && error["data"]["message"].is_string()) << error.dump();
    }

    static SweepCore* sweep;
};

SweepCore* CommandSweepTest::sweep = nullptr;

TEST_P(CommandSweepTest, AnswersMalformedArgumentsAndTheDispatcherGoesOn) {
    ASSERT_NE(sweep, nullptr) << "the core did not start";
    const auto& dispatcher = *sweep->core.dispatcher;
    const auto specs = dispatcher.registry().specs();
    const auto spec = std::find_if(specs.begin(), specs.end(), [&](const auto& s) { return s.name == GetParam(); });
    ASSERT_NE(spec, specs.end());

    const std::vector<std::pair<std::string, std::string>> whole_payloads = {
        {"no payload", "null"},
        {"array payload", "[1, 2]"},
        {"string payload", R"("args")"},
        {"number payload", "1.5"},
        {"boolean payload", "false"},
        {"empty object", "{}"},
        {"only unknown keys", R"({"zz_unknown": [1, {"b": null}]})"},
    };
    for (const auto& [what, text] : whole_payloads) {
        expect_answered(spec->name, parse(text), what);
        if (HasFatalFailure()) return;
    }

    // Every argument plausible, plus keys the command does not know.
    json::Value all;
    all.kind = json::Value::Kind::Object;
    for (const auto& arg : spec->args) all.members.emplace_back(arg.key, sweep_plausible(arg));
    json::Value with_unknown = all;
    with_unknown.members.emplace_back("zz_unknown", parse(R"({"nested": [true]})"));
    expect_answered(spec->name, with_unknown, "plausible arguments and unknown keys");
    if (HasFatalFailure()) return;

    // Each argument in turn malformed, the others plausible.
    static const auto values = malformed_values();
    for (std::size_t i = 0; i < spec->args.size(); ++i) {
        for (const auto& bad : values) {
            json::Value payload = all;
            if (bad.value) {
                payload.members[i].second = *bad.value;
            } else {
                payload.members.erase(payload.members.begin() + static_cast<std::ptrdiff_t>(i));
            }
            expect_answered(spec->name, payload, spec->args[i].key + " " + bad.what);
            if (HasFatalFailure()) return;
        }
    }

    // The fake keeps every request; bodies of 10 MB add up.
    sweep->backend.clear_requests();

    // The dispatcher still answers an ordinary call.
    if (dispatcher.contains("is_authenticated")) {
        auto answer = dispatcher.dispatch("is_authenticated", json::Value{}, lib::AppHandle());
        ASSERT_TRUE(answer && *answer) << "the dispatcher stopped answering";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, CommandSweepTest, ::testing::ValuesIn(command_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace lanternix::app
