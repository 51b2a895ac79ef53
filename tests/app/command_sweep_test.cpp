// Every command of the registry, whatever it is, gets a table of malformed arguments: each key
// missing, null, of every other JSON type, negative, fractional, too large, 10 MB long, deeply
// nested, unknown keys beside it, and payloads that are no object at all. Each call must answer
// (a result, the binder's plain refusal or a command error in its JSON form), never crash or throw,
// and the dispatcher must go on answering. Commands registered later are swept with no new code.
//
// The core runs on a temporary home with an in-memory keychain. It cannot reach the network: the
// backend and the model endpoint are a fake on 127.0.0.1 that answers 404, and every other host
// goes through a proxy address where nothing listens.
//
// A second sweep gives every text argument of every command, and every text member of a record
// argument, a 1 MiB value, signed out and then with a signed-in user whose own prompt, flow,
// assistant, conversation, test case and sessions stand in for the id arguments (so that the value
// reaches the stores, the services and the backend clients behind the sign-in check and the
// lookups): no refusal and no log line of the whole program, at any level, may be longer than a few
// KiB, since errors and log lines quote a value from outside by its start and its length.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "app/commands.hpp"
#include "app/core_state.hpp"
#include "common/logging.hpp"
#include "common/work_lane.hpp"
#include "common/strict_json.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/sign_in_as.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/repositories/keychain_auth_repository.hpp"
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

// ------------------------------------------------------------------------- long values everywhere

constexpr std::size_t kLongValueBytes = std::size_t{1} << 20;
// What an answer or a log line may hold at most: a few quoted values of 200 bytes and a server's
// text of 1 KiB fit many times over.
constexpr std::size_t kMostBytes = 4 * 1024;

// Notes the lines of the whole program that `note` picks, as `note` words them.
class NotingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    using Note = std::function<std::optional<std::string>(const spdlog::details::log_msg&)>;
    explicit NotingSink(Note note) : note_(std::move(note)) {}

    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(found_, {});
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (auto noted = note_(msg)) found_.push_back(std::move(*noted));
    }
    void flush_() override {}

private:
    Note note_;
    std::vector<std::string> found_;
};

// Each line longer than `kMostBytes`: its logger, length and start.
std::optional<std::string> long_line(const spdlog::details::log_msg& msg) {
    if (msg.payload.size() <= kMostBytes) return std::nullopt;
    return fmt::format("{} line of {} bytes: {}", std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                       msg.payload.size(),
                       std::string_view(msg.payload.data(), std::min<std::size_t>(msg.payload.size(), 200)));
}

json::Value object_of(std::vector<std::pair<std::string, json::Value>> members) {
    json::Value v;
    v.kind = json::Value::Kind::Object;
    v.members = std::move(members);
    return v;
}

json::Value array_of(json::Value item) {
    json::Value v;
    v.kind = json::Value::Kind::Array;
    v.items.push_back(std::move(item));
    return v;
}

// A value of a record member's shape that reads.
json::Value plausible_member(const common::record::Shape& shape) {
    using common::record::Kind;
    switch (shape.kind) {
        case Kind::Boolean: return parse("true");
        case Kind::Number: return parse("1");
        case Kind::Text: return string_value("sweep-value");
        case Kind::Enum: return string_value(shape.texts.empty() ? "" : std::string(shape.texts.front()));
        case Kind::List: return parse("[]");
        case Kind::Optional: return plausible_member(shape.element());
        default: return parse("{}");
    }
}

// The record of an argument with plausible required members (the optional ones left out, so that
// nothing but the long value can stop the call), the text member `long_member` (if any) long.
json::Value record_with(const common::record::Shape& record, std::string_view long_member,
                        const std::string& long_text) {
    std::vector<std::pair<std::string, json::Value>> members;
    for (const auto& field : record.fields) {
        const auto& shape = field.value();
        if (field.key == long_member) {
            members.emplace_back(std::string(field.key), string_value(long_text));
        } else if (!field.optional) {
            members.emplace_back(std::string(field.key), plausible_member(shape));
        }
    }
    return object_of(std::move(members));
}

bool is_optional(lib::ArgKind kind) {
    switch (kind) {
        case lib::ArgKind::OptionalText:
        case lib::ArgKind::OptionalBoolean:
        case lib::ArgKind::OptionalNumber:
        case lib::ArgKind::OptionalU32:
        case lib::ArgKind::OptionalRecordList: return true;
        default: return false;
    }
}

bool is_text(const common::record::Shape& shape) {
    if (shape.kind == common::record::Kind::Optional) return is_text(shape.element());
    return shape.kind == common::record::Kind::Text;
}

// The record an argument holds (itself, or the element of its list), when it has a field table.
const common::record::Shape* record_of(const common::record::Shape& shape) {
    using common::record::Kind;
    if (shape.kind == Kind::Optional || shape.kind == Kind::List) return record_of(shape.element());
    if (shape.kind == Kind::Record && shape.described) return &shape;
    return nullptr;
}

// One payload of a command: every required argument plausible and every optional one null, one
// text (an argument, or a member of a record argument) 1 MiB long.
struct LongCall {
    std::string what;
    json::Value payload;
    std::size_t long_arg = 0;  // the argument that is (or holds) the long text
};

std::vector<LongCall> long_calls(const lib::CommandSpec& spec, const lib::CommandShapes& shapes,
                                 const std::string& long_text) {
    std::vector<json::Value> plausible;
    for (std::size_t i = 0; i < spec.args.size(); ++i) {
        const auto* record = record_of(shapes.args[i]());
        if (is_optional(spec.args[i].kind)) {
            plausible.emplace_back();
        } else if (record == nullptr) {
            plausible.push_back(sweep_plausible(spec.args[i]));
        } else {
            json::Value one = record_with(*record, {}, long_text);
            const bool list = spec.args[i].kind != lib::ArgKind::Record;
            plausible.push_back(list ? array_of(std::move(one)) : std::move(one));
        }
    }
    auto payload_with = [&](std::size_t index, json::Value value) {
        std::vector<std::pair<std::string, json::Value>> members;
        for (std::size_t i = 0; i < spec.args.size(); ++i) {
            members.emplace_back(spec.args[i].key, i == index ? std::move(value) : plausible[i]);
        }
        return object_of(std::move(members));
    };
    std::vector<LongCall> out;
    for (std::size_t i = 0; i < spec.args.size(); ++i) {
        const auto kind = spec.args[i].kind;
        if (kind == lib::ArgKind::Text || kind == lib::ArgKind::OptionalText) {
            out.push_back({spec.args[i].key, payload_with(i, string_value(long_text)), i});
            continue;
        }
        const auto* record = record_of(shapes.args[i]());
        if (record == nullptr) continue;
        for (const auto& field : record->fields) {
            if (!is_text(field.value())) continue;
            json::Value one = record_with(*record, field.key, long_text);
            const bool list = kind != lib::ArgKind::Record;
            out.push_back({spec.args[i].key + "." + std::string(field.key),
                           payload_with(i, list ? array_of(std::move(one)) : std::move(one)), i});
        }
    }
    return out;
}

class LongValueSweepTest : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        sweep = new SweepCore();
        common::logging::add_sink(lines);
        // Every line of every logger is looked at; standard error shows none of them.
        common::logging::set_stderr_level(spdlog::level::off);
        spdlog::set_level(spdlog::level::trace);
    }
    static void TearDownTestSuite() {
        spdlog::set_level(spdlog::level::info);
        common::logging::set_stderr_level(spdlog::level::trace);
        common::logging::remove_sink(lines);
        delete sweep;
        sweep = nullptr;
    }

    // Signs the user "sweep-user" in (tokens in the keychain, the stores switched to the user), or
    // out; a call before may have signed out.
    void signed_in(bool in) {
        namespace keychain = infrastructure::repositories;
        auto& dispatcher = *sweep->core.dispatcher;
        if (in) {
            fakes::sign_in_as(*sweep->core.container, *sweep->secrets, "sweep-user");
            auto answer = dispatcher.dispatch("switch_user_context",
                                              object_of({{"userId", string_value("sweep-user")}}), lib::AppHandle());
            ASSERT_TRUE(answer && *answer) << "the user could not be signed in";
        } else {
            (void)sweep->secrets->remove(keychain::kKeychainService, keychain::kAccessTokenAccount);
            (void)sweep->secrets->remove(keychain::kKeychainService, keychain::kRefreshTokenAccount);
            auto answer = dispatcher.dispatch("clear_user_context", json::Value{}, lib::AppHandle());
            ASSERT_TRUE(answer && *answer) << "the user could not be signed out";
        }
    }

    // The answer of a call that must succeed, read back; null when it failed.
    static nlohmann::ordered_json ok(const std::string& command, json::Value payload) {
        auto answer = sweep->core.dispatcher->dispatch(command, payload, lib::AppHandle());
        if (!answer || !*answer) {
            ADD_FAILURE() << command << " failed: " << (answer ? answer->error().str() : std::string("no answer"));
            return nullptr;
        }
        return answer->value().parse();
    }
    static std::string id_of(const nlohmann::ordered_json& answer) {
        if (answer.is_string()) return answer.get<std::string>();
        if (answer.is_object() && answer.contains("id") && answer["id"].is_string()) return answer["id"];
        return "sweep-value";
    }

    // The signed-in user's own entities, made afresh for a command: their ids stand in for its id
    // arguments (each candidate of an argument such as "id" in turn), so that a long value of another
    // argument reaches what lies behind the lookup. The assistant and the settings hold a long model
    // name, which the chats then use; the commands refuse one past its bound, so both get theirs in
    // the store, as a version before the bounds may have left them. Removed again by `unseed`.
    void seed(const std::string& long_text) {
        ids.clear();
        const auto stores = sweep->core.container->current_stores();
        if (auto saved = stores.settings->save_model(long_text); !saved) {
            ADD_FAILURE() << "the long model name could not be stored: " << saved.error().display();
        }
        const std::string prompt =
            id_of(ok("create_prompt",
                     object_of({{"name", string_value("Sweep prompt")}, {"initialContent", string_value("Say hi")}})));
        const std::string version = id_of(ok("get_latest_version", object_of({{"promptId", string_value(prompt)}})));
        json::Value step = object_of({{"order", parse("0")}, {"promptId", string_value(prompt)}});
        const std::string flow = id_of(
            ok("create_flow", object_of({{"name", string_value("Sweep flow")}, {"steps", array_of(std::move(step))}})));
        const std::string assistant =
            id_of(ok("create_assistant", object_of({{"name", string_value("Sweep assistant")},
                                                    {"promptId", string_value(prompt)},
                                                    {"model", string_value("sweep-model")}})));
        if (auto stored = stores.assistants->get_assistant(domain::LocalAssistantId(assistant)); stored && *stored) {
            if (auto saved = stores.assistants->save_assistant(std::move(**stored).set_model(long_text)); !saved) {
                ADD_FAILURE() << "the long model name could not be stored: " << saved.error().display();
            }
        } else {
            ADD_FAILURE() << "the sweep's assistant is missing";
        }
        const std::string conversation =
            id_of(ok("create_new_conversation", object_of({{"assistantId", string_value(assistant)}})));
        const std::string test_case =
            id_of(ok("create_test_case_for_prompt", object_of({{"name", string_value("Sweep case")},
                                                               {"promptId", string_value(prompt)},
                                                               {"inputContext", string_value("Hello")},
                                                               {"expectedBehavior", string_value("A greeting")},
                                                               {"mockResponse", string_value("Hi")}})));
        const std::string creation = id_of(ok("start_creation_session", object_of({{"locale", string_value("en")}})));
        const std::string support = id_of(ok("support_new_conversation", json::Value{}));
        ids = {{"id", {assistant, prompt, flow, test_case, conversation}},
               {"assistantId", {assistant}},
               {"localAssistantId", {assistant}},
               {"excludeId", {assistant}},
               {"promptId", {prompt}},
               {"flowId", {flow}},
               {"conversationId", {conversation}},
               {"testCaseId", {test_case}},
               {"promptVersionId", {version}},
               {"versionId", {version}},
               {"sessionId", {creation, support}},
               {"userId", {"sweep-user"}}};
        seeded = {{"delete_test_case", "id", test_case}, {"delete_conversation", "conversationId", conversation},
                  {"delete_assistant", "id", assistant}, {"delete_flow", "id", flow},
                  {"delete_prompt", "id", prompt},       {"cancel_creation_session", "sessionId", creation},
                  {"delete_model", "", ""}};
    }
    void unseed() {
        // A call may have removed one already: failures are of no account here.
        for (const auto& [command, key, id] : seeded) {
            const json::Value payload = key.empty() ? json::Value{} : object_of({{key, string_value(id)}});
            (void)sweep->core.dispatcher->dispatch(command, payload, lib::AppHandle());
        }
        seeded.clear();
    }

    // The payload with the seeded ids in its id arguments (but the long one), once per candidate;
    // an optional one also left out.
    std::vector<json::Value> with_seeded_ids(const LongCall& call) const {
        std::vector<json::Value> out{call.payload};
        for (std::size_t i = 0; i < call.payload.members.size(); ++i) {
            if (i == call.long_arg) continue;
            const auto found = ids.find(call.payload.members[i].first);
            if (found == ids.end()) continue;
            std::vector<json::Value> next;
            for (const auto& payload : out) {
                if (payload.members[i].second.is_null()) next.push_back(payload);
                for (const auto& id : found->second) {
                    json::Value changed = payload;
                    changed.members[i].second = string_value(id);
                    next.push_back(std::move(changed));
                }
            }
            out = std::move(next);
        }
        return out;
    }

    static SweepCore* sweep;
    static inline std::shared_ptr<NotingSink> lines = std::make_shared<NotingSink>(long_line);
    std::map<std::string, std::vector<std::string>> ids;
    std::vector<std::tuple<std::string, std::string, std::string>> seeded;
};

SweepCore* LongValueSweepTest::sweep = nullptr;

TEST_P(LongValueSweepTest, QuotesLongValuesByTheirStartInAnswersAndLogLines) {
    ASSERT_NE(sweep, nullptr) << "the core did not start";
    const auto& dispatcher = *sweep->core.dispatcher;
    const auto specs = dispatcher.registry().specs();
    const auto spec = std::find_if(specs.begin(), specs.end(), [&](const auto& s) { return s.name == GetParam(); });
    ASSERT_NE(spec, specs.end());
    const auto* shapes = dispatcher.registry().shapes(spec->name);
    ASSERT_NE(shapes, nullptr);
    static const std::string long_text = "sweep-" + std::string(kLongValueBytes - 6, 'x');

    const auto calls = long_calls(*spec, *shapes, long_text);
    if (calls.empty()) return;
    (void)lines->take();
    for (const bool in : {false, true}) {
        if (in) {
            signed_in(true);
            if (HasFatalFailure()) return;
            seed(long_text);
        }
        for (const auto& call : calls) {
            for (const auto& payload : in ? with_seeded_ids(call) : std::vector<json::Value>{call.payload}) {
                std::string what = call.what + (in ? ", signed in" : ", signed out");
                for (const auto& [key, value] : payload.members) {
                    if (ids.contains(key) && value.is_string() && value.string.size() < 200) {
                        what += ", " + key + "=" + value.string;
                    }
                }
                SCOPED_TRACE(what);
                signed_in(in);
                if (HasFatalFailure()) return;
                std::optional<lib::CommandAnswer> answer;
                try {
                    answer = dispatcher.dispatch(spec->name, payload, lib::AppHandle());
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "threw: " << e.what();
                    continue;
                }
                ASSERT_TRUE(answer.has_value());
                // A success may carry what the user stored (an assistant's model name is free text);
                // a refusal quotes the value by its start.
                if (!*answer) {
                    const std::string& text = answer->error().str();
                    EXPECT_LE(text.size(), kMostBytes) << "error starts " << text.substr(0, 300);
                }
                for (const auto& line : lines->take()) ADD_FAILURE() << line;
            }
        }
    }
    signed_in(true);
    unseed();
    sweep->backend.clear_requests();
    signed_in(false);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, LongValueSweepTest, ::testing::ValuesIn(command_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// ------------------------------------------------------------------------ every text at its bound

// A text that `bound` measures as `length`, led by `mark` so that it can be found wherever it goes:
// the mark and then `fill` up to the length; for a member holding any JSON, a JSON string whose
// text is that long.
json::Value bounded_value(const lib::TextBound& bound, std::size_t length, const std::string& mark, char fill) {
    const bool json_text = bound.unit == lib::TextBound::Unit::JsonBytes;
    const std::size_t chars = json_text ? length - 2 : length;
    std::string text = mark.substr(0, chars);
    text.resize(chars, fill);
    return string_value(std::move(text));
}

// The payload of a call with `value` at `path` (an argument, or a member of the record an argument
// holds) and every other argument plausible (optional ones null), and the argument the value is in.
std::pair<json::Value, std::size_t> payload_at(const lib::CommandSpec& spec, const lib::CommandShapes& shapes,
                                               std::string_view path, json::Value value) {
    const auto dot = path.find('.');
    const std::string_view key = path.substr(0, dot);
    const std::string_view member = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    std::vector<std::pair<std::string, json::Value>> members;
    std::size_t at = spec.args.size();
    for (std::size_t i = 0; i < spec.args.size(); ++i) {
        const auto& arg = spec.args[i];
        const auto* record = record_of(shapes.args[i]());
        const bool list = arg.kind == lib::ArgKind::RecordList || arg.kind == lib::ArgKind::OptionalRecordList;
        if (arg.key == key) {
            at = i;
            if (member.empty()) {
                members.emplace_back(arg.key, std::move(value));
                continue;
            }
            json::Value one = record_with(*record, member, "");
            for (auto& [name, held] : one.members) {
                if (name == member) held = std::move(value);
            }
            members.emplace_back(arg.key, list ? array_of(std::move(one)) : std::move(one));
        } else if (is_optional(arg.kind)) {
            members.emplace_back(arg.key, json::Value{});
        } else if (record == nullptr) {
            members.emplace_back(arg.key, sweep_plausible(arg));
        } else {
            json::Value one = record_with(*record, {}, "");
            members.emplace_back(arg.key, list ? array_of(std::move(one)) : std::move(one));
        }
    }
    return {object_of(std::move(members)), at};
}

// The field a refusal names for the text at `path`: the last key the caller sent, as sent
// ("promptVersionId" as "promptVersionId", "info.tone" as "tone").
std::string sent_key_field(std::string_view path) {
    const auto dot = path.rfind('.');
    if (dot != std::string_view::npos) path.remove_prefix(dot + 1);
    return std::string(path);
}

// Every text of every command, signed in with the user's own entities behind its ids: taken at its
// bound (whatever else the call then meets, it is not refused for that text), and past it (by one,
// and at 1 MiB) refused with a Validation error naming its field, before anything of the call is
// sent to a server or stored: no request the fakes received and no file of the data folder holds
// the refused text. An id that goes to a server is refused empty too.
class BoundSweepTest : public LongValueSweepTest {
protected:
    // Whether any request the fake received carries `mark`.
    static bool sent(const std::string& mark) {
        for (const auto& request : sweep->backend.requests()) {
            if (request.target.find(mark) != std::string::npos || request.body.find(mark) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // The files below the temporary home that hold `mark`.
    static std::vector<std::string> stored(const std::string& mark) {
        std::vector<std::string> out;
        // Files may come and go meanwhile (a store's journal): those are passed over.
        std::error_code ec;
        for (fs::recursive_directory_iterator it(sweep->home.path(), ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            std::ifstream in(it->path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (bytes.find(mark) != std::string::npos) out.push_back(it->path().string());
        }
        return out;
    }
    static std::string next_mark() {
        static std::size_t count = 0;
        return fmt::format("bound{:06}", ++count);
    }
};

TEST_P(BoundSweepTest, EveryTextIsTakenAtItsBoundAndRefusedPastIt) {
    ASSERT_NE(sweep, nullptr) << "the core did not start";
    const auto& dispatcher = *sweep->core.dispatcher;
    const auto* spec = dispatcher.registry().spec(GetParam());
    ASSERT_NE(spec, nullptr);
    if (spec->bounds.empty()) return;
    const auto* shapes = dispatcher.registry().shapes(spec->name);
    ASSERT_NE(shapes, nullptr);
    spdlog::set_level(spdlog::level::off);
    signed_in(true);
    if (HasFatalFailure()) return;
    seed("sweep-model");

    // A call that signs in (at its bound, a sign-in the fake refuses) ends the sign-in in progress.
    auto answer_of = [&](const json::Value& payload) {
        if (!sweep->core.container->is_user_authenticated()) signed_in(true);
        return dispatcher.dispatch(spec->name, payload, lib::AppHandle());
    };
    for (const auto& bounded : spec->bounds) {
        SCOPED_TRACE(bounded.path + " (at most " + std::to_string(bounded.bound.max) + ")");
        std::vector<std::pair<std::string, std::size_t>> past = {{"one past its bound", bounded.bound.max + 1}};
        if (bounded.bound.max < kLongValueBytes) past.emplace_back("1 MiB", kLongValueBytes);
        if (bounded.bound.not_empty) past.emplace_back("empty", 0);
        for (const auto& [what, length] : past) {
            SCOPED_TRACE(what);
            const std::string mark = next_mark();
            const auto [payload, at] =
                payload_at(*spec, *shapes, bounded.path, bounded_value(bounded.bound, length, mark, 'r'));
            // With the user's own entities behind the other ids (the first of their candidates).
            const auto answer = answer_of(with_seeded_ids(LongCall{what, payload, at}).front());
            ASSERT_TRUE(answer.has_value());
            ASSERT_FALSE(answer->has_value()) << "taken";
            const auto error = answer->error().parse();
            ASSERT_TRUE(error.is_object()) << error.dump();
            EXPECT_EQ(error["type"], "Validation") << error.dump();
            // The refusal names the key the caller sent, as sent.
            const std::string key = sent_key_field(bounded.path);
            EXPECT_EQ(error["data"]["field"], key) << error.dump();
            const std::string message = error["data"]["message"].is_string() ? error["data"]["message"] : "";
            const std::string expected = (length == 0 ? "Invalid input for " : "Invalid length for ") + key;
            EXPECT_TRUE(message.starts_with(expected + ":")) << message;
            EXPECT_LE(message.size(), kMostBytes);
            if (length == 0) continue;
            EXPECT_FALSE(sent(mark)) << "sent to a server";
            for (const auto& file : stored(mark)) ADD_FAILURE() << "stored in " << file;
        }

        // At the bound the text is taken: the call may fail for what else it meets (an id that
        // names nothing, a server that answers 404), never for this text's length.
        const auto [payload, at] =
            payload_at(*spec, *shapes, bounded.path, bounded_value(bounded.bound, bounded.bound.max, next_mark(), 'a'));
        const auto answer = answer_of(with_seeded_ids(LongCall{"at its bound", payload, at}).front());
        ASSERT_TRUE(answer.has_value());
        if (*answer) continue;
        const auto error = answer->error().parse();
        if (!error.is_object() || error["type"] != "Validation") continue;
        EXPECT_FALSE(error["data"]["field"] == bounded.field &&
                     error["data"]["message"].get<std::string>().starts_with("Invalid length for"))
            << "refused at its bound: " << error.dump().substr(0, 400);
    }
    signed_in(true);
    unseed();
    sweep->backend.clear_requests();
    signed_in(false);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, BoundSweepTest, ::testing::ValuesIn(command_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// ----------------------------------------------------------------------------------- the lanes

// Each line that tells of a request made on a thread of local work.
std::optional<std::string> request_on_local_lane(const spdlog::details::log_msg& msg) {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (text.find("waits for a server on a thread of local work") == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(0, 300));
}

// A command that needs no server never asks one: run where the bridge runs it, on a thread of local
// work, signed in with the user's own prompt, flow, assistant, conversation, test case and sessions
// behind its ids, and with plausible values, no request of it goes to a server. (A command that may
// wait for one says so in the command table, and runs on the network lane.)
class LaneSweepTest : public LongValueSweepTest {};

TEST_P(LaneSweepTest, ACommandOnTheLocalLaneNeverWaitsForAServer) {
    ASSERT_NE(sweep, nullptr) << "the core did not start";
    const auto& dispatcher = *sweep->core.dispatcher;
    const auto* spec = dispatcher.registry().spec(GetParam());
    ASSERT_NE(spec, nullptr);
    // Streams and the calls at the door run on lanes of their own.
    if (spec->waits_on_network || spec->app || spec->at_the_door) return;
    const auto* shapes = dispatcher.registry().shapes(spec->name);
    ASSERT_NE(shapes, nullptr);

    static const auto sink = [] {
        auto made = std::make_shared<NotingSink>(request_on_local_lane);
        common::logging::add_sink(made);
        return made;
    }();
    spdlog::set_level(spdlog::level::err);
    signed_in(true);
    if (HasFatalFailure()) return;
    seed("sweep-model");
    std::vector<std::pair<std::string, json::Value>> members;
    for (std::size_t i = 0; i < spec->args.size(); ++i) {
        const auto* record = record_of(shapes->args[i]());
        if (record == nullptr) {
            members.emplace_back(spec->args[i].key, sweep_plausible(spec->args[i]));
            continue;
        }
        json::Value one = record_with(*record, {}, "sweep-value");
        const bool list = spec->args[i].kind != lib::ArgKind::Record;
        members.emplace_back(spec->args[i].key, list ? array_of(std::move(one)) : std::move(one));
    }
    const LongCall call{"plausible", object_of(std::move(members)), spec->args.size()};
    (void)sink->take();
    for (const auto& payload : with_seeded_ids(call)) {
        signed_in(true);
        if (HasFatalFailure()) return;
        {
            const common::LocalWorkScope local;
            (void)dispatcher.dispatch(spec->name, payload, lib::AppHandle());
        }
        for (const auto& line : sink->take()) ADD_FAILURE() << spec->name << ": " << line;
    }
    unseed();
    sweep->backend.clear_requests();
    signed_in(false);
    spdlog::set_level(spdlog::level::off);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, LaneSweepTest, ::testing::ValuesIn(command_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace lanternix::app
