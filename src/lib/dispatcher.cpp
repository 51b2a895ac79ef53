#include "lib/dispatcher.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/logging.hpp"

namespace lanternix::lib {
namespace {

std::shared_ptr<spdlog::logger> dispatcher_log() { return common::logging::get("lanternix_lib"); }

// snake_case, 5 to 31 characters.
bool is_command_name(std::string_view name) {
    if (name.size() < 5 || name.size() > 31) return false;
    if (name.front() < 'a' || name.front() > 'z') return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

}  // namespace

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

void CommandRegistry::insert(CommandSpec spec, CommandShapes shapes, Handler handler) {
    if (!is_command_name(spec.name)) throw std::logic_error("not a command name: " + spec.name);
    if (entries_.contains(spec.name)) throw std::logic_error("command registered twice: " + spec.name);
    auto name = spec.name;
    entries_.emplace(std::move(name), Entry{std::move(spec), std::move(shapes), std::move(handler)});
}

CommandRegistry::Registration& CommandRegistry::Registration::takes_turn(application::TurnKind kind,
                                                                         std::string_view key) {
    auto& spec = registry_.entries_.at(name_).spec;
    const auto arg = std::ranges::find(spec.args, key, &ArgSpec::key);
    if (arg == spec.args.end() || (arg->kind != ArgKind::Text && arg->kind != ArgKind::OptionalText)) {
        throw std::logic_error("command " + name_ + " has no text argument " + std::string(key));
    }
    spec.turn = TurnSpec{kind, std::string(key)};
    return *this;
}

CommandRegistry::Registration& CommandRegistry::Registration::at_the_door() {
    auto& spec = registry_.entries_.at(name_).spec;
    spec.any_sign_in = true;
    spec.at_the_door = true;
    return *this;
}

CommandRegistry::Registration& CommandRegistry::Registration::opens_sign_in() {
    auto& spec = registry_.entries_.at(name_).spec;
    spec.any_sign_in = true;
    spec.at_the_door = true;
    spec.opens_sign_in = true;
    return *this;
}

CommandRegistry::Registration& CommandRegistry::Registration::any_sign_in() {
    registry_.entries_.at(name_).spec.any_sign_in = true;
    return *this;
}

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
    if (registry_->find(name) == nullptr) return std::nullopt;
    return dispatch(name, common::json::from_json(payload), app);
}

std::optional<CommandAnswer> Dispatcher::dispatch(std::string_view name, const common::json::Value& payload,
                                                  const AppHandle& app) const {
    const CommandRegistry::Handler* handler = registry_->find(name);
    if (handler == nullptr) return std::nullopt;

    common::logging::Span handler_span("ipc::request::handler");
    dispatcher_log()->debug("ipc::request::handler cmd={}", name);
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
