/*
 * Keeps the table of commands and runs calls against it. Registration fills an entry with the
 * command's spec, shapes, handler and binder, and the chained marks then add how its calls are
 * ordered and how long its texts may be, throwing `std::logic_error` on a contradictory or unknown
 * mark. A call goes from name lookup through the length bounds to the handler, and failures come
 * back as JSON error texts. `serial_keys` and `shared_keys` derive the ordering keys of a call
 * from the same spec and its arguments.
 */
#include "lib/dispatcher.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/excerpt.hpp"
#include "common/logging.hpp"
#include "common/utf8.hpp"

namespace lanternix::lib {
namespace {

std::shared_ptr<spdlog::logger> dispatcher_log() { return common::logging::get("lanternix_lib"); }

// snake_case, 5 to 31 characters.
bool is_command_name(std::string_view name) {
    if (name.size() < 5 || name.size() > 31) return false;
    // The first character must be a letter, so "1abcd" is refused, while digits and underscores
    // may stand anywhere after it: "ab__1" passes.
    if (name.front() < 'a' || name.front() > 'z') return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// Optional texts count as well, so a key accepted at registration can still be absent from a call.
// `serial_keys` deals with that by giving no keys.
bool has_text_argument(const CommandSpec& spec, std::string_view key) {
    const auto arg = std::ranges::find(spec.args, key, &ArgSpec::key);
    return arg != spec.args.end() && (arg->kind == ArgKind::Text || arg->kind == ArgKind::OptionalText);
}

// The text value of argument `key`, or nothing.
const nlohmann::json* text_argument(const nlohmann::json& args, std::string_view key) {
    // Arguments that are not an object, a missing key and a value that is not a string all give
    // null. The pointer refers into `args` and is good only as long as they are.
    if (!args.is_object()) return nullptr;
    const auto arg = args.find(key);
    return arg != args.end() && arg->is_string() ? &*arg : nullptr;
}

// The path's first key, and the member after the dot (empty when it names an argument itself).
std::pair<std::string_view, std::string_view> split_path(std::string_view path) {
    // Splits at the first dot, so "request.name" gives "request" and "name". Both views point into
    // `path` and must not outlive it.
    const auto dot = path.find('.');
    if (dot == std::string_view::npos) return {path, {}};
    return {path.substr(0, dot), path.substr(dot + 1)};
}

// Calls `visit` with each value the path names in the arguments: the argument, or the member of the
// record it holds (of each record of a list). Absent values are not visited.
template <class Visit>
void each_value_at(const common::json::Value& payload, std::string_view path, Visit&& visit) {
    if (!payload.is_object()) return;
    const auto [key, member] = split_path(path);
    const common::json::Value* arg = payload.find(key);
    if (arg == nullptr) return;
    if (member.empty()) {
        visit(*arg);
        return;
    }
    // Items that are not records, and records without the member, are passed over without a
    // refusal.
    auto of_record = [&](const common::json::Value& record) {
        if (!record.is_object()) return;
        if (const common::json::Value* value = record.find(member)) visit(*value);
    };
    if (arg->is_array()) {
        for (const auto& item : arg->items) of_record(item);
    } else {
        of_record(*arg);
    }
}

CommandError length_refusal(const ArgBound& bounded, std::string_view text, std::size_t length) {
    const TextBound& bound = bounded.bound;
    // Each wording fixes the shape of the message. `Range` reports a minimum of 1, `Quoted` shows
    // an excerpt of the text where `Measured` shows its length, and `AtMost` leaves the switch for
    // the return below, which gives no minimum.
    switch (bound.wording) {
        case TextBound::Wording::Range:
            return CommandError(DomainError::invalid_length(bounded.field, 1, bound.max, length));
        case TextBound::Wording::Quoted:
            return CommandError::validation(fmt::format("Invalid length for {}: expected at most {} bytes, got {}",
                                                        bounded.field, bound.max, common::quoted_excerpt(text, "`")),
                                            bounded.field);
        case TextBound::Wording::Measured:
            return CommandError::validation(
                fmt::format("Invalid length for {}: expected at most {} bytes, got {} bytes", bounded.field, bound.max,
                            length),
                bounded.field);
        case TextBound::Wording::AtMost: break;
    }
    return CommandError(DomainError::invalid_length(bounded.field, std::nullopt, bound.max, length));
}

// The refusal of one value past its bound, or nothing.
std::optional<CommandError> refused_value(const ArgBound& bounded, const common::json::Value& value) {
    const TextBound& bound = bounded.bound;
    // The size compared is that of the value written out again as JSON, not of the bytes the
    // caller sent. A null counts as absent and passes.
    if (bound.unit == TextBound::Unit::JsonBytes) {
        if (value.is_null()) return std::nullopt;
        std::string written;
        common::json::append_json(written, value.to_json());
        if (written.size() <= bound.max) return std::nullopt;
        return length_refusal(bounded, written, written.size());
    }
    if (!value.is_string()) return std::nullopt;
    if (bound.not_empty && value.string.empty()) {
        return CommandError(DomainError::invalid_input(bounded.field, "an id cannot be empty"));
    }
    const std::size_t length = measured_text(value.string, bound);
    // The bound is inclusive: with a maximum of 10, a length of 10 passes and 11 is refused.
    if (length <= bound.max) return std::nullopt;
    return length_refusal(bounded, value.string, length);
}

}  // namespace

// Trimming comes before counting, so the whitespace it removes does not use up the bound. The unit
// matters for text beyond ASCII: "né" is 2 characters but 3 bytes in UTF-8.
std::size_t measured_text(std::string_view text, const TextBound& bound) {
    if (bound.trimmed) text = common::utf8::trim(text);
    if (bound.unit == TextBound::Unit::Chars) return common::utf8::char_count(text);
    return text.size();
}

std::optional<CommandError> refused_text(const std::vector<ArgBound>& bounds, const common::json::Value& payload) {
    for (const ArgBound& bounded : bounds) {
        std::optional<CommandError> refused;
        each_value_at(payload, bounded.path, [&](const common::json::Value& value) {
            // The visit cannot be stopped early, so the first refusal is kept and later values of
            // a list are no longer checked. Bounds are tried in the order they were declared.
            if (!refused) refused = refused_value(bounded, value);
        });
        if (refused) return refused;
    }
    return std::nullopt;
}

std::string field_of_path(std::string_view path) {
    // Takes the part after the last dot, so errors name the member alone: "request.name" is
    // reported as "name", and a path without a dot as itself.
    const auto dot = path.rfind('.');
    return std::string(dot == std::string_view::npos ? path : path.substr(dot + 1));
}

// These names become part of the ordering keys, so two kinds must not share one, or changes of
// unrelated items would get equal keys.
std::string_view to_string(ItemKind kind) {
    switch (kind) {
        case ItemKind::Assistant: return "assistant";
        case ItemKind::DefaultAssistant: return "default-assistant";
        case ItemKind::Prompt: return "prompt";
        case ItemKind::Flow: return "flow";
        case ItemKind::TestCase: return "test-case";
        case ItemKind::Conversation: return "conversation";
        case ItemKind::CreationSession: return "creation-session";
        case ItemKind::WizardHistory: return "wizard-history";
        case ItemKind::WizardSuggestions: return "wizard-suggestions";
        case ItemKind::RefinementHistory: return "refinement-history";
        case ItemKind::MarketplaceListing: return "marketplace-listing";
        case ItemKind::Settings: return "settings";
        case ItemKind::Profile: return "profile";
    }
    return "unknown";
}

// The match is case-sensitive: "id" and "sessionId" are id keys, "ids" and "valid" are not.
bool is_id_key(std::string_view key) { return key == "id" || key.ends_with("Id"); }

// False only for a command that takes an id and carries no ordering mark. One with the arguments
// "promptId" and "name" needs a turn, a change, `at_the_door` or `unordered` to pass.
bool orders_its_ids(const CommandSpec& spec) {
    if (spec.turn || !spec.changes.empty() || spec.at_the_door || spec.unordered) return true;
    return std::ranges::none_of(spec.args, [](const ArgSpec& arg) { return is_id_key(arg.key); });
}

// A turn gives one key made of its kind and session. Otherwise there is one key per declared
// change, in declared order and with equal keys kept: a prompt with id "p1" gives
// "item:prompt:p1", and a change of the settings as a whole gives "item:settings". An unknown
// command, one at the door or one without marks gives none.
std::vector<std::string> serial_keys(const CommandSpec* spec, const nlohmann::json& args) {
    if (spec == nullptr || spec->at_the_door) return {};
    if (spec->turn) {
        const nlohmann::json* session = text_argument(args, spec->turn->session_key);
        if (session == nullptr) return {};
        return {fmt::format("{}:{}", application::to_string(spec->turn->kind), session->get_ref<const std::string&>())};
    }
    std::vector<std::string> keys;
    for (const ItemSpec& item : spec->changes) {
        if (item.id_key.empty()) {
            keys.push_back(fmt::format("item:{}", to_string(item.kind)));
            continue;
        }
        const nlohmann::json* id = text_argument(args, item.id_key);
        // One unreadable id also drops the keys gathered so far, so a call is keyed by all its
        // items or by none.
        if (id == nullptr) return {};
        keys.push_back(fmt::format("item:{}:{}", to_string(item.kind), id->get_ref<const std::string&>()));
    }
    return keys;
}

// For each change of a single item this gives the key of its whole kind: "item:prompt:p1" among
// the serial keys is matched by "item:prompt" here. That is the same text `serial_keys` gives a
// change declared without an id, so the two sorts of change can be related. Changes without an id
// add nothing, as that key is already their serial one.
std::vector<std::string> shared_keys(const CommandSpec* spec, const nlohmann::json& args) {
    if (spec == nullptr || spec->at_the_door || spec->turn) return {};
    // Only a call that queues under its items at all (its ids are texts).
    if (serial_keys(spec, args).empty()) return {};
    std::vector<std::string> keys;
    for (const ItemSpec& item : spec->changes) {
        if (!item.id_key.empty()) keys.push_back(fmt::format("item:{}", to_string(item.kind)));
    }
    return keys;
}

std::string_view arg_kind_name(ArgKind kind) {
    switch (kind) {
        case ArgKind::Text: return "text";
        case ArgKind::OptionalText: return "optional text";
        case ArgKind::Boolean: return "boolean";
        case ArgKind::OptionalBoolean: return "optional boolean";
        case ArgKind::OptionalNumber: return "optional number";
        case ArgKind::OptionalU32: return "optional unsigned integer";
        case ArgKind::Record: return "record";
        case ArgKind::RecordList: return "list of records";
        case ArgKind::OptionalRecordList: return "optional list of records";
    }
    return "unknown";
}

std::expected<void, std::string> AppHandle::send(std::string_view event, const std::string& payload) const {
    auto sent = events_->emit(event, payload);
    // The failure is both logged and returned, so a caller that drops the result still leaves a
    // trace.
    if (!sent) dispatcher_log()->warn("Failed to emit {}: {}", event, sent.error());
    return sent;
}

namespace detail {

std::string invalid_argument(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_state(std::string_view command, std::string_view state) {
    return fmt::format("state `{}` of command `{}` is not registered yet", state, command);
}

}  // namespace detail

void CommandRegistry::insert(CommandSpec spec, CommandShapes shapes, Handler handler, Binder binds) {
    if (!is_command_name(spec.name)) throw std::logic_error("not a command name: " + spec.name);
    if (entries_.contains(spec.name)) throw std::logic_error("command registered twice: " + spec.name);
    // A copy, because `spec` is moved into the entry within the same call, where the order in
    // which arguments are evaluated is not fixed.
    auto name = spec.name;
    entries_.emplace(std::move(name), Entry{std::move(spec), std::move(shapes), std::move(handler), std::move(binds)});
}

CommandSpec& CommandRegistry::Registration::spec() { return registry_.entries_.at(name_).spec; }

// Must run before the new mark is set, or the mark would be taken for an earlier one. Two
// `changes` in a row are accepted, but `changes` followed by `unordered`, or the reverse, throws.
void CommandRegistry::Registration::refuse_second_ordering(std::string_view mark) {
    const CommandSpec& s = spec();
    // A change of several items is one ordering, said once per item.
    if (s.turn || (!s.changes.empty() && mark != "a change") || s.unordered || s.at_the_door) {
        throw std::logic_error(fmt::format("command {} is ordered twice (now {})", name_, mark));
    }
}

CommandRegistry::Registration& CommandRegistry::Registration::takes_turn(application::TurnKind kind,
                                                                         std::string_view key) {
    // Checked at registration so that a misspelt key stops the registry from being built, rather
    // than leaving every call without an ordering key.
    if (!has_text_argument(spec(), key)) {
        throw std::logic_error("command " + name_ + " has no text argument " + std::string(key));
    }
    refuse_second_ordering("a turn");
    spec().turn = TurnSpec{kind, std::string(key)};
    return *this;
}

CommandRegistry::Registration& CommandRegistry::Registration::at_the_door() {
    refuse_second_ordering("at the door");
    spec().any_sign_in = true;
    spec().at_the_door = true;
    return *this;
}

CommandRegistry::Registration& CommandRegistry::Registration::signs_out() {
    // Brings the ordering check and the sign-in flag with it, so a command already marked
    // `at_the_door` cannot be marked `signs_out` afterwards.
    at_the_door();
    spec().signs_out = true;
    return *this;
}

CommandRegistry::Registration& CommandRegistry::Registration::opens_sign_in() {
    // Being at the door already is allowed here, so this mark can follow `at_the_door` or
    // `signs_out`. The check would throw on that flag, hence the test before it.
    if (!spec().at_the_door) refuse_second_ordering("a sign-in");
    spec().any_sign_in = true;
    spec().at_the_door = true;
    spec().opens_sign_in = true;
    return *this;
}

CommandRegistry::Registration& CommandRegistry::Registration::changes(ItemKind kind, std::string_view key) {
    if (!has_text_argument(spec(), key)) {
        throw std::logic_error("command " + name_ + " has no text argument " + std::string(key));
    }
    refuse_second_ordering("a change");
    spec().changes.push_back(ItemSpec{kind, std::string(key)});
    return *this;
}

CommandRegistry::Registration& CommandRegistry::Registration::changes(ItemKind kind) {
    refuse_second_ordering("a change");
    // The empty id key stands for the kind as a whole. `serial_keys` tests for it and leaves the
    // id out of the key.
    spec().changes.push_back(ItemSpec{kind, {}});
    return *this;
}

CommandRegistry::Registration& CommandRegistry::Registration::waits_on_network() {
    spec().waits_on_network = true;
    return *this;
}

// Adds no ordering key. The mark records that this is intended, which is what `orders_its_ids`
// looks for in a command that takes ids.
CommandRegistry::Registration& CommandRegistry::Registration::unordered() {
    refuse_second_ordering("unordered");
    spec().unordered = true;
    return *this;
}

CommandRegistry::Registration& CommandRegistry::Registration::bounded(std::string_view path, TextBound bound) {
    const Entry& entry = registry_.entries_.at(name_);
    const auto [key, member] = split_path(path);
    // The position found here also indexes `shapes.args` below, so the specs and the shapes of the
    // arguments must stay in the same order.
    const auto arg = std::ranges::find(entry.spec.args, key, &ArgSpec::key);
    if (arg == entry.spec.args.end()) {
        throw std::logic_error("command " + name_ + " has no argument " + std::string(key));
    }
    // The shape the path names: a text (or, for a member, any JSON value).
    const common::record::Shape* shape = &entry.shapes.args[static_cast<std::size_t>(arg - entry.spec.args.begin())]();
    // Strips optional and list layers until something else is reached: an optional list of records
    // comes out as the record. A member path is therefore declared the same way for one record and
    // for a list of them.
    auto unwrap = [](const common::record::Shape* s) {
        while (s->kind == common::record::Kind::Optional || s->kind == common::record::Kind::List) s = &s->element();
        return s;
    };
    shape = unwrap(shape);
    if (!member.empty()) {
        const auto field_shape = std::ranges::find(shape->fields, member, &common::record::FieldShape::key);
        if (shape->kind != common::record::Kind::Record || field_shape == shape->fields.end()) {
            throw std::logic_error("command " + name_ + " has no member " + std::string(path));
        }
        shape = unwrap(&field_shape->value());
    }
    // A bound in `JsonBytes` fits only a JSON value, and the other units fit only a text, matching
    // the two branches of `refused_value`.
    const bool json = bound.unit == TextBound::Unit::JsonBytes;
    if (shape->kind != (json ? common::record::Kind::Json : common::record::Kind::Text)) {
        throw std::logic_error("command " + name_ + ": " + std::string(path) + " is not a text");
    }
    if (std::ranges::find(entry.spec.bounds, path, &ArgBound::path) != entry.spec.bounds.end()) {
        throw std::logic_error("command " + name_ + " bounds " + std::string(path) + " twice");
    }
    spec().bounds.push_back(ArgBound{std::string(path), field_of_path(path), bound});
    return *this;
}

// Not an ordering, so unlike `at_the_door` it can be combined with a turn or a change.
CommandRegistry::Registration& CommandRegistry::Registration::any_sign_in() {
    registry_.entries_.at(name_).spec.any_sign_in = true;
    return *this;
}

// Null for an unknown name, as with the three lookups below. The pointer refers into the
// registry's own entry, so it must not outlive the registry.
const CommandSpec* CommandRegistry::spec(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second.spec;
}

const CommandShapes* CommandRegistry::shapes(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second.shapes;
}

const CommandRegistry::Handler* CommandRegistry::find(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second.handler;
}

const CommandRegistry::Binder* CommandRegistry::binder(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second.binds;
}

std::vector<CommandSpec> CommandRegistry::specs() const {
    std::vector<CommandSpec> out;
    out.reserve(entries_.size());
    for (const auto& [name, entry] : entries_) out.push_back(entry.spec);
    return out;
}

Dispatcher::Dispatcher(std::shared_ptr<const CommandRegistry> registry, std::shared_ptr<SharedState> state)
    : registry_(std::move(registry)), state_(std::move(state)) {}

std::optional<CommandAnswer> Dispatcher::dispatch(std::string_view name, const nlohmann::json& payload,
                                                  const AppHandle& app) const {
    // Looked up before the conversion, so an unknown name costs no copy of the payload. An empty
    // optional means that there is no such command, as opposed to a command that failed.
    if (registry_->find(name) == nullptr) return std::nullopt;
    return dispatch(name, common::json::from_json(payload), app);
}

// Applies the bounds and the binder but never the handler, so arguments can be judged without
// running the command. An unknown name gives false, since there is nothing to hold the arguments
// against.
bool Dispatcher::refuses_arguments(std::string_view name, const nlohmann::json& payload) const {
    const CommandRegistry::Binder* binds = registry_->binder(name);
    if (binds == nullptr) return false;
    const common::json::Value args = common::json::from_json(payload);
    if (refused_text(registry_->spec(name)->bounds, args)) return true;
    const AppHandle app;
    try {
        return !(*binds)(Invocation{name, args, *state_, app});
    } catch (const std::exception&) {
        // A binder that throws could not read the arguments, which counts as a refusal.
        return true;
    }
}

std::optional<CommandAnswer> Dispatcher::dispatch(std::string_view name, const common::json::Value& payload,
                                                  const AppHandle& app) const {
    const CommandRegistry::Handler* handler = registry_->find(name);
    if (handler == nullptr) return std::nullopt;

    common::logging::Span handler_span("ipc::request::handler");
    dispatcher_log()->debug("ipc::request::handler cmd={}", name);
    // A text past its bound ends the call before anything of it is read further.
    if (auto refused = refused_text(registry_->spec(name)->bounds, payload)) {
        return std::unexpected(common::json::Text(refused->to_json()));
    }
    // Opened only after the bounds have passed, so a refused call shows up in the handler span
    // alone.
    common::logging::Span run_span("ipc::request::run");
    const Invocation call{name, payload, *state_, app};
    try {
        return (*handler)(call);
    } catch (const std::exception& e) {
        // Bodies report failures as values; anything thrown is a fault, answered rather than lost.
        dispatcher_log()->error("Command {} failed unexpectedly: {}", name, e.what());
        return std::unexpected(common::json::Text(
            CommandError::internal(fmt::format("Command {} failed unexpectedly: {}", name, e.what())).to_json()));
    }
}

}  // namespace lanternix::lib
