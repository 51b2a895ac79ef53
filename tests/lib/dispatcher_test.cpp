/*
 * Checks how a command name and a JSON payload become a call of a plain function, and how its
 * result or failure becomes written JSON. The small command bodies log the arguments they received
 * in a shared Recorder, so a test can compare that log with what it sent, and an empty log shows
 * that no body ran. test_registry ties the bodies to names and argument keys; the fixture manages
 * the states they need and passes an event sink along with its calls. The last tests turn to
 * registration itself: bounds on texts, the specs derived from the bodies, and registrations that
 * throw.
 */
#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace lanternix::lib {
namespace {

using nlohmann::ordered_json;

// Stands in for the container: records what each body received.
struct Recorder {
    // The specs report this name as the command's state, and the refusal for a state that is not
    // registered quotes it.
    static constexpr std::string_view kStateName = "container";
    // Ordered JSON keeps members as the bodies inserted them. Tests compare these entries as text,
    // so reordering the members in a body breaks the expected strings.
    std::vector<ordered_json> calls;
};

// A second state type beside Recorder, showing that one registry serves bodies with different
// states: the type of a body's first parameter decides which one it gets.
struct SyncState {
    static constexpr std::string_view kStateName = "syncService";
};

// A record read by its own read_json below, where Note further down declares a table of fields
// instead. The record name turns up in the specs and in the refusal "expected struct
// FlowStepInput".
struct StepInput {
    static constexpr std::string_view kRecordName = "FlowStepInput";
    std::uint32_t order = 0;
    std::string prompt_id;
    std::optional<std::string> version_id;
};

// An empty result means the record was read; otherwise it carries the error of the member that
// failed. That is why a bad list element is reported under `order` or `promptId` and not under
// `steps`. Members not listed here are ignored.
std::optional<common::json::Error> read_json(const common::json::Value& v, StepInput& out) {
    return common::json::ObjectReader(v, "FlowStepInput")
        .required("order", out.order)
        .required("promptId", out.prompt_id)
        .optional("versionId", out.version_id)
        .finish();
}

// Writes an empty optional as an explicit null, so an absent argument and a null one leave the
// same log entry.
ordered_json opt(const auto& v) {
    if (!v) return nullptr;
    return ordered_json(*v);
}

// Starts from array() because a default ordered_json is null: an empty list has to be logged as []
// to stay distinct from an absent one.
ordered_json steps_json(const std::vector<StepInput>& steps) {
    auto out = ordered_json::array();
    for (const auto& s : steps)
        out.push_back({{"order", s.order}, {"promptId", s.prompt_id}, {"versionId", opt(s.version_id)}});
    return out;
}

// The profile lists id before email, which is not alphabetical; the test of written results relies
// on that order being kept.
CommandResult<ordered_json> login(Recorder& r, std::string email, std::string password) {
    r.calls.push_back({{"cmd", "login"}, {"email", email}, {"password", password}});
    return ordered_json{{"profile", {{"id", "u1"}, {"email", email}}}};
}

// A void result has no value to write, and the caller gets null for it.
CommandResult<void> register_user(Recorder& r, std::string email, std::string password,
                                  std::optional<std::string> name) {
    r.calls.push_back({{"cmd", "register"}, {"email", email}, {"password", password}, {"name", opt(name)}});
    return {};
}

CommandResult<void> save_max_tokens(Recorder& r, std::optional<std::uint32_t> max_tokens) {
    r.calls.push_back({{"cmd", "save_max_tokens"}, {"maxTokens", opt(max_tokens)}});
    return {};
}

CommandResult<void> save_temperature(Recorder& r, std::optional<double> temperature) {
    r.calls.push_back({{"cmd", "save_temperature"}, {"temperature", opt(temperature)}});
    return {};
}

CommandResult<void> toggle(Recorder& r, bool should_pass, std::optional<bool> value) {
    r.calls.push_back({{"cmd", "toggle"}, {"shouldPass", should_pass}, {"value", opt(value)}});
    return {};
}

CommandResult<std::string> create_flow(Recorder& r, std::string name, std::vector<StepInput> steps) {
    r.calls.push_back({{"cmd", "create_flow"}, {"name", name}, {"steps", steps_json(steps)}});
    return std::string("flow-1");
}

// Logs null for an absent list and [] for an empty one, as the default ordered_json() is null.
CommandResult<void> update_flow(Recorder& r, std::string id, std::optional<std::vector<StepInput>> steps) {
    r.calls.push_back({{"cmd", "update_flow"}, {"id", id}, {"steps", steps ? steps_json(*steps) : ordered_json()}});
    return {};
}

// Wraps the step in a list of one to reuse steps_json, then takes that element back out.
CommandResult<void> add_step(Recorder& r, StepInput step) {
    r.calls.push_back({{"cmd", "add_step"}, {"step", steps_json({step})[0]}});
    return {};
}

// Gives three outcomes by id: "none" succeeds with an empty optional, "fail" returns an error, and
// other ids succeed with a text. Returning nullopt here is a success that is written as null, not
// a failure.
CommandResult<std::optional<std::string>> find_name(Recorder& r, std::string id) {
    r.calls.push_back({{"cmd", "find_name"}});
    if (id == "none") return std::nullopt;
    if (id == "fail") return std::unexpected(CommandError::unauthorized("User not authenticated"));
    return std::optional<std::string>("found " + id);
}

CommandResult<bool> is_sync_available(SyncState&) { return false; }

// Keeps event names and drops the payloads; what a payload looks like is not checked through this
// sink.
struct DispatcherSink final : application::EventSink {
    std::mutex mutex;
    std::vector<std::string> events;
    std::expected<void, std::string> emit(std::string_view event, std::string_view) override {
        std::lock_guard lock(mutex);
        events.emplace_back(event);
        return {};
    }
};

// Has both a record name and an event name, so AppHandle can emit it without being told what to
// call the event.
struct Said {
    std::string content;
    static constexpr std::string_view kRecordName = "Said";
    static constexpr std::string_view kEventName = "chat-message";
    static constexpr auto fields() { return common::record::fields(common::record::field("content", &Said::content)); }
};

// The AppHandle comes from the dispatch call, not from the payload, so registration names one key,
// "message", for the one parameter left after it.
CommandResult<void> send_message(Recorder& r, const AppHandle& app, std::string message) {
    r.calls.push_back({{"cmd", "send_message"}, {"message", message}});
    (void)app.emit(Said{message});
    return {};
}

// Throws instead of returning an error, to show that the dispatcher turns an exception into an
// Internal error answer.
CommandResult<void> explode(Recorder&) { throw std::runtime_error("boom"); }

// Gives the bounds test a text and a free JSON member inside a list of records, reached by the
// paths "notes.title" and "notes.extra".
struct Note {
    std::string title;
    std::optional<nlohmann::json> extra;
    static constexpr std::string_view kRecordName = "Note";
    static constexpr auto fields() {
        return common::record::fields(common::record::field("title", &Note::title),
                                      common::record::field("extra", &Note::extra));
    }
};

// Logs the number of notes and not their contents; the bounds test needs to know just whether the
// body ran.
CommandResult<void> keep_notes(Recorder& r, std::string name, std::optional<std::string> owner_id,
                               std::vector<Note> notes) {
    r.calls.push_back({{"cmd", "keep_notes"}, {"name", name}, {"notes", notes.size()}, {"owner", opt(owner_id)}});
    return {};
}

// Builds a new registry at each call, so a test may add commands to its own without changing
// another's. Keys are listed in the order of the body's parameters, leaving out the state and the
// AppHandle. They are the payload's spelling: "maxTokens" binds to max_tokens.
std::shared_ptr<CommandRegistry> test_registry() {
    auto r = std::make_shared<CommandRegistry>();
    r->add<&login>("login", "email", "password");
    // Sets the any_sign_in flag of the command's spec; login, registered without it, reports
    // false.
    r->add<&register_user>("register", "email", "password", "name").any_sign_in();
    r->add<&save_max_tokens>("save_max_tokens", "maxTokens");
    r->add<&save_temperature>("save_temperature", "temperature");
    r->add<&toggle>("toggle_flags", "shouldPass", "value");
    r->add<&create_flow>("create_flow", "name", "steps");
    r->add<&update_flow>("update_flow", "id", "steps");
    r->add<&add_step>("add_flow_step", "step");
    r->add<&find_name>("find_name", "id");
    r->add<&is_sync_available>("is_sync_available");
    // The second argument of takes_turn has to be the key of a text argument of this command,
    // otherwise registration throws. "message" is the one text this body has.
    r->add<&send_message>("send_message", "message").takes_turn(application::TurnKind::Chat, "message");
    r->add<&explode>("explode_now");
    return r;
}

class DispatcherTest : public ::testing::Test {
protected:
    // The states are managed after the dispatcher is built. This works because both sides hold the
    // same SharedState and the lookup happens when a command is dispatched.
    DispatcherTest() : state(std::make_shared<SharedState>()), dispatcher(test_registry(), state) {
        state->manage(recorder);
        state->manage(std::make_shared<SyncState>());
    }

    // The outer optional is empty when no command has this name; the inner result holds the answer
    // or the command's failure. The payload must be valid JSON, since parse throws on anything
    // else before the dispatcher is reached.
    std::optional<CommandAnswer> call(std::string_view name, std::string_view payload) {
        return dispatcher.dispatch(name, nlohmann::json::parse(payload), AppHandle(sink));
    }

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<DispatcherSink> sink = std::make_shared<DispatcherSink>();
    // Has to stay declared before dispatcher: members are built in declaration order, and the
    // dispatcher's initializer copies this pointer.
    std::shared_ptr<SharedState> state;
    Dispatcher dispatcher;
};

// One row of the binding table. Exactly one of received and failure is set, and the loop picks its
// checks by whether failure is null.
struct BindCase {
    const char* label;
    const char* command;
    const char* payload;
    // The arguments the body received (null: the body must not run).
    const char* received;
    // The plain failure text, when binding fails.
    const char* failure;
};

// Arguments are bound in registration order and the first failure ends the binding: {"email":true}
// also lacks a password, yet the refusal names email. For a u32, 4294967295 is taken and
// 4294967296 refused as an invalid value, while 4096.0 is refused as an invalid type although it
// is whole. A payload that is a list has no keys, so the first required argument counts as
// missing.
TEST_F(DispatcherTest, BindsArgumentsByTheirRules) {
    const std::vector<BindCase> cases = {
        {"texts", "login", R"({"email":"a@b.c","password":"pw"})", R"({"cmd":"login","email":"a@b.c","password":"pw"})",
         nullptr},
        {"extra payload member ignored", "login", R"({"email":"a@b.c","password":"pw","remember":true})",
         R"({"cmd":"login","email":"a@b.c","password":"pw"})", nullptr},
        {"optional text absent", "register", R"({"email":"e","password":"p"})",
         R"({"cmd":"register","email":"e","password":"p","name":null})", nullptr},
        {"optional text null", "register", R"({"email":"e","password":"p","name":null})",
         R"({"cmd":"register","email":"e","password":"p","name":null})", nullptr},
        {"optional text given", "register", R"({"email":"e","password":"p","name":"Ann"})",
         R"({"cmd":"register","email":"e","password":"p","name":"Ann"})", nullptr},
        {"missing required key", "login", R"({"email":"a@b.c"})", nullptr,
         "invalid args `password` for command `login`: missing required key password"},
        {"null for required text", "login", R"({"email":"a@b.c","password":null})", nullptr,
         "invalid args `password` for command `login`: invalid type: null, expected a string"},
        {"wrong type for text", "login", R"({"email":5,"password":"pw"})", nullptr,
         "invalid args `email` for command `login`: invalid type: integer `5`, expected a string"},
        {"first failing key is named", "login", R"({"email":true})", nullptr,
         "invalid args `email` for command `login`: invalid type: boolean `true`, expected a string"},
        {"u32 given", "save_max_tokens", R"({"maxTokens":4096})", R"({"cmd":"save_max_tokens","maxTokens":4096})",
         nullptr},
        {"u32 largest", "save_max_tokens", R"({"maxTokens":4294967295})",
         R"({"cmd":"save_max_tokens","maxTokens":4294967295})", nullptr},
        {"u32 null", "save_max_tokens", R"({"maxTokens":null})", R"({"cmd":"save_max_tokens","maxTokens":null})",
         nullptr},
        {"u32 fraction", "save_max_tokens", R"({"maxTokens":4096.5})", nullptr,
         "invalid args `maxTokens` for command `save_max_tokens`: invalid type: floating point `4096.5`, expected u32"},
        {"u32 whole number written as fraction", "save_max_tokens", R"({"maxTokens":4096.0})", nullptr,
         "invalid args `maxTokens` for command `save_max_tokens`: invalid type: floating point `4096.0`, expected u32"},
        {"u32 negative", "save_max_tokens", R"({"maxTokens":-1})", nullptr,
         "invalid args `maxTokens` for command `save_max_tokens`: invalid value: integer `-1`, expected u32"},
        {"u32 too large", "save_max_tokens", R"({"maxTokens":4294967296})", nullptr,
         "invalid args `maxTokens` for command `save_max_tokens`: invalid value: integer `4294967296`, expected u32"},
        {"u32 as text", "save_max_tokens", R"({"maxTokens":"12"})", nullptr,
         "invalid args `maxTokens` for command `save_max_tokens`: invalid type: string \"12\", expected u32"},
        {"number from an integer", "save_temperature", R"({"temperature":1})",
         R"({"cmd":"save_temperature","temperature":1.0})", nullptr},
        {"number with fraction", "save_temperature", R"({"temperature":0.7})",
         R"({"cmd":"save_temperature","temperature":0.7})", nullptr},
        {"number absent", "save_temperature", R"({})", R"({"cmd":"save_temperature","temperature":null})", nullptr},
        {"number as text", "save_temperature", R"({"temperature":"0.7"})", nullptr,
         "invalid args `temperature` for command `save_temperature`: invalid type: string \"0.7\", expected f64"},
        {"booleans", "toggle_flags", R"({"shouldPass":false,"value":true})",
         R"({"cmd":"toggle","shouldPass":false,"value":true})", nullptr},
        {"optional boolean null", "toggle_flags", R"({"shouldPass":true,"value":null})",
         R"({"cmd":"toggle","shouldPass":true,"value":null})", nullptr},
        {"boolean as text", "toggle_flags", R"({"shouldPass":"true"})", nullptr,
         "invalid args `shouldPass` for command `toggle_flags`: invalid type: string \"true\", expected a boolean"},
        {"boolean missing", "toggle_flags", R"({"value":true})", nullptr,
         "invalid args `shouldPass` for command `toggle_flags`: missing required key shouldPass"},
        {"list of records, unknown members ignored", "create_flow",
         R"({"name":"F","steps":[{"order":1,"promptId":"p","versionId":null,"extra":1},{"order":2,"promptId":"q","versionId":"v"}]})",
         R"({"cmd":"create_flow","name":"F","steps":[{"order":1,"promptId":"p","versionId":null},{"order":2,"promptId":"q","versionId":"v"}]})",
         nullptr},
        {"empty list", "create_flow", R"({"name":"F","steps":[]})", R"({"cmd":"create_flow","name":"F","steps":[]})",
         nullptr},
        {"record member missing names the member", "create_flow", R"({"name":"F","steps":[{"promptId":"p"}]})",
         nullptr, "invalid args `order` for command `create_flow`: missing field `order`"},
        {"record member of the wrong type names the member", "create_flow",
         R"({"name":"F","steps":[{"order":-2,"promptId":"p"}]})", nullptr,
         "invalid args `order` for command `create_flow`: invalid value: integer `-2`, expected u32"},
        {"record member of the wrong kind names the member", "create_flow",
         R"({"name":"F","steps":[{"order":1,"promptId":5}]})", nullptr,
         "invalid args `promptId` for command `create_flow`: invalid type: integer `5`, expected a string"},
        {"list that is not a list", "create_flow", R"({"name":"F","steps":{"order":1,"promptId":"p"}})", nullptr,
         "invalid args `steps` for command `create_flow`: invalid type: map, expected a sequence"},
        {"required list missing", "create_flow", R"({"name":"F"})", nullptr,
         "invalid args `steps` for command `create_flow`: missing required key steps"},
        {"optional list absent", "update_flow", R"({"id":"f"})", R"({"cmd":"update_flow","id":"f","steps":null})",
         nullptr},
        {"optional list null", "update_flow", R"({"id":"f","steps":null})",
         R"({"cmd":"update_flow","id":"f","steps":null})", nullptr},
        {"single record", "add_flow_step", R"({"step":{"order":3,"promptId":"p"}})",
         R"({"cmd":"add_step","step":{"order":3,"promptId":"p","versionId":null}})", nullptr},
        {"single record not an object", "add_flow_step", R"({"step":"p"})", nullptr,
         "invalid args `step` for command `add_flow_step`: invalid type: string \"p\", expected struct FlowStepInput"},
        {"payload that is not an object", "login", R"([1,2])", nullptr,
         "invalid args `email` for command `login`: missing required key email"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The rows share one recorder. Without clearing it, an earlier row's call would break both
        // the check for one entry and the check for none.
        recorder->calls.clear();
        auto answer = call(c.command, c.payload);
        ASSERT_TRUE(answer.has_value());
        if (c.failure) {
            ASSERT_FALSE(answer->has_value()) << answer->value();
            // A binding failure is a bare JSON string, unlike a command's own error, which is an
            // object with type and data.
            EXPECT_EQ(answer->error().parse(), ordered_json(c.failure));
            EXPECT_TRUE(recorder->calls.empty());
        } else {
            ASSERT_TRUE(answer->has_value()) << answer->error();
            ASSERT_EQ(recorder->calls.size(), 1u);
            // Compared as text because equal JSON values can differ in form: 1 and 1.0 are equal
            // as numbers, but the temperature sent as 1 has to arrive as a double and be logged as
            // 1.0.
            EXPECT_EQ(recorder->calls[0].dump(), ordered_json::parse(c.received).dump());
        }
    }
}

TEST_F(DispatcherTest, ARefusedValueIsQuotedByItsStartOnly) {
    // A 4 MiB string where a number belongs: the refusal quotes 200 bytes of it and its length.
    const std::string huge(4u << 20, 'x');
    // Hands over a built JSON value directly, as call would need the 4 MiB written out as JSON
    // text first.
    auto answer = dispatcher.dispatch("save_max_tokens", nlohmann::json{{"maxTokens", huge}}, AppHandle(sink));
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value());
    // 4 << 20 is 4194304, the byte count given after the quote. The ellipsis marking the cut
    // stands inside the quotation marks.
    EXPECT_EQ(answer->error().parse(),
              ordered_json("invalid args `maxTokens` for command `save_max_tokens`: invalid type: string \"" +
                           std::string(200, 'x') + "…\" (4194304 bytes), expected u32"));
    EXPECT_TRUE(recorder->calls.empty());
}

// Names are matched as they are, without trimming or folding case. An unknown name gives an empty
// optional, which callers can tell apart from a command that ran and failed.
TEST_F(DispatcherTest, OnlyExactNamesAreCommands) {
    for (const char* name : {"Login", "login ", " login", "LOGIN", "log_in", "", "plugin:dialog|open"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(call(name, R"({"email":"a","password":"b"})").has_value());
    }
    // The same payload under the exact name is answered, so the misses above come from the names
    // alone.
    EXPECT_TRUE(call("login", R"({"email":"a","password":"b"})").has_value());
}

TEST_F(DispatcherTest, WritesResultsAndErrors) {
    auto found = call("find_name", R"({"id":"x"})");
    // The outer optional is tested first, since looking into an empty one is undefined behaviour.
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ(found->value().str(), R"("found x")");

    auto none = call("find_name", R"({"id":"none"})");
    ASSERT_TRUE(none && none->has_value());
    // The same text as for a void command below: a reader of the answer cannot tell an empty
    // optional from no result.
    EXPECT_EQ(none->value().str(), "null");

    auto nothing = call("register", R"({"email":"e","password":"p"})");
    ASSERT_TRUE(nothing && nothing->has_value());
    EXPECT_EQ(nothing->value().str(), "null");

    auto record = call("login", R"({"email":"a@b.c","password":"p"})");
    ASSERT_TRUE(record && record->has_value());
    // Written in the order the body inserted the members; sorted keys would put email before id.
    EXPECT_EQ(record->value().str(), R"({"profile":{"id":"u1","email":"a@b.c"}})");

    auto failed = call("find_name", R"({"id":"fail"})");
    ASSERT_TRUE(failed && !failed->has_value());
    // Here data comes before type. The comparison is on the exact text, so a change in the order
    // of the error's members fails this line.
    EXPECT_EQ(failed->error().str(), R"({"data":{"message":"User not authenticated"},"type":"Unauthorized"})");

    auto thrown = call("explode_now", "{}");
    ASSERT_TRUE(thrown && !thrown->has_value());
    // Checks the type alone and leaves the wording of the Internal error open.
    EXPECT_EQ(thrown->error().parse()["type"], "Internal");
}

TEST_F(DispatcherTest, StatesAndTheAppHandle) {
    auto sync = call("is_sync_available", "{}");
    ASSERT_TRUE(sync && sync->has_value());
    EXPECT_EQ(sync->value().str(), "false");

    auto sent = call("send_message", R"({"message":"hi"})");
    ASSERT_TRUE(sent && sent->has_value());
    // The body emitted through the AppHandle that call built around this sink, and the name comes
    // from Said::kEventName.
    EXPECT_EQ(sink->events, std::vector<std::string>{"chat-message"});

    // Before the state is registered a call fails with a plain text, and the body does not run.
    Dispatcher early(test_registry(), std::make_shared<SharedState>());
    // send_message above left an entry in the log, which would fail the emptiness check at the
    // end.
    recorder->calls.clear();
    auto refused = early.dispatch("login", nlohmann::json::parse(R"({"email":"a","password":"b"})"), AppHandle());
    ASSERT_TRUE(refused && !refused->has_value());
    // The refusal names the state by its kStateName and, like a binding failure, is a plain
    // string.
    EXPECT_EQ(refused->error().parse(), ordered_json("state `container` of command `login` is not registered yet"));
    EXPECT_TRUE(recorder->calls.empty());
}

// A text past the bound the table gives it is refused before the body runs, with the Validation
// error of its field in the bound's own words; at the bound it is taken.
TEST(CommandBoundsTest, ATextPastItsBoundIsRefusedBeforeTheBodyRuns) {
    auto registry = std::make_shared<CommandRegistry>();
    // The wording decides what the refusal reveals: Quoted repeats the refused text, while
    // Measured gives its length alone, so a password does not appear in the error.
    registry->add<&login>("login", "email", "password")
        .bounded("email", {.max = 10, .wording = TextBound::Wording::Quoted})
        .bounded("password", {.max = 8, .wording = TextBound::Wording::Measured});
    // A dotted path reaches a member of the records in a list and applies to each record, not just
    // the first. The name is counted in characters after trimming, and the Range wording gives the
    // lower limit as 1. The extra member is no text, so it is measured by the length of its
    // written JSON.
    registry->add<&keep_notes>("keep_notes", "name", "ownerId", "notes")
        .bounded("name",
                 {.max = 3, .unit = TextBound::Unit::Chars, .trimmed = true, .wording = TextBound::Wording::Range})
        .bounded("ownerId", {.max = 4, .not_empty = true})
        .bounded("notes.title", {.max = 5})
        .bounded("notes.extra", {.max = 12, .unit = TextBound::Unit::JsonBytes});
    auto state = std::make_shared<SharedState>();
    auto recorder = std::make_shared<Recorder>();
    state->manage(recorder);
    const Dispatcher dispatcher(registry, state);

    // Builds the expected error with sorted keys. The answer is parsed into the same JSON type
    // before the comparison, so member order plays no part in it.
    auto validation = [](std::string message, std::string field) {
        return nlohmann::json{{"type", "Validation"}, {"data", {{"message", message}, {"field", field}}}}.dump();
    };
    struct Case {
        const char* command;
        ordered_json args;
        std::string error;  // empty: the body runs
    };
    const Case cases[] = {
        {"login", {{"email", "a@b.cd.efg"}, {"password", "12345678"}}, ""},
        {"login",
         {{"email", "a@b.cd.efghi"}, {"password", "1"}},
         validation("Invalid length for email: expected at most 10 bytes, got `a@b.cd.efghi`", "email")},
        {"login",
         {{"email", "a@b.c"}, {"password", "123456789"}},
         validation("Invalid length for password: expected at most 8 bytes, got 9 bytes", "password")},
        {"keep_notes", {{"name", " \u00e9\u00e9\u00e9\n"}, {"ownerId", "abcd"}, {"notes", ordered_json::array()}}, ""},
        {"keep_notes",
         {{"name", "abcd"}, {"notes", ordered_json::array()}},
         validation("Invalid length for name: expected between 1 and 3, got 4", "name")},
        {"keep_notes",
         {{"name", "a"}, {"ownerId", ""}, {"notes", ordered_json::array()}},
         validation("Invalid input for ownerId: an id cannot be empty", "ownerId")},
        {"keep_notes",
         {{"name", "a"}, {"ownerId", "abcde"}, {"notes", ordered_json::array()}},
         validation("Invalid length for ownerId: expected at most 4, got 5", "ownerId")},
        {"keep_notes",
         {{"name", "a"}, {"notes", {{{"title", "12345"}, {"extra", {{"k", "1234"}}}}, {{"title", "123456"}}}}},
         validation("Invalid length for title: expected at most 5, got 6", "title")},
        {"keep_notes",
         {{"name", "a"}, {"notes", {{{"title", "t"}, {"extra", {{"k", "12345"}}}}}}},
         validation("Invalid length for extra: expected at most 12, got 13", "extra")},
        // A value of another kind is the binder's to refuse.
        {"keep_notes", {{"name", 7}, {"notes", ordered_json::array()}}, "invalid args `name` for command `keep_notes`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        recorder->calls.clear();
        auto answer = dispatcher.dispatch(c.command, nlohmann::json(c.args), AppHandle());
        ASSERT_TRUE(answer.has_value());
        // An empty error text marks a row whose body has to run exactly once.
        if (c.error.empty()) {
            EXPECT_TRUE(answer->has_value()) << answer->error().str();
            EXPECT_EQ(recorder->calls.size(), 1u);
            continue;
        }
        ASSERT_FALSE(answer->has_value());
        const auto error = nlohmann::json::parse(answer->error().str());
        // A string is the binder's refusal, of which the table holds just the beginning; an object
        // is a bound's Validation error and is compared whole.
        if (error.is_string()) {
            EXPECT_TRUE(error.get<std::string>().starts_with(c.error)) << error;
        } else {
            EXPECT_EQ(error.dump(), c.error);
        }
        EXPECT_TRUE(recorder->calls.empty());
    }

    // A bound names a text of the command, once.
    auto other = test_registry();
    // test_registry has no keep_notes, so the name is free and the throw comes from the bound,
    // which names no argument of the command.
    EXPECT_THROW(other->add<&keep_notes>("keep_notes", "name", "ownerId", "notes").bounded("nothing", {.max = 1}),
                 std::logic_error);
    // Gives a fresh registry that already holds keep_notes with one valid bound. The checks below
    // register under other names, because a repeated name also throws logic_error and would hide
    // whether the bound was refused.
    auto registered = [] {
        auto r = std::make_shared<CommandRegistry>();
        r->add<&keep_notes>("keep_notes", "name", "ownerId", "notes").bounded("name", {.max = 1});
        return r;
    };
    // JsonBytes measures a free JSON member, and email is a plain text, so the unit does not fit
    // the argument.
    EXPECT_THROW(registered()
                     ->add<&login>("login", "email", "password")
                     .bounded("email", {.max = 1, .unit = TextBound::Unit::JsonBytes}),
                 std::logic_error);
    // "notes" is a list of records and has no text length of its own; a bound has to go on to one
    // of its members.
    EXPECT_THROW(
        registered()->add<&keep_notes>("keep_notes_too", "name", "ownerId", "notes").bounded("notes", {.max = 1}),
        std::logic_error);
    // The path starts at a real argument, but Note's table has no member "other".
    EXPECT_THROW(
        registered()->add<&keep_notes>("keep_notes_too", "name", "ownerId", "notes").bounded("notes.other", {.max = 1}),
        std::logic_error);
    // The first bound is accepted and the second one on the same argument throws, rather than
    // replacing it.
    EXPECT_THROW(registered()
                     ->add<&keep_notes>("keep_notes_too", "name", "ownerId", "notes")
                     .bounded("name", {.max = 1})
                     .bounded("name", {.max = 2}),
                 std::logic_error);
    // Gives the part after the dot, or the whole path when there is none. This is how a bound on
    // "notes.title" reports its field as "title".
    EXPECT_EQ(field_of_path("notes.extraTitle"), "extraTitle");
    EXPECT_EQ(field_of_path("assistantId"), "assistantId");
    EXPECT_EQ(field_of_path("payload.prompt_id"), "prompt_id");
}

TEST(CommandRegistryTest, DescribesEachCommandFromItsBody) {
    auto registry = test_registry();
    auto specs = registry->specs();
    // Dereferences the search result without a check, so it may be asked just for names that
    // test_registry registers.
    auto find = [&](std::string_view name) {
        return *std::find_if(specs.begin(), specs.end(), [&](const CommandSpec& s) { return s.name == name; });
    };
    // The values after the state name are, in order: takes no AppHandle, takes no turn, and
    // any_sign_in set. The third member of an argument is its record name, empty for plain texts.
    EXPECT_EQ(find("register"),
              (CommandSpec{
                  "register",
                  {{"email", ArgKind::Text, ""}, {"password", ArgKind::Text, ""}, {"name", ArgKind::OptionalText, ""}},
                  "container",
                  false,
                  std::nullopt,
                  true}));
    // For arguments made of records the spec carries the record's kRecordName, and the kind tells
    // apart a single record, a list and an optional list.
    EXPECT_EQ(find("update_flow").args[1], (ArgSpec{"steps", ArgKind::OptionalRecordList, "FlowStepInput"}));
    EXPECT_EQ(find("create_flow").args[1], (ArgSpec{"steps", ArgKind::RecordList, "FlowStepInput"}));
    EXPECT_EQ(find("add_flow_step").args[0], (ArgSpec{"step", ArgKind::Record, "FlowStepInput"}));
    EXPECT_EQ(find("is_sync_available").state, "syncService");
    // Derived from the body's signature, as nothing in the registration of send_message mentions
    // the AppHandle.
    EXPECT_TRUE(find("send_message").app);
    EXPECT_EQ(find("send_message").turn, (TurnSpec{application::TurnKind::Chat, "message"}));
    EXPECT_FALSE(find("login").any_sign_in);
    EXPECT_EQ(find("save_max_tokens").args[0].kind, ArgKind::OptionalU32);

    // A turn's session is named by a text argument of the command.
    EXPECT_THROW(test_registry()->add<&explode>("explode_later").takes_turn(application::TurnKind::Chat, "id"),
                 std::logic_error);

    // A name registered twice, or one outside the naming rule, is a programming error.
    CommandRegistry twice;
    twice.add<&login>("login", "email", "password");
    EXPECT_THROW((twice.add<&login>("login", "email", "password")), std::logic_error);
    // "Login_x" is not registered yet, so it is the naming rule that refuses it and not the check
    // for duplicates.
    EXPECT_THROW((twice.add<&login>("Login_x", "email", "password")), std::logic_error);
}

}  // namespace
}  // namespace lanternix::lib
