#include "typescript.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace lanternix::tools::contract {
namespace {

using common::record::Empty;
using common::record::FieldShape;
using common::record::Kind;
using common::record::Shape;

// Where a record travels: from the core (an answer or an event) or to it (an argument). The two
// differ in their optional members: the core leaves one out or writes null as its table says; the
// interface may send null or leave it out.
enum class Form { Answer, Argument };

constexpr std::string_view kHeader =
    "// The interface's command contract, generated from the core by tools/contract: a typed wrapper\n"
    "// for every command the core registers, the records of their arguments and answers, the events\n"
    "// the core emits with their payloads, and the shell's plug-in commands the interface may call.\n"
    "// Do not edit: the build fails while this copy differs from what the core declares; after changing\n"
    "// a command, record or event run `cmake --build <build dir> --target update-contract` and commit\n"
    "// the result.\n";

// Names the module itself exports besides the wrappers and records.
const std::set<std::string, std::less<>> kFixedNames = {"Commands",  "CommandName", "Events",
                                                        "EventName", "listenTo",    "PluginCommand"};

const std::set<std::string, std::less<>> kReservedWords = {
    "await",     "break",  "case",     "catch",  "class",      "const",   "continue",  "debugger",
    "default",   "delete", "do",       "else",   "enum",       "export",  "extends",   "false",
    "finally",   "for",    "function", "if",     "implements", "import",  "in",        "instanceof",
    "interface", "let",    "new",      "null",   "package",    "private", "protected", "public",
    "return",    "static", "super",    "switch", "this",       "throw",   "true",      "try",
    "typeof",    "var",    "void",     "while",  "with",       "yield"};

bool is_identifier(std::string_view text) {
    if (text.empty()) return false;
    auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
    if (!word(text.front())) return false;
    return std::all_of(text.begin(), text.end(), [&](char c) { return word(c) || (c >= '0' && c <= '9'); });
}

bool is_event_name(std::string_view name) {
    if (name.empty() || name.front() < 'a' || name.front() > 'z' || name.back() == '-') return false;
    char previous = 0;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok || (c == '-' && previous == '-')) return false;
        previous = c;
    }
    return true;
}

std::string ts_quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string member_name(std::string_view key) { return is_identifier(key) ? std::string(key) : ts_quote(key); }

// "switch_user_context" -> "switchUserContext" (pascal: "SwitchUserContext").
std::string camel_case(std::string_view name, bool pascal) {
    std::string out;
    bool upper = pascal;
    for (const char c : name) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        upper = false;
    }
    return out;
}

class Renderer {
public:
    explicit Renderer(const Contract& contract) : contract_(contract) {}

    std::expected<std::string, std::string> render() {
        for (const auto& command : contract_.commands) {
            for (const auto arg : command.shapes.args) visit(arg(), Form::Argument);
            visit(command.shapes.answer(), Form::Answer);
        }
        // An event may be sent with several records, each listed once.
        std::set<std::pair<std::string, const Shape*>> events;
        for (const auto& event : contract_.events) {
            if (!is_event_name(event.name)) fail(fmt::format("`{}` is not an event name (kebab-case)", event.name));
            if (!events.emplace(event.name, &event.payload()).second) {
                fail(fmt::format("event `{}` is listed twice", event.name));
            }
            visit(event.payload(), Form::Answer);
        }
        if (error_) return std::unexpected(*error_);

        std::string out(kHeader);
        out += "\nimport { callCommand, listenEvent } from './client';\nimport type { UnlistenFn } from './bridge';\n";
        write_records(out);
        write_commands(out);
        write_events(out);
        write_plugins(out);
        if (error_) return std::unexpected(*error_);
        return out;
    }

private:
    struct RecordUse {
        const Shape* shape = nullptr;
        bool answer = false;
        bool argument = false;
    };

    void fail(std::string message) {
        if (!error_) error_ = std::move(message);
    }

    void visit(const Shape& shape, Form form) {
        switch (shape.kind) {
            case Kind::List:
            case Kind::Optional:
            case Kind::Map: visit(shape.element(), form); return;
            case Kind::Record: break;
            default: return;
        }
        if (!shape.described) {
            fail(fmt::format("record `{}` has no field table: give it fields() (common/record.hpp)", shape.name));
            return;
        }
        auto& use = records_[std::string(shape.name)];
        if (use.shape != nullptr && use.shape != &shape) {
            fail(fmt::format("two different records are named `{}`", shape.name));
            return;
        }
        use.shape = &shape;
        bool& seen = form == Form::Answer ? use.answer : use.argument;
        if (seen) return;
        seen = true;
        for (const auto& field : shape.fields) visit(field.value(), form);
    }

    // A record used both ways has its argument form named "<Name>Input".
    std::string record_name(const Shape& shape, Form form) const {
        const auto& use = records_.at(std::string(shape.name));
        if (form == Form::Argument && use.answer) return std::string(shape.name) + "Input";
        return std::string(shape.name);
    }

    std::string type_of(const Shape& shape, Form form) const {
        switch (shape.kind) {
            case Kind::Nothing: return "null";
            case Kind::Boolean: return "boolean";
            case Kind::Number: return "number";
            case Kind::Text: return "string";
            case Kind::Json: return "unknown";
            case Kind::List: {
                const auto element = type_of(shape.element(), form);
                return element.find(' ') == std::string::npos ? element + "[]" : "(" + element + ")[]";
            }
            case Kind::Optional: return nullable(type_of(shape.element(), form));
            case Kind::Map: return "Record<string, " + type_of(shape.element(), form) + ">";
            case Kind::Record: return record_name(shape, form);
            case Kind::Enum: {
                std::string out;
                for (const auto text : shape.texts) out += (out.empty() ? "" : " | ") + ts_quote(text);
                return out.empty() ? "never" : out;
            }
        }
        return "never";
    }

    static std::string nullable(const std::string& type) { return type == "unknown" ? type : type + " | null"; }

    std::string member_line(std::string_view key, const Shape& value, bool optional, Empty empty, Form form) const {
        const auto name = member_name(key);
        const auto type = type_of(value, form);
        if (!optional) return fmt::format("  {}: {};\n", name, type);
        if (form == Form::Argument) return fmt::format("  {}?: {};\n", name, nullable(type));
        if (empty == Empty::Null) return fmt::format("  {}: {};\n", name, nullable(type));
        return fmt::format("  {}?: {};\n", name, type);
    }

    void declare_type(const std::string& name) {
        if (!is_identifier(name) || kReservedWords.contains(name) || kFixedNames.contains(name)) {
            fail(fmt::format("`{}` cannot name a TypeScript type", name));
        } else if (!type_names_.insert(name).second) {
            fail(fmt::format("two types of the contract are named `{}`", name));
        }
    }

    void write_record(std::string& out, const Shape& shape, Form form) {
        const auto name = record_name(shape, form);
        declare_type(name);
        out += fmt::format("\nexport interface {} {{\n", name);
        for (const FieldShape& field : shape.fields) {
            out += member_line(field.key, field.value(), field.optional, field.empty, form);
        }
        out += "}\n";
    }

    void write_records(std::string& out) {
        out += "\n// ----------------------------------------------------------------------------------- records\n";
        for (const auto& [name, use] : records_) {
            if (use.answer) write_record(out, *use.shape, Form::Answer);
            if (use.argument) write_record(out, *use.shape, Form::Argument);
        }
    }

    void write_commands(std::string& out) {
        out += "\n// ---------------------------------------------------------------------------------- commands\n";
        struct Written {
            std::string name, args, answer, wrapper;
            bool all_optional = true;
        };
        std::vector<Written> written;
        std::set<std::string, std::less<>> wrappers;
        for (const auto& command : contract_.commands) {
            const auto& spec = command.spec;
            Written w{spec.name, "", type_of(command.shapes.answer(), Form::Answer), camel_case(spec.name, false)};
            if (kReservedWords.contains(w.wrapper) || kFixedNames.contains(w.wrapper) ||
                !wrappers.insert(w.wrapper).second) {
                fail(fmt::format("command `{}` cannot be named `{}` in TypeScript", spec.name, w.wrapper));
            }
            if (!spec.args.empty()) {
                w.args = camel_case(spec.name, true) + "Args";
                declare_type(w.args);
                out += fmt::format("\nexport interface {} {{\n", w.args);
                for (std::size_t i = 0; i < spec.args.size(); ++i) {
                    const Shape& shape = command.shapes.args.at(i)();
                    const bool optional = shape.kind == Kind::Optional;
                    w.all_optional = w.all_optional && optional;
                    out += member_line(spec.args[i].key, optional ? shape.element() : shape, optional, Empty::Omit,
                                       Form::Argument);
                }
                out += "}\n";
            }
            written.push_back(std::move(w));
        }

        out += "\n/** Every command of the core: its argument object and its answer. */\nexport interface Commands {\n";
        for (const auto& w : written) {
            out += fmt::format("  {}: {{ args: {}; answer: {} }};\n", w.name, w.args.empty() ? "undefined" : w.args,
                               w.answer);
        }
        out += "}\n\nexport type CommandName = keyof Commands;\n";

        // The commands answered in whatever sign-in they run: every other command's answer belongs
        // to the user signed in when it was sent.
        out +=
            "\n/** The commands of the account's own steps and of analytics, answered in any sign-in; every other\n"
            " * command's answer belongs to the user who was signed in when it was sent. */\n"
            "export const ANY_SIGN_IN_COMMANDS: ReadonlySet<CommandName> = new Set<CommandName>([";
        bool first = true;
        for (const auto& command : contract_.commands) {
            if (!command.spec.any_sign_in) continue;
            out += fmt::format("{}\n  '{}'", first ? "" : ",", command.spec.name);
            first = false;
        }
        out += "\n]);\n";
        write_bounds(out);

        for (const auto& w : written) {
            if (w.args.empty()) {
                out += fmt::format("\nexport function {}(): Promise<{}> {{\n  return callCommand('{}');\n}}\n",
                                   w.wrapper, w.answer, w.name);
            } else {
                out += fmt::format(
                    "\nexport function {}(args: {}{}): Promise<{}> {{\n  return callCommand('{}', args);\n}}\n",
                    w.wrapper, w.args, w.all_optional ? " = {}" : "", w.answer, w.name);
            }
        }
    }

    // The bounds of the texts the commands take, so that a field can tell its bound before the core
    // refuses a text past it. Ids are left out: nobody types them.
    void write_bounds(std::string& out) {
        out +=
            "\n/** A bound the core checks on a text before a command runs (see TEXT_BOUNDS). */\n"
            "export interface TextBound {\n  max: number;\n  unit: 'bytes' | 'chars' | 'json';\n  trimmed: boolean;\n}\n"
            "\n/** The bounds of the texts that the commands take, other than ids, by argument (\"argument.member\" for a\n"
            " * member of the record it holds): the core refuses a longer text before the command runs. A bound counts\n"
            " * the bytes of the text's UTF-8 form, its characters (Unicode scalar values) or the bytes of a JSON\n"
            " * value's compact text, once white space is trimmed from both ends where `trimmed`. */\n"
            "export const TEXT_BOUNDS = {";
        bool first_command = true;
        for (const auto& command : contract_.commands) {
            std::string entries;
            for (const auto& bounded : command.spec.bounds) {
                const std::string_view path = bounded.path;
                const auto dot = path.rfind('.');
                if (lib::is_id_key(dot == std::string_view::npos ? path : path.substr(dot + 1))) continue;
                const auto& bound = bounded.bound;
                const std::string_view unit = bound.unit == lib::TextBound::Unit::Chars       ? "chars"
                                              : bound.unit == lib::TextBound::Unit::JsonBytes ? "json"
                                                                                              : "bytes";
                entries += fmt::format("{}\n    {}: {{ max: {}, unit: '{}', trimmed: {} }}", entries.empty() ? "" : ",",
                                       member_name(path), bound.max, unit, bound.trimmed);
            }
            if (entries.empty()) continue;
            out += fmt::format("{}\n  {}: {{{}\n  }}", first_command ? "" : ",", command.spec.name, entries);
            first_command = false;
        }
        out += first_command ? "}" : "\n}";
        out += " as const satisfies { readonly [C in CommandName]?: { readonly [key: string]: TextBound } };\n";
    }

    void write_events(std::string& out) {
        out += "\n// ------------------------------------------------------------------------------------ events\n";
        // Each event with its payloads' types in catalogue order.
        std::map<std::string, std::vector<std::string>> events;
        for (const auto& event : contract_.events) {
            events[event.name].push_back(type_of(event.payload(), Form::Answer));
        }
        out += "\n/** Every event the core emits, with its payload. */\nexport interface Events {";
        out += events.empty() ? "}\n" : "\n";
        for (const auto& [name, types] : events) {
            out += fmt::format("  {}: {};\n", ts_quote(name), fmt::join(types, " | "));
        }
        if (!events.empty()) out += "}\n";
        out +=
            "\nexport type EventName = keyof Events;\n"
            "\n/** Registers `handler` for the payloads of one event; answers the function that removes it. */\n"
            "export function listenTo<E extends EventName>(event: E, handler: (payload: Events[E]) => void): "
            "Promise<UnlistenFn> {\n"
            "  return listenEvent(event, handler);\n"
            "}\n";
    }

    void write_plugins(std::string& out) {
        out += "\n// ---------------------------------------------------------------------------------- plug-ins\n";
        auto names = contract_.plugin_commands;
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        out +=
            "\n/** The shell's plug-in commands that the interface's permission set allows. */\n"
            "export type PluginCommand =";
        if (names.empty()) out += " never";
        for (const auto& name : names) out += "\n  | " + ts_quote(name);
        out += ";\n";
    }

    const Contract& contract_;
    std::map<std::string, RecordUse, std::less<>> records_;
    std::set<std::string, std::less<>> type_names_;
    std::optional<std::string> error_;
};

}  // namespace

Contract collect(const lib::CommandRegistry& registry, std::vector<lib::EventSpec> events,
                 std::vector<std::string> plugin_commands) {
    Contract contract;
    for (auto& spec : registry.specs()) {
        const auto* shapes = registry.shapes(spec.name);
        contract.commands.push_back(Command{std::move(spec), *shapes});
    }
    contract.events = std::move(events);
    contract.plugin_commands = std::move(plugin_commands);
    return contract;
}

std::expected<std::string, std::string> render_typescript(const Contract& contract) {
    return Renderer(contract).render();
}

}  // namespace lanternix::tools::contract
