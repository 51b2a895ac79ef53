// The interface's contract as TypeScript: commands, records in both directions, events, plug-ins.
#include "typescript.hpp"

#include <gtest/gtest.h>

namespace lanternix::tools::contract {
namespace {

namespace record = common::record;

// Handed to each command as its first parameter and absent from the contract: `create_flow` takes
// three parameters but is registered with two argument names.
struct State {
    static constexpr std::string_view kStateName = "container";
};

enum class Level { Low, High };
// The order of the texts is the order of the TypeScript union, here `'low' | 'high'`.
constexpr auto enum_texts(Level) {
    return std::array{record::EnumText{Level::Low, "low"}, record::EnumText{Level::High, "high"}};
}

// Travels both ways: out inside `Flow::steps` and in as an argument of `create_flow`. It is
// therefore written twice, as `Step` and, for the argument form, as `StepInput`, where `versionId`
// may also be null.
struct Step {
    std::uint32_t order = 0;
    std::optional<std::string> version_id;

    static constexpr std::string_view kRecordName = "Step";
    static constexpr auto fields() {
        return record::fields(record::field("order", &Step::order), record::field("versionId", &Step::version_id));
    }
};

// Reached only as an answer, so no `FlowInput` is expected. Its members cover text, list, enum,
// map, raw JSON and both ways of writing an empty optional.
struct Flow {
    std::string id;
    std::optional<std::string> description;
    std::optional<std::string> thread_id;
    std::vector<Step> steps;
    Level level = Level::Low;
    // A map of lists of an enum: the element type `'low' | 'high'` contains a space, so type_of()
    // must put it in parentheses before adding `[]`.
    std::map<std::string, std::vector<Level>> tags;
    nlohmann::json extra;

    static constexpr std::string_view kRecordName = "Flow";
    static constexpr auto fields() {
        using R = Flow;
        // `description` and `threadId` have the same C++ type and differ only in the table: the
        // default gives `description?: string`, while `Empty::Null` gives `threadId: string |
        // null`, a member that is present even when empty.
        return record::fields(record::field("id", &R::id), record::field("description", &R::description),
                              record::field("threadId", &R::thread_id, record::Empty::Null),
                              record::field("steps", &R::steps), record::field("level", &R::level),
                              record::field("tags", &R::tags), record::field("extra", &R::extra));
    }
};

struct Delta {
    std::string id;
    std::string content;

    // The record name becomes the interface, and the event name becomes the key in `Events`; that
    // key is quoted because of its hyphens.
    static constexpr std::string_view kRecordName = "MessageDelta";
    static constexpr std::string_view kEventName = "chat-message-delta";
    static constexpr auto fields() {
        return record::fields(record::field("id", &Delta::id), record::field("content", &Delta::content));
    }
};

// A record read by a hand-written reader has no table to type it from.
struct Opaque {
    static constexpr std::string_view kRecordName = "Opaque";
};
// Lets `Opaque` be read as an argument without fields(), so the renderer, rather than the
// compiler, is what refuses it.
std::optional<common::json::Error> read_json(const common::json::Value&, Opaque&) { return std::nullopt; }

// The bodies of these commands are placeholders: the contract is built from the parameter and
// answer types, together with the names given at registration.
CommandResult<Flow> create_flow(State&, std::string, std::vector<Step>) { return Flow{}; }
// An optional answer becomes `Flow | null`, since an answer as a whole cannot be left out the way
// a member can.
CommandResult<std::optional<Flow>> get_flow(State&, std::string) { return std::nullopt; }
// Every argument is optional, so the wrapper's parameter gets the default `= {}` and can be called
// with nothing.
CommandResult<void> save_limits(State&, std::optional<std::uint32_t>, std::optional<double>, std::optional<bool>) {
    return {};
}
CommandResult<std::vector<std::string>> list_names(State&) { return std::vector<std::string>{}; }
CommandResult<void> take_opaque(State&, Opaque) { return {}; }
CommandResult<void> delete_item(State&, std::string) { return {}; }

// Takes the same path as the tool, registry to collect() to render_typescript(), but with a small
// registry filled by `add`. The error side carries the renderer's first failure.
std::expected<std::string, std::string> render(void (*add)(lib::CommandRegistry&),
                                               std::vector<lib::EventSpec> events = {}) {
    lib::CommandRegistry registry;
    add(registry);
    // The plug-in names are passed out of order on purpose of the expected text, which lists
    // `plugin:app|version` before `plugin:fs|mkdir`.
    return render_typescript(collect(registry, std::move(events), {"plugin:fs|mkdir", "plugin:app|version"}));
}

TEST(ContractTest, WritesWrappersRecordsEventsAndPlugins) {
    auto text = render(
        [](lib::CommandRegistry& r) {
            // Argument names follow the order of the parameters after `State`. Of the two bounds
            // set here, only `name` appears in `TEXT_BOUNDS`: `steps.versionId` is judged by its
            // last part, `versionId`, and left out as an id.
            r.add<&create_flow>("create_flow", "name", "steps")
                .bounded("name", lib::TextBound{.max = 100, .trimmed = true})
                .bounded("steps.versionId", lib::TextBound{.max = 128});
            // The only bound here is on an id, so `get_flow` gets no entry at all in
            // `TEXT_BOUNDS`.
            r.add<&get_flow>("get_flow", "id").bounded("id", lib::TextBound{.max = 128});
            r.add<&save_limits>("save_limits", "maxTokens", "temperature", "enabled");
            // Registered last but expected before `save_limits`, as the commands are written in
            // name order. With no arguments, its `args` is `undefined` and its wrapper takes no
            // parameter.
            r.add<&list_names>("list_names").any_sign_in();
        },
        lib::EventList<Delta>::specs());
    ASSERT_TRUE(text) << text.error();
    // Skips the header and the imports by starting at the first section rule, so rewording those
    // does not break this test. The newline before the rule is kept, which is why the expected
    // text opens with an empty line.
    const std::string body = text->substr(text->find("\n// ---"));
    EXPECT_EQ(body, R"(
// ----------------------------------------------------------------------------------- records

export interface Flow {
  id: string;
  description?: string;
  threadId: string | null;
  steps: Step[];
  level: 'low' | 'high';
  tags: Record<string, ('low' | 'high')[]>;
  extra: unknown;
}

export interface MessageDelta {
  id: string;
  content: string;
}

export interface Step {
  order: number;
  versionId?: string;
}

export interface StepInput {
  order: number;
  versionId?: string | null;
}

// ---------------------------------------------------------------------------------- commands

export interface CreateFlowArgs {
  name: string;
  steps: StepInput[];
}

export interface GetFlowArgs {
  id: string;
}

export interface SaveLimitsArgs {
  maxTokens?: number | null;
  temperature?: number | null;
  enabled?: boolean | null;
}

/** Every command of the core: its argument object and its answer. */
export interface Commands {
  create_flow: { args: CreateFlowArgs; answer: Flow };
  get_flow: { args: GetFlowArgs; answer: Flow | null };
  list_names: { args: undefined; answer: string[] };
  save_limits: { args: SaveLimitsArgs; answer: null };
}

export type CommandName = keyof Commands;

/** The commands of the account's own steps and of analytics, answered in any sign-in; every other
 * command's answer belongs to the user who was signed in when it was sent. */
export const ANY_SIGN_IN_COMMANDS: ReadonlySet<CommandName> = new Set<CommandName>([
  'list_names'
]);

/** A bound the core checks on a text before a command runs (see TEXT_BOUNDS). */
export interface TextBound {
  max: number;
  unit: 'bytes' | 'chars' | 'json';
  trimmed: boolean;
}

/** The bounds of the texts that the commands take, other than ids, by argument ("argument.member" for a
 * member of the record it holds): the core refuses a longer text before the command runs. A bound counts
 * the bytes of the text's UTF-8 form, its characters (Unicode scalar values) or the bytes of a JSON
 * value's compact text, once white space is trimmed from both ends where `trimmed`. */
export const TEXT_BOUNDS = {
  create_flow: {
    name: { max: 100, unit: 'bytes', trimmed: true }
  }
} as const satisfies { readonly [C in CommandName]?: { readonly [key: string]: TextBound } };

export function createFlow(args: CreateFlowArgs): Promise<Flow> {
  return callCommand('create_flow', args);
}

export function getFlow(args: GetFlowArgs): Promise<Flow | null> {
  return callCommand('get_flow', args);
}

export function listNames(): Promise<string[]> {
  return callCommand('list_names');
}

export function saveLimits(args: SaveLimitsArgs = {}): Promise<null> {
  return callCommand('save_limits', args);
}

// ------------------------------------------------------------------------------------ events

/** Every event the core emits, with its payload. */
export interface Events {
  'chat-message-delta': MessageDelta;
}

export type EventName = keyof Events;

/** Registers `handler` for the payloads of one event; answers the function that removes it. */
export function listenTo<E extends EventName>(event: E, handler: (payload: Events[E]) => void): Promise<UnlistenFn> {
  return listenEvent(event, handler);
}

// ---------------------------------------------------------------------------------- plug-ins

/** The shell's plug-in commands that the interface's permission set allows. */
export type PluginCommand =
  | 'plugin:app|version'
  | 'plugin:fs|mkdir';
)");
}

// A separate type with the same record name as `Flow`. The renderer compares the addresses of the
// shapes, so an equal name with another shape is refused whatever the fields are.
struct OtherFlow {
    static constexpr std::string_view kRecordName = "Flow";
    static constexpr auto fields() { return record::fields(); }
};
CommandResult<OtherFlow> other_flow(State&) { return OtherFlow{}; }

struct BadEvent {
    std::string id;
    static constexpr std::string_view kRecordName = "BadEvent";
    // Breaks the event name rule twice, with capital letters and with an underscore; the check
    // stops at the leading `C`.
    static constexpr std::string_view kEventName = "Chat_Message";
    static constexpr auto fields() { return record::fields(record::field("id", &BadEvent::id)); }
};

TEST(ContractTest, RefusesWhatItCannotType) {
    // Pairs a rendered result with a fragment of the expected error. The renderer keeps only its
    // first error, so a contract with several faults would report just one of them.
    const std::pair<std::expected<std::string, std::string>, std::string> cases[] = {
        {render([](lib::CommandRegistry& r) { r.add<&take_opaque>("take_opaque", "value"); }),
         "record `Opaque` has no field table"},
        {render([](lib::CommandRegistry& r) {
             // `get_flow` brings in `Flow` as its answer, so the second command's record meets a
             // name already taken.
             r.add<&get_flow>("get_flow", "id");
             r.add<&other_flow>("other_flow");
         }),
         "two different records are named `Flow`"},
        {render([](lib::CommandRegistry& r) { r.add<&delete_item>("delete", "id"); }), "cannot be named `delete`"},
        {render([](lib::CommandRegistry&) {}, lib::EventList<BadEvent>::specs()),
         "`Chat_Message` is not an event name"},
        {render([](lib::CommandRegistry&) {}, lib::EventList<Delta, Delta>::specs()),
         "event `chat-message-delta` is listed twice"},
    };
    for (const auto& [result, message] : cases) {
        ASSERT_FALSE(result.has_value()) << message;
        // Looks for a fragment, so the advice that follows in a message, such as the hint about
        // fields(), can change freely.
        EXPECT_NE(result.error().find(message), std::string::npos) << result.error();
    }
}

}  // namespace
}  // namespace lanternix::tools::contract
