#pragma once
// The command dispatcher: the one handler behind every application command the interface calls.
//
// A command is registered with one line that names its body and the keys of its arguments; the
// argument types come from the body's own parameter list:
//
//     CommandResult<dto::AuthResponseDto> login(AppContainer& c, std::string email, std::string password);
//     registry.add<&login>("login", "email", "password");
//
// A body's leading parameters are what it takes besides the payload: a shared state by reference
// (a type with `kStateName`, such as the container, "container") and, for the commands that emit
// events, the `AppHandle` of the call. The remaining parameters are the arguments, read from the
// payload by their keys in declared order:
//
//   std::string                      text: a JSON string, required
//   std::optional<std::string>       optional text: a string, null or absent
//   bool                             boolean: true or false, required
//   std::optional<bool>              optional boolean
//   std::optional<double>            optional number: any JSON number, integer or fraction
//   std::optional<std::uint32_t>     optional unsigned integer: 0 to 4294967295, no fraction
//   R                                record (a type with `kRecordName` and a strict `read_json`)
//   std::vector<R>                   list of records, required
//   std::optional<std::vector<R>>    optional list of records
//
// Null and absent both mean "not given"; members the command does not read are ignored. A missing
// or ill-typed argument ends the call before the body runs, answered by a plain text naming the key,
// the command and the reason. The body's result is written as JSON text (nothing as null); its
// CommandError as the error object.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "application/event_sink.hpp"
#include "application/services/turn_registry.hpp"
#include "common/json_writer.hpp"
#include "common/record.hpp"
#include "common/strict_json.hpp"
#include "error.hpp"

namespace lanternix::lib {

// ------------------------------------------------------------------------------------ descriptions

enum class ArgKind {
    Text,
    OptionalText,
    Boolean,
    OptionalBoolean,
    OptionalNumber,
    OptionalU32,
    Record,
    RecordList,
    OptionalRecordList,
};

// "text", "optional text", "boolean", ..., "record", "list of records", "optional list of records".
std::string_view arg_kind_name(ArgKind kind);

struct ArgSpec {
    std::string key;
    ArgKind kind = ArgKind::Text;
    // The record's name for the three record kinds, else empty.
    std::string record;

    bool operator==(const ArgSpec&) const = default;
};

// What a text a command takes may hold. Every text of every command (each text argument, and each
// text member of a record argument) has one, declared with the command (`Registration::bounded`);
// the dispatcher refuses a text past it before the body runs, with a Validation error that names
// the field and the bound, so that nothing of the call is looked up, stored or sent.
struct TextBound {
    // What is counted: the bytes of the text's UTF-8 form, its characters (Unicode scalar values),
    // or, for a member that holds any JSON value, the bytes of that value's compact text.
    enum class Unit : std::uint8_t { Bytes, Chars, JsonBytes };
    // How a refusal states the bound:
    //   AtMost   "Invalid length for name: expected at most 100, got 101"
    //   Range    "Invalid length for name: expected between 1 and 100, got 101" (a text that may
    //            not be empty either, as its own rule says)
    //   Quoted   "Invalid length for email: expected at most 254 bytes, got `abc…` (1048576 bytes)"
    //   Measured "Invalid length for password: expected at most 256 bytes, got 1048576 bytes" (a
    //            secret: never quoted)
    enum class Wording : std::uint8_t { AtMost, Range, Quoted, Measured };

    std::size_t max = 0;
    Unit unit = Unit::Bytes;
    // Measured once Unicode white space is trimmed from both ends, as the text is stored.
    bool trimmed = false;
    Wording wording = Wording::AtMost;
    // An empty text is refused too ("Invalid input for assistant_id: an id cannot be empty"): an id
    // that would otherwise reach a server as an empty path segment or name nothing in a request.
    bool not_empty = false;

    bool operator==(const TextBound&) const = default;
};

// One bounded text of a command: where it is in the arguments (an argument's key, or
// "key.member" for a member of the record an argument holds, of each record of a list), the field
// its refusal names, and its bound.
struct ArgBound {
    std::string path;
    std::string field;
    TextBound bound;

    bool operator==(const ArgBound&) const = default;
};

// The length of a text as `bound` counts it (trimmed or not, in bytes or characters).
std::size_t measured_text(std::string_view text, const TextBound& bound);

// The refusal of the first text of `payload` (a command's arguments) past its bound, in the order
// `bounds` lists them, or nothing. Values that are not texts are left to the argument binder.
std::optional<CommandError> refused_text(const std::vector<ArgBound>& bounds, const common::json::Value& payload);

// "name" -> "name", "assistantId" -> "assistantId", "info.tone" -> "tone": the field a bound's
// refusal names, the last key of its path. An argument (or a record's member) is read under that
// key exactly, so it is the key the caller sent, spelled as sent.
std::string field_of_path(std::string_view path);

// A command that takes a turn on a session (a chat answer, a wizard or refinement answer, a
// guided-creation turn, a support answer): the session's kind and the argument that names it. Its
// requests are admitted with their session as they arrive, so that they run in order of arrival.
struct TurnSpec {
    application::TurnKind kind = application::TurnKind::Chat;
    std::string session_key;

    bool operator==(const TurnSpec&) const = default;
};

// The kinds of item whose changes are kept in the order their requests arrived.
enum class ItemKind : std::uint8_t {
    Assistant,
    DefaultAssistant,  // which assistant is selected: one item
    Prompt,            // and its numbered versions
    Flow,
    TestCase,  // and its runs
    Conversation,
    CreationSession,
    WizardHistory,      // the wizard's messages about one assistant
    WizardSuggestions,  // the suggestions of one wizard answer
    RefinementHistory,  // the refinement messages about one prompt
    MarketplaceListing,
    Settings,  // the signed-in user's settings: one item
    Profile,   // the signed-in user's account profile: one item
};

// "assistant", "default-assistant", "prompt", ..., "marketplace-listing", "settings", "profile".
std::string_view to_string(ItemKind kind);

// An item a command changes: the item's kind and the text argument that carries its id. Its
// requests are admitted with that item as they arrive, so that the changes of one item are stored
// in the order they were asked for: of ten renames written at once, the last one sent is the name
// that stays. Without an id argument the command changes every item of the kind: the one item of a
// kind that has one (the settings), or each item a change cannot name by its own id (an uninstall
// names the install record, not the listing); its calls queue behind every earlier change of the
// kind, and every later change of the kind queues behind them.
struct ItemSpec {
    ItemKind kind = ItemKind::Assistant;
    std::string id_key;

    bool operator==(const ItemSpec&) const = default;
};

// What a registered command reads: its argument keys and types in order, the shared state it
// takes, whether it takes the application handle, the session it takes turns on, if any, the item
// it changes, if any, and whether it runs in any sign-in.
struct CommandSpec {
    std::string name;
    std::vector<ArgSpec> args;
    std::string state;
    bool app = false;
    std::optional<TurnSpec> turn;
    // The command reads or changes who is signed in, or records analytics: it is answered whenever
    // it runs. Any other command is made for the sign-in in which it arrives, and refused when a
    // sign-out, a clearing of the user context or a user switch comes before a thread takes it.
    bool any_sign_in = false;
    // The command changes who is signed in or whose library is open (a sign-out, a clearing of the
    // user context, a user switch, a sign-in): it is answered at the door, which overtakes every
    // other request. It runs as it arrives on the door's lane, whatever the other commands and
    // streams are doing, behind nothing but the lane's earlier calls, and what it ends is ended, not
    // waited for. Nothing on the lane waits on the network.
    bool at_the_door = false;
    // The command signs an account in (a sign-in, a registration): as it arrives, the door ends the
    // sign-in in progress on its lane, before it waits for anything; the call itself then runs on a
    // thread of the door's own, since it waits for the backend.
    bool opens_sign_in = false;
    // The command ends the sign-in and signs nobody in (a sign-out, a clearing of the user context):
    // at the door, and it may overtake requests that arrived before it and are still being read, for
    // they then find nobody signed in, as requests that it ended do.
    bool signs_out = false;
    // The items the command changes (a marketplace change names its listing and the local
    // assistant it installed): its calls queue behind the earlier calls that change any of them. A
    // turn queues on its session instead, and a call at the door never queues.
    std::vector<ItemSpec> changes = {};
    // The command may wait for a server (the backend or the model) before it answers: it runs on a
    // lane of its own, so that no command that needs no server ever waits for a thread behind it.
    bool waits_on_network = false;
    // The command takes ids but is not ordered with the changes of the items they name: it reads
    // them, creates items that refer to them, or changes several items, or its change stands in any
    // order and waits for a server (a generated title never replaces a given one). Every command
    // with an id argument says one or the other (see `orders_its_ids`).
    bool unordered = false;
    // The bounds of the texts it takes, checked in this order before the body runs.
    std::vector<ArgBound> bounds = {};

    bool operator==(const CommandSpec&) const = default;
};

// True for an argument key that names an item by its id: "id", or one that ends in "Id"
// ("assistantId", "conversationId", "excludeId").
bool is_id_key(std::string_view key);

// Whether the table says how the calls of `spec` are ordered with the changes of the items its id
// arguments name: a command without id arguments, a turn, a change of one item, a call at the
// door, or one marked unordered. A new command with an id argument must say which.
bool orders_its_ids(const CommandSpec& spec);

// The keys under which a call of `spec` with arguments `args` is queued as it arrives (the bridge's
// `Admission::serial_keys`): a turn's session ("chat:<id>"), the items a change names
// ("item:assistant:<id>", "item:settings"), or none: a read, a call at the door, an unknown
// command (null) or ids that are not texts (the call fails on its arguments).
std::vector<std::string> serial_keys(const CommandSpec* spec, const nlohmann::json& args);
// The keys a call of `spec` holds in common with other calls as it queues (the bridge's
// `Admission::shared_keys`): a change of one item holds its kind ("item:marketplace-listing"), so
// that it keeps its order with a change of every item of the kind, which holds the same key alone.
std::vector<std::string> shared_keys(const CommandSpec* spec, const nlohmann::json& args);

// The JSON shapes of a registered command: one per argument, in order, and its answer's.
struct CommandShapes {
    std::vector<common::record::ShapeRef> args;
    common::record::ShapeRef answer = nullptr;
};

// -------------------------------------------------------------------------------------- events

// A record the core sends as an event names the event: `static constexpr std::string_view
// kEventName = "chat-message-delta";`.
template <class T>
concept EventRecord = common::record::Described<T> && requires {
    { T::kEventName } -> std::convertible_to<std::string_view>;
};

struct EventSpec {
    std::string name;
    common::record::ShapeRef payload = nullptr;
};

// A list of event records: the catalogue of the events the core emits.
template <EventRecord... R>
struct EventList {
    static std::vector<EventSpec> specs() {
        return {EventSpec{std::string(R::kEventName), &common::record::shape_of<R>}...};
    }
};

// ----------------------------------------------------------------------------- the call's context

// The application handle of a call: where the commands that run a chat send their events.
class AppHandle {
public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<application::EventSink> events) : events_(std::move(events)) {}

    // Sends an event record under its event name, its members in table order; a failure is logged
    // and returned, and never fails the command.
    template <EventRecord R>
    std::expected<void, std::string> emit(const R& payload) const {
        if (!events_) return {};
        return send(R::kEventName, common::record::to_text(payload));
    }

    const std::shared_ptr<application::EventSink>& events() const { return events_; }

private:
    std::expected<void, std::string> send(std::string_view event, const std::string& payload) const;

    std::shared_ptr<application::EventSink> events_;
};

// A type the commands take as shared state names itself: `static constexpr std::string_view
// kStateName = "container";`.
template <class T>
concept SharedStateType = requires {
    { T::kStateName } -> std::convertible_to<std::string_view>;
};

// The shared states of the application, one per type; the first registration of a type wins.
class SharedState {
public:
    template <SharedStateType T>
    bool manage(std::shared_ptr<T> value) {
        std::unique_lock lock(mutex_);
        return states_.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
    }

    template <SharedStateType T>
    std::shared_ptr<T> find() const {
        std::shared_lock lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::shared_mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

// The answer to a call, written as JSON text once: the result, or the failure as the interface
// receives it (the CommandError object, or a plain text).
using CommandAnswer = std::expected<common::json::Text, common::json::Text>;

struct Invocation {
    std::string_view command;
    const common::json::Value& payload;
    const SharedState& state;
    const AppHandle& app;
};

// ------------------------------------------------------------------------------- argument binding

// An argument record: a type with `kRecordName` and a strict `read_json` (from its field table,
// common/record.hpp, or its own).
template <class T>
concept RecordType = common::record::Named<T>;

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct ArgTraits;  // no entry: not an argument type of the command interface

template <>
struct ArgTraits<std::string> {
    static constexpr ArgKind kind = ArgKind::Text;
};
template <>
struct ArgTraits<std::optional<std::string>> {
    static constexpr ArgKind kind = ArgKind::OptionalText;
};
template <>
struct ArgTraits<bool> {
    static constexpr ArgKind kind = ArgKind::Boolean;
};
template <>
struct ArgTraits<std::optional<bool>> {
    static constexpr ArgKind kind = ArgKind::OptionalBoolean;
};
template <>
struct ArgTraits<std::optional<double>> {
    static constexpr ArgKind kind = ArgKind::OptionalNumber;
};
template <>
struct ArgTraits<std::optional<std::uint32_t>> {
    static constexpr ArgKind kind = ArgKind::OptionalU32;
};
template <RecordType R>
struct ArgTraits<R> {
    static constexpr ArgKind kind = ArgKind::Record;
};
template <RecordType R>
struct ArgTraits<std::vector<R>> {
    static constexpr ArgKind kind = ArgKind::RecordList;
};
template <RecordType R>
struct ArgTraits<std::optional<std::vector<R>>> {
    static constexpr ArgKind kind = ArgKind::OptionalRecordList;
};

template <class T>
std::string record_name() {
    if constexpr (RecordType<T>) {
        return std::string(T::kRecordName);
    } else if constexpr (IsOptional<T>::value) {
        return record_name<typename T::value_type>();
    } else if constexpr (requires { typename T::value_type; } && !std::is_same_v<T, std::string>) {
        return record_name<typename T::value_type>();
    } else {
        return {};
    }
}

template <class T>
ArgSpec arg_spec(std::string_view key) {
    return ArgSpec{std::string(key), ArgTraits<T>::kind, record_name<T>()};
}

// "invalid args `key` for command `name`: reason"
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_state(std::string_view command, std::string_view state);

template <class T>
std::expected<T, std::string> bind_argument(const Invocation& call, std::string_view key) {
    const common::json::Value* member = call.payload.is_object() ? call.payload.find(key) : nullptr;
    if constexpr (IsOptional<T>::value) {
        if (member == nullptr || member->is_null()) return T{};
    } else if (member == nullptr) {
        return std::unexpected(invalid_argument(call.command, key, fmt::format("missing required key {}", key)));
    }
    T out{};
    if (auto error = read_json(*member, out)) {
        // A member of a record argument that did not read is named by its own key, as sent.
        return std::unexpected(invalid_argument(call.command, error->key.empty() ? key : error->key, error->message));
    }
    return out;
}

// The parameter kinds of a body.
template <class P>
constexpr bool is_app_param = std::is_same_v<std::remove_cvref_t<P>, AppHandle>;
template <class P>
constexpr bool is_state_param =
    std::is_lvalue_reference_v<P>&& SharedStateType<std::remove_cvref_t<P>> && !is_app_param<P>;
template <class P>
constexpr bool is_context_param = is_app_param<P> || is_state_param<P>;

template <class F>
struct BodyTraits;
template <class R, class... Ps>
struct BodyTraits<R (*)(Ps...)> {
    using Result = R;
    using Params = std::tuple<Ps...>;
    // The context parameters come first; the rest are arguments.
    static constexpr std::size_t context_count = [] {
        constexpr bool flags[] = {is_context_param<Ps>..., false};
        std::size_t n = 0;
        while (n < sizeof...(Ps) && flags[n]) ++n;
        return n;
    }();
    static constexpr std::size_t arg_count = sizeof...(Ps) - context_count;
    static constexpr bool args_are_plain = [] {
        constexpr bool flags[] = {is_context_param<Ps>..., false};
        for (std::size_t i = context_count; i < sizeof...(Ps); ++i) {
            if (flags[i]) return false;
        }
        return true;
    }();
};

template <class T>
struct CommandResultValue;
template <class T>
struct CommandResultValue<CommandResult<T>> {
    using type = T;
};

// The body's value as JSON text: an absent optional as null.
template <class T>
common::json::Text result_text(const T& value) {
    return common::json::Text::written(common::record::to_text(value));
}

// What a body answers, for its shape: its value type, or nothing.
template <class T>
using AnswerOf = std::conditional_t<std::is_void_v<T>, std::nullptr_t, T>;

template <class P>
using Stored = std::remove_cvref_t<P>;

// A state parameter holds the shared handle for the call's duration; other parameters none.
template <class P>
using StateSlot = std::conditional_t<is_state_param<P>, std::shared_ptr<std::remove_cvref_t<P>>, std::monostate>;

// Every other parameter is bound into an optional slot.
template <class P>
using ArgSlot = std::conditional_t<is_state_param<P>, std::monostate, std::optional<Stored<P>>>;

}  // namespace detail

// --------------------------------------------------------------------------------------- registry

class CommandRegistry {
public:
    using Handler = std::function<CommandAnswer(const Invocation&)>;
    // Whether a call's arguments bind to its body's parameters, without running it.
    using Binder = std::function<bool(const Invocation&)>;

    // What `add` gives back, to say more of the command just registered.
    class Registration {
    public:
        Registration(CommandRegistry& registry, std::string name) : registry_(registry), name_(std::move(name)) {}
        // The command takes a turn on the session of `kind` whose id its (optional) text argument
        // `key` carries.
        Registration& takes_turn(application::TurnKind kind, std::string_view key);
        // The command is answered in any sign-in (see `CommandSpec::any_sign_in`).
        Registration& any_sign_in();
        // The command is answered at the door (see `CommandSpec::at_the_door`); in any sign-in.
        Registration& at_the_door();
        // The command signs an account in (see `CommandSpec::opens_sign_in`); at the door.
        Registration& opens_sign_in();
        // The command ends the sign-in and signs nobody in (see `CommandSpec::signs_out`); at the door.
        Registration& signs_out();
        // The command changes the item of `kind` whose id its text argument `key` carries, or every
        // item of `kind` (see `ItemSpec`); said again, another item it changes.
        Registration& changes(ItemKind kind, std::string_view key);
        Registration& changes(ItemKind kind);
        // The command may wait for a server (see `CommandSpec::waits_on_network`).
        Registration& waits_on_network();
        // The command's calls are not ordered with the changes of the items its ids name (see
        // `CommandSpec::unordered`).
        Registration& unordered();
        // The text at `path` (an argument's key, or "key.member" for a text member of the record
        // that argument holds) is bounded by `bound`, and its refusal names the key the caller
        // sent, as sent (`field_of_path`). A path that names no text of the command is a
        // programming error.
        Registration& bounded(std::string_view path, TextBound bound);

    private:
        CommandSpec& spec();
        // Refuses a second ordering of one command: a turn, an item change, unordered and a call
        // at the door exclude each other.
        void refuse_second_ordering(std::string_view mark);

        CommandRegistry& registry_;
        std::string name_;
    };

    // Registers `Body` under `name` with the keys of its arguments, in the body's order.
    template <auto Body, class... Keys>
    Registration add(std::string_view name, Keys... keys) {
        using Traits = detail::BodyTraits<decltype(Body)>;
        static_assert(Traits::args_are_plain, "a body takes its shared state and app handle before its arguments");
        static_assert(sizeof...(Keys) == Traits::arg_count, "one key per argument of the body");
        const std::string_view key_list[] = {std::string_view(keys)..., std::string_view()};
        CommandSpec spec =
            describe<Traits>(name, key_list, std::make_index_sequence<std::tuple_size_v<typename Traits::Params>>{});
        std::vector<std::string> stored_keys(std::begin(key_list), std::begin(key_list) + sizeof...(Keys));
        CommandShapes shapes =
            shapes_of<Traits>(std::make_index_sequence<std::tuple_size_v<typename Traits::Params>>{});
        Binder binds = [keys = stored_keys](const Invocation& call) {
            return !bind_only<Traits>(call, keys,
                                      std::make_index_sequence<std::tuple_size_v<typename Traits::Params>>{});
        };
        insert(
            std::move(spec), std::move(shapes),
            [keys = std::move(stored_keys)](const Invocation& call) -> CommandAnswer {
                return invoke<Body, Traits>(call, keys,
                                            std::make_index_sequence<std::tuple_size_v<typename Traits::Params>>{});
            },
            std::move(binds));
        return Registration(*this, std::string(name));
    }

    const Handler* find(std::string_view name) const;
    // The argument check of a registered command, or null for another name.
    const Binder* binder(std::string_view name) const;
    // The description of a registered command, or null for another name.
    const CommandSpec* spec(std::string_view name) const;
    // The registered commands in name order.
    std::vector<CommandSpec> specs() const;
    // The shapes of a registered command's arguments and answer, or null for another name.
    const CommandShapes* shapes(std::string_view name) const;
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        CommandSpec spec;
        CommandShapes shapes;
        Handler handler;
        Binder binds;
    };

    // Refuses a name registered twice or outside the naming rule: that is a programming error.
    void insert(CommandSpec spec, CommandShapes shapes, Handler handler, Binder binds);

    template <class Traits, std::size_t... I>
    static CommandShapes shapes_of(std::index_sequence<I...>) {
        CommandShapes shapes;
        (
            [&] {
                using P = std::tuple_element_t<I, typename Traits::Params>;
                if constexpr (!detail::is_context_param<P>) {
                    shapes.args.push_back(&common::record::shape_of<detail::Stored<P>>);
                }
            }(),
            ...);
        using Value = typename detail::CommandResultValue<typename Traits::Result>::type;
        shapes.answer = &common::record::shape_of<detail::AnswerOf<Value>>;
        return shapes;
    }

    template <class Traits, std::size_t... I>
    static CommandSpec describe(std::string_view name, const std::string_view* keys, std::index_sequence<I...>) {
        CommandSpec spec;
        spec.name = std::string(name);
        (describe_param<std::tuple_element_t<I, typename Traits::Params>>(spec, I, Traits::context_count, keys), ...);
        return spec;
    }

    template <class P>
    static void describe_param(CommandSpec& spec, std::size_t index, std::size_t context_count,
                               const std::string_view* keys) {
        if constexpr (detail::is_app_param<P>) {
            spec.app = true;
        } else if constexpr (detail::is_state_param<P>) {
            spec.state = std::string(std::remove_cvref_t<P>::kStateName);
        } else {
            spec.args.push_back(detail::arg_spec<detail::Stored<P>>(keys[index - context_count]));
        }
    }

    // Binds one parameter into its slot; the first failure is kept and later ones are not read.
    template <class P>
    static void bind_param(const Invocation& call, const std::vector<std::string>& keys, std::size_t index,
                           std::size_t context_count, detail::ArgSlot<P>& slot, std::optional<std::string>& failure) {
        if (failure) return;
        if constexpr (detail::is_app_param<P>) {
            slot.emplace(call.app);
        } else if constexpr (!detail::is_state_param<P>) {
            auto bound = detail::bind_argument<detail::Stored<P>>(call, keys[index - context_count]);
            if (!bound) {
                failure = std::move(bound.error());
                return;
            }
            slot.emplace(std::move(*bound));
        }
    }

    // The first failure of binding the arguments of a call, or nothing: the body is not run.
    template <class Traits, std::size_t... I>
    static std::optional<std::string> bind_only(const Invocation& call, const std::vector<std::string>& keys,
                                                std::index_sequence<I...>) {
        using Params = typename Traits::Params;
        std::optional<std::string> failure;
        std::tuple<detail::ArgSlot<std::tuple_element_t<I, Params>>...> slots;
        (bind_param<std::tuple_element_t<I, Params>>(call, keys, I, Traits::context_count, std::get<I>(slots), failure),
         ...);
        return failure;
    }

    template <auto Body, class Traits, std::size_t... I>
    static CommandAnswer invoke(const Invocation& call, const std::vector<std::string>& keys,
                                std::index_sequence<I...>) {
        using Params = typename Traits::Params;
        // States first: a state that is not registered fails the call before any argument is read.
        std::tuple<detail::StateSlot<std::tuple_element_t<I, Params>>...> states;
        std::optional<std::string> failure;
        (fetch_state<std::tuple_element_t<I, Params>>(call, std::get<I>(states), failure), ...);
        if (failure) return std::unexpected(common::json::Text(std::move(*failure)));

        std::tuple<detail::ArgSlot<std::tuple_element_t<I, Params>>...> slots;
        (bind_param<std::tuple_element_t<I, Params>>(call, keys, I, Traits::context_count, std::get<I>(slots), failure),
         ...);
        if (failure) return std::unexpected(common::json::Text(std::move(*failure)));

        using Value = typename detail::CommandResultValue<typename Traits::Result>::type;
        auto result = Body(pass<std::tuple_element_t<I, Params>>(std::get<I>(states), std::get<I>(slots))...);
        if (!result) return std::unexpected(common::json::Text(result.error().to_json()));
        if constexpr (std::is_void_v<Value>) {
            return common::json::Text();
        } else {
            return detail::result_text(*result);
        }
    }

    template <class P>
    static void fetch_state(const Invocation& call, detail::StateSlot<P>& slot, std::optional<std::string>& failure) {
        if constexpr (detail::is_state_param<P>) {
            if (failure) return;
            slot = call.state.find<std::remove_cvref_t<P>>();
            if (!slot) failure = detail::missing_state(call.command, std::remove_cvref_t<P>::kStateName);
        }
    }

    template <class P>
    static decltype(auto) pass(detail::StateSlot<P>& state, detail::ArgSlot<P>& slot) {
        if constexpr (detail::is_state_param<P>) {
            return static_cast<P>(*state);
        } else if constexpr (std::is_lvalue_reference_v<P>) {
            return static_cast<P>(*slot);
        } else {
            return detail::Stored<P>(std::move(*slot));
        }
    }

    std::map<std::string, Entry, std::less<>> entries_;
};

// ------------------------------------------------------------------------------------- dispatcher

class Dispatcher {
public:
    Dispatcher(std::shared_ptr<const CommandRegistry> registry, std::shared_ptr<SharedState> state);

    // Answers one call, or nothing when the name is not a command (exact, case-sensitive match).
    // Runs the body on the calling thread, inside the spans "ipc::request::handler" and
    // "ipc::request::run"; a payload that is not an object counts as one without members.
    std::optional<CommandAnswer> dispatch(std::string_view name, const nlohmann::json& payload,
                                          const AppHandle& app) const;
    std::optional<CommandAnswer> dispatch(std::string_view name, const common::json::Value& payload,
                                          const AppHandle& app) const;

    bool contains(std::string_view name) const { return registry_->find(name) != nullptr; }
    // Whether a call is refused before its body runs, as `dispatch` refuses it (a text past its
    // bound, a missing or ill-typed argument): nothing of it is done. False for another name.
    bool refuses_arguments(std::string_view name, const nlohmann::json& payload) const;
    const CommandRegistry& registry() const { return *registry_; }
    SharedState& state() const { return *state_; }

private:
    std::shared_ptr<const CommandRegistry> registry_;
    std::shared_ptr<SharedState> state_;
};

}  // namespace lanternix::lib
