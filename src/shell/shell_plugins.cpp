/*
 * Carries out the interface's plug-in commands for application identity, directories, files,
 * events, external addresses and restart. Each `call` compares the command name first and returns
 * nothing for a name it does not know, so an empty optional means "not mine" and never "failed".
 * Where a command takes arguments, they are turned into a record or checked by hand before
 * anything is done, and a fault in them becomes a failure result. The file commands then refuse
 * relative paths and leave the judgement of the rest to the shared scope.
 */
#include "shell/shell_plugins.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/logging.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "infrastructure/storage/paths.hpp"
#include "platform/os/app_dirs.hpp"
#include "shell/window_shell.hpp"

namespace lanternix::shell {

namespace fs = std::filesystem;
namespace json = common::json;
using shell::BridgeResult;
using shell::CommandCall;
using shell::plain_failure;

namespace {

// Argument records of the plug-in commands.
// `fatal`: a file that is not UTF-8 text is refused rather than read with its malformed bytes
// replaced (the name of the text decoder's option of the same effect).
struct ReadOptions {
    bool fatal = false;
};
std::optional<json::Error> read_json(const json::Value& v, ReadOptions& out) {
    return json::ObjectReader(v, "ReadOptions").defaulted("fatal", out.fatal).finish();
}
struct ReadArgs {
    std::string path;
    std::optional<ReadOptions> options;
};
std::optional<json::Error> read_json(const json::Value& v, ReadArgs& out) {
    return json::ObjectReader(v, "ReadArgs").required("path", out.path).optional("options", out.options).finish();
}

// Where the first malformed byte of a file stands, as a person finds it: its line, and its column
// in characters (both from 1).
std::string place_of(std::string_view text, std::size_t offset) {
    const std::string_view before = text.substr(0, offset);
    const auto line_start = before.rfind('\n');
    const std::size_t line = static_cast<std::size_t>(std::ranges::count(before, '\n')) + 1;
    const std::size_t column =
        common::utf8::char_count(line_start == std::string_view::npos ? before : before.substr(line_start + 1)) + 1;
    return fmt::format("line {} column {}", line, column);
}

struct WriteOptions {
    // Off, an existing file is emptied as it is opened; on, the contents go after what it holds.
    bool append = false;
    // Off, a file that is not there is a failure instead of being made.
    bool create = true;
};
std::optional<json::Error> read_json(const json::Value& v, WriteOptions& out) {
    return json::ObjectReader(v, "WriteOptions")
        .defaulted("append", out.append)
        .defaulted("create", out.create)
        .finish();
}
struct WriteArgs {
    std::string path;
    std::string contents;
    std::optional<WriteOptions> options;
};
std::optional<json::Error> read_json(const json::Value& v, WriteArgs& out) {
    return json::ObjectReader(v, "WriteArgs")
        .required("path", out.path)
        .required("contents", out.contents)
        .optional("options", out.options)
        .finish();
}

struct MkdirOptions {
    bool recursive = false;
};
std::optional<json::Error> read_json(const json::Value& v, MkdirOptions& out) {
    return json::ObjectReader(v, "MkdirOptions").defaulted("recursive", out.recursive).finish();
}
struct MkdirArgs {
    std::string path;
    std::optional<MkdirOptions> options;
};
std::optional<json::Error> read_json(const json::Value& v, MkdirArgs& out) {
    return json::ObjectReader(v, "MkdirArgs").required("path", out.path).optional("options", out.options).finish();
}

struct ResolveArgs {
    // A number that `PathPlugin::call` maps to a directory; one it does not list is refused there,
    // not while the arguments are read.
    std::uint32_t directory = 0;
    std::optional<std::string> path;
};
std::optional<json::Error> read_json(const json::Value& v, ResolveArgs& out) {
    return json::ObjectReader(v, "ResolveArgs")
        .required("directory", out.directory)
        .optional("path", out.path)
        .finish();
}

struct ListenArgs {
    std::string event;
    std::uint64_t handler = 0;
};
std::optional<json::Error> read_json(const json::Value& v, ListenArgs& out) {
    return json::ObjectReader(v, "ListenArgs").required("event", out.event).required("handler", out.handler).finish();
}

struct UnlistenArgs {
    std::string event;
    std::uint64_t event_id = 0;
};
std::optional<json::Error> read_json(const json::Value& v, UnlistenArgs& out) {
    return json::ObjectReader(v, "UnlistenArgs")
        .required("event", out.event)
        .required("eventId", out.event_id)
        .finish();
}

struct EmitArgs {
    std::string event;
    // Any JSON value, which starts as null; it is turned into text only when the event is emitted.
    nlohmann::json payload;
};
std::optional<json::Error> read_json(const json::Value& v, EmitArgs& out) {
    return json::ObjectReader(v, "EmitArgs").required("event", out.event).defaulted("payload", out.payload).finish();
}

template <class T>
std::expected<T, BridgeResult> read_args(const CommandCall& call) {
    // The type of `out` selects the `read_json` overload, so a new argument record needs an
    // overload of its own. The record's initialisers are the values in place before the reader
    // runs.
    T out{};
    if (auto error = read_json(json::from_json(call.args), out)) {
        return std::unexpected(invalid_arguments(call, error->text()));
    }
    return out;
}

// The plug-in's refusal of a path that is not absolute, and of one that leads out of the scope.
std::optional<BridgeResult> refused_path(const std::string& text) {
    // Judges only the form of the path. An empty result means the command may go on to the scope,
    // which decides where the path leads.
    if (!fs::path(text).is_absolute()) return plain_failure("path must be absolute: " + text);
    return std::nullopt;
}
BridgeResult forbidden(const std::string& text) {
    return plain_failure("forbidden path: " + text + " is outside the allowed file scope");
}

// Whether a canonical path lies below the application-data directory.
bool in_app_data(const FileScope& scope, const fs::path& path) {
    const auto root = reached_path(scope.app_data());
    // A root that cannot be resolved counts as no match, so the caller leaves the file's mode
    // alone.
    if (!root) return false;
    // Compares whole path components, not characters: with the root /home/u/app, the path
    // /home/u/app2/x differs at the fourth component and is outside, though the text begins alike.
    // The root itself counts as inside.
    const auto [end, _] = std::mismatch(root->begin(), root->end(), path.begin(), path.end());
    return end == root->end();
}

// The whole file behind a descriptor.
std::expected<std::string, std::error_code> read_all(int fd) {
    std::string bytes;
    char buffer[64 * 1024];
    // One read may return less than the buffer holds, so only a count of 0 ends the file. A read
    // interrupted by a signal is repeated; any other error drops the bytes gathered so far.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return bytes;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

BridgeResult invalid_arguments(const CommandCall& call, const std::string& detail) {
    return plain_failure("invalid arguments for command " + call.name + ": " + detail);
}

std::optional<BridgeResult> AppPlugin::call(std::string_view command, const CommandCall&) {
    if (command == "version") return identity_.version;
    if (command == "name") return identity_.name;
    if (command == "identifier") return identity_.identifier;
    if (command == "shell_version") return identity_.shell_version;
    // Not installed from a package format that the shell knows.
    if (command == "bundle_type") return nlohmann::json(nullptr);
    return std::nullopt;
}

std::optional<BridgeResult> PathPlugin::call(std::string_view command, const CommandCall& call) {
    if (command != "resolve_directory") return std::nullopt;
    auto args = read_args<ResolveArgs>(call);
    if (!args) return args.error();

    // Holds a placeholder error until the switch assigns it; each case does so, and the default
    // returns.
    std::expected<fs::path, std::string> dir = std::unexpected(std::string());
    // Gives the application's own folder below a base directory, or a child of it. A base
    // directory that cannot be found passes its error on, to be reported after the switch.
    auto app = [](platform::os::BaseDirectory base,
                  const char* child = nullptr) -> std::expected<fs::path, std::string> {
        auto root = platform::os::base_directory(base);
        if (!root) return root;
        fs::path p = *root / infrastructure::storage::kAppIdentifier;
        if (child != nullptr) p /= child;
        return p;
    };
    // Some numbers share a directory: 4 and 5 give the data directory, 14 and 15 the application's
    // folder in it. Number 17 with the path "a.txt" gives that folder, then "logs", then "a.txt".
    // Nothing here checks that the result exists.
    switch (args->directory) {
        case 2: dir = platform::os::base_directory(platform::os::BaseDirectory::Cache); break;
        case 3: dir = platform::os::base_directory(platform::os::BaseDirectory::Config); break;
        case 4:
        case 5: dir = platform::os::base_directory(platform::os::BaseDirectory::Data); break;
        case 12: dir = platform::os::base_directory(platform::os::BaseDirectory::Temp); break;
        case 13: dir = app(platform::os::BaseDirectory::Config); break;
        case 14:
        case 15: dir = app(platform::os::BaseDirectory::Data); break;
        case 16: dir = app(platform::os::BaseDirectory::Cache); break;
        case 17: dir = app(platform::os::BaseDirectory::Data, "logs"); break;
        case 21: dir = platform::os::base_directory(platform::os::BaseDirectory::Home); break;
        default: return plain_failure("unsupported directory: " + std::to_string(args->directory));
    }
    if (!dir) return plain_failure("unknown path: " + dir.error());
    fs::path result = *dir;
    // An empty path is left out because appending it would add a trailing separator.
    if (args->path && !args->path->empty()) result /= *args->path;
    return nlohmann::json(result.string());
}

std::optional<BridgeResult> FsPlugin::call(std::string_view command, const CommandCall& call) {
    // Every file is opened and every directory made through the scope, which judges where the path
    // leads (links included) and opens that place without following a link.
    if (command == "read_text_file") {
        auto args = read_args<ReadArgs>(call);
        if (!args) return args.error();
        if (auto refused = refused_path(args->path)) return *refused;
        auto file = scope_->open_file(args->path, O_RDONLY);
        if (!file) {
            if (file.error().forbidden) return forbidden(args->path);
            return plain_failure("failed to open file at path: " + args->path +
                                 " with error: " + file.error().message());
        }
        auto bytes = read_all(file->fd.get());
        if (!bytes) return plain_failure("failed to read file at path: " + args->path);
        // Without options the defaults apply, so malformed bytes are let through to the
        // replacement below.
        if (args->options.value_or(ReadOptions{}).fatal) {
            if (const auto bad = common::utf8::first_invalid(*bytes)) {
                return plain_failure("failed to read file at path: " + args->path +
                                     ": the file is not UTF-8 text: a malformed byte at " + place_of(*bytes, *bad));
            }
        }
        // A JSON string must be valid UTF-8, and the JSON library throws when it serialises one
        // that is not; the replacement keeps any file's bytes fit for an answer.
        return nlohmann::json(common::utf8::to_valid_lossy(*bytes));
    }
    if (command == "write_text_file") {
        auto args = read_args<WriteArgs>(call);
        if (!args) return args.error();
        if (auto refused = refused_path(args->path)) return *refused;
        // Without options the flags become O_WRONLY, O_CREAT and O_TRUNC: the file is made if need
        // be and its old contents go. With `append` set, O_APPEND takes the place of O_TRUNC, so
        // the two are never combined.
        const WriteOptions options = args->options.value_or(WriteOptions{});
        // New files are the user's alone.
        const int flags = O_WRONLY | (options.create ? O_CREAT : 0) | (options.append ? O_APPEND : O_TRUNC);
        auto file = scope_->open_file(args->path, flags, common::file_io::kPrivateFileMode);
        if (!file) {
            if (file.error().forbidden) return forbidden(args->path);
            // Only with `create` off does this error get the plain wording. With it on, the cause
            // is something else, such as a missing parent directory, and the system's message is
            // kept.
            const bool missing = !options.create && file.error().error == std::errc::no_such_file_or_directory;
            return plain_failure("failed to open file at path: " + args->path + " with error: " +
                                 (missing ? std::string("it does not exist") : file.error().message()));
        }
        // So are the application's own files below its data directory, also one that an earlier
        // version wrote with a wider mode; a file the user picked elsewhere keeps its mode.
        struct stat st {};
        // Mode 0644 has the bits 044 for group and others, so it is cut to 0600; 0600 already
        // passes the test and is left alone. The change comes before the write, so the new
        // contents are not put into a file still open to others. It works on the open descriptor,
        // hence on the very file written, and a failure to change the mode does not stop the
        // write.
        if (::fstat(file->fd.get(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 &&
            st.st_uid == ::geteuid() && in_app_data(*scope_, file->path)) {
            (void)::fchmod(file->fd.get(), st.st_mode & 07700);
        }
        std::error_code write_ec = common::file_io::write_all(file->fd.get(), args->contents);
        // The descriptor is closed even after a failed write. Its error counts only when the write
        // succeeded, so the first failure is the one reported; some file systems report lost data
        // only on closing.
        if (std::error_code close_ec = file->fd.close(); !write_ec) write_ec = close_ec;
        if (write_ec) {
            return plain_failure("failed to write file at path: " + args->path + " with error: " + write_ec.message());
        }
        return nlohmann::json(nullptr);
    }
    if (command == "mkdir") {
        auto args = read_args<MkdirArgs>(call);
        if (!args) return args.error();
        if (auto refused = refused_path(args->path)) return *refused;
        // Not recursive unless the options ask for it.
        auto made = scope_->make_directory(args->path, args->options.value_or(MkdirOptions{}).recursive);
        if (!made) {
            if (made.error().forbidden) return forbidden(args->path);
            return plain_failure("failed to create directory at path: " + args->path +
                                 " with error: " + made.error().error.message());
        }
        return nlohmann::json(nullptr);
    }
    return std::nullopt;
}

std::optional<BridgeResult> EventPlugin::call(std::string_view command, const CommandCall& call) {
    if (command == "listen") {
        auto args = read_args<ListenArgs>(call);
        if (!args) return args.error();
        // Answers with the value that the hub returns for this listener.
        return nlohmann::json(hub_->listen(args->event, args->handler));
    }
    if (command == "unlisten") {
        auto args = read_args<UnlistenArgs>(call);
        if (!args) return args.error();
        // Answers null whatever the hub finds, so the page is not told whether the listener was
        // there.
        hub_->unlisten(args->event, args->event_id);
        return nlohmann::json(nullptr);
    }
    // Both names read the same record and make the same hub call, so `emit_to` passes no target
    // on.
    if (command == "emit" || command == "emit_to") {
        auto args = read_args<EmitArgs>(call);
        if (!args) return args.error();
        // The hub takes the payload as JSON text, so it is serialised here; a payload left at its
        // default is sent as "null".
        if (auto sent = hub_->emit(args->event, common::json::Text(args->payload).str()); !sent) {
            return plain_failure("failed to emit event " + args->event + ": " + sent.error());
        }
        return nlohmann::json(nullptr);
    }
    return std::nullopt;
}

std::optional<BridgeResult> ShellOpenPlugin::call(std::string_view command, const CommandCall& call) {
    if (command != "open") return std::nullopt;
    // The check for the member must come first: reading a missing key of a constant JSON object is
    // undefined. Missing arguments give null, which the string test then refuses, with the same
    // message as a path of another type.
    const auto& path = call.args.contains("path") ? call.args["path"] : nlohmann::json();
    if (!path.is_string()) return invalid_arguments(call, "missing field `path`");
    auto uri = path.get<std::string>();
    // The address is checked before it is handed over, and a refused one never reaches `open_`.
    if (!opens_externally(uri)) return plain_failure("only http(s) and mailto addresses can be opened: " + uri);
    open_(std::move(uri));
    return nlohmann::json(nullptr);
}

std::optional<BridgeResult> ProcessPlugin::call(std::string_view command, const CommandCall&) {
    if (command != "restart") return std::nullopt;
    common::logging::get("lanternix_lib::platform::process")->info("Restart requested by the interface");
    // The answer is returned only after this callback comes back.
    request_restart_();
    return nlohmann::json(nullptr);
}

}  // namespace lanternix::shell
